// The dithering's policy: the palette fitted to the colours the dithering
// asks for, where that pays, and the typical error that scales its shares.
#include "dither/dither_policy.hpp"

#include <algorithm>
#include <cstddef>

#include "dither/dither_image.hpp"

namespace {

// Images at least this wide and this tall are fitted on every other pixel
// (or every settings.fit_least_step-th); larger ones on every fourth,
// eighth, ..., as long as the sample keeps at least
// `fit_sample_least_side` pixels each way.
constexpr int fit_sampled_from = 256;
constexpr int fit_sample_least_side = 1024;

// The step between the pixels, and between the rows, that the fit dithers.
int fit_step(const pixel_image& image, int least_step) {
  const int least = std::min(image.cols(), image.rows());
  if (least < fit_sampled_from) return 1;
  int step = least_step;
  while (least / (2 * step) >= fit_sample_least_side) step *= 2;
  return step;
}

// A palette is the image's own when it holds the colours of at least this
// share of the pixels.
constexpr double own_colours_least_share = 0.95;

}  // namespace

std::optional<double> listed_error2(const colour_census& census, const palette_matcher& matched,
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

std::vector<pixel_triple> fit_to_dithering(std::vector<pixel_triple> palette,
                                           const colour_census& census, const pixel_image& image,
                                           const colour_space& space,
                                           const dither_settings& settings, std::size_t queries,
                                           std::vector<int>& nearest) {
  const palette_matcher matched(palette, census, space, queries, nearest);
  // Every other (or fourth, ...) pixel of every other row has the colours of
  // the image, with the same kind of neighbours.
  const std::vector<dither_tally> tallies = dither_tallies(
      {image, fit_step(image, settings.fit_least_step)}, space, *matched.lookup, matched.points,
      matched.search, settings, listed_error2(census, matched, nearest, space, image));
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const dither_tally& t = tallies[k];
    if (t.count == 0) continue;  // unused: stays where it is
    palette[k] = space.to_pixel({t.sum.r / t.count, t.sum.g / t.count, t.sum.b / t.count});
  }
  return palette;
}

bool palette_is_the_images_own(const colour_census& census,
                               const std::vector<pixel_triple>& palette) {
  if (!census.listed()) return false;
  if (census.found() <= 2 * static_cast<int>(palette.size())) return true;
  // The palette's colours in a hash map: one probe per colour of the image,
  // where a binary search takes eight mispredicted steps.  A census lists
  // samples of at most 16 bits, which the map holds.
  colorhash_map entries(palette.size());
  for (const pixel_triple& p : palette) {
    if (colorhash_map::has_key(p)) entries.find_or_insert(p, 0);
  }
  double held = 0, all = 0;
  for (int i = 0; i < census.size(); ++i) {
    const colorhist_entry& entry = census.entries()[i];
    all += entry.count;
    if (entries.find(entry.color) >= 0) held += entry.count;
  }
  return held >= own_colours_least_share * all;
}
