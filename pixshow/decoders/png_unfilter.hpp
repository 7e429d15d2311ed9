// PNG's five row filters undone in place (PNG, section 9).  Each row of a
// PNG's pixel data starts with a byte naming its filter, which predicts
// every byte from the pixel to its left (a), the one above (b) and the one
// above that (c); the byte stored is the difference, modulo 256.  Off the
// picture's left edge, and above its first row, a, b and c are zero.
#pragma once

#include <cstddef>
#include <cstdint>

// Undoes filter `type` on `row` (`bytes` bytes, whole pixels of
// `pixel_bytes`, 3 or 4) given the row above, already undone (null for the
// first row).  Returns false, leaving the row as it was, for a filter type
// that PNG does not define (5 and above).
bool unfilter_png_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above,
                      std::size_t bytes, int pixel_bytes);
