// Nearest palette colour by squared distance, exact, ties to the lower
// index: the front of the search.  Every palette has a k-d tree
// (kd_tree.hpp); what else it keeps for searches from a guess is chosen by
// its caller (search_aids, neighbour_index.hpp), usually by aids_for() from
// how many searches will follow.  One entry point per need: find() for a
// colour in doubles, find_dithered() for a dithered colour in floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/colour_point.hpp"
#include "common/colour_space.hpp"
#include "nearest/kd_tree.hpp"
#include "nearest/neighbour_index.hpp"
#include "pixmap.hpp"

// Palettes up to this size may get neighbour lists: building them costs the
// square of the size, and their memory the size times the entries kept.
inline constexpr std::size_t neighbour_list_limit = 1024;

// The aids worth building for a palette of `entries` that will answer about
// `queries` searches: lists from about 64 queries per entry (they cost the
// square of the palette's size to build and save more the larger it is),
// radii alone from one per entry (half the square in distances, no
// sorting), else the tree alone.  The answers are the same with any aids.
search_aids aids_for(std::size_t entries, std::size_t queries);

class nearest_colour {
 public:
  // The search of `palette`, with `aids`; `earlier`, the search of a
  // palette of the same size whose entries have moved a little since (a
  // round of refinement), only speeds the building up.
  nearest_colour(const std::vector<colour_point>& palette, search_aids aids,
                 const nearest_colour* earlier = nullptr);
  nearest_colour(const nearest_colour&) = delete;
  nearest_colour& operator=(const nearest_colour&) = delete;

  // Whether the search keeps neighbour lists: then a query with a good
  // guess costs a few distances, less than looking its colour up in a
  // colour_cache; without them a query walks the tree, and a cache pays.
  bool has_neighbour_lists() const { return index_.has_lists(); }

  // Index of the palette colour nearest `x`; `guess` (an index, or -1) only
  // speeds the search up.
  int find(const colour_point& x, int guess = -1) const {
    // The commonest answer, inline: a point inside the guess's own cell.
    if (guess >= 0 && static_cast<std::size_t>(guess) < palette_.size() && index_.has_radii()) {
      const auto g = static_cast<std::size_t>(guess);
      if (index_.owns(x, g, distance2(x, palette_[g]))) return guess;
    }
    return find_searching(x, guess);
  }

  // The same for a dithered colour in floats, from the entry its pixel's
  // colour went to: inline when the float tests prove the guess, which
  // they do for most such colours.  The answers are find()'s.
  int find_dithered(colour_lanes x, std::size_t guess) const {
    if (proves_dithered(x, guess)) return static_cast<int>(guess);
    return find_searching(to_point(x), static_cast<int>(guess));
  }

  // An entry near a dithered colour, nearly always find()'s answer and
  // else one barely farther: a walk from the guess over each entry's
  // nearest others (neighbour_index::walk_to_nearer), or find()'s answer
  // for a palette kept without lists.  For the fast path: the walk costs
  // less than proving the guess and searching when the proof fails.
  int find_dithered_near(colour_lanes x, std::size_t guess) const {
    const int walked = guess < palette_.size() ? index_.walk_to_nearer(x, guess) : -1;
    return walked >= 0 ? walked : find_searching(to_point(x), static_cast<int>(guess));
  }

  // find_dithered()'s answer, from where the walk ends: the walk brings
  // most colours to an entry that the float tests prove, for less than a
  // search from a guess farther off.
  int find_dithered_walked(colour_lanes x, std::size_t guess) const {
    const int walked = guess < palette_.size() ? index_.walk_to_nearer(x, guess) : -1;
    return find_dithered(x, walked >= 0 ? static_cast<std::size_t>(walked) : guess);
  }

  // Whether the float tests prove that entry `guess` is find()'s answer
  // for `x`; false when they cannot tell.
  bool proves_dithered(colour_lanes x, std::size_t guess) const {
    const std::vector<colour_lanes>& lanes = index_.lanes();
    if (guess >= lanes.size()) return false;
    return index_.certainly_own(distance2(x, lanes[guess]), guess) ||
           index_.certainly_inside_planes(x, guess);
  }

  // The palette in floats, as find_dithered() measures it.
  const std::vector<colour_lanes>& lanes() const { return index_.lanes(); }

 private:
  int find_searching(const colour_point& x, int guess) const;
  int find_by_scan(const colour_point& x) const;

  std::vector<colour_point> palette_;
  kd_tree tree_;
  neighbour_index index_;
};

// Each of `n` colours to its nearest entry of the palette that `search`
// holds, starting from its guess in `nearest` (-1 for none), which receives
// the answers; ranges of colours on every thread.
void find_nearest(const nearest_colour& search, const colorhist_entry* colours, std::size_t n,
                  const colour_space& space, std::vector<int>& nearest);
