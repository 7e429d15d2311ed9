// Escapes from the local minimum where Lloyd's rounds stop, for small
// palettes: the entry whose colours would cost least to serve from their
// next-nearest entries moves into the cluster with the largest squared
// error, the two splitting it along its widest axis; Lloyd's rounds follow,
// and the move is kept only if the total error fell.  Repeated while moves
// pay, up to a few times.
#pragma once

#include <vector>

#include "colour_point.hpp"
#include "colour_space.hpp"
#include "pixmap.hpp"

// Improves `palette`, already refined on `colours`, in place.
void relocate_entries(std::vector<colour_point>& palette, const colorhist_entry* colours,
                      int ncolours, int refine_rounds, const colour_space& space);
