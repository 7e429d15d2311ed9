#include "reduce_image.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "colour_census.hpp"
#include "colour_space.hpp"
#include "dither_image.hpp"
#include "exact_cut.hpp"
#include "nearest_colour.hpp"
#include "parallel_blocks.hpp"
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
// Up to this many colours, a palette for a dithered picture skips those
// rounds: fitting the palette to the dithering (fit_to_dithering) is itself
// a round over the pixels, and moves the entries further.  On the
// benchmark's pictures whose colours are counted on the grid, at 16, 64 and
// 256 colours, this made `-dither` a fifth faster (a large photograph's a
// third) for no change in butteraugli's distance (within half a percent in
// the geometric mean) and 0.05 dB of PSNR at 256 colours.  With more
// entries each one takes few of the pixels that the fit samples, and the
// rounds count: without them, at 1024 to 65536 colours, PSNR fell by up to
// 0.6 dB and butteraugli's distance rose by up to 8 % (bench/RESULTS.md).
constexpr int dithered_without_pixel_rounds_up_to = 256;
// Palettes up to this size try moving entries out of Lloyd's local minimum.
constexpr int relocation_limit = 64;

// The palette for the census: cut, refined on its entries (and, for a grid,
// on the pixels in `rounds_on_pixels` rounds), rounded to whole samples.
std::vector<pixel_triple> choose_palette(const colour_census& census, const pixel_image& image,
                                         const colour_space& space, int ncolors,
                                         const pixels_by_cell* by_cell, int rounds_on_pixels) {
  std::vector<colour_point> palette =
      exact_cut_palette(census.entries(), census.size(), ncolors, space);
  if (ncolors <= relocation_limit) {
    refine_with_moves(palette, census.entries(), census.size(), refine_rounds, space);
  } else {
    refine_palette(palette, census.entries(), census.size(), refine_rounds, space);
  }
  if (!census.listed() && rounds_on_pixels > 0) {
    refine_palette_on_pixels(palette, image, rounds_on_pixels, space, *census.grid(), by_cell);
  }
  return round_palette(palette, space);
}

// A palette held for matching in `space`: its points as written (whole
// samples), their search, and each census entry's nearest (`nearest`, which
// may hold guesses on the way in: see colour_census::choice).
struct matcher {
  std::vector<colour_point> points;
  nearest_colour search;
  std::unique_ptr<palette_choice> choice;

  matcher(const std::vector<pixel_triple>& palette, const colour_census& census,
          const colour_space& space, std::size_t queries, std::vector<int>& nearest)
      : points(to_points(palette, space)),
        search(points, queries),
        choice(census.choice(search, space, nearest)) {}

  static std::vector<colour_point> to_points(const std::vector<pixel_triple>& palette,
                                             const colour_space& space) {
    std::vector<colour_point> points;
    points.reserve(palette.size());
    for (const pixel_triple& p : palette) points.push_back(space.to_point(p));
    return points;
  }
};

// The undithered picture's mean squared error against the palette that
// `matched` holds, which scales the dithering's shares, when the census
// lists every colour: one term per colour, with `nearest` (each colour's
// entry) from the matcher, where a measure on the pixels costs a lookup
// each.
std::optional<double> listed_error2(const colour_census& census, const matcher& matched,
                                    const std::vector<int>& nearest, const colour_space& space,
                                    const pixel_image& image) {
  if (!census.listed() || image.cols() == 0 || image.rows() == 0) return std::nullopt;
  double sum = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(census.size()); ++i) {
    const colorhist_entry& entry = census.entries()[i];
    sum += entry.count * distance2(space.to_point(entry.color),
                                   matched.points[static_cast<std::size_t>(nearest[i])]);
  }
  return sum / (static_cast<double>(image.cols()) * static_cast<double>(image.rows()));
}

// Images at least this wide and this tall are fitted on every other pixel;
// larger ones on every fourth, eighth, ..., as long as the sample keeps at
// least `fit_sample_least_side` pixels each way (four times the every-other
// sample of a 1024 x 1024 picture, on which the fit was measured).
constexpr int fit_sampled_from = 256;
constexpr int fit_sample_least_side = 1024;

// The step between the pixels, and between the rows, that the fit dithers.
int fit_step(const pixel_image& image) {
  const int least = std::min(image.cols(), image.rows());
  if (least < fit_sampled_from) return 1;
  int step = 2;
  while (least / (2 * step) >= fit_sample_least_side) step *= 2;
  return step;
}

// The palette is chosen for the undithered picture: each entry sits at the
// mean of the colours nearest it.  Dithering mixes entries, and the colours
// it asks for (pixel plus carried error) reach past those means, most at
// the edges of the gamut.  One step of Lloyd's algorithm on the dithered
// picture (each entry moved to the mean of the colours that took it)
// widens the palette to what the mixtures need.  On the benchmark's
// pictures at 16 colours this cut the number where butteraugli's distance
// is above pngquant's from 9 of 32 to 3; a second step gained nothing and
// on some pictures overshot (bench/RESULTS.md).  A large image is dithered
// for the fit at every other pixel of every other row, which asks for much
// the same colours (one picture more was lost, at 16 colours) in a quarter
// of the time.  A picture of 4096 x 4096 is dithered at every fourth pixel
// of every fourth row, for an eighth to a quarter less time in all; on four
// such pictures, at 64 and 16 colours, butteraugli's distance moved by -0.4
// to +1.7 % (bench/RESULTS.md).  `nearest` receives each census entry's
// nearest entry of the palette before the fit.
std::vector<pixel_triple> fit_to_dithering(std::vector<pixel_triple> palette,
                                           const colour_census& census, const pixel_image& image,
                                           const colour_space& space, double strength,
                                           std::size_t queries, std::vector<int>& nearest) {
  const matcher matched(palette, census, space, queries, nearest);
  // Every other (or fourth, ...) pixel of every other row has the colours of
  // the image, with the same kind of neighbours.
  const std::vector<dither_tally> tallies = dither_tallies(
      {image, fit_step(image)}, space, *matched.choice, matched.points, matched.search, strength,
      listed_error2(census, matched, nearest, space, image));
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const dither_tally& t = tallies[k];
    if (t.count == 0) continue;  // unused: stays where it is
    palette[k] = space.to_pixel({t.sum.r / t.count, t.sum.g / t.count, t.sum.b / t.count});
  }
  return palette;
}

// Whether the palette is, for the most part, the image's own colours: it
// holds the colours of at least `own_colours_least_share` of the pixels
// exactly, or the image has at most twice as many colours as the palette
// has entries.  The fit to the dithering widens a palette that sits at the
// centres of gradients; a palette that is mostly the image's own colours
// has little to widen, and on the benchmark's pictures the fit did it more
// harm than good.  Without the fit on such pictures (7 of the 34 at 256
// colours, 7 at 64, 3 at 16), butteraugli's distance at 64 colours fell by
// 38 and 43 % on oceans (with and without -perceptual) and by 9 to 27 % on
// blobs-d, and elsewhere moved by -14 to +3.2 %; PSNR moved by -0.04 to
// +1.1 dB (bench/RESULTS.md).  Such a picture also saves the fit's pass.
// Known only when the census lists the colours.
constexpr double own_colours_least_share = 0.95;

bool palette_is_the_images_own(const colour_census& census,
                               const std::vector<pixel_triple>& palette) {
  if (!census.listed()) return false;
  if (census.found() <= 2 * static_cast<int>(palette.size())) return true;
  std::vector<pixel_triple> sorted = palette;
  std::sort(sorted.begin(), sorted.end(), colour_before);
  double held = 0, all = 0;
  for (int i = 0; i < census.size(); ++i) {
    const colorhist_entry& entry = census.entries()[i];
    all += entry.count;
    if (std::binary_search(sorted.begin(), sorted.end(), entry.color, colour_before))
      held += entry.count;
  }
  return held >= own_colours_least_share * all;
}

}  // namespace

reduce_result reduce_image(const pixel_image& image, std::uint32_t maxval,
                           const reduce_options& options, void (*found)(const reduce_result&)) {
  const std::size_t pixel_count = image.pixels();
  // The passes over a large image's pixels share them among threads:
  // started now, the helpers are ready by the first pass.
  if (pixel_count >= parallel_pixels_from) start_threads();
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
  // A palette too large for neighbour lists is searched in its tree, which
  // the pixels in the image's order walk at random: on a picture of more
  // colours than can be listed they are taken cell by cell instead, where
  // one colour's search finds the nodes and leaves of the colour before it
  // still in cache (4 bytes a pixel).
  std::optional<pixels_by_cell> by_cell;
  if (!census.listed() && static_cast<std::size_t>(options.ncolors) > neighbour_list_limit &&
      pixel_count <= UINT32_MAX) {
    by_cell.emplace(census.grid()->order_pixels(image));
  }
  const int rounds_on_pixels =
      options.dither && options.ncolors <= dithered_without_pixel_rounds_up_to ? 0 : pixel_rounds;
  result.palette = choose_palette(census, image, space, options.ncolors,
                                  by_cell ? &*by_cell : nullptr, rounds_on_pixels);
  // Dithering takes the pixels in its own order.
  if (options.dither) by_cell.reset();
  // Pixels are matched in the palette's own space, except that dithering
  // always matches in the perceptual one: a dithered area is a mixture that
  // only the eye resolves.  On the benchmark's pictures this lowered
  // butteraugli's distance far more often than it raised it, for a few
  // tenths of a dB of PSNR (bench/RESULTS.md).
  std::optional<colour_space> perceptual;
  const colour_space& match =
      options.dither && !options.perceptual ? perceptual.emplace(maxval, true) : space;
  // Queries: one per census entry, then (dithering, or colours not listed)
  // up to one per pixel.
  const std::size_t queries = static_cast<std::size_t>(census.size()) +
                              (options.dither || !census.listed() ? pixel_count : 0);
  // Each census entry's nearest entry; after the fit, a guess for the
  // fitted palette, whose entries moved little.
  std::vector<int> nearest;
  if (options.dither && !palette_is_the_images_own(census, result.palette)) {
    result.palette = fit_to_dithering(result.palette, census, image, match, options.dither_strength,
                                      queries, nearest);
  }
  const matcher matched(result.palette, census, match, queries, nearest);
  if (options.dither) {
    result.pixels = dither_pixels(image, match, *matched.choice, matched.points, matched.search,
                                  options.dither_strength,
                                  listed_error2(census, matched, nearest, match, image));
  } else if (by_cell && !matched.search.has_neighbour_lists()) {
    // `nearest` holds each cell's entry.
    result.pixels = map_pixels_by_cell(image, *by_cell, matched.search, match, nearest);
  } else {
    result.pixels = map_pixels(image, *matched.choice);
  }
  result.chosen = count_shown_colours(result.pixels, result.palette);
  return result;
}
