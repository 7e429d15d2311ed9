// palshrink's reduction on arbitrary images and settings.  The input is
// three bytes of settings, then the image:
//   byte 0      bit 0: -dither, bit 1: -perceptual
//   bytes 1-2   ncolors - 1, little-endian (1 to 65536)
// Whatever the reader accepts must come out with the same width, height and
// maxval, every sample within 0..maxval, at most ncolors colours, and
// byte for byte as our own writer gives it when it has no more colours
// than that.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "image_writer.hpp"
#include "pixmap.hpp"
#include "reduce_image.hpp"
#include "write_reduced.hpp"

namespace {

void quiet(const reduce_result&) {}

using colour_key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  reduce_options options;
  options.dither = (data[0] & 1) != 0;
  options.perceptual = (data[0] & 2) != 0;
  options.ncolors = 1 + (data[1] | data[2] << 8);
  try {
    pm_stream_ptr stream(pm_openmem(data + 3, size - 3));
    int cols = 0, rows = 0;
    std::uint32_t maxval = 0;
    const pixel_image image = ppm_readppm(stream.get(), &cols, &rows, &maxval);
    // A zero-wide image may have 2^31 empty rows: valid, and no use here.
    if (cols == 0 && rows > (1 << 20)) return 0;
    const reduce_result result = reduce_image(image, maxval, options, quiet);
    std::string bytes;
    output_buffer out(bytes);
    if (result.unchanged) {
      write_unchanged(out, image, maxval);
    } else {
      write_indexed(out, image, maxval, result.pixels, result.palette);
    }
    out.flush();

    pm_stream_ptr written(pm_openmem(bytes.data(), bytes.size()));
    int out_cols = 0, out_rows = 0;
    std::uint32_t out_maxval = 0;
    const pixel_image back = ppm_readppm(written.get(), &out_cols, &out_rows, &out_maxval);
    if (out_cols != cols || out_rows != rows || out_maxval != maxval) __builtin_trap();
    std::set<colour_key> in_colours, out_colours;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const pixel_triple& p = back[r][c];
        // (The reader would refuse a sample above maxval; check all the same.)
        if (p.r > maxval || p.g > maxval || p.b > maxval) __builtin_trap();
        out_colours.emplace(p.r, p.g, p.b);
        in_colours.emplace(image[r][c].r, image[r][c].g, image[r][c].b);
      }
    }
    if (out_colours.size() > static_cast<std::size_t>(options.ncolors)) __builtin_trap();
    if (static_cast<int>(out_colours.size()) != result.chosen) __builtin_trap();
    if (in_colours.size() <= static_cast<std::size_t>(options.ncolors) &&
        bytes != encode({image, cols, rows, maxval}, 6, 1, 1)) {
      __builtin_trap();
    }
  } catch (const pm_failure&) {
  }
  return 0;
}
