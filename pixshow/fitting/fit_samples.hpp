// The fitting's common part: 8-bit RGB or RGBA samples, fitted and written
// into the pixel records that the reduction reads.
#pragma once

#include <cstdint>

#include "pixshow/fitting/lanczos_resize.hpp"
#include "pixshow/fitting/srgb_transform.hpp"
#include "pixshow/picture_types.hpp"

struct fitting_request {
  pixel_size box;  // of the upright picture
  bool enlarge = false;
  rgb8 background;
  std::uint64_t max_pixels = default_max_pixels;
  int orientation = 1;                      // EXIF, 1..8
  const srgb_transform* to_srgb = nullptr;  // after resampling; null for none
  int threads = 0;                          // 0: as many as the machine has
};

// `samples` has 3 channels (RGB) or 4 (RGBA, not premultiplied).
pixel_image fit_samples(sample_plane<std::uint8_t> samples, const fitting_request& request);
