// A fitted picture made into the pixels the reduction reads: sRGB, 8 bits,
// three bands, transparency flattened onto the terminal's background.
#pragma once

#include "pixshow/picture_types.hpp"
#include "pixshow/vips_objects.hpp"

// Runs libvips's pipeline for `image`, so this is where its pixels are
// decoded and resampled.
loaded_picture flatten_to_rgb(image_ptr image, const rgb8& background);
