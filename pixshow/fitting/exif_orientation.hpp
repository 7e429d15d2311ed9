// The orientation tag (0x0112) of an EXIF block, read with every offset
// and count checked, since the block comes from the file as it is.
#pragma once

#include <cstdint>
#include <vector>

// The orientation 1..8 that `exif` (a TIFF structure, with or without the
// "Exif\0\0" before it) gives its picture; 1 when it has none or cannot
// be read.
int exif_orientation(const std::vector<std::uint8_t>& exif);
