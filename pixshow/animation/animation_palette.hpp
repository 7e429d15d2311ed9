// One palette for a whole animation, chosen from its first frames and then
// kept, so that a colour that stays on the screen keeps its register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixmap.hpp"
#include "pixshow/picture_stream.hpp"

// The palette is chosen from at most this many of the first frames...
inline constexpr std::size_t palette_frames = 8;
// ...and from no more pixels than this among them (but always the whole
// first frame): the frames read ahead for it are held until they are shown.
inline constexpr std::size_t palette_pixel_budget = std::size_t{1} << 22;

struct animation_palette {
  // The reducer's entries, 8-bit, that each frame is mapped to...
  std::vector<pixel_triple> entries;
  // ...the register that draws each entry: entries equal in RGB percent
  // share one, as -compact's palette has it...
  std::vector<std::uint8_t> register_of;
  // ...and each register's colour in RGB percent.
  std::vector<pixel_triple> percent;
};

// How many of the frames read ahead, of `pixels` pixels each, the palette
// is chosen from.
std::size_t frames_for_palette(std::size_t pixels);

// The palette of at most settings.colours registers for `frames` (at least
// one, all the same size), reduced as reduce_for_terminal() reduces a
// picture, from all their pixels at once.
animation_palette choose_animation_palette(const std::vector<const pixel_image*>& frames,
                                           const stream_settings& settings);
