// What reading a picture is asked to do, and what it gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pixmap.hpp"
#include "pixshow/pixel_types.hpp"

inline constexpr std::uint64_t default_max_pixels = 100'000'000;

struct load_settings {
  pixel_size box;
  bool enlarge = false;
  rgb8 background;
  // Neither the picture in the file nor the picture made from it may have
  // more pixels than this.
  std::uint64_t max_pixels = default_max_pixels;
};

struct loaded_picture {
  // sRGB, 8-bit values in the records that the reduction reads, written
  // there by libvips's pipeline as it runs.
  pixel_image pixels;
  std::vector<std::string> warnings;  // the decoder's complaints: data it could not read
};
