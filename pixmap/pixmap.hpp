// pixmap: reading PBM, PGM and PPM images, colour histograms, colour-to-index
// maps, input streams and diagnostics for the tools of this project.
//
// Every fatal problem is reported by throwing pm_failure; a program's entry
// point catches it with pm_run_main, writes its text on standard error and
// exits with its status.  Nothing here writes to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "pixel_storage.hpp"

// One pixel: red, green and blue samples, each 0..maxval.
struct pixel_triple {
  std::uint32_t r;
  std::uint32_t g;
  std::uint32_t b;
};

inline bool operator==(const pixel_triple& a, const pixel_triple& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A whole image: `rows` rows of `cols` contiguous pixel_triples, top row
// first, all rows in one block.  pixel_rows[r] is the address of row r.
class pixel_image {
 public:
  pixel_image() = default;
  pixel_image(pixel_storage storage, int cols, int rows)
      : storage_(std::move(storage)), cols_(cols), rows_(rows) {}

  pixel_triple* operator[](std::size_t row) const {
    return storage_.data() + row * static_cast<std::size_t>(cols_);
  }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  std::size_t pixels() const {
    return static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_);
  }

  // Throws std::logic_error unless `rows` and `cols` are the image's own:
  // callers pass them separately, as the interface has it, and a mismatch
  // would read outside the pixels.
  void check_size(int rows, int cols) const;

 private:
  pixel_storage storage_;
  int cols_ = 0;
  int rows_ = 0;
};

// One distinct colour of an image and how many pixels have it (saturating
// at INT32_MAX).
struct colorhist_entry {
  pixel_triple color;
  std::int32_t count;
};

// A fatal problem: `text` is the complete line for standard error, without
// its line end; `status` is the process exit status.
class pm_failure : public std::exception {
 public:
  pm_failure(std::string text, int status) : text_(std::move(text)), status_(status) {}
  const char* what() const noexcept override { return text_.c_str(); }
  int status() const { return status_; }

 private:
  std::string text_;
  int status_;
};

// ---- Program setup and diagnostics --------------------------------------

// The name that prefixes every message ("pixsix: ...") and the usage line.
void pm_set_program_name(const char* name);
const char* pm_program_name();

// Called first by every program's driver, which may be given back other
// arguments.  This library takes no arguments of its own and leaves both
// as they are; it sets no signal either, so that a caller's settings stand
// (each program restores SIGPIPE's default action in its main).
void ppm_init(int* argc, char** argv);

// For a write to standard output that failed with EPIPE, its reader gone.
// Where SIGPIPE's action is the default, the signal was blocked: ends the
// process by it, as the write would have, quietly (a shell reports status
// 141).  Where the process ignores or handles the signal, returns, and the
// failure is reported as any other.  Each program restores the default
// action in its main; the library leaves the signal as its caller set it.
void pm_end_on_closed_pipe_by_default();

// Runs a program's body and turns a pm_failure or an allocation failure into
// a message on standard error and the failure's exit status.
int pm_run_main(int (*body)(int, char**), int argc, char** argv);

// Non-zero when `arg` selects `keyword`: after a leading "--" is read as "-",
// `arg` is a prefix of `keyword` at least `minchars` long, case ignored.
int pm_keymatch(const char* arg, const char* keyword, int minchars);

// "usage: NAME SYNOPSIS"; never returns (exit status 2).
[[noreturn]] void pm_usage(const char* synopsis);

// "NAME: MESSAGE" on standard error.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "NAME: MESSAGE" on standard error; never returns (exit status 1).
[[noreturn]] void pm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `line` and a line end on standard error with one write call, as
// best it can: a write that fails, a closed pipe among them, is dropped
// and raises no SIGPIPE.
void pm_write_diagnostic(const std::string& line);

// ---- Input streams ------------------------------------------------------

struct pm_stream;

// Opens a file for reading; "-" is standard input.  A file that cannot be
// opened, or a directory, is reported as "NAME: <system error text>".
pm_stream* pm_openr(const char* name);

// Standard input as a stream.
pm_stream* pm_stdin();

// A stream over bytes in memory, which must outlive the stream.
pm_stream* pm_openmem(const void* data, std::size_t size);

// A stream that takes over the open descriptor `fd`, whose first bytes,
// `head` (at most pm_stream_head_limit of them), were already read from it;
// `name` is the file's name in messages.  pm_close closes the descriptor.
inline constexpr std::size_t pm_stream_head_limit = std::size_t{64} << 10;
pm_stream* pm_openfd(int fd, const char* name, const void* head, std::size_t head_size);

// Closes the stream and frees it.  A seekable file is left positioned just
// after the bytes the reader consumed, so that a following reader finds
// whatever follows the image.
void pm_close(pm_stream* stream);

// Owns a stream until it is closed; pm_close(stream.release()) closes it
// at a chosen point, and a failure on the way closes it all the same.
struct pm_stream_closer {
  void operator()(pm_stream* stream) const { pm_close(stream); }
};
using pm_stream_ptr = std::unique_ptr<pm_stream, pm_stream_closer>;

// ---- Images -------------------------------------------------------------

// Reads the first image of the stream: PPM (P3, P6), PGM (P2, P5) as grey
// triples, or PBM (P1, P4) with maxval 1, white (1, 1, 1) and black (0, 0, 0).
// Any departure from the format is reported with pm_error.
pixel_image ppm_readppm(pm_stream* stream, int* cols, int* rows, std::uint32_t* maxval);

// The header of an image: its size and largest sample.
struct pm_image_header {
  int cols = 0;
  int rows = 0;
  std::uint32_t maxval = 0;
};

// Reads the first image of the stream as ppm_readppm does, by the same
// rules and with the same messages, but hands its rows over a strip at a
// time instead of keeping them all: `header` is called once, after the
// header and before any raster byte is read (it may throw, to refuse the
// image); then `strip` is called for consecutive strips of at most
// `strip_rows` rows each (strip_rows >= 1), top strip first, with the
// strip's pixels row after row.  At most one strip of pixels is held at
// once.  An error part-way reports as ppm_readppm would, after the strips
// before it have been handed over.
//
// Every strip but the last has `strip_rows` rows.  An image without pixels
// (0 wide or 0 high) has no strips.  The pixels stay valid until `strip`
// returns; the buffer is reused for the next strip.  Exceptions from the
// callbacks pass through unchanged.  Throws std::invalid_argument when
// `strip_rows` is below 1.
void ppm_readppm_strips(
    pm_stream* stream, int strip_rows, const std::function<void(const pm_image_header&)>& header,
    const std::function<void(int first_row, int row_count, const pixel_triple* pixels)>& strip);

// The distinct colours of the image in order of first appearance (rows top to
// bottom, each row left to right), or null when there are more than
// `maxcolors`.
std::unique_ptr<colorhist_entry[]> ppm_computecolorhist(const pixel_image& pixel_rows, int cols,
                                                        int rows, int maxcolors, int* ncolors);

// As ppm_computecolorhist, for at most 256 colours, and also each pixel's
// index in the histogram, one byte per pixel, row after row, at `indices`
// (rows * cols bytes, and 8 spare bytes after them that it may overwrite).  Where it returns null,
// `indices` holds nothing useful.  Throws std::invalid_argument when `maxcolors` exceeds 256.
std::unique_ptr<colorhist_entry[]> ppm_computecolorhist_indexed(const pixel_image& pixel_rows,
                                                                int cols, int rows, int maxcolors,
                                                                int* ncolors,
                                                                std::uint8_t* indices);

// ---- Colour-to-index map -----------------------------------------------

// An open-addressing hash from colour to a non-negative integer (its index in
// a colorhist), with linear probing.  A colour is packed into one 64-bit key,
// red in bits 0-15, green in 16-31, blue in 32-47, so a probe is one load and
// one compare; the table is kept at most a quarter full while small, so that
// nearly every look-up takes a single probe.  Samples above 65535 (which no
// image has) are never found.
class colorhash_map {
 public:
  // Room for `expected` colours before the table first grows.
  explicit colorhash_map(std::size_t expected = 256);

  // Whether `color` has a key: every sample fits in 16 bits.
  static bool has_key(const pixel_triple& color) { return (color.r | color.g | color.b) <= 0xFFFF; }
  // Throws std::invalid_argument for a colour without a key.
  static void require_key(const pixel_triple& color);
  // The key of a colour that has one.  Samples above 65535 overlap their
  // neighbours, so such a "key" may equal another colour's.
  static std::uint64_t pack(const pixel_triple& c) {
    return std::uint64_t{c.r} | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 32);
  }

  // The value stored for `color`, or -1 when it is not there.
  int find(const pixel_triple& color) const {
    if (!has_key(color)) return -1;
    const std::uint64_t key = pack(color);
    for (std::size_t slot = hash(key);; slot = (slot + 1) & mask_) {
      const std::uint64_t k = keys_[slot];
      if (k == key) return values_[slot];
      if (k == empty) return -1;
    }
  }

  // The value stored for `color`; when absent, stores `value` (>= 0) and
  // returns -1.  Throws std::invalid_argument for samples above 65535.
  int find_or_insert(const pixel_triple& color, int value);

 private:
  static constexpr std::uint64_t empty = ~std::uint64_t{0};
  std::size_t hash(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void resize(std::size_t slot_count);

  std::unique_ptr<std::uint64_t[]> keys_;
  std::unique_ptr<std::int32_t[]> values_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t used_ = 0;
};

// A map from each colour of `colorhist` to its index.
std::unique_ptr<colorhash_map> ppm_colorhisttocolorhash(const colorhist_entry* colorhist,
                                                        int ncolors);

inline int ppm_lookupcolor(const colorhash_map& map, const pixel_triple* color) {
  return map.find(*color);
}
