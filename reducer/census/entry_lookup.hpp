// How each colour of the image finds its entry in the final palette.
#pragma once

#include <cstdint>
#include <vector>

#include "colour_cache.hpp"
#include "colour_grid.hpp"
#include "colour_space.hpp"
#include "nearest_colour.hpp"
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
