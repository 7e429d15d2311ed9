// Nearest palette colour by squared RGB distance.  The palette is sorted by
// its projection on its principal axis; a query starts from a guessed
// colour's distance and scans outwards along that axis until the projected
// gap alone exceeds the best distance, since no colour beyond can be closer.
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
  struct entry {
    double projection;
    colour_point colour;
    int index;
  };
  colour_point axis_;
  std::vector<entry> sorted_;
  std::vector<std::uint32_t> position_;  // palette index -> position in sorted_
};
