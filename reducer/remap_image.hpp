// Every pixel of an image to an entry of the final palette, as an index per
// pixel (row by row).  Dithering (dither_image.hpp) builds on the same
// pieces; write_reduced.hpp writes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "colour_grid.hpp"
#include "colour_point.hpp"
#include "colour_space.hpp"
#include "fresh_pages.hpp"
#include "nearest_colour.hpp"
#include "palette_choice.hpp"
#include "pixmap.hpp"

// A palette has at most 65536 entries, so an index fits in 16 bits.
using palette_index = std::uint16_t;
// An index per pixel: a large array, in huge pages (fresh_pages.hpp).
using index_vector = fresh_vector<palette_index>;

// Each pixel's nearest palette entry, as `choice` gives it.
index_vector map_pixels(const pixel_image& image, const palette_choice& choice);

// The same for colours counted on a grid, taken cell by cell (`by_cell`):
// each pixel's nearest entry of the palette that `search` holds, its search
// started from its cell's entry (`cell_choice`) and its answer cached.  For
// a palette searched in its tree, which the pixels in cell order find in
// cache far more often than in the image's order.
index_vector map_pixels_by_cell(const pixel_image& image, const pixels_by_cell& by_cell,
                                const nearest_colour& search, const colour_space& space,
                                const std::vector<int>& cell_choice);

// Every `step`-th pixel of every `step`-th row of an image, from the first:
// at step 1 the image itself.  A view; the image must outlive it.
struct image_sample {
  const pixel_image& image;
  int step = 1;

  int cols() const { return (image.cols() + step - 1) / step; }
  int rows() const { return (image.rows() + step - 1) / step; }
  std::size_t pixels() const {
    return static_cast<std::size_t>(cols()) * static_cast<std::size_t>(rows());
  }
  // Row `r` of the sample; its pixel c is at [c * step].
  const pixel_triple* row(int r) const {
    return image[static_cast<std::size_t>(r) * static_cast<std::size_t>(step)];
  }
};

// Row `r` of `sample` to entries near its pixels (palette_choice::guess_of),
// looked up once per run of one colour.
void guess_row(const image_sample& sample, int r, const palette_choice& choice, palette_index* out);

// The mean squared distance, in `space`, between the pixels of `sample` and
// the entries of `points` that `choice` maps them to, summed in fixed blocks
// of rows and in block order: the same on any number of threads.
double mean_error2(const image_sample& sample, const palette_choice& choice,
                   const colour_space& space, const std::vector<colour_point>& points);

// Colours in order of red, then green, then blue: for sorting a palette and
// searching it.
inline bool colour_before(const pixel_triple& a, const pixel_triple& b) {
  return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
}

// The number of distinct colours that the indexed pixels show.
int count_shown_colours(const index_vector& pixels, const std::vector<pixel_triple>& palette);
