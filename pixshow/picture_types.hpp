// What reading a picture is asked to do, and what it gives back.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Pixels as libvips wrote them out, freed as libvips allocates.
class rgb_pixels {
 public:
  rgb_pixels() = default;
  rgb_pixels(void* bytes, std::size_t size)
      : bytes_(static_cast<std::uint8_t*>(bytes)), size_(size) {}
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct release {
    void operator()(std::uint8_t* p) const { g_free(p); }
  };
  std::unique_ptr<std::uint8_t, release> bytes_;
  std::size_t size_ = 0;
};

struct loaded_picture {
  int width = 0;
  int height = 0;
  rgb_pixels rgb;                     // 3 bytes a pixel, sRGB, row after row
  std::vector<std::string> warnings;  // the decoder's complaints: data it could not read
};
