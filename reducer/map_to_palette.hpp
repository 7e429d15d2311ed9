// Every pixel of an image to an entry of a palette chosen elsewhere (the
// palette of a whole animation, say), with the same stages as the end of a
// reduction: the image's census, the palette's matcher, then the
// dithering or the plain mapping.
#pragma once

#include <cstdint>
#include <vector>

#include "pixmap.hpp"
#include "reduce_image.hpp"
#include "remap/index_vector.hpp"

// Each pixel's entry of `palette` (1 to 65536 entries), row by row, as
// reduce_image() maps the pixels to the palette it chose: dithered with
// options.dither (at options.dither_strength, matched in the perceptual
// space), else each pixel's nearest entry in the space that
// options.perceptual names; options.fast for the fast path's census and
// dithering.  options.ncolors is not read.
index_vector map_to_palette(const pixel_image& image, std::uint32_t maxval,
                            const std::vector<pixel_triple>& palette,
                            const reduce_options& options);
