#include "pixshow/picture_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pixmap.hpp"
#include "reduce_image.hpp"

namespace {

reduce_result reduce(const pixel_image& image, const stream_settings& settings) {
  reduce_options options;
  options.ncolors = settings.colours;
  options.dither = settings.dither;
  options.perceptual = settings.perceptual;
  options.fast = settings.fast;
  return reduce_image(image, 255, options, [](const reduce_result&) {});
}

// The registers of the reduced picture, taken from its palette indices: each
// colour gets the next register at the first pixel that has it, as the
// histogram of the reduced picture written out in full would number them,
// so that the stream is the same byte for byte, without that picture's
// 12-byte pixel records.  Returns the colours in register order.
std::vector<colorhist_entry> registers_of(const reduce_result& result, register_plane& registers) {
  std::vector<colorhist_entry> colours;
  std::vector<std::int64_t> counts;
  std::vector<int> register_of(result.palette.size(), -1);
  std::uint8_t* plane = registers.data();
  const std::size_t pixels = result.pixels.size();
  for (std::size_t i = 0; i < pixels; ++i) {
    const palette_index index = result.pixels[i];
    int reg = register_of[index];
    if (reg < 0) [[unlikely]] {
      // Two palette entries of one colour share its register.
      const pixel_triple& colour = result.palette[index];
      reg = 0;
      while (reg < static_cast<int>(colours.size()) &&
             (colours[reg].color.r != colour.r || colours[reg].color.g != colour.g ||
              colours[reg].color.b != colour.b)) {
        ++reg;
      }
      if (reg == static_cast<int>(colours.size())) {
        if (reg == color_limit) {
          throw std::logic_error("more colours than registers after reduction");
        }
        colours.push_back({colour, 0});
        counts.push_back(0);
      }
      register_of[index] = reg;
    }
    plane[i] = static_cast<std::uint8_t>(reg);
    ++counts[static_cast<std::size_t>(reg)];
  }
  // Counts saturate, as the histogram's do.
  for (std::size_t k = 0; k < colours.size(); ++k) {
    colours[k].count = static_cast<std::int32_t>(std::min<std::int64_t>(counts[k], INT32_MAX));
  }
  return colours;
}

// `to_free`, when not null, is `original`, given up once the registers are
// known: its memory back before the register plane takes its own.
reduced_picture reduce_pixels(const pixel_image& original, const stream_settings& settings,
                              pixel_image* to_free) {
  reduced_picture reduced;
  reduced.cols = original.cols();
  reduced.rows = original.rows();
  const std::size_t pixels = original.pixels();
  const reduce_result result = reduce(original, settings);
  if (result.unchanged) {
    // Few enough colours already: the picture as it is.
    reduced.registers = std::make_unique<register_plane>(pixels);
    int ncolors = 0;
    const auto colorhist = ppm_computecolorhist_indexed(
        original, reduced.cols, reduced.rows, color_limit, &ncolors, reduced.registers->data());
    if (!colorhist) throw std::logic_error("more colours than registers in an unchanged picture");
    reduced.colours.assign(colorhist.get(), colorhist.get() + ncolors);
  } else {
    if (to_free != nullptr) *to_free = pixel_image();
    reduced.registers = std::make_unique<register_plane>(pixels);
    reduced.colours = registers_of(result, *reduced.registers);
  }
  return reduced;
}

}  // namespace

reduced_picture reduce_for_terminal(pixel_image pixels, const stream_settings& settings) {
  return reduce_pixels(pixels, settings, &pixels);
}

void write_picture_stream(output_buffer& out, const reduced_picture& picture,
                          const stream_settings& settings) {
  // pixsix's stream for -7bit and, by default, -compact (where colours equal
  // in percent share a register), with the picture's extent in its raster
  // attributes.
  sixel_picture_settings writing;
  writing.compact = settings.compact;
  writing.controls = settings.controls;
  writing.end_line = false;
  writing.extent = true;
  write_sixel_picture(out, writing, picture.colours.data(),
                      static_cast<int>(picture.colours.size()), 255, *picture.registers,
                      picture.rows, picture.cols);
}

std::string picture_stream(const pixel_image& pixels, const stream_settings& settings) {
  const reduced_picture reduced = reduce_pixels(pixels, settings, nullptr);
  std::string stream;
  output_buffer out(stream);
  write_picture_stream(out, reduced, settings);
  out.flush();
  return stream;
}
