// A given palette's entry for every pixel: the census, matcher and
// dithering of reduce_image.cpp, without choosing a palette.
#include "map_to_palette.hpp"

#include <optional>
#include <stdexcept>
#include <vector>

#include "census/colour_census.hpp"
#include "common/colour_space.hpp"
#include "dither/dither_image.hpp"
#include "dither/dither_policy.hpp"
#include "dither/palette_matcher.hpp"
#include "parallel_blocks.hpp"
#include "remap/remap_image.hpp"

namespace {

// The census grid's levels per sample, as reduce_image.cpp's full and fast
// settings have them.
constexpr int census_grid_bits = 6;
constexpr int fast_census_grid_bits = 5;

}  // namespace

index_vector map_to_palette(const pixel_image& image, std::uint32_t maxval,
                            const std::vector<pixel_triple>& palette,
                            const reduce_options& options) {
  if (palette.empty() || palette.size() > 65536) {
    throw std::logic_error("a palette of no entries or more than 65536");
  }
  if (image.pixels() >= parallel_pixels_from) start_threads();
  // The census lists the colours up to the reduction's own limit, else
  // counts them on its grid, so that each colour's entry is found once.
  const int limit = options.fast ? fast_listed_limit : listed_limit;
  const colour_census census(image, maxval, limit,
                             options.fast ? fast_census_grid_bits : census_grid_bits);
  // Dithering matches in the perceptual space, as reduce_image() does.
  const colour_space space(maxval, options.perceptual || options.dither);
  const std::size_t queries = static_cast<std::size_t>(census.size()) +
                              (options.dither || !census.listed() ? image.pixels() : 0);
  std::vector<int> nearest;
  const palette_matcher matched(palette, census, space, queries, nearest);
  if (!options.dither) return map_pixels(image, *matched.lookup);
  const dither_settings dithering(options.dither_strength, options.fast);
  return dither_pixels(image, space, *matched.lookup, matched.points, matched.search, dithering,
                       listed_error2(census, matched, nearest, space, image));
}
