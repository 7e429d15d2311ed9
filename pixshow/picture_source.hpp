// A picture's bytes, read once from where the command line names them.
// Every later step (recognising the format, checking the header, decoding)
// reads these bytes and nothing else: no path is opened a second time, so
// what is checked is what is decoded, and a decoder is never given a path
// from which it could reach other files.  A source is either all the bytes,
// in memory, or, for a format that is read from start to end in one go
// (PBM, PGM and PPM), its first bytes and the one open descriptor that the
// rest comes from.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// No picture pixshow shows takes more bytes than this in memory.
inline constexpr std::size_t max_source_bytes = std::size_t{1} << 30;

class picture_source {
 public:
  picture_source() = default;
  // Takes `bytes` from malloc, `size` of them in use: all of the picture's,
  // or, with `rest` (an open descriptor, which it then owns), the first ones.
  picture_source(char* bytes, std::size_t size, int rest = -1)
      : bytes_(bytes), size_(size), rest_(rest) {}
  picture_source(picture_source&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(other.size_), rest_(other.rest_) {
    other.size_ = 0;
    other.rest_ = -1;
  }
  picture_source& operator=(picture_source&& other) noexcept {
    if (this != &other) {
      close_rest();
      bytes_ = std::move(other.bytes_);
      size_ = other.size_;
      rest_ = other.rest_;
      other.size_ = 0;
      other.rest_ = -1;
    }
    return *this;
  }
  ~picture_source() { close_rest(); }

  // All the bytes, or the first ones where the rest is still to be read.
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.get(), size_}; }

  // True when the bytes after data() are still to be read, from the
  // descriptor that take_rest() gives.
  bool has_rest() const { return rest_ >= 0; }
  // The descriptor, which the caller then owns and reads to the picture's end.
  int take_rest() {
    const int fd = rest_;
    rest_ = -1;
    return fd;
  }

 private:
  void close_rest() {
    if (rest_ >= 0) close(rest_);
    rest_ = -1;
  }
  struct release {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, release> bytes_;
  std::size_t size_ = 0;
  int rest_ = -1;
};

// Says, from a picture's first bytes, whether its reader takes the rest
// from the descriptor as it goes rather than from memory.
using reads_as_it_goes = bool (*)(std::string_view head);

// Reads `path`: a file, a pipe or FIFO (process substitution and /dev/stdin
// among them) or a socket; "-" is standard input.  All of it, up to
// max_source_bytes, unless `streamed` says of its first bytes that their
// reader goes on from the descriptor.  Throws picture_error for what cannot
// be read, a directory, a device, an empty source and one too large.
picture_source read_picture_source(const std::string& path, reads_as_it_goes streamed = nullptr);
