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
