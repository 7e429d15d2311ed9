// The reader on arbitrary bytes: every input either reads or ends in a
// pm_failure, within memory proportional to the input.  An image it accepts
// is written again by a small writer of our own in the other variants of
// its kind (plain for raw and raw for plain; 16 bits a sample for 8 and
// back, where the samples allow), and each must read back to the same
// pixels.  Read in strips, every input must give the same pixels or the same
// message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image_writer.hpp"
#include "pixmap.hpp"

namespace {

enum class kind { pbm, pgm, ppm };

// Reads `bytes` back and traps unless every pixel is the original's times
// `scale` over `divide`.
void expect_same(const image_view& image, const std::string& bytes, std::uint32_t scale,
                 std::uint32_t divide) {
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  pixel_image back;
  try {
    back = ppm_readppm(stream.get(), &cols, &rows, &maxval);
  } catch (const pm_failure&) {
    __builtin_trap();  // a well-formed image was refused
  }
  if (cols != image.cols || rows != image.rows || maxval != image.maxval * scale / divide) {
    __builtin_trap();
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const pixel_triple& a = image.pixels[static_cast<std::size_t>(r)][c];
      const pixel_triple& b = back[static_cast<std::size_t>(r)][c];
      if (b.r != a.r * scale / divide || b.g != a.g * scale / divide ||
          b.b != a.b * scale / divide) {
        __builtin_trap();
      }
    }
  }
}

void check_other_variants(const image_view& image, int magic) {
  // Large images only cost time here; the reader was checked on them above.
  if (static_cast<std::uint64_t>(image.cols) * static_cast<std::uint64_t>(image.rows) > 65536) {
    return;
  }
  const kind k = static_cast<kind>((magic - 1) % 3);
  const int plain = 1 + static_cast<int>(k), raw = plain + 3;
  expect_same(image, encode(image, plain, 1, 1), 1, 1);
  expect_same(image, encode(image, raw, 1, 1), 1, 1);
  if (k == kind::pbm) return;
  if (image.maxval <= 255) {
    // 8 bits a sample to 16: every sample and maxval times 257.
    expect_same(image, encode(image, raw, 257, 1), 257, 1);
    return;
  }
  // 16 bits to 8, when every sample is a multiple of 257.
  if (image.maxval % 257 != 0) return;
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      const pixel_triple& p = image.pixels[static_cast<std::size_t>(r)][c];
      if (p.r % 257 || p.g % 257 || p.b % 257) return;
    }
  }
  expect_same(image, encode(image, raw, 1, 257), 1, 257);
}

// Reads the input in strips of a height taken from its size and traps
// unless they are `image` (null: it was refused with `failure`), strip by
// strip.
void expect_same_in_strips(const std::uint8_t* data, std::size_t size, const pixel_image* image,
                           const std::string& failure) {
  const int strip_rows = 1 + static_cast<int>(size % 5);
  int next_row = 0;
  std::string strips_failure;
  try {
    pm_stream_ptr stream(pm_openmem(data, size));
    ppm_readppm_strips(
        stream.get(), strip_rows,
        [&](const pm_image_header& header) {
          if (image != nullptr && (header.cols != image->cols() || header.rows != image->rows())) {
            __builtin_trap();
          }
        },
        [&](int first_row, int row_count, const pixel_triple* pixels) {
          if (image == nullptr) return;  // the whole read failed: nothing to compare
          if (first_row != next_row || row_count < 1 || row_count > strip_rows) __builtin_trap();
          const std::size_t cols = static_cast<std::size_t>(image->cols());
          for (int r = 0; r < row_count; ++r) {
            const pixel_triple* row = (*image)[static_cast<std::size_t>(first_row + r)];
            for (std::size_t c = 0; c < cols; ++c) {
              if (!(pixels[static_cast<std::size_t>(r) * cols + c] == row[c])) __builtin_trap();
            }
          }
          next_row += row_count;
        });
  } catch (const pm_failure& f) {
    strips_failure = f.what();
  }
  if (strips_failure != failure) __builtin_trap();
  if (image != nullptr && image->pixels() > 0 && next_row != image->rows()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pixel_image image;
  try {
    pm_stream_ptr stream(pm_openmem(data, size));
    int cols = 0, rows = 0;
    std::uint32_t maxval = 0;
    image = ppm_readppm(stream.get(), &cols, &rows, &maxval);
    // Every pixel lies within the block and within 0..maxval.  (A zero-wide
    // image may have 2^31 empty rows: nothing to visit.)
    for (int r = 0; cols > 0 && r < rows; ++r) {
      const pixel_triple* row = image[static_cast<std::size_t>(r)];
      for (int c = 0; c < cols; ++c) {
        if (row[c].r > maxval || row[c].g > maxval || row[c].b > maxval) __builtin_trap();
      }
    }
    if (cols > 0 && rows > 0) check_other_variants({image, cols, rows, maxval}, data[1] - '0');
  } catch (const pm_failure& f) {
    expect_same_in_strips(data, size, nullptr, f.what());
    return 0;
  }
  expect_same_in_strips(data, size, &image, "");
  return 0;
}
