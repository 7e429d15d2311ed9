/*
 * Refines a palette by k-means, either on a weighted colour list or on the image's pixels, and
 * rounds it to whole samples. Both refinements assign colours to entries that stand still for the
 * round, gather a weight and sums per entry, and only then move the entries to their means.
 * Entries stay fractional until round_palette, so rounding does not disturb the rounds.
 */
#include "refine_palette.hpp"

#include <algorithm>
#include <cmath>

#include "colour_cache.hpp"
#include "nearest_colour.hpp"

void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int max_rounds) {
  if (palette.empty()) return;
  const auto n = static_cast<std::size_t>(ncolours);
  // -1 stands for no entry yet; from the second round on, each search starts from the colour's
  // entry of the round before.
  std::vector<int> nearest(n, -1);
  double previous_error = -1;
  for (int round = 0; round < max_rounds; ++round) {
    const nearest_colour search(palette);
    std::vector<double> weight(palette.size(), 0.0);
    std::vector<colour_point> sum(palette.size());
    double error = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const colour_point x = to_point(colours[i].color);
      const int k = search.find(x, nearest[i]);
      nearest[i] = k;
      const double w = colours[i].count;
      const auto kk = static_cast<std::size_t>(k);
      weight[kk] += w;
      sum[kk].r += w * x.r;
      sum[kk].g += w * x.g;
      sum[kk].b += w * x.b;
      error += w * distance2(x, palette[kk]);
    }
    for (std::size_t k = 0; k < palette.size(); ++k) {
      // An entry that no colour chose keeps its place.
      if (weight[k] > 0)
        palette[k] = {sum[k].r / weight[k], sum[k].g / weight[k], sum[k].b / weight[k]};
    }
    // The error was measured before the entries moved, so the palette kept is one step ahead of
    // it. After an error of 1000 a round must gain more than 0.1 to go on: 999.95 stops the loop.
    if (previous_error >= 0 && previous_error - error <= previous_error * 1e-4) break;
    previous_error = error;
  }
}

void refine_palette_on_pixels(std::vector<colour_point>& palette, const pixel_image& image,
                              int rounds) {
  if (palette.empty()) return;
  for (int round = 0; round < rounds; ++round) {
    const nearest_colour search(palette);
    // Cached answers hold only for the palette they were searched in, so the cache starts empty
    // each round, like the search.
    colour_cache cache;
    std::vector<double> weight(palette.size(), 0.0);
    std::vector<colour_point> sum(palette.size());
    for (int r = 0; r < image.rows(); ++r) {
      const pixel_triple* row = image[static_cast<std::size_t>(r)];
      int k = -1;
      for (int c = 0; c < image.cols(); ++c) {
        if (c == 0 || !(row[c] == row[c - 1])) {
          const int cached = cache.get(row[c]);
          if (cached >= 0) {
            k = cached;
          } else {
            // Neighbours are alike: the left pixel's entry is the first guess.
            k = search.find(to_point(row[c]), k);
            cache.put(row[c], k);
          }
        }
        const auto kk = static_cast<std::size_t>(k);
        weight[kk] += 1;
        sum[kk].r += row[c].r;
        sum[kk].g += row[c].g;
        sum[kk].b += row[c].b;
      }
    }
    for (std::size_t k = 0; k < palette.size(); ++k) {
      if (weight[k] > 0) {
        palette[k] = {sum[k].r / weight[k], sum[k].g / weight[k], sum[k].b / weight[k]};
      }
    }
  }
}

std::vector<pixel_triple> round_palette(const std::vector<colour_point>& palette,
                                        std::uint32_t maxval) {
  const double top = maxval;
  // Clamping first keeps a negative value from wrapping round in the unsigned cast. Halves round
  // up: 2.5 gives 3.
  auto sample = [top](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, top)));
  };
  std::vector<pixel_triple> rounded;
  rounded.reserve(palette.size());
  for (const colour_point& p : palette) rounded.push_back({sample(p.r), sample(p.g), sample(p.b)});
  return rounded;
}
