#include "dither/dither_image.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "huge_pages.hpp"
#include "nearest/colour_cache.hpp"
#include "parallel_blocks.hpp"

namespace {

// Row `r` of `sample` to entries near its pixels (entry_lookup::guess_of),
// looked up once per run of one colour: where each pixel's search starts.
void guess_row(const image_sample& sample, int r, const entry_lookup& lookup, palette_index* out) {
  const pixel_triple* pixel = sample.row(r);
  const auto step = static_cast<std::ptrdiff_t>(sample.step);
  int k = 0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(sample.cols()); ++c, pixel += step) {
    if (c == 0 || !(*pixel == pixel[-step])) k = lookup.guess_of(*pixel);
    out[c] = static_cast<palette_index>(k);
  }
}

// The mean squared distance, in `space`, between the pixels of `sample` and
// the entries of `points` that `lookup` maps them to, undithered: the
// typical error that scales the shares.  Summed in fixed blocks of rows and
// in block order, the same on any number of threads.
double mean_error2(const image_sample& sample, const entry_lookup& lookup,
                   const colour_space& space, const std::vector<colour_point>& points) {
  const auto cols = static_cast<std::size_t>(sample.cols());
  const auto step = static_cast<std::ptrdiff_t>(sample.step);
  // Each pixel's entry depends on its colour alone: blocks in any order.
  // A small sample is not worth a thread.
  const std::size_t blocks =
      block_count(sample.rows(), sample.pixels() < parallel_pixels_from ? 1 : 16);
  std::vector<double> sums(blocks);
  for_each_block(blocks, [&](std::size_t b) {
    const int begin = first_row(b, sample.rows(), blocks);
    const int end = first_row(b + 1, sample.rows(), blocks);
    colour_cache cache(static_cast<std::size_t>(end - begin) * cols);
    for (int r = begin; r < end; ++r) {
      // Each pixel's distance, measured once per run of one colour.
      const pixel_triple* pixel = sample.row(r);
      double distance = 0, sum = 0;
      for (std::size_t c = 0; c < cols; ++c, pixel += step) {
        if (c == 0 || !(*pixel == pixel[-step])) {
          const int k = lookup.index_of(*pixel, cache);
          distance = distance2(space.to_point(*pixel), points[static_cast<std::size_t>(k)]);
        }
        sum += distance;
      }
      sums[b] += sum;
    }
  });
  double total = 0;
  for (double sum : sums) total += sum;
  return sample.pixels() == 0 ? 0 : total / static_cast<double>(sample.pixels());
}

// How each dithered colour's entry is found (dither_settings).
enum class dithered_search { exact, walk, walk_exact };

dithered_search search_for(const dither_settings& settings) {
  if (!settings.fast) return dithered_search::exact;
  return settings.exact ? dithered_search::walk_exact : dithered_search::walk;
}

colour_lanes clamp_lanes(colour_lanes v, colour_lanes low, colour_lanes high) {
  v = v < low ? low : v;
  return v > high ? high : v;
}

// One row of error diffusion, left to right (step 1) or right to left
// (step -1).  `here` holds the errors carried to this row, `next` receives
// those for the next, each with a spare cell at either end: pixel c's cell
// is c + 1.  The error for the pixel ahead and the two unfinished cells of
// the next row stay in registers; every cell of `next` is written once.
// `row` is the image's row in the working space, `above` and `below` the
// rows either side (null at the image's edges), for the contrast that
// scales each pixel's share.
template <int step>
void dither_row(const colour_lanes* above, const colour_lanes* row, const colour_lanes* below,
                palette_index* row_out, std::size_t cols, colour_lanes low, colour_lanes high,
                const nearest_colour& search, dithered_search how, float strength,
                float typical_error2, const colour_lanes* here, colour_lanes* next,
                dither_tally* tally) {
  const auto contrast_weight =
      static_cast<float>(1 / (dither_contrast_scale * dither_contrast_scale));
  // The palette's entries, for the distance to the guess and, the same
  // difference when the guess stands, the error.
  const std::vector<colour_lanes>& points = search.lanes();
  colour_lanes ahead{}, behind_cell{}, own_cell{};
  std::size_t cell = step > 0 ? 1 : cols;
  for (std::size_t i = 0; i < cols; ++i, cell += step) {
    const std::size_t c = cell - 1;
    const colour_lanes x = row[c];
    // The largest squared distance to the four neighbours.
    float contrast = 0;
    if (c > 0) contrast = distance2(x, row[c - 1]);
    if (c + 1 < cols) contrast = std::max(contrast, distance2(x, row[c + 1]));
    if (above != nullptr) contrast = std::max(contrast, distance2(x, above[c]));
    if (below != nullptr) contrast = std::max(contrast, distance2(x, below[c]));
    const float share =
        contrast == 0 ? strength
                      : strength * typical_error2 / (typical_error2 + contrast * contrast_weight);
    const colour_lanes want = clamp_lanes(x + (here[cell] + ahead), low, high);
    // Most colours lie well inside their guess's own radius, which a test
    // in floats shows; the guess's planes and the search take the rest,
    // and any guess that is not an entry at all.  On the fast path, a walk
    // from the guess first, nearly always to the same entry.
    const palette_index guess = row_out[c];
    const int k = how == dithered_search::walk         ? search.find_dithered_near(want, guess)
                  : how == dithered_search::walk_exact ? search.find_dithered_walked(want, guess)
                                                       : search.find_dithered(want, guess);
    row_out[c] = static_cast<palette_index>(k);
    if (tally != nullptr) tally[k].add(to_point(want));
    const colour_lanes e = (want - points[k]) * share;
    // Floyd and Steinberg's shares: ahead on this row, then behind, below
    // and ahead on the next.
    ahead = e * (7.0f / 16);
    // The cell behind is complete now; the own cell becomes the one behind.
    next[cell - step] = behind_cell + e * (3.0f / 16);
    behind_cell = own_cell + e * (5.0f / 16);
    own_cell = e * (1.0f / 16);
  }
  next[cell - step] = behind_cell;
  next[cell] = own_cell;
}

// The dithering itself; with `tallies`, also what each entry was asked for,
// summed per band and then in band order.
index_vector dither_all(const image_sample& sample, const colour_space& space,
                        const entry_lookup& lookup, const std::vector<colour_point>& points,
                        const nearest_colour& search, const dither_settings& settings,
                        std::optional<double> known_error2, std::vector<dither_tally>* tallies) {
  const auto cols = static_cast<std::size_t>(sample.cols());
  // The undithered picture's typical error, which scales every share,
  // unless the caller knows it: the mean over a large image's every few
  // pixels of every few rows is as good as the whole image's, and takes a
  // search per colour for a fraction of the pixels only.
  const std::size_t sampled_from =
      settings.fast ? fast_dither_error_sampled_from : dither_error_sampled_from;
  const int measure_step = sample.pixels() < sampled_from ? 1 : dither_error_sample_step;
  const double typical_error2 =
      known_error2 ? *known_error2
                   : mean_error2({sample.image, sample.step * measure_step}, lookup, space, points);
  const colour_lanes low = to_lanes(space.lowest()), high = to_lanes(space.highest());
  const auto share = static_cast<float>(settings.strength);
  const auto error2 = static_cast<float>(typical_error2);
  const dithered_search how = search_for(settings);
  index_vector indices;
  resize_populated(indices, sample.pixels());
  // Bands of rows, dithered independently and so on any thread.  Their
  // number depends on the image alone, so the picture does not depend on
  // the thread count.  A band other than the first starts with no error and
  // dithers the rows just above it first, keeping only the errors: its
  // first row then gets errors much like those the band above passes down,
  // with no seam for the eye.
  const std::size_t bands =
      sample.pixels() < dither_parallel_pixels_from
          ? 1
          : block_count(sample.rows() * sample.step / dither_band_least_rows, dither_most_bands);
  std::vector<std::vector<dither_tally>> band_tallies(tallies != nullptr ? bands : 0);
  for_each_block(bands, [&](std::size_t b) {
    dither_tally* tally = nullptr;
    if (tallies != nullptr) {
      band_tallies[b].resize(points.size());
      tally = band_tallies[b].data();
    }
    const int begin = first_row(b, sample.rows(), bands);
    const int end = first_row(b + 1, sample.rows(), bands);
    // Errors carried to this row and the next, with a spare cell at each end.
    std::vector<colour_lanes> here(cols + 2), next(cols + 2);
    std::vector<palette_index> lead_in(begin > 0 ? cols : 0);
    // The rows above, at and below the one being dithered, in the working
    // space, each converted once.
    std::vector<colour_lanes> above(cols), row(cols), below(cols);
    const auto convert = [&](int r, std::vector<colour_lanes>& to) {
      const pixel_triple* from = sample.row(r);
      const auto step = static_cast<std::size_t>(sample.step);
      for (std::size_t c = 0; c < cols; ++c) to[c] = to_lanes(space.to_point(from[c * step]));
    };
    const int first = std::max(0, begin - dither_lead_in_rows);
    if (first > 0) convert(first - 1, above);
    convert(first, row);
    for (int r = first; r < end; ++r) {
      if (r + 1 < sample.rows()) convert(r + 1, below);
      // The band above owns a row above `begin`: work on a copy, and count
      // nothing.
      palette_index* row_out =
          r < begin ? lead_in.data() : indices.data() + static_cast<std::size_t>(r) * cols;
      dither_tally* row_tally = r < begin ? nullptr : tally;
      // Each pixel's search (for its colour plus the carried error) starts
      // from an entry near its own colour.  The answers do not depend on
      // it, so a grid cell's entry serves as well as a search of its own.
      guess_row(sample, r, lookup, row_out);
      const colour_lanes* up = r > 0 ? above.data() : nullptr;
      const colour_lanes* down = r + 1 < sample.rows() ? below.data() : nullptr;
      // Serpentine: even rows left to right, odd rows right to left.
      if (r % 2 == 0) {
        dither_row<1>(up, row.data(), down, row_out, cols, low, high, search, how, share, error2,
                      here.data(), next.data(), row_tally);
      } else {
        dither_row<-1>(up, row.data(), down, row_out, cols, low, high, search, how, share, error2,
                       here.data(), next.data(), row_tally);
      }
      std::swap(here, next);
      std::swap(above, row);
      std::swap(row, below);
    }
  });
  if (tallies != nullptr) {
    tallies->assign(points.size(), dither_tally{});
    for (const std::vector<dither_tally>& band : band_tallies) {
      for (std::size_t k = 0; k < band.size(); ++k) (*tallies)[k].add(band[k]);
    }
  }
  return indices;
}

}  // namespace

index_vector dither_pixels(const pixel_image& image, const colour_space& space,
                           const entry_lookup& lookup, const std::vector<colour_point>& points,
                           const nearest_colour& search, const dither_settings& settings,
                           std::optional<double> typical_error2) {
  return dither_all({image}, space, lookup, points, search, settings, typical_error2, nullptr);
}

std::vector<dither_tally> dither_tallies(const image_sample& sample, const colour_space& space,
                                         const entry_lookup& lookup,
                                         const std::vector<colour_point>& points,
                                         const nearest_colour& search,
                                         const dither_settings& settings,
                                         std::optional<double> typical_error2) {
  std::vector<dither_tally> tallies;
  dither_all(sample, space, lookup, points, search, settings, typical_error2, &tallies);
  return tallies;
}
