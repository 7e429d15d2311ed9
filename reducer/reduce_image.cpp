#include "reduce_image.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "colour_census.hpp"
#include "colour_space.hpp"
#include "exact_cut.hpp"
#include "nearest_colour.hpp"
#include "refine_palette.hpp"
#include "refine_with_moves.hpp"
#include "remap_image.hpp"

namespace {

// Lloyd rounds: the error falls fast at first and the loop stops once a
// round gains less than 0.01 %.
constexpr int refine_rounds = 24;
// Rounds over the pixels themselves after refining on grid cells: a grid
// cell's mean stands for colours that may go to different entries.
constexpr int pixel_rounds = 2;
// Palettes up to this size try moving entries out of Lloyd's local minimum.
constexpr int relocation_limit = 64;

// The palette for the census: cut, refined on its entries (and, for a grid,
// on the pixels), rounded to whole samples.
std::vector<pixel_triple> choose_palette(const colour_census& census, const pixel_image& image,
                                         const colour_space& space, int ncolors) {
  std::vector<colour_point> palette =
      exact_cut_palette(census.entries(), census.size(), ncolors, space);
  if (ncolors <= relocation_limit) {
    refine_with_moves(palette, census.entries(), census.size(), refine_rounds, space);
  } else {
    refine_palette(palette, census.entries(), census.size(), refine_rounds, space);
  }
  if (!census.listed()) {
    refine_palette_on_pixels(palette, image, pixel_rounds, space, *census.grid());
  }
  return round_palette(palette, space);
}

}  // namespace

reduce_result reduce_image(const pixel_image& image, std::uint32_t maxval,
                           const reduce_options& options, void (*found)(const reduce_result&)) {
  reduce_result result;
  const int limit = std::max(options.ncolors, listed_limit);
  const colour_census census(image, maxval, limit);
  result.too_many = !census.listed();
  result.found = census.listed() ? census.found() : limit;
  found(result);
  if (census.listed() && census.found() <= options.ncolors) {
    result.unchanged = true;
    result.chosen = census.found();
    return result;
  }

  const colour_space space(maxval, options.perceptual);
  result.palette = choose_palette(census, image, space, options.ncolors);
  // Pixels are matched in the palette's own space, except that dithering
  // always matches in the perceptual one: a dithered area is a mixture that
  // only the eye resolves.  On the benchmark's pictures this lowered
  // butteraugli's distance far more often than it raised it, for a few
  // tenths of a dB of PSNR (bench/RESULTS.md).
  std::optional<colour_space> perceptual;
  const colour_space& match =
      options.dither && !options.perceptual ? perceptual.emplace(maxval, true) : space;
  // The search holds the palette as written, in whole samples.
  std::vector<colour_point> points;
  points.reserve(result.palette.size());
  for (const pixel_triple& p : result.palette) points.push_back(match.to_point(p));
  // Queries: one per census entry, then (dithering, or colours not listed)
  // up to one per pixel.
  const std::size_t pixels =
      options.dither || !census.listed()
          ? static_cast<std::size_t>(image.cols()) * static_cast<std::size_t>(image.rows())
          : 0;
  const nearest_colour search(points, static_cast<std::size_t>(census.size()) + pixels);
  const auto choice = census.choice(search, match);
  result.pixels =
      options.dither ? dither_pixels(image, match, *choice, points, search, options.dither_strength)
                     : map_pixels(image, *choice);
  result.chosen = count_shown_colours(result.pixels, result.palette);
  return result;
}
