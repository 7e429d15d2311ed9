// k-means over weighted colours (an image's colours with their counts, or
// grid cells): Lloyd's rounds, in which every colour goes to its nearest
// palette entry and every entry moves to the mean of its colours, until the
// total squared error stops falling.
//
// Small palettes also escape the local minimum where the rounds settle: the
// entry whose colours would cost least to serve from their next-nearest
// entries moves into the cluster with the largest squared error, the two
// splitting it along its widest axis; rounds follow, and the move is kept
// only if the total error fell.  Moves are tried while they pay, up to a
// few failures in a row.  Many colours times entries make each move dear:
// the moves are then tried on the colours summed on a coarse grid, and the
// moved palette, refined on the colours themselves, is kept only if it
// beats the one without moves.
#pragma once

#include <cstddef>
#include <vector>

#include "census/colour_grid.hpp"
#include "common/colour_point.hpp"
#include "common/colour_space.hpp"
#include "pixmap.hpp"

// Palettes of up to this many entries get the moves, and their rounds skip
// most searches by bounds on each colour's distances (Hamerly's); larger
// ones search every colour in every round.
inline constexpr std::size_t small_palette_limit = 64;

// Refines `palette` (as cut, or any start) on `colours`, in place: Lloyd's
// rounds, with the moves for a small palette.  `nearest` receives each
// colour's entry as a round before the last move found it: near enough to
// the refined palette to start later searches from.
void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int max_rounds, const colour_space& space,
                    std::vector<int>& nearest);
void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int max_rounds, const colour_space& space);

// Lloyd's rounds alone.  `nearest`, when it holds an entry (or -1) for
// each colour, gives the first round's searches their start (a palette of
// more than small_palette_limit entries only); it receives each colour's
// entry in the last round.
void lloyd_rounds(std::vector<colour_point>& palette, const colorhist_entry* colours, int ncolours,
                  int max_rounds, const colour_space& space, std::vector<int>& nearest);
void lloyd_rounds(std::vector<colour_point>& palette, const colorhist_entry* colours, int ncolours,
                  int max_rounds, const colour_space& space);

// A few more rounds over the image's own pixels, for a palette first refined
// on the cells of `grid`: each entry moves to the exact mean of its pixels.
// (The search for a pixel starts from the entry nearest its cell.)  With
// `by_cell`, the image's pixels in the grid's cell order, a palette searched
// in its tree (too large for neighbour lists) is refined cell by cell, which
// finds the tree in cache far more often than the image's own order.
void refine_palette_on_pixels(std::vector<colour_point>& palette, const pixel_image& image,
                              int rounds, const colour_space& space, const colour_grid& grid,
                              const pixels_by_cell* by_cell = nullptr);

// The palette in whole samples of 0..maxval.
std::vector<pixel_triple> round_palette(const std::vector<colour_point>& palette,
                                        const colour_space& space);
