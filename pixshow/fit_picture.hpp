// Pictures fitted to the box: big JPEGs and WebPs decoded at a reduced
// scale (shrink-on-load), the rest resampled with lanczos3, EXIF
// orientation applied and an embedded ICC profile converted to sRGB.
// libvips builds the fitted picture lazily: its size is known, and checked
// against --max-pixels, before any pixel of it is made.
#pragma once

#include <string>

#include "pixshow/picture_source.hpp"
#include "pixshow/picture_types.hpp"
#include "pixshow/vips_objects.hpp"

// The picture in `source`, which `loader` reads, decoded fitted to the box.
// The picture in the file is refused when it has more than max_pixels
// pixels, unless `loader` draws vectors, which it does at the box's size.
image_ptr decode_fitted(const picture_source& source, const std::string& loader,
                        const load_settings& settings);

// Throws picture_error when the picture to be made has more than
// `max_pixels` pixels.
void check_made_size(const VipsImage* fitted, std::uint64_t max_pixels);
