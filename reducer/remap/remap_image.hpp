// Every pixel of an image to an entry of the final palette, as an index per
// pixel (row by row), without dithering (dither_image.hpp dithers);
// write_reduced.hpp writes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "colour_census.hpp"
#include "colour_grid.hpp"
#include "colour_point.hpp"
#include "colour_space.hpp"
#include "entry_lookup.hpp"
#include "huge_pages.hpp"
#include "nearest_colour.hpp"
#include "pixmap.hpp"

// A palette has at most 65536 entries, so an index fits in 16 bits.
using palette_index = std::uint16_t;
// An index per pixel: a large array, in huge pages (huge_pages.hpp).
using index_vector = huge_page_vector<palette_index>;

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

// Where pixels are measured against the points they map to.
struct error_measure {
  const colour_space& space;
  const std::vector<colour_point>& points;
};

// Every pixel of `sample` to its nearest entry, written row by row to `out`
// (null: the entries are only measured, a row at a time), and with
// `measure`, the sum of the squared distances between them, summed in fixed
// blocks of rows and in block order: the same on any number of threads.
double map_sample(const image_sample& sample, const entry_lookup& lookup,
                  const error_measure* measure, palette_index* out);

// A palette held for matching in `space`: its points as written (whole
// samples), their search, and each census entry's nearest (`nearest`, which
// may hold guesses on the way in: see colour_census::lookup).
struct palette_matcher {
  std::vector<colour_point> points;
  nearest_colour search;
  std::unique_ptr<entry_lookup> lookup;

  palette_matcher(const std::vector<pixel_triple>& palette, const colour_census& census,
                  const colour_space& space, std::size_t queries, std::vector<int>& nearest)
      : points(to_points(palette, space)),
        search(points, aids_for(points.size(), queries)),
        lookup(census.lookup(search, space, nearest)) {}

  static std::vector<colour_point> to_points(const std::vector<pixel_triple>& palette,
                                             const colour_space& space) {
    std::vector<colour_point> points;
    points.reserve(palette.size());
    for (const pixel_triple& p : palette) points.push_back(space.to_point(p));
    return points;
  }
};

// Colours in order of red, then green, then blue: for sorting a palette and
// searching it.
inline bool colour_before(const pixel_triple& a, const pixel_triple& b) {
  return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
}

// The number of distinct colours that the indexed pixels show.
int count_shown_colours(const index_vector& pixels, const std::vector<pixel_triple>& palette);
