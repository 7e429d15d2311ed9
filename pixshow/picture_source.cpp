#include "pixshow/picture_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "pixshow/picture_error.hpp"

namespace {

[[noreturn]] void system_failure(int error) {
  throw picture_error(std::strerror(error));
}

// Closes the descriptor it was given when it goes.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The bytes are read into one block from malloc that grows by doubling as
// they arrive, so that nothing is allocated that the data has not shown to
// exist; a regular file's size gives the first block its size at once.
class growing_block {
 public:
  ~growing_block() { std::free(bytes_); }

  // Room for at least `more` bytes after those in use.
  char* room(std::size_t more) {
    if (capacity_ - used_ < more) {
      const std::size_t wanted = std::max(used_ + more, std::min(capacity_ * 2, limit));
      char* grown = static_cast<char*>(std::realloc(bytes_, wanted));
      if (grown == nullptr) throw std::bad_alloc();
      bytes_ = grown;
      capacity_ = wanted;
    }
    return bytes_ + used_;
  }
  std::size_t spare() const { return capacity_ - used_; }
  void add(std::size_t n) { used_ += n; }
  std::size_t used() const { return used_; }

  // The bytes in use, the spare room given back.
  picture_source release() {
    if (char* fitted = static_cast<char*>(std::realloc(bytes_, std::max<std::size_t>(used_, 1)))) {
      bytes_ = fitted;
    }
    picture_source source(bytes_, used_);
    bytes_ = nullptr;
    return source;
  }

  // One byte more than a source may hold, to know when one holds more.
  static constexpr std::size_t limit = max_source_bytes + 1;

 private:
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Reads `fd` to its end.  A pipe, FIFO or socket is waited on with poll
// before each read: a FIFO is opened non-blocking (lest opening wait for a
// writer), and reading one that no writer has opened yet would give an
// end of file at once, where poll waits until data comes or the last
// writer has gone.
picture_source read_to_end(int fd, std::size_t expected, bool stream) {
  growing_block block;
  block.room(
      std::min<std::size_t>(std::max<std::size_t>(expected + 1, 65536), growing_block::limit));
  for (;;) {
    if (block.used() > max_source_bytes) throw picture_error("more than 1 GiB of data");
    if (stream) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, -1) < 0) {
        if (errno == EINTR) continue;
        system_failure(errno);
      }
    }
    // What room is left, or a new block twice the size when none is.
    const std::size_t want = std::min<std::size_t>(block.spare() > 0 ? block.spare() : 65536,
                                                   growing_block::limit - block.used());
    char* into = block.room(want);
    const ssize_t n = read(fd, into, want);
    if (n > 0) {
      block.add(static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      system_failure(errno);
    }
  }
  if (block.used() == 0) throw picture_error("empty file");
  return block.release();
}

}  // namespace

picture_source read_picture_source(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) system_failure(errno);
  if (S_ISDIR(info.st_mode)) throw picture_error("is a directory");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    throw picture_error("is a device, not a picture");
  }
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_source_bytes) {
    throw picture_error("more than 1 GiB of data");
  }
  const bool regular = S_ISREG(info.st_mode);
  return read_to_end(fd, regular ? static_cast<std::size_t>(info.st_size) : 0, !regular);
}

picture_source read_picture_source(const std::string& path) {
  if (path == "-") return read_picture_source(STDIN_FILENO);
  // O_NONBLOCK: opening a FIFO would otherwise wait for its writer, and a
  // device for whatever it waits for, before it could be refused.
  const descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) system_failure(errno);
  return read_picture_source(fd.get());
}
