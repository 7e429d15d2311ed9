// The result of mapping an image to its palette: an index per pixel, row by
// row.
#pragma once

#include <cstdint>

#include "huge_pages.hpp"

// A palette has at most 65536 entries, so an index fits in 16 bits.
using palette_index = std::uint16_t;
// An index per pixel: a large array, in huge pages (huge_pages.hpp).
using index_vector = huge_page_vector<palette_index>;
