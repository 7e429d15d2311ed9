/*
 * Fills a frame's registers in two passes, first from the dithered palette mapping, then by
 * copying the previous register wherever the source colour is unchanged.
 */
#include "pixshow/animation/frame_registers.hpp"

#include <stdexcept>

#include "map_to_palette.hpp"
#include "reduce_image.hpp"

void map_frame(const pixel_image& frame, const animation_palette& palette,
               const stream_settings& settings, const pixel_image* previous,
               const register_plane* previous_registers, register_plane& registers) {
  registers.check_size(frame.rows(), frame.cols());
  if (previous != nullptr && (previous->cols() != frame.cols() ||
                              previous->rows() != frame.rows() || previous_registers == nullptr)) {
    throw std::logic_error("a previous frame of another size, or without its registers");
  }
  reduce_options options;
  options.dither = settings.dither;
  options.perceptual = settings.perceptual;
  options.fast = settings.fast;
  const index_vector entries = map_to_palette(frame, 255, palette.entries, options);
  std::uint8_t* out = registers.data();
  const std::size_t pixels = frame.pixels();
  // The mapping yields entry numbers, not registers, and two entries may lead to one register.
  for (std::size_t i = 0; i < pixels; ++i) out[i] = palette.register_of[entries[i]];
  if (previous == nullptr || pixels == 0) return;
  const pixel_triple* now = frame[0];
  const pixel_triple* before = (*previous)[0];
  // The previous registers must be in another plane than the output, or the first pass would
  // already have overwritten them.
  const std::uint8_t* kept = previous_registers->data();
  for (std::size_t i = 0; i < pixels; ++i) {
    // Source colours are compared, so a register can carry over through many frames.
    if (now[i] == before[i]) out[i] = kept[i];
  }
}
