// k-means: Lloyd's rounds, and for small palettes moves out of the local
// minimum where they settle (kmeans.hpp).
#include "kmeans/kmeans.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "huge_pages.hpp"
#include "kmeans/nearest_two.hpp"
#include "nearest/colour_cache.hpp"
#include "nearest/nearest_colour.hpp"
#include "parallel_blocks.hpp"

namespace {

// One Lloyd step's arithmetic, the same for both refinements below: the
// weight and weighted sum of each entry's colours, added in colour order
// (so the same on any number of threads), and the total squared error.
struct cluster_sums {
  std::vector<double> weight;
  std::vector<colour_point> sum;
  double error = 0;
};

cluster_sums sum_clusters(const std::vector<colour_point>& palette, const colorhist_entry* colours,
                          std::size_t n, const colour_space& space,
                          const std::vector<int>& nearest) {
  cluster_sums s{std::vector<double>(palette.size(), 0.0),
                 std::vector<colour_point>(palette.size()), 0};
  for (std::size_t i = 0; i < n; ++i) {
    const colour_point x = space.to_point(colours[i].color);
    const double w = colours[i].count;
    const auto k = static_cast<std::size_t>(nearest[i]);
    s.weight[k] += w;
    s.sum[k].r += w * x.r;
    s.sum[k].g += w * x.g;
    s.sum[k].b += w * x.b;
    s.error += w * distance2(x, palette[k]);
  }
  return s;
}

// Moves each entry to the mean of its colours; an entry that no colour
// chose keeps its place.  Returns how far each moved.
std::vector<double> move_to_means(std::vector<colour_point>& palette, const cluster_sums& s) {
  std::vector<double> moved(palette.size(), 0.0);
  for (std::size_t k = 0; k < palette.size(); ++k) {
    if (s.weight[k] <= 0) continue;
    const colour_point to{s.sum[k].r / s.weight[k], s.sum[k].g / s.weight[k],
                          s.sum[k].b / s.weight[k]};
    moved[k] = std::sqrt(distance2(palette[k], to));
    palette[k] = to;
  }
  return moved;
}

// The rounds stop once one gains less than 0.01 %.
bool settled(double previous_error, double error) {
  return previous_error >= 0 && previous_error - error <= previous_error * 1e-4;
}

// Ordering the entries (see below) costs about the square of the palette's
// size; it pays when a round has ordered_from colours or more per entry to
// search, on palettes of at least ordered_least_entries (a smaller one is
// scanned whole faster than in order).
constexpr std::size_t ordered_from = 64;
constexpr std::size_t ordered_least_entries = 32;

// Lloyd's rounds for a small palette, with the same result as searching
// every colour in every round, but most searches skipped (Hamerly's
// bounds).  Each colour keeps an upper bound on its distance to its own
// entry and a lower bound on its distance to every other entry.  When the
// entries move, the first grows by how far its own entry moved and the
// second shrinks by the farthest move of any other.  While the upper bound
// stays below the lower, the colour's entry is still strictly its nearest
// and needs no search.  A search finds the nearest and second nearest
// distances at once (ties to the lower index): a plain scan, or for many
// colours a scan of the other entries in order of their distance from the
// colour's own, which stops at the first entry too far from the own one to
// be nearer the colour than the second nearest so far.
void refine_bounded(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    std::size_t n, int max_rounds, const colour_space& space,
                    std::vector<int>& nearest) {
  std::vector<colour_point> points(n);
  for (std::size_t i = 0; i < n; ++i) points[i] = space.to_point(colours[i].color);
  // The bounds hold only for entries found here: no guesses.
  nearest.assign(n, -1);
  std::vector<double> upper(n), lower(n);
  std::vector<double> moved(palette.size(), 0.0);
  // A margin against rounding in the bounds, relative to their size.
  constexpr double margin = 1e-9;
  double previous_error = -1;
  for (int round = 0; round < max_rounds; ++round) {
    // The farthest move of any entry, and the farthest of the others.
    double farthest = 0, second_farthest = 0;
    std::size_t farthest_entry = 0;
    for (std::size_t e = 0; e < moved.size(); ++e) {
      if (moved[e] > farthest) {
        second_farthest = farthest;
        farthest = moved[e];
        farthest_entry = e;
      } else if (moved[e] > second_farthest) {
        second_farthest = moved[e];
      }
    }
    std::optional<entry_order> order;
    if (round > 0 && palette.size() >= ordered_least_entries && n >= ordered_from * palette.size())
      order.emplace(palette);
    for_each_range(n, parallel_searches_from, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const colour_point& x = points[i];
        nearest_pair found;
        if (nearest[i] >= 0) {
          const auto own = static_cast<std::size_t>(nearest[i]);
          upper[i] += moved[own];
          lower[i] -= own == farthest_entry ? second_farthest : farthest;
          if (upper[i] * (1 + margin) < lower[i] * (1 - margin)) continue;
          const double own2 = distance2(x, palette[own]);
          upper[i] = std::sqrt(own2);
          if (upper[i] * (1 + margin) < lower[i] * (1 - margin)) continue;
          found = order ? nearest_two_from(x, palette, own, own2, *order) : nearest_two(x, palette);
        } else {
          found = nearest_two(x, palette);
        }
        nearest[i] = static_cast<int>(found.index);
        upper[i] = std::sqrt(found.first);
        lower[i] = std::sqrt(found.second);
      }
    });
    const cluster_sums sums = sum_clusters(palette, colours, n, space, nearest);
    moved = move_to_means(palette, sums);
    if (settled(previous_error, sums.error)) break;
    previous_error = sums.error;
  }
}

// ---- Moves out of the local minimum ----------------------------------------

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
};

clusters assess(const std::vector<colour_point>& palette, const colorhist_entry* colours,
                int ncolours, const colour_space& space) {
  const std::size_t k = palette.size();
  clusters c;
  c.weight.assign(k, 0);
  c.removal.assign(k, 0);
  c.sum.assign(k, {});
  c.sum2.assign(k, {});
  for (int i = 0; i < ncolours; ++i) {
    const colour_point x = space.to_point(colours[i].color);
    const auto [nearest, first, second] = nearest_two(x, palette);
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
  const nearest_colour search(palette,
                              aids_for(palette.size(), static_cast<std::size_t>(ncolours)));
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
    lloyd_rounds(trial, colours, ncolours, rounds_per_move, space);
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

void lloyd_rounds(std::vector<colour_point>& palette, const colorhist_entry* colours, int ncolours,
                  int max_rounds, const colour_space& space, std::vector<int>& nearest) {
  if (palette.empty()) return;
  const auto n = static_cast<std::size_t>(ncolours);
  if (palette.size() <= small_palette_limit) {
    refine_bounded(palette, colours, n, max_rounds, space, nearest);
    return;
  }
  if (nearest.size() != n) nearest.assign(n, -1);
  double previous_error = -1;
  // Each round's search is built from the one before, whose entries moved
  // only a little: lists built once are kept up to date for far less than
  // their first building, so the aids are chosen for the searches of all
  // the rounds together.
  const search_aids aids =
      aids_for(palette.size(), n * static_cast<std::size_t>(std::max(max_rounds, 1)));
  std::unique_ptr<nearest_colour> search;
  for (int round = 0; round < max_rounds; ++round) {
    search = std::make_unique<nearest_colour>(palette, aids, search.get());
    // The searches run in parallel; the sums stay in entry order, so the
    // result is the same on any number of threads.
    find_nearest(*search, colours, n, space, nearest);
    const cluster_sums sums = sum_clusters(palette, colours, n, space, nearest);
    move_to_means(palette, sums);
    if (settled(previous_error, sums.error)) break;
    previous_error = sums.error;
  }
}

void refine_palette_on_pixels(std::vector<colour_point>& palette, const pixel_image& image,
                              int rounds, const colour_space& space, const colour_grid& grid,
                              const pixels_by_cell* by_cell) {
  if (palette.empty()) return;
  const std::vector<colorhist_entry>& cells = grid.cells();
  std::vector<int> cell_entry(cells.size(), -1);
  const std::size_t pixels = image.pixels();
  // Each block keeps sums for the whole palette: at most 8 MiB of them in
  // all, so large palettes take fewer, larger blocks.
  constexpr std::size_t sums_budget = std::size_t{8} << 20;
  const std::size_t per_block = palette.size() * (sizeof(double) + sizeof(colour_point));
  const std::size_t blocks = block_count(image.rows(), sums_budget / per_block);
  struct block_sums {
    std::vector<double> weight;
    std::vector<colour_point> sum;
    void add(std::size_t k, const colour_point& x) {
      weight[k] += 1;
      sum[k].r += x.r;
      sum[k].g += x.g;
      sum[k].b += x.b;
    }
  };
  std::vector<block_sums> block_totals(blocks);
  std::unique_ptr<nearest_colour> earlier;
  for (int round = 0; round < rounds; ++round) {
    earlier = std::make_unique<nearest_colour>(
        palette, aids_for(palette.size(), cells.size() + pixels), earlier.get());
    const nearest_colour& search = *earlier;
    const bool cached = !search.has_neighbour_lists();
    find_nearest(search, cells.data(), cells.size(), space, cell_entry);
    // Sums per block, added up in block order below, so the result does not
    // depend on how the blocks were shared among threads.
    for_each_block(blocks, [&](std::size_t b) {
      block_sums& s = block_totals[b];
      s.weight.assign(palette.size(), 0.0);
      s.sum.assign(palette.size(), colour_point{});
      if (cached && by_cell != nullptr) {
        // Cell by cell: neighbouring colours one after another, so the
        // tree's nodes and leaves for them are still in cache.
        colour_cache cache(by_cell->pixels_in_block(b, blocks));
        const pixel_triple* all = image[0];
        by_cell->for_each_in_block(b, blocks, [&](std::size_t cell, std::uint32_t p) {
          const colour_point x = space.to_point(all[p]);
          const int k = cache.get_or_find(all[p], [&] { return search.find(x, cell_entry[cell]); });
          s.add(static_cast<std::size_t>(k), x);
        });
        return;
      }
      // Row by row.
      const int begin = first_row(b, image.rows(), blocks);
      const int end = first_row(b + 1, image.rows(), blocks);
      colour_cache cache(static_cast<std::size_t>(end - begin) *
                         static_cast<std::size_t>(image.cols()));
      for (int r = begin; r < end; ++r) {
        const pixel_triple* row = image[static_cast<std::size_t>(r)];
        int k = -1;
        colour_point x;
        for (int c = 0; c < image.cols(); ++c) {
          if (c == 0 || !(row[c] == row[c - 1])) {
            x = space.to_point(row[c]);
            const auto find = [&] {
              return search.find(x, cell_entry[static_cast<std::size_t>(grid.cell_of(row[c]))]);
            };
            k = cached ? cache.get_or_find(row[c], find) : find();
          }
          s.add(static_cast<std::size_t>(k), x);
        }
      }
    });
    std::vector<double> weight(palette.size(), 0.0);
    std::vector<colour_point> sum(palette.size());
    for (const block_sums& s : block_totals) {
      for (std::size_t k = 0; k < palette.size(); ++k) {
        weight[k] += s.weight[k];
        sum[k].r += s.sum[k].r;
        sum[k].g += s.sum[k].g;
        sum[k].b += s.sum[k].b;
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
                                        const colour_space& space) {
  std::vector<pixel_triple> rounded;
  rounded.reserve(palette.size());
  for (const colour_point& p : palette) rounded.push_back(space.to_pixel(p));
  return rounded;
}

void lloyd_rounds(std::vector<colour_point>& palette, const colorhist_entry* colours, int ncolours,
                  int max_rounds, const colour_space& space) {
  std::vector<int> nearest;
  lloyd_rounds(palette, colours, ncolours, max_rounds, space, nearest);
}

void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int refine_rounds, const colour_space& space) {
  std::vector<int> nearest;
  refine_palette(palette, colours, ncolours, refine_rounds, space, nearest);
}

void refine_palette(std::vector<colour_point>& palette, const colorhist_entry* colours,
                    int ncolours, int refine_rounds, const colour_space& space,
                    std::vector<int>& nearest) {
  lloyd_rounds(palette, colours, ncolours, refine_rounds, space, nearest);
  if (palette.size() < 3 || palette.size() > small_palette_limit) return;
  if (static_cast<double>(ncolours) * static_cast<double>(palette.size()) <= coarse_above) {
    if (try_moves(palette, colours, ncolours, space)) {
      lloyd_rounds(palette, colours, ncolours, refine_rounds, space, nearest);
    }
    return;
  }
  // Moves on the summary; then the moved palette refined on the colours
  // themselves, kept if it beats the one refined there already.
  const std::vector<colorhist_entry> coarse = coarse_colours(colours, ncolours, space.maxval());
  std::vector<colour_point> trial = palette;
  if (!try_moves(trial, coarse.data(), static_cast<int>(coarse.size()), space)) return;
  lloyd_rounds(trial, colours, ncolours, refine_rounds, space);
  if (total_error(trial, colours, ncolours, space) < total_error(palette, colours, ncolours, space))
    palette = std::move(trial);
}
