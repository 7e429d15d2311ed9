// Lloyd's k-means iterations over an image's colour histogram, each colour
// weighted by its count: every colour goes to its nearest palette entry, and
// every entry moves to the mean of its colours, until the total squared error
// stops falling.
#pragma once

#include <cstdint>
#include <vector>

#include "colour_grid.hpp"
#include "colour_point.hpp"
#include "colour_space.hpp"
#include "pixmap.hpp"

// Refines `palette` in place.  `start`, when given, holds for each colour
// an entry near it (such as its nearest in a palette much like this one),
// from which the first round's searches start; it changes nothing but the
// time they take.
void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int max_rounds, const colour_space& space,
                    const std::vector<int>* start = nullptr);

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
