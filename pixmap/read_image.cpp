// The reader for PBM, PGM and PPM images, plain and raw.
//
// Rules beyond the published formats: a width or height of zero is a valid,
// empty image; a sample above maxval is an error, never clamped; exactly one
// white-space byte (or a comment's line end) separates the header from a raw
// raster, while in a plain raster comments count as white space; only the
// first image is read.  No byte after a raw raster is read; after a plain
// one, at most the byte that ends its last sample.  Where the input cannot
// give back what was read ahead (a pipe), header and plain raster are read
// no further than they are certain to reach.
// Rows and columns in messages are counted from 0, top left.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "input_stream.hpp"
#include "pixel_sink.hpp"
#include "pixmap.hpp"

namespace {

enum class kind { pbm, pgm, ppm };

bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// "'x'" for a printable byte, "byte 0x00" otherwise, "end of data" for -1.
std::string describe_byte(int c) {
  if (c < 0) return "end of data";
  if (c > ' ' && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(c));
  return text;
}

// Converters from raw samples to pixel records: `count` pixels from `p`.
// Each returns the index of the first pixel with a sample above maxval, or
// `count` when there is none.
using raw_converter = std::size_t (*)(pixel_triple* out, const unsigned char* p, std::size_t count,
                                      std::uint32_t maxval);

std::size_t convert_rgb8(pixel_triple* out, const unsigned char* p, std::size_t count,
                         std::uint32_t maxval) {
  // Below 255 a sample may exceed maxval: find the largest byte first (a
  // plain loop over bytes, which compilers vectorise), and the first pixel
  // at fault only if there is one.
  if (maxval < 255) {
    unsigned char largest = 0;
    for (std::size_t i = 0; i < 3 * count; ++i) largest = std::max(largest, p[i]);
    if (largest > maxval) {
      for (std::size_t i = 0; i < count; ++i) {
        if (p[3 * i] > maxval || p[3 * i + 1] > maxval || p[3 * i + 2] > maxval) {
          count = i;
          break;
        }
      }
    }
  }
  // A record is its pixel's three bytes widened to 32 bits each, in file
  // order: 16 pixels at a time through a block of samples that compilers
  // widen with vector instructions.
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16, p += 48) {
    std::uint32_t samples[48];
    for (std::size_t k = 0; k < 48; ++k) samples[k] = p[k];
    static_assert(sizeof(pixel_triple) == 3 * sizeof(std::uint32_t));
    std::memcpy(static_cast<void*>(out + i), samples, sizeof samples);
  }
  for (; i < count; ++i, p += 3) out[i] = {p[0], p[1], p[2]};
  return count;
}

std::size_t convert_rgb16(pixel_triple* out, const unsigned char* p, std::size_t count,
                          std::uint32_t maxval) {
  for (std::size_t i = 0; i < count; ++i, p += 6) {
    const std::uint32_t r = (p[0] << 8) | p[1], g = (p[2] << 8) | p[3], b = (p[4] << 8) | p[5];
    if (r > maxval || g > maxval || b > maxval) return i;
    out[i] = {r, g, b};
  }
  return count;
}

std::size_t convert_grey8(pixel_triple* out, const unsigned char* p, std::size_t count,
                          std::uint32_t maxval) {
  for (std::size_t i = 0; i < count; ++i) {
    if (p[i] > maxval) return i;
    out[i] = {p[i], p[i], p[i]};
  }
  return count;
}

std::size_t convert_grey16(pixel_triple* out, const unsigned char* p, std::size_t count,
                           std::uint32_t maxval) {
  for (std::size_t i = 0; i < count; ++i, p += 2) {
    const std::uint32_t g = (p[0] << 8) | p[1];
    if (g > maxval) return i;
    out[i] = {g, g, g};
  }
  return count;
}

class image_reader {
 public:
  image_reader(pm_stream& in, pixel_sink& sink) : in_(in), sink_(sink) {}

  pm_image_header read();

 private:
  // ---- header ----
  void read_magic();
  void skip_comment();
  bool skip_white_space();
  std::uint32_t read_header_number(const char* field, std::uint32_t largest);
  void read_raster_separator(const char* field);

  // ---- rasters ----
  void read_raw_samples(raw_converter convert);
  void read_raw_bits();
  template <typename read_pixel>
  void read_plain(std::uint64_t bytes_per_pixel, read_pixel read);
  int next_plain_byte(std::size_t pixel);
  void read_plain_samples();
  void read_plain_bits();

  std::uint32_t read_plain_sample(std::size_t pixel, bool last);
  [[noreturn]] void premature_end(std::size_t pixel) const;
  [[noreturn]] void sample_too_large(std::size_t pixel, std::uint64_t value) const;
  [[noreturn]] void bad_plain_byte(std::size_t pixel, const char* what, int c) const;

  pm_stream& in_;
  pixel_sink& sink_;
  kind kind_ = kind::ppm;
  bool raw_ = false;
  std::size_t cols_ = 0;
  std::size_t rows_ = 0;
  std::size_t total_ = 0;
  std::uint32_t maxval_ = 1;
};

// ---- header ----------------------------------------------------------------

void image_reader::read_magic() {
  int first = in_.get();
  if (first < 0) pm_error("empty input - no image");
  int second = in_.get();
  if (first != 'P' || second < '1' || second > '6') {
    pm_error("bad magic number - not a PPM, PGM or PBM image");
  }
  static constexpr kind kinds[] = {kind::pbm, kind::pgm, kind::ppm};
  kind_ = kinds[(second - '1') % 3];
  raw_ = second >= '4';
}

// A comment runs from '#' to the next LF or CR, which it consumes.
void image_reader::skip_comment() {
  in_.get();  // '#'
  for (;;) {
    int c = in_.get();
    if (c < 0) pm_error("header: premature end of data inside a comment");
    if (c == '\n' || c == '\r') return;
  }
}

// Skips white space and comments; true when there was any.
bool image_reader::skip_white_space() {
  bool any = false;
  for (;;) {
    int c = in_.peek();
    if (is_space(c)) {
      in_.get();
    } else if (c == '#') {
      skip_comment();
    } else {
      return any;
    }
    any = true;
  }
}

std::uint32_t image_reader::read_header_number(const char* field, std::uint32_t largest) {
  skip_white_space();
  int c = in_.peek();
  if (c < 0) pm_error("header: premature end of data before %s", field);
  if (!is_digit(c))
    pm_error("header: %s is not a decimal number (found %s)", field, describe_byte(c).c_str());
  std::uint64_t value = 0;
  for (; is_digit(c); c = in_.peek()) {
    in_.get();
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > largest) {
      if (is_digit(in_.peek())) pm_error("header: %s is too large (at most %u)", field, largest);
      pm_error("header: %s %llu is too large (at most %u)", field,
               static_cast<unsigned long long>(value), largest);
    }
  }
  if (c >= 0 && !is_space(c) && c != '#') {
    pm_error("header: %s is not a decimal number (found %s after its digits)", field,
             describe_byte(c).c_str());
  }
  return static_cast<std::uint32_t>(value);
}

// Exactly one white-space byte, or a comment and its line end, separates the
// header from a raw raster; whatever follows is image data.
void image_reader::read_raster_separator(const char* field) {
  int c = in_.peek();
  // An empty image needs no raster; any other reports its premature end
  // when its raster is read.
  if (c < 0) return;
  if (c == '#') {
    skip_comment();
  } else if (is_space(c)) {
    in_.get();
  } else {
    pm_error("header: %s is not followed by white space", field);
  }
}

pm_image_header image_reader::read() {
  read_magic();
  if (!skip_white_space()) {
    int c = in_.peek();
    if (c < 0) pm_error("header: premature end of data before width");
    pm_error("header: no white space after the magic number (found %s)", describe_byte(c).c_str());
  }
  constexpr std::uint32_t largest_size = 0x7FFFFFFF;
  cols_ = read_header_number("width", largest_size);
  rows_ = read_header_number("height", largest_size);
  if (kind_ == kind::pbm) {
    maxval_ = 1;
  } else {
    maxval_ = read_header_number("maxval", 65535);
    if (maxval_ == 0) pm_error("header: maxval 0 is out of range (1 to 65535)");
  }

  std::size_t bytes;
  if (__builtin_mul_overflow(cols_, rows_, &total_) ||
      __builtin_mul_overflow(total_, sizeof(pixel_triple), &bytes)) {
    pm_error("image of %zu x %zu pixels is too large", cols_, rows_);
  }
  if (raw_) read_raster_separator(kind_ == kind::pbm ? "height" : "maxval");
  const pm_image_header header{static_cast<int>(cols_), static_cast<int>(rows_), maxval_};
  sink_.start(header, total_);

  if (kind_ == kind::pbm) {
    raw_ ? read_raw_bits() : read_plain_bits();
  } else if (!raw_) {
    read_plain_samples();
  } else if (kind_ == kind::ppm) {
    read_raw_samples(maxval_ > 255 ? convert_rgb16 : convert_rgb8);
  } else {
    read_raw_samples(maxval_ > 255 ? convert_grey16 : convert_grey8);
  }
  return header;
}

// ---- errors ----------------------------------------------------------------

void image_reader::premature_end(std::size_t pixel) const {
  pm_error("row %zu: premature end of image data", cols_ == 0 ? 0 : pixel / cols_);
}

void image_reader::sample_too_large(std::size_t pixel, std::uint64_t value) const {
  pm_error("row %zu, column %zu: sample %llu is greater than maxval %u", pixel / cols_,
           pixel % cols_, static_cast<unsigned long long>(value), maxval_);
}

void image_reader::bad_plain_byte(std::size_t pixel, const char* what, int c) const {
  pm_error("row %zu, column %zu: %s (found %s)", pixel / cols_, pixel % cols_, what,
           describe_byte(c).c_str());
}

// ---- raw rasters -----------------------------------------------------------

// Converts whole pixels as they arrive.  No read goes past the raster's last
// byte, and the block grows only by pixels whose bytes are already here.
void image_reader::read_raw_samples(raw_converter convert) {
  const std::size_t sample_bytes = maxval_ > 255 ? 2 : 1;
  const std::size_t pixel_bytes = sample_bytes * (kind_ == kind::ppm ? 3 : 1);
  // Room at once for the pixels whose bytes are certain to be there, up to
  // 1 GiB of records: a sparse file may claim more than it holds, and
  // growth beyond is cheap.
  constexpr std::uint64_t first_block_pixels = (std::uint64_t{1} << 30) / sizeof(pixel_triple);
  sink_.expect(static_cast<std::size_t>(
      std::min({std::uint64_t{total_}, in_.known_to_follow() / pixel_bytes, first_block_pixels})));
  std::size_t done = 0;
  while (done < total_) {
    const std::uint64_t still_needed = static_cast<std::uint64_t>(total_ - done) * pixel_bytes;
    if (!in_.fill_at_least(pixel_bytes, still_needed - in_.available())) premature_end(done);
    std::size_t count = std::min(in_.available() / pixel_bytes, total_ - done);
    std::size_t granted = 0;
    pixel_triple* out = sink_.room(done, count, granted);
    count = std::min(count, granted);
    const std::size_t bad = convert(out, in_.next, count, maxval_);
    if (bad != count) {
      const unsigned char* p = in_.next + bad * pixel_bytes;
      std::uint64_t value = 0;
      for (std::size_t s = 0; s < pixel_bytes; s += sample_bytes) {
        std::uint64_t v = sample_bytes == 2 ? (p[s] << 8 | p[s + 1]) : p[s];
        if (v > maxval_) {
          value = v;
          break;
        }
      }
      sample_too_large(done + bad, value);
    }
    in_.next += count * pixel_bytes;
    done += count;
    sink_.written(done);
  }
}

// Raw PBM: rows of `cols` bits, most significant bit first, 1 black, each row
// padded to a whole byte.
void image_reader::read_raw_bits() {
  const std::size_t row_bytes = cols_ / 8 + (cols_ % 8 != 0);
  std::size_t done = 0;  // pixels
  std::size_t column = 0;
  std::uint64_t still_needed = static_cast<std::uint64_t>(row_bytes) * rows_;
  while (done < total_) {
    if (!in_.fill_at_least(1, still_needed - in_.available())) premature_end(done);
    const std::size_t bytes = in_.available();
    // The pixels these bytes hold, padding left out, so that no room is
    // asked for pixels that the data does not have.
    const std::size_t first_row_bytes = row_bytes - column / 8;
    std::size_t held = std::min(bytes, first_row_bytes) * 8;
    if (held > cols_ - column) held = cols_ - column;
    if (bytes > first_row_bytes) {
      const std::size_t rest = bytes - first_row_bytes;
      held += rest / row_bytes * cols_ + std::min(rest % row_bytes * 8, cols_);
    }
    std::size_t granted = 0;
    pixel_triple* out = sink_.room(done, std::min(total_ - done, held), granted);
    // A sink's room ends at a row's end or holds every pixel of these bytes,
    // so it ends between bytes.
    const std::size_t room_end = done + granted;
    std::size_t used = 0;
    while (used < bytes && done < room_end) {
      const unsigned bits = in_.next[used++];
      const std::size_t count = std::min<std::size_t>(8, cols_ - column);
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t v = ((bits >> (7 - k)) & 1) ^ 1;
        *out++ = {v, v, v};
      }
      done += count;
      column += count;
      if (column == cols_) column = 0;
    }
    in_.next += used;
    still_needed -= used;
    sink_.written(done);
  }
}

// ---- plain rasters ---------------------------------------------------------

// Skips white space and comments before a plain sample or bit and returns
// its first byte, consumed.  In a plain raster a comment counts as white
// space wherever it stands; one that the data ends inside ends the image.
int image_reader::next_plain_byte(std::size_t pixel) {
  for (;;) {
    int c = in_.get();
    if (is_space(c)) continue;
    if (c != '#') {
      if (c < 0) premature_end(pixel);
      return c;
    }
    do {
      c = in_.get();
      if (c < 0) premature_end(pixel);
    } while (c != '\n' && c != '\r');
  }
}

std::uint32_t image_reader::read_plain_sample(std::size_t pixel, bool last) {
  int c = next_plain_byte(pixel);
  if (!is_digit(c)) bad_plain_byte(pixel, "sample is not a decimal number", c);
  std::uint64_t value = static_cast<unsigned>(c - '0');
  for (c = in_.peek(); is_digit(c); c = in_.peek()) {
    in_.get();
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > maxval_ && is_digit(in_.peek())) {
      pm_error("row %zu, column %zu: sample is greater than maxval %u", pixel / cols_,
               pixel % cols_, maxval_);
    }
  }
  if (value > maxval_) sample_too_large(pixel, value);
  // Bytes after the image's last sample are not the reader's business.
  if (!last && c >= 0 && !is_space(c) && c != '#') {
    bad_plain_byte(pixel, "sample is not a decimal number", c);
  }
  return static_cast<std::uint32_t>(value);
}

// Plain rasters, pixel by pixel: the block grows as pixels arrive.  Every
// pixel after the current one still lies ahead, at least `bytes_per_pixel`
// bytes each (a separator and a digit a sample), so an input that cannot
// give back read-ahead may still read that far in one go.
template <typename read_pixel>
void image_reader::read_plain(std::uint64_t bytes_per_pixel, read_pixel read) {
  pixel_triple* out = nullptr;
  std::size_t room_end = 0;
  for (std::size_t i = 0; i < total_; ++i) {
    if (i == room_end) {
      if (i > 0) sink_.written(i);
      std::size_t granted = 0;
      out = sink_.room(i, 1, granted);
      room_end = i + granted;
    }
    in_.image_bytes_ahead = (total_ - i - 1) * bytes_per_pixel;
    *out++ = read(i);
  }
  in_.image_bytes_ahead = 0;
  if (total_ > 0) sink_.written(total_);
}

void image_reader::read_plain_samples() {
  read_plain(kind_ == kind::ppm ? 6 : 2, [this](std::size_t i) -> pixel_triple {
    const bool last_pixel = i + 1 == total_;
    if (kind_ == kind::ppm) {
      const std::uint32_t r = read_plain_sample(i, false);
      const std::uint32_t g = read_plain_sample(i, false);
      return {r, g, read_plain_sample(i, last_pixel)};
    }
    const std::uint32_t g = read_plain_sample(i, last_pixel);
    return {g, g, g};
  });
}

// Plain PBM: one '0' (white) or '1' (black) per pixel, white space optional.
void image_reader::read_plain_bits() {
  read_plain(1, [this](std::size_t i) -> pixel_triple {
    const int c = next_plain_byte(i);
    if (c != '0' && c != '1') bad_plain_byte(i, "PBM pixel is neither 0 nor 1", c);
    const std::uint32_t v = c == '0' ? 1 : 0;
    return {v, v, v};
  });
}

// Keeps the whole image in one block of records, which grows as the data
// arrives (see pixel_storage.hpp).
class whole_image_sink final : public pixel_sink {
 public:
  void start(const pm_image_header& header, std::size_t pixels) override {
    header_ = header;
    storage_ = pixel_storage(pixels);
  }
  void expect(std::size_t pixels) override { reserve(pixels); }
  pixel_triple* room(std::size_t first, std::size_t proved, std::size_t& granted) override {
    pixel_triple* block = reserve(first + proved);
    storage_.prepare(first, first + proved);
    granted = storage_.capacity() - first;
    return block + first;
  }
  void written(std::size_t) override {}

  pixel_image take() { return pixel_image(std::move(storage_), header_.cols, header_.rows); }

 private:
  pixel_triple* reserve(std::size_t pixels) {
    try {
      return storage_.reserve(pixels);
    } catch (const std::bad_alloc&) {
      pm_out_of_memory_for(header_);
    }
  }

  pm_image_header header_;
  pixel_storage storage_;
};

}  // namespace

pm_image_header read_image(pm_stream& in, pixel_sink& sink) {
  return image_reader(in, sink).read();
}

void pm_out_of_memory_for(const pm_image_header& header) {
  pm_error("out of memory for an image of %d x %d pixels", header.cols, header.rows);
}

pixel_image ppm_readppm(pm_stream* stream, int* cols, int* rows, std::uint32_t* maxval) {
  whole_image_sink sink;
  const pm_image_header header = read_image(*stream, sink);
  *cols = header.cols;
  *rows = header.rows;
  *maxval = header.maxval;
  return sink.take();
}
