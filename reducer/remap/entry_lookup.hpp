// How each colour of the image finds its entry in the final palette: every
// colour listed with its entry beforehand, or a search per colour started
// from the entry its grid cell went to.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "census/colour_census.hpp"
#include "census/colour_grid.hpp"
#include "common/colour_space.hpp"
#include "nearest/colour_cache.hpp"
#include "nearest/nearest_colour.hpp"
#include "pixmap.hpp"

class entry_lookup {
 public:
  virtual ~entry_lookup() = default;
  // The index of the palette colour nearest `colour`; `cache` is the
  // caller's own (one per thread), which a lookup may use to remember.
  virtual int index_of(const pixel_triple& colour, colour_cache& cache) const = 0;
  // An entry near `colour`, found without a search: where a search for a
  // colour close to it (the colour plus a dithering error) may start.
  virtual int guess_of(const pixel_triple& colour) const = 0;
};

// Every colour of the image listed with its nearest entry beforehand.
class listed_lookup : public entry_lookup {
 public:
  explicit listed_lookup(std::size_t colours) : map_(colours) {}
  void add(const pixel_triple& colour, int index) { map_.find_or_insert(colour, index); }
  int index_of(const pixel_triple& colour, colour_cache&) const override {
    return map_.find(colour);
  }
  int guess_of(const pixel_triple& colour) const override { return map_.find(colour); }

 private:
  colorhash_map map_;
};

// A search per colour, started from the entry its grid cell went to, its
// answer kept in the caller's cache where the search is slow.
class searched_lookup : public entry_lookup {
 public:
  searched_lookup(const colour_grid& grid, std::vector<int> cell_entry,
                  const nearest_colour& search, const colour_space& space)
      : grid_(grid), cell_entry_(std::move(cell_entry)), search_(search), space_(space) {}
  int index_of(const pixel_triple& colour, colour_cache& cache) const override {
    const auto find = [&] { return search_.find(space_.to_point(colour), guess_of(colour)); };
    return search_.has_neighbour_lists() ? find() : cache.get_or_find(colour, find);
  }
  // The entry its grid cell went to.
  int guess_of(const pixel_triple& colour) const override {
    return cell_entry_[static_cast<std::size_t>(grid_.cell_of(colour))];
  }

 private:
  const colour_grid& grid_;
  std::vector<int> cell_entry_;
  const nearest_colour& search_;
  const colour_space& space_;
};

// The way from each colour of the image that `census` counted to its
// nearest entry of the palette that `search` holds (which must outlive the
// result): the colours' own entries when they are listed, else a search
// from the entry of each colour's grid cell.  `nearest` may hold a guess
// for each census entry (the answers for a palette much like this one),
// which only speeds the search up; it receives each census entry's answer.
std::unique_ptr<entry_lookup> make_entry_lookup(const colour_census& census,
                                                const nearest_colour& search,
                                                const colour_space& space,
                                                std::vector<int>& nearest);
