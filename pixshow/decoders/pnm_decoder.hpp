// PBM, PGM and PPM go through this project's own reader: its rules and its
// messages ("row 12: premature end of image data") are the ones pixsix and
// palshrink give for the same file.  The reader takes the file's bytes
// from its descriptor as it goes and hands the rows over a strip at a
// time, scaled straight into 8-bit samples, so that neither the file's
// bytes nor the reader's wide samples are held beside the picture.
#pragma once

#include "pixshow/decoders/decoded_picture.hpp"
#include "pixshow/picture_source.hpp"

// The whole picture, its samples scaled from maxval to 0..255, read from
// the source's bytes and the rest of them from its descriptor, if it has
// one.  Refuses, from the header and before reading the raster, a picture
// of more than request.max_pixels pixels or of none.
decoded_picture decode_pnm(picture_source& source, const decode_request& request);
