// How much a JPEG is reduced as libjpeg decodes it: the factor libvips's
// thumbnail asks its JPEG loader for, so that what the fitting does next
// starts from the same pixels.
#pragma once

#include "pixshow/pixel_types.hpp"

// 1, 2, 4 or 8, for a picture of `stored` size fitted into `box`, both in
// the stored orientation.  The factor leaves at least a factor of two for
// the fitting's own resampling: 8 only from a shrink of 16, 4 from 8, 2
// from 4 (docs/design.md).
int jpeg_shrink_factor(pixel_size stored, pixel_size box, bool enlarge);
