// Nearest palette colour by squared RGB distance, exact, ties to the lower
// index, in memory linear in the palette's size.
//
// A k-d tree holds the palette: each node splits its entries at the median
// of the axis where they spread most, down to leaves of a few entries.  A
// query walks to its own leaf first and visits the far side of a split only
// when the split plane lies no further than the best distance so far.
//
// Small palettes that will answer many queries also keep, for each entry,
// its nearest others in order of distance.  Given a guess g (the entry a
// similar colour went to), an entry c beats the best so far b only if
// |g - c| <= |x - g| + |x - b|, by the triangle inequality, so the scan of
// g's list stops at the first entry too far; a query whose bound reaches
// past the list goes to the tree.  A point within half the distance from g
// to its nearest other entry is g's without a scan; palettes that answer
// fewer queries keep only those radii, which cost half the square of the
// palette's size in distances and no sorting.
//
// Where the lists are kept, each entry g also keeps the planes halfway
// between it and its nearest few others: a point x lies strictly nearer g
// than another entry n exactly when (x - g) . (n - g) < |n - g|² / 2.  A
// point on g's side of all of them, and nearer g than half the distance
// to the first entry left out, is g's.  A dithered colour (a pixel plus
// carried error) often falls outside g's radius yet inside its cell, and
// the planes find it without a square root or a branch per neighbour.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "colour_point.hpp"
#include "colour_space.hpp"
#include "pixmap.hpp"

// Palettes up to this size get neighbour lists: building them costs the
// square of the size, and their memory the size times the entries kept.
inline constexpr std::size_t neighbour_list_limit = 1024;

class nearest_colour {
 public:
  // `queries` is about how many finds will follow: the neighbour lists cost
  // the square of the palette's size to build, worth it only when the
  // queries are many more than the entries.  The answers are the same.
  // `earlier`, the search of a palette of the same size whose entries have
  // moved a little since (a round of refinement), only speeds the building
  // up: the result is the same.
  explicit nearest_colour(const std::vector<colour_point>& palette, std::size_t queries = SIZE_MAX,
                          const nearest_colour* earlier = nullptr);

  // Whether the search keeps neighbour lists: then a query with a good
  // guess costs a few distances, less than looking its colour up in a
  // colour_cache (a random access to a table of up to a MiB, filled at
  // first use); without them a query walks the tree, and the cache pays.
  bool has_neighbour_lists() const { return list_length_ > 0; }

  // Index of the palette colour nearest `x`; `guess` (an index, or -1) only
  // speeds the search up.  Ties go to the lower index.
  int find(const colour_point& x, int guess = -1) const {
    // The commonest answer, inline: a point within the guess's own radius.
    if (guess >= 0 && static_cast<std::size_t>(guess) < inner_.size()) {
      const double d = distance2(x, palette_[static_cast<std::size_t>(guess)]);
      if (d < inner_[static_cast<std::size_t>(guess)]) return guess;
      if (!planes_.empty() && inside_planes(x, static_cast<std::size_t>(guess), d)) return guess;
    }
    return find_searching(x, guess);
  }

  // For colours in floats with a guess (dithering).  guess_is_certain() tells,
  // inline, whether find(to_point(x), guess) would answer the guess because
  // `x` lies inside the guess's own radius, shrunk by the worst rounding of
  // the floats; it takes `d`, distance2(x, lanes()[guess]), which the
  // caller has at hand.  find_uncertain() answers the rest, first by
  // the guess's planes tested in floats with the same care, then searching
  // in doubles.  The answers are find()'s.
  bool guess_is_certain(float d, std::size_t guess) const { return d < sure_inner2_[guess]; }
  // The palette as to_lanes() gives it, for those distances.
  const std::vector<colour_lanes>& lanes() const { return lanes_; }
  int find_uncertain(colour_lanes x, int guess) const;

 private:
  // The planes kept around each entry.
  static constexpr std::size_t plane_count = 8;  // two four_floats in sure_planes
  // Entry g's planes, one coordinate to an array so that the test runs on
  // all of them at once: normals n - g and offsets |n - g|² / 2, for g's
  // plane_count nearest others.
  struct cell_planes {
    double r[plane_count], g[plane_count], b[plane_count], offset[plane_count];
    double reach2;  // 4 |x - g|² below this: no entry left out is as near
  };
  // Whether `x`, at squared distance `d` from entry `g`, is strictly nearer
  // g than any other entry, with a margin that rounding cannot cross (so
  // the answer is the one the distances give); false when unsure.
  bool inside_planes(const colour_point& x, std::size_t g, double d) const {
    const cell_planes& cell = planes_[g];
    if (!(4 * d < cell.reach2)) return false;
    const colour_point& at = palette_[g];
    const double xr = x.r - at.r, xg = x.g - at.g, xb = x.b - at.b;
    // |x - n|² - |x - g|² = 2 (offset - (x - g) . (n - g)); each term is
    // within about 1e-15 of its size, so a margin of 1e-12 of the
    // distances' size is safe.
    const double slack = 1e-12 * d;
    bool inside = true;
    for (std::size_t i = 0; i < plane_count; ++i) {
      const double along = xr * cell.r[i] + xg * cell.g[i] + xb * cell.b[i];
      inside &= along < cell.offset[i] * (1 - 1e-12) - slack;
    }
    return inside;
  }

  int find_searching(const colour_point& x, int guess) const;
  int find_in_tree(const colour_point& x, int guess) const;
  int find_by_scan(const colour_point& x) const;
  int find_near_guess(const colour_point& x, int guess) const;
  void build_lists(const nearest_colour* earlier);
  void build_radii();
  std::uint32_t build_tree(std::uint32_t begin, std::uint32_t end);

  struct neighbour {
    double distance;  // from the entry whose list this is
    int index;
  };
  // A list's entry carries its colour, which the scan needs next.
  struct listed_neighbour {
    double distance;
    colour_point colour;
    int index;
  };
  // A node covers entries [begin, end) of tree_order_; a leaf has no
  // children (low == 0, since the root is never a child).
  struct node {
    std::uint32_t begin, end;
    std::uint32_t low = 0, high = 0;  // children
    int axis = 0;
    double split = 0;  // entries of `low` lie at or below it, of `high` at or above
  };
  struct leaf_entry {
    colour_point colour;
    int index;
  };

  std::vector<colour_point> palette_;
  std::vector<leaf_entry> tree_order_;
  std::vector<node> nodes_;
  // Lists for small palettes, flat: entry i's nearest others are
  // neighbours_[i * list_length_, (i + 1) * list_length_).
  std::vector<listed_neighbour> neighbours_;
  std::vector<double> reach_;        // each list is complete up to this distance
  std::vector<double> inner_;        // squared radius around each entry that is surely its own
  std::vector<cell_planes> planes_;  // with the lists, for palettes of more than plane_count
  std::size_t list_length_ = 0;

  // Each entry's radius and planes again, for tests in floats that prove
  // what the tests in doubles would: shrunk by the rounding of the entry's
  // coordinates to floats (which moves it by at most sqrt(3) 2^-24 of the
  // largest coordinate; `slack` in build_float_tests() is twice that), and
  // of a float distance or dot product (at most 5 parts in 2^24 of its
  // terms).  Planes that the rounding could cross test false.
  using four_floats = float __attribute__((vector_size(16)));
  // Each entry in floats, and the squared distances from it below which a
  // point is surely its own (sure_inner2_) and below which its planes
  // decide (sure_reach2_); 0 where the search keeps no radii.
  std::vector<colour_lanes> lanes_;
  std::vector<float> sure_inner2_, sure_reach2_;
  struct sure_planes {
    four_floats r[2], g[2], b[2], offset[2];  // plane_count planes
  };
  std::vector<sure_planes> sure_planes_;  // with planes_
  // Whether `x` lies inside all of entry `guess`'s planes, with margins.
  bool surely_inside_planes(colour_lanes x, std::size_t guess) const;
  void build_float_tests();
};

// Each of `n` colours to its nearest entry of the palette that `search`
// holds, starting from its guess in `nearest` (-1 for none), which receives
// the answers; ranges of colours on every thread.
void find_nearest(const nearest_colour& search, const colorhist_entry* colours, std::size_t n,
                  const colour_space& space, std::vector<int>& nearest);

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
