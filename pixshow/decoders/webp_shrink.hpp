// How small libwebp decodes a WebP picture that is to be fitted into a box:
// the size that libvips's thumbnail asks its WebP loader for, so that the
// fitting that follows makes the same pixels.
#pragma once

#include "pixshow/decoders/decoded_picture.hpp"

// The size to decode a picture of `full` pixels (as stored) at, for
// `request`, whose box is the upright picture's; `sideways` when the EXIF
// orientation turns the picture a quarter turn.
pixel_size webp_load_size(pixel_size full, const decode_request& request, bool sideways);
