// palshrink's stages in order: census, palette (cut and k-means), the fit
// to the dithering, every pixel to its entry.
#include "reduce_image.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "census/colour_census.hpp"
#include "census/sample_histogram.hpp"
#include "common/colour_space.hpp"
#include "cut/variance_cut.hpp"
#include "dither/dither_image.hpp"
#include "dither/dither_policy.hpp"
#include "dither/palette_matcher.hpp"
#include "kmeans/kmeans.hpp"
#include "nearest/nearest_colour.hpp"
#include "parallel_blocks.hpp"
#include "remap/remap_image.hpp"

namespace {

// How much work each stage does: the full settings, or the fast path's
// (reduce_options::fast), which trade a little of the palette's fit for
// less than half the time (docs/design.md).
struct stage_settings {
  // Census: the colours are listed when there are at most this many (or
  // ncolors, if more), else counted on a grid of 2^grid_bits levels per
  // sample.  A photograph fills a short list within its first rows, so the
  // listing fails at once instead of after most of the picture.
  int listed_limit;
  int grid_bits;
  // Lloyd rounds: the error falls fast at first and the loop stops once a
  // round gains less than 0.01 % (or after this many).
  int refine_rounds;
  // A small palette's moves out of its local minimum (kmeans.hpp).
  bool moves;
  // Rounds over the pixels themselves after refining on grid cells: a grid
  // cell's mean stands for colours that may go to different entries.
  int pixel_rounds;
  // Colours too many to list: the palette is chosen from the exact colours
  // of a sample of at least `sampled_least` pixels, or `sampled_share`
  // of them if more (sample_histogram.hpp), instead of the grid's cells;
  // 0 for the cells.
  std::size_t sampled_least;
  std::size_t sampled_share;
  // The final dithering finds each colour's nearest entry exactly, even on
  // the fast path (dither_settings::exact).
  bool exact_dithering;
  // The dithering's strength, as a share of the one asked for.
  double strength_share;
  // The fit to the dithering takes every this-th pixel of every this-th
  // row at least, from 256 pixels each way (fit_to_dithering).
  int fit_least_step;
};

constexpr stage_settings full_settings{listed_limit, 6, 24, true, 2, 0, 0, false, 1.0, 2};
// The fast path on a picture of fewer than fast_cells_from pixels: the
// palette from the exact colours of a sample, whose fine steps keep a dark
// gradient's entries apart where the cells of a 32-level grid would merge
// them; a few rounds, the fit on every other pixel, and dithering a little
// gentler, which keeps the stream as short as the full path's.
constexpr stage_settings fast_settings{fast_listed_limit,    5, 4,     false, 0,
                                       std::size_t{1} << 14, 8, false, 0.97,  2};
// From fast_cells_from pixels, the 64-level grid's cells as the full path
// takes them, which sum every pixel: a sample of a larger picture holds
// more of its grain and fewer of its areas.
constexpr std::size_t fast_cells_from = std::size_t{1} << 18;
constexpr stage_settings fast_cells_settings{
    fast_listed_limit, 6, 2, false, 0, 0, 0, false, 0.97, 4};
// From fast_thorough_from pixels (about 724 x 724), more rounds and the
// exact entry for each dithered colour: a large picture's smooth areas
// show the palette's slack and the walk's strays, and its reading and
// shrinking take longer than the extra work.
constexpr std::size_t fast_thorough_from = std::size_t{1} << 19;
constexpr stage_settings fast_thorough_settings{
    fast_listed_limit, 6, 12, false, 0, 0, 0, true, 0.97, 4};

// Below fast_small_from pixels (a contact sheet's cells), the exact
// colours listed, up to one a pixel: a hash of that many colours costs
// less than clearing the 32-level grid, the palette is chosen from the
// colours themselves, and each colour's entry is found once rather than
// searched from a cell's guess for every pixel.  Gentler dithering keeps
// such a small picture's stream as short as the full path's.
constexpr std::size_t fast_small_from = std::size_t{1} << 16;
constexpr stage_settings fast_small_settings{listed_limit, 5, 4, false, 0, 0, 0, false, 0.6, 2};

// A palette of this many entries or fewer takes the full path even when
// the fast one is asked for: its moves out of a local minimum matter most
// there, and its rounds cost little.
constexpr int fast_full_palette_limit = 32;

const stage_settings& settings_for(const reduce_options& options, std::size_t pixels) {
  if (!options.fast) return full_settings;
  if (pixels < fast_small_from) return fast_small_settings;
  if (pixels >= fast_thorough_from) return fast_thorough_settings;
  return pixels >= fast_cells_from ? fast_cells_settings : fast_settings;
}

// A palette for a dithered picture of up to this many colours skips those
// rounds: fitting the palette to the dithering (fit_to_dithering) is itself
// a round over the pixels, and moves the entries further.  With more
// entries each one takes few of the pixels that the fit samples, and the
// rounds count (docs/design.md).
constexpr int fit_instead_of_pixel_rounds_limit = 256;

// The palette for the census: cut, refined on its entries (and, for a grid,
// on the pixels in `rounds_on_pixels` rounds), rounded to whole samples.
// `nearest` receives each census entry's entry in the last round on them.
// With `sampled` colours, the cut and the rounds work on those instead,
// and `nearest` is left empty.
std::vector<pixel_triple> choose_palette(const colour_census& census,
                                         const std::vector<colorhist_entry>& sampled,
                                         const pixel_image& image, const colour_space& space,
                                         int ncolors, const stage_settings& settings,
                                         const pixels_by_cell* by_cell, int rounds_on_pixels,
                                         std::vector<int>& nearest) {
  const colorhist_entry* colours = sampled.empty() ? census.entries() : sampled.data();
  const int count = sampled.empty() ? census.size() : static_cast<int>(sampled.size());
  // Without moves, the Lloyd rounds start each colour's first search from
  // the box it fell in.
  std::vector<colour_point> palette =
      variance_cut_palette(colours, count, ncolors, space, settings.moves ? nullptr : &nearest);
  if (settings.moves) {
    refine_palette(palette, colours, count, settings.refine_rounds, space, nearest);
  } else {
    lloyd_rounds(palette, colours, count, settings.refine_rounds, space, nearest);
  }
  if (!sampled.empty()) nearest.clear();
  if (!census.listed() && rounds_on_pixels > 0) {
    refine_palette_on_pixels(palette, image, rounds_on_pixels, space, *census.grid(), by_cell);
  }
  return round_palette(palette, space);
}

// The pixels of a picture whose colours are counted on the grid, listed in
// the grid's cell order (4 bytes a pixel), when its palette is too large
// for neighbour lists: such a palette is searched in its tree, which pixels
// in the image's order walk at random, and in cell order one search finds
// the tree where the one before left it.
std::optional<pixels_by_cell> pixels_in_cell_order(const colour_census& census,
                                                   const pixel_image& image, int ncolors) {
  if (census.listed() || static_cast<std::size_t>(ncolors) <= neighbour_list_limit ||
      image.pixels() > UINT32_MAX) {
    return std::nullopt;
  }
  return census.grid()->order_pixels(image);
}

// The space in which pixels are matched to the palette: the palette's own,
// except that dithering always matches in the perceptual one, since a
// dithered area is a mixture that only the eye resolves.
const colour_space& matching_space(const reduce_options& options, const colour_space& space,
                                   std::uint32_t maxval, std::optional<colour_space>& perceptual) {
  if (!options.dither || options.perceptual) return space;
  return perceptual.emplace(maxval, true);
}

}  // namespace

reduce_result reduce_image(const pixel_image& image, std::uint32_t maxval,
                           const reduce_options& asked, void (*found)(const reduce_result&)) {
  reduce_options options = asked;
  if (options.ncolors <= fast_full_palette_limit) options.fast = false;

  // The passes over a large image's pixels share them among threads:
  // started now, the helpers are ready by the first pass.
  if (image.pixels() >= parallel_pixels_from) start_threads();

  const stage_settings& settings = settings_for(options, image.pixels());

  // 1. The census of the image's colours.
  reduce_result result;
  const int limit = std::max(options.ncolors, settings.listed_limit);
  // A palette chosen from a sample needs the grid only for matching the
  // pixels to it: the grid is counted alongside.  A palette too large for
  // neighbour lists maps the pixels in the grid's order, which comes first.
  const bool grid_aside = settings.sampled_least > 0 &&
                          static_cast<std::size_t>(options.ncolors) <= neighbour_list_limit;
  colour_census census(image, maxval, limit, settings.grid_bits, grid_aside);
  result.too_many = !census.listed();
  result.found = census.listed() ? census.found() : limit;
  found(result);
  if (census.listed() && census.found() <= options.ncolors) {
    result.unchanged = true;
    result.chosen = census.found();
    return result;
  }

  // 2. The palette: cut, refined by k-means, rounded to whole samples.
  const colour_space space(maxval, options.perceptual);
  std::optional<pixels_by_cell> by_cell = pixels_in_cell_order(census, image, options.ncolors);
  const int rounds_on_pixels =
      options.dither && options.ncolors <= fit_instead_of_pixel_rounds_limit
          ? 0
          : settings.pixel_rounds;
  // Each census entry's nearest entry: first as the refinement left it, a
  // guess for the rounded palette's searches; then each one's answer.
  std::vector<int> nearest;
  std::vector<colorhist_entry> sampled;
  if (!census.listed() && settings.sampled_least > 0) {
    sampled = sample_histogram(
        image, std::max(settings.sampled_least, image.pixels() / settings.sampled_share));
  }
  result.palette = choose_palette(census, sampled, image, space, options.ncolors, settings,
                                  by_cell ? &*by_cell : nullptr, rounds_on_pixels, nearest);
  census.await_grid();
  // Dithering takes the pixels in the image's order: the cell-ordered list,
  // 4 bytes a pixel, is freed before the fit and the dithering allocate
  // their own.
  if (options.dither) by_cell.reset();

  // 3. With dithering, the palette fitted to it.
  const double strength = options.dither_strength * settings.strength_share;
  const dither_settings dithering(strength, options.fast, false, settings.fit_least_step);
  std::optional<colour_space> perceptual;
  const colour_space& match = matching_space(options, space, maxval, perceptual);
  // Searches to come: one per census entry, then (dithering, or colours not
  // listed) up to one per pixel.
  const std::size_t queries = static_cast<std::size_t>(census.size()) +
                              (options.dither || !census.listed() ? image.pixels() : 0);
  // After the fit, the answers are guesses for the fitted palette, whose
  // entries moved little.
  if (options.dither && !palette_is_the_images_own(census, result.palette)) {
    result.palette =
        fit_to_dithering(result.palette, census, image, match, dithering, queries, nearest);
  }

  // 4. Every pixel to its entry.
  const palette_matcher matched(result.palette, census, match, queries, nearest);
  if (options.dither) {
    result.pixels = dither_pixels(image, match, *matched.lookup, matched.points, matched.search,
                                  {strength, options.fast, settings.exact_dithering},
                                  listed_error2(census, matched, nearest, match, image));
  } else if (by_cell && !matched.search.has_neighbour_lists()) {
    // `nearest` holds each cell's entry.
    result.pixels = map_pixels_by_cell(image, *by_cell, matched.search, match, nearest);
  } else {
    result.pixels = map_pixels(image, *matched.lookup);
  }
  result.chosen = count_shown_colours(result.pixels, result.palette);
  return result;
}
