// What a small palette keeps beside its tree to answer a query from a guess
// (the entry a similar colour went to) in a few distances.
//
// Each entry's radius: a point within half the distance from entry g to its
// nearest other entry is g's without a scan.
//
// With lists, each entry also keeps its nearest others in order of
// distance.  An entry c beats the best so far b only if
// |g - c| <= |x - g| + |x - b|, by the triangle inequality, so the scan of
// g's list stops at the first entry too far; a query whose bound reaches
// past the list goes to the tree.  Each entry g also keeps the planes
// halfway between it and its nearest few others: a point x lies strictly
// nearer g than another entry n exactly when (x - g) . (n - g) < |n - g|² / 2.
// A point on g's side of all of them, and nearer g than half the distance
// to the first entry left out, is g's.  A dithered colour (a pixel plus
// carried error) often falls outside g's radius yet inside its cell, and
// the planes find it without a square root or a branch per neighbour.
//
// The radii and planes are kept twice: in doubles, and in floats for
// dithering, whose colours are floats.  The float tests are shrunk by the
// worst rounding of the floats, so that each proves what the test in
// doubles would; a test that rounding could tip answers "unsure".
#pragma once

#include <cstddef>
#include <vector>

#include "common/colour_point.hpp"
#include "nearest/kd_tree.hpp"

// What a palette keeps for searches from a guess: nothing (the tree alone),
// each entry's radius, or the radius, the lists and the planes.
enum class search_aids { tree_only, radii, lists };

class neighbour_index {
 public:
  // The aids for `palette` (which must outlive the index); `earlier`, the
  // index of a palette of the same size whose entries have moved a little
  // since (a round of refinement), only speeds the building of lists up.
  neighbour_index(const std::vector<colour_point>& palette, search_aids aids,
                  const neighbour_index* earlier);

  bool has_lists() const { return list_length_ > 0; }
  bool has_radii() const { return !inner_.empty(); }

  // Whether `x`, at squared distance `d` from entry `g`, is surely g's:
  // inside its radius, or inside all its planes with a margin that rounding
  // cannot cross.
  bool owns(const colour_point& x, std::size_t g, double d) const {
    if (g >= inner_.size()) return false;
    if (d < inner_[g]) return true;
    return !planes_.empty() && inside_planes(x, g, d);
  }

  // The nearest entry to `x` by g's list (lists only), or by `tree` when
  // the list cannot decide.
  int find_near_guess(const colour_point& x, int guess, const kd_tree& tree) const;

  // The same tests for a colour in floats (dithering).  certainly_own()
  // takes `d`, distance2(x, lanes()[g]), which the caller has at hand;
  // certainly_inside_planes() tests g's planes, within half the distance to
  // the first entry left out.
  const std::vector<colour_lanes>& lanes() const { return lanes_; }
  bool certainly_own(float d, std::size_t g) const { return d < sure_inner2_[g]; }
  bool certainly_inside_planes(colour_lanes x, std::size_t g) const;

  // An entry near `x`, found in floats by walking from entry `g` to the
  // nearest of its walk_neighbours nearest others while one of them is
  // nearer than the entry reached, for at most walk_steps steps: most often
  // the nearest entry, else one barely farther (an entry's nearest others
  // surround it, so a point that is nearer another entry is nearer one of
  // them).  -1 without lists of at least walk_neighbours.
  int walk_to_nearer(colour_lanes x, std::size_t g) const;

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

  void build_lists(const neighbour_index* earlier);
  void build_radii();
  void build_float_tests();

  // A list's entry carries its colour, which the scan needs next.
  struct listed_neighbour {
    double distance;  // from the entry whose list this is
    colour_point colour;
    int index;
  };

  const std::vector<colour_point>& palette_;
  // Lists, flat: entry i's nearest others are
  // neighbours_[i * list_length_, (i + 1) * list_length_).
  std::vector<listed_neighbour> neighbours_;
  std::vector<double> reach_;        // each list is complete up to this distance
  std::vector<double> inner_;        // squared radius around each entry that is surely its own
  std::vector<cell_planes> planes_;  // with the lists, for palettes of more than plane_count
  std::size_t list_length_ = 0;

  // Each entry's radius and planes again, for tests in floats: shrunk by
  // the rounding of the entry's coordinates to floats (which moves it by at
  // most sqrt(3) 2^-24 of the largest coordinate; `slack` in
  // build_float_tests() is twice that), and of a float distance or dot
  // product (at most 5 parts in 2^24 of its terms).  Planes that the
  // rounding could cross test false.
  using four_floats = float __attribute__((vector_size(16)));
  // Each entry in floats, and the squared distances from it below which a
  // point is surely its own (sure_inner2_) and below which its planes
  // decide (sure_reach2_); 0 where no radii are kept.
  std::vector<colour_lanes> lanes_;
  std::vector<float> sure_inner2_, sure_reach2_;
  struct sure_planes {
    four_floats r[2], g[2], b[2], offset[2];  // plane_count planes
  };
  std::vector<sure_planes> sure_planes_;  // with planes_

  // Each entry's walk_neighbours nearest others in floats, one coordinate
  // to an array, for walk_to_nearer().
  static constexpr std::size_t walk_neighbours = 8;
  static constexpr int walk_steps = 4;
  static_assert(walk_neighbours == 8, "walk_to_nearer() takes two four_floats");
  struct walk_list {
    four_floats r[2], g[2], b[2];
    int index[walk_neighbours];
  };
  std::vector<walk_list> walks_;  // with lists of at least walk_neighbours
};
