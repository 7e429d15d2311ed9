// Every pixel of an image to an entry of the final palette, as an index per
// pixel (row by row), without dithering (dither/dither_image.hpp dithers);
// write_reduced.hpp writes the result.
#pragma once

#include <vector>

#include "census/colour_grid.hpp"
#include "common/colour_space.hpp"
#include "nearest/nearest_colour.hpp"
#include "pixmap.hpp"
#include "remap/entry_lookup.hpp"
#include "remap/index_vector.hpp"

// Each pixel's nearest palette entry, as `lookup` gives it.
index_vector map_pixels(const pixel_image& image, const entry_lookup& lookup);

// The same for colours counted on a grid, taken cell by cell (`by_cell`):
// each pixel's nearest entry of the palette that `search` holds, its search
// started from its cell's entry (`cell_entry`) and its answer cached.  For
// a palette searched in its tree, which the pixels in cell order find in
// cache far more often than in the image's order.
index_vector map_pixels_by_cell(const pixel_image& image, const pixels_by_cell& by_cell,
                                const nearest_colour& search, const colour_space& space,
                                const std::vector<int>& cell_entry);

// The number of distinct colours that the indexed pixels show.
int count_shown_colours(const index_vector& pixels, const std::vector<pixel_triple>& palette);
