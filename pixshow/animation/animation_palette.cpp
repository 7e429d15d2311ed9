/*
 * Chooses one palette for several frames by stacking them into a single picture and reducing that
 * once. The resulting entries are then numbered into registers, with register_of leading from an
 * entry to its register and percent from a register to its colour. The number of frames stacked is
 * bounded beforehand by their pixel count.
 */
#include "pixshow/animation/animation_palette.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "reduce_image.hpp"
#include "sixel_writer.hpp"

namespace {

// The frames one above the other in one picture, the census's input.
pixel_image stacked(const std::vector<const pixel_image*>& frames) {
  const int cols = frames.front()->cols();
  const std::size_t frame_pixels = frames.front()->pixels();
  // Dividing instead of multiplying keeps the test itself from overflowing, and the zero check
  // comes first because frame_pixels is a divisor.
  if (frame_pixels != 0 && frames.size() > SIZE_MAX / sizeof(pixel_triple) / frame_pixels) {
    throw std::length_error("too many pixels in the frames read ahead");
  }
  const std::size_t pixels = frame_pixels * frames.size();
  // The height follows from the total: eight frames of 100 by 50 are 40000 pixels, hence 400 rows.
  // The lower bound of 1 avoids dividing by zero columns.
  const std::size_t rows = pixels / std::max<std::size_t>(1, static_cast<std::size_t>(cols));
  if (rows > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("too many rows in the frames read ahead");
  }
  pixel_storage storage(pixels);
  pixel_triple* to = storage.reserve(pixels);
  for (const pixel_image* frame : frames) {
    // Row 0 is taken as the start of the whole frame, copied as one block; a frame of no pixels is
    // not indexed.
    if (frame->pixels() != 0) std::memcpy(to, (*frame)[0], frame_pixels * sizeof(pixel_triple));
    to += frame_pixels;
  }
  return pixel_image(std::move(storage), cols, static_cast<int>(rows));
}

// The 8-bit entries' registers: one per colour in percent, numbered in the
// entries' order.
void number_registers(animation_palette& palette) {
  palette.register_of.clear();
  palette.percent.clear();
  for (const pixel_triple& c : palette.entries) {
    const pixel_triple p{scale_component(c.r, 255), scale_component(c.g, 255),
                         scale_component(c.b, 255)};
    const auto found = std::find(palette.percent.begin(), palette.percent.end(), p);
    if (found == palette.percent.end()) {
      // The limit also keeps each position within the eight bits that register_of stores.
      if (palette.percent.size() == color_limit) {
        throw std::logic_error("an animation's palette of more than 256 registers");
      }
      palette.percent.push_back(p);
    }
    // The second search finds the position whether the colour was just added or already there. If
    // the third of three entries equals the first in percent, register_of becomes 0, 1, 0 and
    // percent holds two colours.
    palette.register_of.push_back(static_cast<std::uint8_t>(
        std::find(palette.percent.begin(), palette.percent.end(), p) - palette.percent.begin()));
  }
}

}  // namespace

std::size_t frames_for_palette(std::size_t pixels) {
  if (pixels == 0) return palette_frames;
  // At 640 by 480 the budget covers 13 frames, cut to 8; at 1920 by 1080 it covers 2; at 4000 by
  // 3000 the quotient is 0, raised to 1.
  return std::clamp<std::size_t>(palette_pixel_budget / pixels, 1, palette_frames);
}

animation_palette choose_animation_palette(const std::vector<const pixel_image*>& frames,
                                           const stream_settings& settings) {
  if (frames.empty()) throw std::logic_error("a palette for no frames");
  for (const pixel_image* frame : frames) {
    if (frame->cols() != frames.front()->cols() || frame->rows() != frames.front()->rows()) {
      throw std::logic_error("frames of different sizes for one palette");
    }
  }
  const pixel_image all = frames.size() == 1 ? pixel_image() : stacked(frames);
  // A single frame is read in place without a copy; otherwise the reference is to the stacked
  // picture, which therefore has to live until the function ends.
  const pixel_image& image = frames.size() == 1 ? *frames.front() : all;
  reduce_options options;
  options.ncolors = settings.colours;
  options.dither = settings.dither;
  options.perceptual = settings.perceptual;
  options.fast = settings.fast;
  reduce_result result = reduce_image(image, 255, options, [](const reduce_result&) {});
  animation_palette palette;
  if (result.unchanged) {
    // Few enough colours already: the frames' own.
    int ncolors = 0;
    const std::unique_ptr<colorhist_entry[]> colours =
        ppm_computecolorhist(image, image.cols(), image.rows(), color_limit, &ncolors);
    if (!colours) throw std::logic_error("more colours than registers in an unchanged picture");
    for (int i = 0; i < ncolors; ++i) palette.entries.push_back(colours[i].color);
    // A picture of no pixels still draws with one register.
    if (palette.entries.empty()) palette.entries.push_back({0, 0, 0});
  } else {
    palette.entries = std::move(result.palette);
  }
  number_registers(palette);
  return palette;
}
