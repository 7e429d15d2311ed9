#include "pixshow/picture_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "pixshow/picture_error.hpp"

namespace {

[[noreturn]] void system_failure(int error) {
  throw picture_error(std::strerror(error));
}

// Closes the descriptor it holds when it goes, unless it was let go.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// One byte more than a source may hold, to know when one holds more.
constexpr std::size_t block_limit = max_source_bytes + 1;

// The first bytes are read in a block of this size, to learn the format.
constexpr std::size_t head_bytes = std::size_t{64} << 10;

// The bytes are read into one block from malloc that grows by doubling as
// they arrive, so that nothing is allocated that the data has not shown to
// exist; a regular file's size gives the block its size at once.
class growing_block {
 public:
  growing_block() = default;
  growing_block(const growing_block&) = delete;
  growing_block& operator=(const growing_block&) = delete;
  ~growing_block() { std::free(bytes_); }

  // Room for `total` bytes in all, at least.
  void reserve(std::size_t total) {
    if (total <= capacity_) return;
    char* grown = static_cast<char*>(std::realloc(bytes_, total));
    if (grown == nullptr) throw std::bad_alloc();
    bytes_ = grown;
    capacity_ = total;
  }
  // The room left, after making some when there is none: twice the block.
  std::size_t make_room() {
    if (capacity_ == used_) reserve(std::min(std::max(capacity_ * 2, head_bytes), block_limit));
    return std::min(capacity_, block_limit) - used_;
  }
  char* end() { return bytes_ + used_; }
  void add(std::size_t n) { used_ += n; }
  std::size_t used() const { return used_; }
  std::string_view view() const { return {bytes_, used_}; }

  // The bytes in use, the spare room given back.
  picture_source release(int rest = -1) {
    if (char* fitted = static_cast<char*>(std::realloc(bytes_, std::max<std::size_t>(used_, 1)))) {
      bytes_ = fitted;
    }
    picture_source source(bytes_, used_, rest);
    bytes_ = nullptr;
    return source;
  }

 private:
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Reads once from `fd` into the block, at most `most` bytes; false at the
// end of the data.  A pipe, FIFO or socket is waited on with poll first: a
// FIFO is opened non-blocking (lest opening wait for a writer), and reading
// one that no writer has opened yet would give an end of file at once,
// where poll waits until data comes or the last writer has gone.
bool read_once(int fd, growing_block& block, std::size_t most, bool stream) {
  for (;;) {
    if (stream) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, -1) < 0) {
        if (errno == EINTR) continue;
        system_failure(errno);
      }
    }
    const ssize_t n = read(fd, block.end(), std::min(block.make_room(), most));
    if (n > 0) {
      block.add(static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) system_failure(errno);
  }
}

picture_source read_source(descriptor& fd, reads_as_it_goes streamed) {
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) system_failure(errno);
  if (S_ISDIR(info.st_mode)) throw picture_error("is a directory");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    throw picture_error("is a device, not a picture");
  }
  const bool regular = S_ISREG(info.st_mode);
  const bool stream = !regular;

  // The first bytes: enough to tell the format, at most a block's worth.
  growing_block block;
  block.reserve(head_bytes);
  bool more = true;
  while (more && block.used() < 2) {
    more = read_once(fd.get(), block, head_bytes - block.used(), stream);
  }
  if (block.used() == 0) throw picture_error("empty file");
  if (more && streamed != nullptr && streamed(block.view())) {
    // The reader goes on from here, and waits for the data as it reads.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return block.release(fd.release());
  }

  if (regular && static_cast<std::uint64_t>(info.st_size) > max_source_bytes) {
    throw picture_error("more than 1 GiB of data");
  }
  // All of a regular file in one block (one byte more, to see its end).
  if (regular) block.reserve(static_cast<std::size_t>(info.st_size) + 1);
  while (more) {
    if (block.used() > max_source_bytes) throw picture_error("more than 1 GiB of data");
    more = read_once(fd.get(), block, block_limit, stream);
  }
  if (block.used() > max_source_bytes) throw picture_error("more than 1 GiB of data");
  return block.release();
}

}  // namespace

picture_source read_picture_source(const std::string& path, reads_as_it_goes streamed) {
  if (path == "-") {
    // A descriptor of its own, so that the source may close it.
    descriptor fd(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0) system_failure(errno);
    return read_source(fd, streamed);
  }
  // O_NONBLOCK: opening a FIFO would otherwise wait for its writer, and a
  // device for whatever it waits for, before it could be refused.
  descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) system_failure(errno);
  return read_source(fd, streamed);
}
