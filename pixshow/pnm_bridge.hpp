// PBM, PGM and PPM go through this project's own reader rather than
// libvips's: its rules and its messages ("row 12: premature end of image
// data") are the ones pixsix and palshrink give for the same file.  The
// rows come a strip at a time, straight into 8-bit sRGB pixels for libvips,
// so a large picture is never held as the reader's wide samples.
#pragma once

#include <cstdint>

#include "pixshow/picture_source.hpp"
#include "pixshow/vips_objects.hpp"

// "P1" to "P6" at the start.
bool is_pnm(const picture_source& source);

// The whole picture, its samples scaled from maxval to 0..255.  Refuses,
// from the header and before reading the raster, a picture of more than
// `max_pixels` pixels or of none.
image_ptr read_pnm(const picture_source& source, std::uint64_t max_pixels);
