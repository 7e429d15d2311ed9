// Enlargement as libvips's vips_resize does it: an affine transform with
// its bicubic (Catmull-Rom) interpolator, each output pixel's centre put
// on a grid of 1/64 of an input pixel, edges extended by copying; 8-bit
// samples in 12-bit fixed point, float samples in double precision.
#pragma once

#include "pixshow/fitting/lanczos_resize.hpp"

// The length that enlarging `length` pixels by `scale` (> 1) gives.
int enlarged_length(int length, double scale);

// Enlarges `in` by `scale` on both axes, handing each row made to `sink`.
template <typename Sample>
void enlarge_bicubic(const sample_plane<Sample>& in, double scale, int threads,
                     const row_sink<Sample>& sink);
