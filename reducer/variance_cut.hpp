// The first palette: Wu's variance-minimising colour quantisation (1991).
// Colours are counted on a 32-level grid per sample with their moments; the
// box of largest weighted variance is split, again and again, on the axis and
// at the plane that most reduce the total variance, until there are enough
// boxes.  Each box's colour is the mean of the colours in it.
#pragma once

#include <cstdint>
#include <vector>

#include "colour_point.hpp"

std::vector<colour_point> variance_cut_palette(const colorhist_entry* colours, int ncolours,
                                               std::uint32_t maxval, int wanted);
