// Nearest palette colour by squared RGB distance.
//
// With a guess (the entry a similar colour went to), only entries near the
// guess can win: an entry c beats the best so far b only if
// |g - c| <= |x - g| + |x - b|, by the triangle inequality.  Each entry keeps
// the others sorted by distance, and the scan stops at the first too far.
// Without a guess, or for palettes too large for those lists, the palette is
// sorted by its projection on its principal axis and scanned outwards from
// the query until the projected gap alone exceeds the best distance.
// Either way the result is the exact nearest entry, ties to the lower index.
#pragma once

#include <cstdint>
#include <vector>

#include "colour_point.hpp"

class nearest_colour {
 public:
  explicit nearest_colour(const std::vector<colour_point>& palette);

  // Index of the palette colour nearest `x`; `guess` (an index, or -1) only
  // speeds the search up.  Ties go to the lower index.
  int find(const colour_point& x, int guess = -1) const;

 private:
  int find_by_projection(const colour_point& x, int guess) const;
  int find_near_guess(const colour_point& x, int guess) const;

  struct entry {
    double projection;
    colour_point colour;
    int index;
  };
  struct neighbour {
    double distance;  // from the entry whose list this is
    int index;
  };
  std::vector<colour_point> palette_;
  std::vector<std::vector<neighbour>> neighbours_;  // empty for large palettes
  std::vector<double> reach_;                       // each list is complete up to this distance
  colour_point axis_;
  std::vector<entry> sorted_;
  std::vector<std::uint32_t> position_;  // palette index -> position in sorted_
};
