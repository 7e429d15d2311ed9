// Lloyd's k-means iterations over an image's colour histogram, each colour
// weighted by its count: every colour goes to its nearest palette entry, and
// every entry moves to the mean of its colours, until the total squared error
// stops falling.
#pragma once

#include <cstdint>
#include <vector>

#include "colour_point.hpp"

// Refines `palette` in place.
void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int max_rounds);

// A few more rounds over the image's own pixels, for a palette first refined
// on grid cells: each entry moves to the exact mean of its pixels.
void refine_palette_on_pixels(std::vector<colour_point>& palette, const pixel_image& image,
                              int rounds);

// The palette rounded to whole samples in 0..maxval.
std::vector<pixel_triple> round_palette(const std::vector<colour_point>& palette,
                                        std::uint32_t maxval);
