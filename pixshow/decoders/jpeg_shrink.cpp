#include "pixshow/decoders/jpeg_shrink.hpp"

#include <algorithm>

int jpeg_shrink_factor(pixel_size stored, pixel_size box, bool enlarge) {
  if (stored.width <= 0 || stored.height <= 0 || box.width <= 0 || box.height <= 0) return 1;
  // The fitting's shrink on each axis, as libvips's thumbnail reckons it:
  // the larger of the two on both, never below 1 unless enlarging, and
  // never so large that a side would fall below one pixel.
  double horizontal = static_cast<double>(stored.width) / box.width;
  double vertical = static_cast<double>(stored.height) / box.height;
  if (horizontal > vertical) {
    vertical = horizontal;
  } else {
    horizontal = vertical;
  }
  if (!enlarge) {
    horizontal = std::max(1.0, horizontal);
    vertical = std::max(1.0, vertical);
  }
  horizontal = std::min(horizontal, static_cast<double>(stored.width));
  vertical = std::min(vertical, static_cast<double>(stored.height));
  const double shrink = std::min(horizontal, vertical);
  if (shrink >= 16) return 8;
  if (shrink >= 8) return 4;
  if (shrink >= 4) return 2;
  return 1;
}
