#include "pixshow/picture_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pixmap.hpp"
#include "reduce_image.hpp"

namespace {

pixel_image image_from_rgb(const loaded_picture& picture) {
  const std::size_t pixels =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  pixel_storage storage(pixels);
  pixel_triple* p = storage.reserve(pixels);
  const std::uint8_t* rgb = picture.rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) p[i] = {rgb[0], rgb[1], rgb[2]};
  return pixel_image(std::move(storage), picture.width, picture.height);
}

reduce_result reduce(const pixel_image& image, const stream_settings& settings) {
  reduce_options options;
  options.ncolors = settings.colours;
  options.dither = settings.dither;
  options.perceptual = settings.perceptual;
  options.fast = !settings.best;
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

}  // namespace

std::string picture_stream(const loaded_picture& picture, const stream_settings& settings) {
  const int cols = picture.width;
  const int rows = picture.height;
  const std::size_t pixels = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  std::vector<colorhist_entry> colours;
  std::unique_ptr<register_plane> registers;
  {
    pixel_image original = image_from_rgb(picture);
    const reduce_result result = reduce(original, settings);
    if (result.unchanged) {
      // Few enough colours already: the picture as it is.
      registers = std::make_unique<register_plane>(pixels);
      int ncolors = 0;
      const auto colorhist = ppm_computecolorhist_indexed(original, cols, rows, color_limit,
                                                          &ncolors, registers->data());
      if (!colorhist) throw std::logic_error("more colours than registers in an unchanged picture");
      colours.assign(colorhist.get(), colorhist.get() + ncolors);
    } else {
      original = pixel_image();  // its memory back before the registers take theirs
      registers = std::make_unique<register_plane>(pixels);
      colours = registers_of(result, *registers);
    }
  }

  std::string stream;
  output_buffer out(stream);
  // pixsix's stream for -7bit and, by default, -compact (where colours equal
  // in percent share a register).
  sixel_picture_settings writing;
  writing.compact = settings.compact;
  writing.controls = settings.controls;
  write_sixel_picture(out, writing, colours.data(), static_cast<int>(colours.size()), 255,
                      *registers, rows, cols);
  out.flush();
  return stream;
}
