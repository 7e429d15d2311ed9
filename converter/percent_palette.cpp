// -compact's palette: colours that are equal in RGB percent share one
// register.
#include <stdexcept>

#include "sixel_writer.hpp"

percent_palette make_percent_palette(const colorhist_entry* colorhist, int ncolors,
                                     std::uint32_t maxval) {
  if (ncolors < 0 || ncolors > color_limit) {
    throw std::logic_error("a palette of more than 256 registers");
  }
  percent_palette palette;
  for (std::size_t k = 0; k < palette.register_of.size(); ++k) {
    palette.register_of[k] = static_cast<std::uint8_t>(k);
  }
  for (int i = 0; i < ncolors; ++i) {
    pixel_triple c = colorhist[i].color;
    if (maxval != 100) {
      c = {scale_component(c.r, maxval), scale_component(c.g, maxval),
           scale_component(c.b, maxval)};
    }
    // The first register of this colour, or a new one after the others.
    int k = 0;
    while (k < palette.ncolors && !(palette.colours[static_cast<std::size_t>(k)] == c)) ++k;
    if (k == palette.ncolors) palette.colours[static_cast<std::size_t>(palette.ncolors++)] = c;
    palette.register_of[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(k);
  }
  return palette;
}
