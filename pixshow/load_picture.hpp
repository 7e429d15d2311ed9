// Reading a picture of any common format with libvips, fitted to a box on
// the way: big JPEGs and WebPs are decoded at a reduced scale, the rest is
// resampled with lanczos3; EXIF orientation is applied, an embedded ICC
// profile converted to sRGB, and transparency flattened onto a background.
// PBM, PGM and PPM go through this project's own reader instead.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pixshow/terminal_answers.hpp"

// A picture that cannot be shown; what() says why, without the file's name.
class picture_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t default_max_pixels = 100'000'000;

struct load_settings {
  pixel_size box;
  bool enlarge = false;
  rgb8 background;
  std::uint64_t max_pixels = default_max_pixels;  // refused above this, from the header
};

struct loaded_picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;      // 3 bytes a pixel, row after row
  std::vector<std::string> warnings;  // the decoder's complaints: data it could not read
};

// Starts libvips once: loaders that it marks untrusted are blocked, but for
// SVG (read only when it refers to no outside file) and JPEG XL.  Returns
// false, with the reason, when libvips cannot start.
bool start_picture_library(const char* program, std::string& reason);

// `path`: a file; "-" reads standard input to its end first.
loaded_picture load_picture(const std::string& path, const load_settings& settings);

// The same picture fitted to a smaller box (lanczos3).
loaded_picture shrink_picture(const loaded_picture& picture, pixel_size box);
