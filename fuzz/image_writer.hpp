// A small writer of our own for the fuzz targets' checks: an image read by
// the library, written again as any of P1 to P6.
#pragma once

#include <cstdint>
#include <string>

#include "pixmap.hpp"

struct image_view {
  const pixel_image& pixels;
  int cols, rows;
  std::uint32_t maxval;
};

// The image in the variant `magic` (1 to 6), each sample multiplied by
// `scale` and divided by `divide`, with maxval likewise.
inline std::string encode(const image_view& image, int magic, std::uint32_t scale,
                          std::uint32_t divide) {
  const std::uint32_t maxval = image.maxval * scale / divide;
  std::string bytes = "P";
  bytes += std::to_string(magic);
  bytes += '\n';
  bytes += std::to_string(image.cols);
  bytes += ' ';
  bytes += std::to_string(image.rows);
  bytes += '\n';
  if (magic != 1 && magic != 4) {
    bytes += std::to_string(maxval);
    bytes += '\n';
  }
  const int channels = magic == 3 || magic == 6 ? 3 : 1;
  for (int r = 0; r < image.rows; ++r) {
    unsigned bits = 0;
    int nbits = 0;
    for (int c = 0; c < image.cols; ++c) {
      const pixel_triple& p = image.pixels[static_cast<std::size_t>(r)][c];
      const std::uint32_t samples[3] = {p.r * scale / divide, p.g * scale / divide,
                                        p.b * scale / divide};
      if (magic == 1) {
        bytes += samples[0] == 0 ? "1 " : "0 ";
      } else if (magic == 4) {
        bits = bits << 1 | (samples[0] == 0 ? 1u : 0u);
        if (++nbits == 8) {
          bytes.push_back(static_cast<char>(bits));
          bits = 0;
          nbits = 0;
        }
      } else {
        for (int s = 0; s < channels; ++s) {
          if (magic <= 3) {
            bytes += std::to_string(samples[s]);
            bytes += c % 5 == 4 ? '\n' : ' ';
          } else {
            if (maxval > 255) bytes.push_back(static_cast<char>(samples[s] >> 8));
            bytes.push_back(static_cast<char>(samples[s]));
          }
        }
      }
    }
    if (nbits > 0) bytes.push_back(static_cast<char>(bits << (8 - nbits)));
    if (magic <= 3) bytes += '\n';
  }
  return bytes;
}
