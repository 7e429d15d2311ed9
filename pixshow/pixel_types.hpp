// Sizes in pixels and 8-bit colours, as the terminal tells them and as
// pictures are fitted to them.
#pragma once

#include <cstdint>

struct pixel_size {
  int width = 0;
  int height = 0;
  friend bool operator==(const pixel_size&, const pixel_size&) = default;
};

struct rgb8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const rgb8&, const rgb8&) = default;
};
