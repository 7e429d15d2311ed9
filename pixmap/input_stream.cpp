/*
 * Serves image bytes from a window, next to end, that lies either over a 128 KiB buffer filled
 * from a descriptor or directly over the caller's memory. The openers set up the window, the fill
 * functions slide and extend it, and pm_close moves the file offset back over what was left
 * unread. How far a fill may read ahead depends on whether that move is possible.
 */
#include "input_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pixmap.hpp"

namespace {

constexpr std::size_t buffer_size = std::size_t{128} << 10;

pm_stream* stream_on_fd(int fd, std::string name) {
  auto* stream = new pm_stream;
  stream->fd = fd;
  stream->name = std::move(name);
  stream->buffer = std::unique_ptr<unsigned char[]>(new unsigned char[buffer_size]);
  stream->next = stream->end = stream->buffer.get();
  struct stat info;
  // Only a regular file can be sought back at close, so only there may refill() read beyond the
  // image.
  stream->can_hand_back = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  return stream;
}

[[noreturn]] void read_failed(const pm_stream& stream, int error) {
  pm_error("error reading %s: %s", stream.name.c_str(), std::strerror(error));
}

}  // namespace

// `limit` caps the bytes newly read, not those already buffered. With 5 buffered, count 12 and
// limit 4, it reads up to 4 and returns false; the bytes stay available and at_end stays clear.
bool pm_stream::fill_at_least(std::size_t count, std::uint64_t limit) {
  if (available() >= count) return true;
  if (fd < 0 || at_end) return false;
  // Keep the unread tail (less than one pixel) at the front of the buffer.
  std::size_t kept = available();
  // The regions may overlap, hence memmove; pointers into the old window go stale here.
  std::memmove(buffer.get(), next, kept);
  next = buffer.get();
  end = next + kept;
  while (available() < count) {
    std::size_t room = buffer_size - available();
    if (limit < room) room = static_cast<std::size_t>(limit);
    if (room == 0) return false;
    ssize_t n = read(fd, const_cast<unsigned char*>(end), room);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_failed(*this, errno);
    }
    if (n == 0) {
      at_end = true;
      return false;
    }
    end += n;
    limit -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// A lower bound: a pipe counts only its buffered bytes. In a 1000-byte file at offset 600 with 100
// buffered, 500 follow.
std::uint64_t pm_stream::known_to_follow() const {
  std::uint64_t known = available();
  struct stat info;
  if (fd >= 0 && !at_end && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= 0 && info.st_size > position) {
      known += static_cast<std::uint64_t>(info.st_size - position);
    }
  }
  return known;
}

bool pm_stream::refill() {
  if (can_hand_back) return fill_at_least(1, buffer_size);
  // Bytes taken from a pipe cannot be returned, so at most the image's own are requested, or one
  // when none are announced.
  return fill_at_least(1, image_bytes_ahead > 1 ? image_bytes_ahead : 1);
}

pm_stream* pm_openr(const char* name) {
  if (std::strcmp(name, "-") == 0) return pm_stdin();
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) pm_error("%s: %s", name, std::strerror(errno));
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    // Closed first, because pm_error does not return.
    close(fd);
    pm_error("%s: %s", name, std::strerror(EISDIR));
  }
  return stream_on_fd(fd, name);
}

pm_stream* pm_stdin() {
  return stream_on_fd(STDIN_FILENO, "standard input");
}

// Owns `fd` from the call on, even when it throws. The head is copied and served before anything
// read from `fd`.
pm_stream* pm_openfd(int fd, const char* name, const void* head, std::size_t head_size) {
  static_assert(pm_stream_head_limit <= buffer_size);
  if (head_size > pm_stream_head_limit) {
    close(fd);
    throw std::invalid_argument("pm_openfd: more than pm_stream_head_limit bytes of head");
  }
  pm_stream* stream = stream_on_fd(fd, name);
  if (head_size > 0) std::memcpy(stream->buffer.get(), head, head_size);
  stream->end = stream->next + head_size;
  return stream;
}

// The bytes are not copied and must outlive the stream; at_end keeps fills from touching the
// absent buffer.
pm_stream* pm_openmem(const void* data, std::size_t size) {
  auto* stream = new pm_stream;
  stream->name = "memory";
  stream->next = static_cast<const unsigned char*>(data);
  stream->end = stream->next + size;
  stream->at_end = true;
  return stream;
}

void pm_close(pm_stream* stream) {
  if (stream == nullptr) return;
  if (stream->fd >= 0) {
    // Hand back what was buffered but not consumed, where the file allows it.
    if (stream->available() > 0) {
      // The offset is shared with duplicates of the descriptor, which then continue right after
      // the consumed bytes. On a pipe the seek fails harmlessly.
      lseek(stream->fd, -static_cast<off_t>(stream->available()), SEEK_CUR);
    }
    close(stream->fd);
  }
  delete stream;
}
