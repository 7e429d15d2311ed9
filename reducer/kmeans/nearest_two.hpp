// The nearest and second nearest entries of a small palette, which Lloyd's
// rounds with bounds and the moves of k-means need (kmeans.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/colour_point.hpp"

// The nearest entry of `palette` to `x` by a plain scan (ties to the lower
// index), with the squared distances to it and to the next nearest
// (infinite when there is no other entry).
struct nearest_pair {
  std::size_t index = 0;
  double first = INFINITY, second = INFINITY;
};

inline nearest_pair nearest_two(const colour_point& x, const std::vector<colour_point>& palette) {
  // Without a branch per entry, which the data would decide at random: the
  // next nearest is the lesser of itself and the larger of the nearest and
  // d (the nearest when d is nearer, else d).
  nearest_pair found;
  for (std::size_t e = 0; e < palette.size(); ++e) {
    const double d = distance2(x, palette[e]);
    found.second = std::min(found.second, std::max(found.first, d));
    found.index = d < found.first ? e : found.index;
    found.first = std::min(found.first, d);
  }
  return found;
}

// The other entries in order of their distance from each entry.
struct entry_order {
  std::size_t others = 0;                      // per entry
  std::vector<std::pair<double, int>> by_gap;  // (distance, index), entry after entry

  explicit entry_order(const std::vector<colour_point>& palette)
      : others(palette.empty() ? 0 : palette.size() - 1) {
    by_gap.reserve(palette.size() * others);
    for (std::size_t a = 0; a < palette.size(); ++a) {
      const auto first = by_gap.end() - by_gap.begin();
      for (std::size_t b = 0; b < palette.size(); ++b) {
        if (b != a)
          by_gap.emplace_back(std::sqrt(distance2(palette[a], palette[b])), static_cast<int>(b));
      }
      std::sort(by_gap.begin() + first, by_gap.end());
    }
  }
  const std::pair<double, int>* of(std::size_t a) const { return by_gap.data() + a * others; }
};

// The nearest entry to `x` and the second nearest distance, as
// nearest_two() finds them, given its squared distance `own2` to entry
// `own`.  An entry at distance g from the own one is at least g - |x - own|
// from x (the triangle inequality), so once g exceeds |x - own| plus the
// second nearest distance so far, neither it nor any entry after it can
// change either answer, nor tie with them.
inline nearest_pair nearest_two_from(const colour_point& x,
                                     const std::vector<colour_point>& palette, std::size_t own,
                                     double own2, const entry_order& order) {
  nearest_pair found{own, own2, INFINITY};
  const double to_own = std::sqrt(own2);
  const std::pair<double, int>* other = order.of(own);
  for (std::size_t i = 0; i < order.others; ++i) {
    // |x - own| + the second nearest distance so far, with a margin.
    if (other[i].first > (to_own + std::sqrt(found.second)) * (1 + 1e-12) + 1e-9) break;
    const auto e = static_cast<std::size_t>(other[i].second);
    const double d = distance2(x, palette[e]);
    // As in nearest_two(), without a branch; the entries come in any order
    // of index here, so a tie goes to the lower one explicitly.
    const bool nearer = d < found.first || (d == found.first && e < found.index);
    found.second = std::min(found.second, std::max(found.first, d));
    found.index = nearer ? e : found.index;
    found.first = std::min(found.first, d);
  }
  return found;
}
