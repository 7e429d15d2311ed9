// A first palette from weighted colours (the exact colours, or grid cells):
// median cut in Heckbert's manner (1982), but each box is split where the
// weighted squared error falls most, on whichever axis gives the larger
// fall, and the box split next is the one whose split gains most.  Unlike a
// grid, it can separate colours however close they lie.  Errors are
// measured in `space`.
#pragma once

#include <vector>

#include "common/colour_point.hpp"
#include "common/colour_space.hpp"
#include "pixmap.hpp"

// With `entry_of`, which receives each colour's entry (the box it fell in,
// -1 for a colour of no weight): a good start for each colour's search.
std::vector<colour_point> variance_cut_palette(const colorhist_entry* colours, int ncolours,
                                               int wanted, const colour_space& space,
                                               std::vector<int>* entry_of = nullptr);
