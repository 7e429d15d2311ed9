// palshrink's output: the image as a raw PPM with the input's maxval, in its
// palette's colours or unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "remap/index_vector.hpp"

// Writes the indexed pixels in their palette colours.
void write_indexed(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                   const index_vector& pixels, const std::vector<pixel_triple>& palette);

// The same pixels, unchanged.
void write_unchanged(output_buffer& out, const pixel_image& image, std::uint32_t maxval);
