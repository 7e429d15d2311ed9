// The exact colours of a sample of an image, weighted by how often the
// sample shows them: what the fast path chooses its palette from when the
// image has too many colours to list.  Unlike a grid's cells, whose means
// merge colours a few samples apart, they keep the fine steps of a smooth
// gradient, where a palette needs its entries closest together.
#pragma once

#include <cstddef>
#include <vector>

#include "pixmap.hpp"

// Every step-th pixel of every step-th row, the step the least that leaves
// at most `most_pixels` of them.
std::vector<colorhist_entry> sample_histogram(const pixel_image& image, std::size_t most_pixels);
