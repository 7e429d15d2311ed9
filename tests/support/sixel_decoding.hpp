// Sixel streams decoded by an independent decoder, libsixel's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct decoded_sixel {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> indices;  // a register per pixel, row after row
  std::vector<unsigned char> palette;  // 3 bytes (0..255) per register

  // The colour the terminal shows at (x, y): the register's, as libsixel
  // turns RGB percent into 8 bits.
  const unsigned char* rgb(int x, int y) const {
    return &palette[3 * indices[static_cast<std::size_t>(y) * width + x]];
  }
};

// The first device control string of `stream` decoded; bytes after its ST
// are not given to the decoder.
decoded_sixel decode_sixel(std::string stream);

// What a terminal shows in a picture's place: 3 bytes (0..255) a pixel.
struct sixel_screen {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// Draws the first device control string of `stream` over `screen`, as a
// terminal draws a string whose background is transparent (P2 = 1): the
// pixels it sets take their register's colour as libsixel turns it into
// 8 bits, the others keep theirs.  libsixel reports an unset pixel as
// register 255 whatever P2 says, so the string must not draw with register
// 255.  False, the screen as it was, unless the string decodes to a
// picture of the screen's size.
bool draw_sixel_over(sixel_screen& screen, const std::string& stream);
