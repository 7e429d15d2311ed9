// PBM, PGM and PPM go through this project's own reader rather than
// libvips's: its rules and its messages ("row 12: premature end of image
// data") are the ones pixsix and palshrink give for the same file.  The
// reader takes the file's bytes from its descriptor as it goes, and hands
// the rows over a strip at a time, straight into 8-bit sRGB pixels for
// libvips, so that neither the file's bytes nor the reader's wide samples
// are held beside the picture.
#pragma once

#include <cstdint>
#include <string_view>

#include "pixshow/decoders/picture_format.hpp"
#include "pixshow/picture_source.hpp"
#include "pixshow/vips_objects.hpp"

// The whole picture, its samples scaled from maxval to 0..255, read from
// the source's bytes and the rest of them from its descriptor, if it has
// one.  Refuses, from the header and before reading the raster, a picture
// of more than `max_pixels` pixels or of none.
image_ptr read_pnm(picture_source& source, std::uint64_t max_pixels);
