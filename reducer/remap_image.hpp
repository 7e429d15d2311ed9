// Writes the image with every pixel replaced by its palette colour, as a raw
// PPM with the input's maxval.
#pragma once

#include <cstdint>
#include <vector>

#include "output_buffer.hpp"
#include "palette_choice.hpp"
#include "pixmap.hpp"

// `choice` gives each colour of the image its palette index.
void write_remapped(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                    const palette_choice& choice, const std::vector<pixel_triple>& palette);

// The same with Floyd-Steinberg error diffusion in serpentine order: each
// pixel's colour plus the error carried to it, clamped to 0..maxval, takes
// its nearest palette colour, and the difference moves on to the pixels not
// yet done (7/16 ahead, 3/16, 5/16 and 1/16 on the next row).
void write_dithered(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                    const palette_choice& choice, const std::vector<pixel_triple>& palette);

// The same pixels, unchanged.
void write_unchanged(output_buffer& out, const pixel_image& image, std::uint32_t maxval);
