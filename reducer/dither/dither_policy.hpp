// When and how the palette is fitted to the dithering, and the typical
// error that scales the dithering's shares.  reduce_image.cpp asks these
// before it dithers (dither_image.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "census/colour_census.hpp"
#include "common/colour_space.hpp"
#include "dither/dither_image.hpp"
#include "dither/palette_matcher.hpp"
#include "pixmap.hpp"

// The undithered picture's mean squared error against the palette that
// `matched` holds, when the census lists every colour: one term per colour,
// with `nearest` (each colour's entry) from the matcher, where a measure on
// the pixels costs a lookup each.  None otherwise: the dithering then
// measures it on the pixels.
std::optional<double> listed_error2(const colour_census& census, const palette_matcher& matched,
                                    const std::vector<int>& nearest, const colour_space& space,
                                    const pixel_image& image);

// The palette is chosen for the undithered picture: each entry sits at the
// mean of the colours nearest it.  Dithering mixes entries, and the colours
// it asks for (pixel plus carried error) reach past those means, most at
// the edges of the gamut.  One step of Lloyd's algorithm on the dithered
// picture (each entry moved to the mean of the colours that took it)
// widens the palette to what the mixtures need.  A large image is dithered
// for the fit on a sample of its pixels: every other pixel of every other
// row from 256 pixels each way, every fourth from 4096, and so on, which
// asks for much the same colours in a fraction of the time (the fast path
// on most sizes: every fourth from 256 on, settings.fit_least_step).
// `nearest`
// receives each census entry's nearest entry of the palette before the fit.
std::vector<pixel_triple> fit_to_dithering(std::vector<pixel_triple> palette,
                                           const colour_census& census, const pixel_image& image,
                                           const colour_space& space,
                                           const dither_settings& settings, std::size_t queries,
                                           std::vector<int>& nearest);

// Whether the palette is, for the most part, the image's own colours: it
// holds the colours of at least 95 % of the pixels exactly, or the image
// has at most twice as many colours as the palette has entries.  The fit
// widens a palette that sits at the centres of gradients; a palette that is
// mostly the image's own colours has little to widen, and the fit does it
// more harm than good.  Known only when the census lists the colours.
bool palette_is_the_images_own(const colour_census& census,
                               const std::vector<pixel_triple>& palette);
