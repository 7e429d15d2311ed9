// The orientation tag of an EXIF block, which says how the stored picture
// is turned to stand upright.
#pragma once

#include <cstdint>
#include <vector>

// The value (1 to 8) of the orientation tag in IFD0 of `exif` (a TIFF
// structure, with or without "Exif\0\0" before it); 1 when there is none
// or the block cannot be read.
int exif_orientation(const std::vector<std::uint8_t>& exif);

// Whether the orientation turns the picture a quarter turn, so that its
// width becomes its height (5 to 8).
inline bool turns_sideways(int orientation) {
  return orientation >= 5 && orientation <= 8;
}
