// The orientation tag of an EXIF block, which says how the stored picture
// is turned to stand upright.
#pragma once

#include <cstdint>
#include <vector>

// The orientation (1..8) that IFD0 of `exif` records, or 1 when the block
// has none or cannot be read.  `exif` is a TIFF structure, with or without
// the "Exif\0\0" that JPEG's APP1 puts before it.
int exif_orientation(const std::vector<std::uint8_t>& exif);

// True when the orientation turns the picture a quarter (5..8): the upright
// picture's width is the stored picture's height.
inline bool orientation_swaps_sides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}
