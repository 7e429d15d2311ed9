// A palette held for matching the image's pixels to it: what the fit to the
// dithering dithers against (dither_policy.hpp), and what the final mapping,
// dithered or not, takes every pixel to.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "census/colour_census.hpp"
#include "common/colour_point.hpp"
#include "common/colour_space.hpp"
#include "nearest/nearest_colour.hpp"
#include "pixmap.hpp"
#include "remap/entry_lookup.hpp"

// The palette's points in `space` as written (whole samples), their search,
// and the way from each colour of the image to its entry, with each census
// entry's nearest in `nearest` (which may hold guesses on the way in: see
// make_entry_lookup).
struct palette_matcher {
  std::vector<colour_point> points;
  nearest_colour search;
  std::unique_ptr<entry_lookup> lookup;

  palette_matcher(const std::vector<pixel_triple>& palette, const colour_census& census,
                  const colour_space& space, std::size_t queries, std::vector<int>& nearest)
      : points(to_points(palette, space)),
        search(points, aids_for(points.size(), queries)),
        lookup(make_entry_lookup(census, search, space, nearest)) {}

  static std::vector<colour_point> to_points(const std::vector<pixel_triple>& palette,
                                             const colour_space& space) {
    std::vector<colour_point> points;
    points.reserve(palette.size());
    for (const pixel_triple& p : palette) points.push_back(space.to_point(p));
    return points;
  }
};
