#include "refine_with_moves.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fresh_pages.hpp"
#include "nearest_colour.hpp"
#include "refine_palette.hpp"

namespace {

// Moves tried at most, and failed ones in a row; each costs a refinement.
constexpr int most_moves = 16;
constexpr int most_failures = 8;
// Rounds after each move: enough to judge it; the kept palette is refined
// in full at the end.
constexpr int rounds_per_move = 8;
// Beyond this many colours times entries, moves are tried on a coarse
// summary of the colours first.
constexpr double coarse_above = 40000;

// For each entry: its colours' weight, sums and squared sums per axis, and
// what serving them from their next-nearest entries would add.
struct clusters {
  double error = 0;
  std::vector<double> weight, removal;
  std::vector<colour_point> sum, sum2;
  std::vector<int> nearest;  // each colour's entry
};

clusters assess(const std::vector<colour_point>& palette, const colorhist_entry* colours,
                int ncolours, const colour_space& space) {
  const std::size_t k = palette.size();
  clusters c;
  c.weight.assign(k, 0);
  c.removal.assign(k, 0);
  c.sum.assign(k, {});
  c.sum2.assign(k, {});
  c.nearest.resize(static_cast<std::size_t>(ncolours));
  for (int i = 0; i < ncolours; ++i) {
    const colour_point x = space.to_point(colours[i].color);
    const auto [nearest, first, second] = nearest_two(x, palette);
    c.nearest[static_cast<std::size_t>(i)] = static_cast<int>(nearest);
    const double w = colours[i].count;
    c.error += w * first;
    c.weight[nearest] += w;
    c.removal[nearest] += w * (second - first);
    c.sum[nearest].r += w * x.r;
    c.sum[nearest].g += w * x.g;
    c.sum[nearest].b += w * x.b;
    c.sum2[nearest].r += w * x.r * x.r;
    c.sum2[nearest].g += w * x.g * x.g;
    c.sum2[nearest].b += w * x.b * x.b;
  }
  return c;
}

// Many colours are first summed into a coarse grid of 32 levels per
// channel (weight, and the mean colour of each occupied cell), where the
// moves are tried at a fraction of the cost.
std::vector<colorhist_entry> coarse_colours(const colorhist_entry* colours, int ncolours,
                                            std::uint32_t maxval) {
  constexpr int levels = 32;
  struct cell {
    double w = 0, r = 0, g = 0, b = 0;
  };
  std::vector<cell> cells;
  resize_populated(cells, std::size_t{levels} * levels * levels);
  const auto level = [maxval](std::uint32_t v) {
    return static_cast<std::size_t>(std::uint64_t{v} * levels / (std::uint64_t{maxval} + 1));
  };
  for (int i = 0; i < ncolours; ++i) {
    const pixel_triple& c = colours[i].color;
    cell& x = cells[(level(c.r) * levels + level(c.g)) * levels + level(c.b)];
    const double w = colours[i].count;
    x.w += w;
    x.r += w * c.r;
    x.g += w * c.g;
    x.b += w * c.b;
  }
  std::vector<colorhist_entry> coarse;
  for (const cell& x : cells) {
    if (x.w <= 0) continue;
    const auto mean = [&x](double sum) {
      return static_cast<std::uint32_t>(std::lround(sum / x.w));
    };
    coarse.push_back({{mean(x.r), mean(x.g), mean(x.b)},
                      static_cast<std::int32_t>(std::min(x.w, double{INT32_MAX}))});
  }
  return coarse;
}

// The total squared error of `palette` over `colours`: a tree search, far
// cheaper than assess() on the many colours it is used for.
double total_error(const std::vector<colour_point>& palette, const colorhist_entry* colours,
                   int ncolours, const colour_space& space) {
  const nearest_colour search(palette, static_cast<std::size_t>(ncolours));
  double error = 0;
  for (int i = 0; i < ncolours; ++i) {
    const colour_point x = space.to_point(colours[i].color);
    error += colours[i].count * distance2(x, palette[static_cast<std::size_t>(search.find(x))]);
  }
  return error;
}

// The moves themselves, on `colours`; whether any was kept.
bool try_moves(std::vector<colour_point>& palette, const colorhist_entry* colours, int ncolours,
               const colour_space& space) {
  clusters now = assess(palette, colours, ncolours, space);
  // Clusters whose split failed since the last move that paid.
  std::vector<bool> tried(palette.size(), false);
  int failures = 0;
  bool moved = false;
  for (int move = 0; move < most_moves && failures < most_failures; ++move) {
    // The cluster to split: the largest squared error about its mean.
    std::size_t widest = 0;
    double widest_error = -1;
    colour_point variance{};
    for (std::size_t e = 0; e < palette.size(); ++e) {
      const double w = now.weight[e];
      if (w <= 0 || tried[e]) continue;
      const colour_point mean{now.sum[e].r / w, now.sum[e].g / w, now.sum[e].b / w};
      const colour_point v{std::max(now.sum2[e].r / w - mean.r * mean.r, 0.0),
                           std::max(now.sum2[e].g / w - mean.g * mean.g, 0.0),
                           std::max(now.sum2[e].b / w - mean.b * mean.b, 0.0)};
      const double error = w * (v.r + v.g + v.b);
      if (error > widest_error) {
        widest_error = error;
        widest = e;
        variance = v;
      }
    }
    // The entry to move: the cheapest to do without, other than that one.
    std::size_t spare = widest == 0 ? 1 : 0;
    for (std::size_t e = 0; e < palette.size(); ++e) {
      if (e != widest && now.removal[e] < now.removal[spare]) spare = e;
    }
    if (widest_error <= 0) return moved;  // every cluster tried, or all exact
    std::vector<colour_point> trial = palette;
    const double w = now.weight[widest];
    const colour_point mean{now.sum[widest].r / w, now.sum[widest].g / w, now.sum[widest].b / w};
    // 0.8 standard deviations either side of the mean, along the widest
    // axis.
    colour_point step{};
    if (variance.r >= variance.g && variance.r >= variance.b) {
      step.r = 0.8 * std::sqrt(variance.r);
    } else if (variance.g >= variance.b) {
      step.g = 0.8 * std::sqrt(variance.g);
    } else {
      step.b = 0.8 * std::sqrt(variance.b);
    }
    trial[widest] = {mean.r - step.r, mean.g - step.g, mean.b - step.b};
    trial[spare] = {mean.r + step.r, mean.g + step.g, mean.b + step.b};
    refine_palette(trial, colours, ncolours, rounds_per_move, space, &now.nearest);
    clusters after = assess(trial, colours, ncolours, space);
    if (!(after.error < now.error * (1 - 1e-6))) {
      tried[widest] = true;
      ++failures;
      continue;
    }
    palette = std::move(trial);
    now = std::move(after);
    std::fill(tried.begin(), tried.end(), false);
    failures = 0;
    moved = true;
  }
  return moved;
}

}  // namespace

void refine_with_moves(std::vector<colour_point>& palette, const colorhist_entry* colours,
                       int ncolours, int refine_rounds, const colour_space& space) {
  refine_palette(palette, colours, ncolours, refine_rounds, space);
  if (palette.size() < 3) return;
  if (static_cast<double>(ncolours) * static_cast<double>(palette.size()) <= coarse_above) {
    if (try_moves(palette, colours, ncolours, space)) {
      refine_palette(palette, colours, ncolours, refine_rounds, space);
    }
    return;
  }
  // Moves on the summary; then the moved palette refined on the colours
  // themselves, kept if it beats the one refined there already.
  const std::vector<colorhist_entry> coarse = coarse_colours(colours, ncolours, space.maxval());
  std::vector<colour_point> trial = palette;
  if (!try_moves(trial, coarse.data(), static_cast<int>(coarse.size()), space)) return;
  refine_palette(trial, colours, ncolours, refine_rounds, space);
  if (total_error(trial, colours, ncolours, space) < total_error(palette, colours, ncolours, space))
    palette = std::move(trial);
}
