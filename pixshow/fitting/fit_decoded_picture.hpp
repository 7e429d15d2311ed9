// A decoded picture fitted to the box as libvips's thumbnail and pixshow's
// flattening make it: scale reckoned as libvips does, alpha premultiplied
// while resampling, lanczos3 for a reduction and bicubic for an
// enlargement, the embedded ICC profile converted to sRGB, the EXIF
// orientation applied, transparency flattened onto the background.
#pragma once

#include "pixshow/decoders/decoded_picture.hpp"
#include "pixshow/picture_types.hpp"

// Throws picture_error when the picture made would have more than
// settings.max_pixels pixels.
loaded_picture fit_decoded_picture(decoded_picture picture, const load_settings& settings);
