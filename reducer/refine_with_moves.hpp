// Lloyd's rounds with escapes from the local minimum where they stop, for
// small palettes: the entry whose colours would cost least to serve from
// their next-nearest entries moves into the cluster with the largest squared
// error, the two splitting it along its widest axis; Lloyd's rounds follow,
// and the move is kept only if the total error fell.  Tried while moves pay,
// up to a few times in a row that fail.
//
// Many colours times entries make each move dear: the moves are then tried
// on the colours summed on a coarse grid, and the moved palette, refined on
// the colours themselves, is kept only if it beats the one without moves.
#pragma once

#include <vector>

#include "colour_point.hpp"
#include "colour_space.hpp"
#include "pixmap.hpp"

// Refines `palette` (as cut, or any start) on `colours`, in place.
void refine_with_moves(std::vector<colour_point>& palette, const colorhist_entry* colours,
                       int ncolours, int refine_rounds, const colour_space& space);
