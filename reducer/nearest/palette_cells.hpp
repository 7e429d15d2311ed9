// The nearest palette entry to a colour in floats, exact, by cells of the
// working space: for the fast path's dithering, whose colours (a pixel
// plus the error carried to it) each depend on the entry chosen for the
// pixel before, so that a search's every step lies on that chain.
//
// The space's box (lowest to highest) is cut into 2^(3 side_bits) cells.  Each
// cell, the first time a colour lands in it, lists the entries that can be
// nearest to some point of the cell: with D the least, over all entries, of
// an entry's farthest distance to the cell, a point of the cell is within
// D of its nearest entry, which is therefore no farther than D from the
// cell.  Every entry whose least distance to the cell is at most D (with a
// margin for rounding) is listed, in index order, and a query scans its
// cell's list in full: a few entries, no branch on the data but the loop's
// end, and no start from a guess.
//
// The lists are built on first use by whichever thread gets there first;
// a list depends on its cell alone, so the answers do not depend on the
// threads.  Built lists are never changed, and live as long as the table.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "common/colour_point.hpp"

class palette_cells {
 public:
  // The cells of the box from `low` to `high` for `palette`, which must
  // not be empty; 2^side_bits cells along each axis.
  palette_cells(const std::vector<colour_lanes>& palette, colour_lanes low, colour_lanes high,
                int side_bits);
  ~palette_cells();
  palette_cells(const palette_cells&) = delete;
  palette_cells& operator=(const palette_cells&) = delete;

  // The index of the entry nearest `x` (inside the box) by squared
  // distance in floats, ties to the lower index.
  int find(colour_lanes x) const;

  // How many cells have their lists built, and how many entries they hold
  // in all: what the cells cost, for tests and measurement.
  std::size_t cells_built() const;
  std::size_t entries_listed() const;

 private:
  using four_floats = float __attribute__((vector_size(16)));
  using four_ints = int __attribute__((vector_size(16)));
  // Four listed entries, one coordinate to a vector.  A list is an array
  // of these after a first group whose index[0] holds the number of groups
  // that follow; unused places hold an entry at infinity.
  struct candidate_group {
    four_floats r, g, b;
    four_ints index;
  };

  const candidate_group* list_of(std::size_t cell) const;
  const candidate_group* build_list(std::size_t cell) const;

  int side_bits_;
  std::size_t side_;
  colour_lanes low_, per_cell_, cell_size_;
  // The palette one coordinate to an array, padded to a multiple of four
  // with entries at infinity, for building lists four at a time.
  std::vector<four_floats> r_, g_, b_;
  std::size_t entries_;
  mutable std::unique_ptr<std::atomic<const candidate_group*>[]> cells_;
};
