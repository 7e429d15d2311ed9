// A picture's bytes, read once from where the command line names them.
// Every later step (recognising the format, checking the header, decoding)
// reads these bytes and nothing else: no path is opened a second time, so
// what is checked is what is decoded, and a decoder is never given a path
// from which it could reach other files.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// No picture pixshow shows takes more bytes than this.
inline constexpr std::size_t max_source_bytes = std::size_t{1} << 30;

class picture_source {
 public:
  picture_source() = default;
  // Takes `bytes` from malloc, `size` of them in use.
  picture_source(char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  struct release {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, release> bytes_;
  std::size_t size_ = 0;
};

// Reads all of `path`: a file, a pipe or FIFO (process substitution and
// /dev/stdin among them) or a socket; "-" is standard input.  Throws
// picture_error for what cannot be read, a directory, a device, an empty
// source and one of more than max_source_bytes.
picture_source read_picture_source(const std::string& path);

// The same from a descriptor already open, read to its end.
picture_source read_picture_source(int fd);
