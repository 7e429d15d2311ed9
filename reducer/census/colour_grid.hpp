// An image's colours counted on a grid of 64 levels per sample (or 32), for
// images with too many colours to list one by one: each occupied cell keeps
// its pixel count and the mean of its colours.  The grid is 2^18 cells, a
// fixed 1 MiB map from cell to entry whatever the image's size (2^15 cells
// and 128 KiB at 32 levels), and sums for the occupied cells alone.
#pragma once

#include <cstdint>
#include <vector>

#include "huge_pages.hpp"
#include "pixmap.hpp"

// An image's pixels listed cell by cell, each cell's in image order: the
// positions (row * cols + column) of the pixels of cell i (its position in
// colour_grid::cells()) are pixels[start[i], start[i + 1]).
struct pixels_by_cell {
  std::vector<std::uint32_t> start;
  huge_page_vector<std::uint32_t> pixels;

  // Work in blocks of whole cells, block `b` of `blocks` holding a fixed
  // share of the cells: its first cell, how many pixels it holds, and
  // visit(cell, position) called for each of them, cell by cell.
  std::size_t first_cell(std::size_t b, std::size_t blocks) const {
    return (start.size() - 1) * b / blocks;
  }
  std::size_t pixels_in_block(std::size_t b, std::size_t blocks) const {
    return start[first_cell(b + 1, blocks)] - start[first_cell(b, blocks)];
  }
  template <class Visit>
  void for_each_in_block(std::size_t b, std::size_t blocks, Visit visit) const {
    const std::size_t last = first_cell(b + 1, blocks);
    for (std::size_t cell = first_cell(b, blocks); cell < last; ++cell) {
      for (std::uint32_t i = start[cell]; i < start[cell + 1]; ++i) visit(cell, pixels[i]);
    }
  }
};

class colour_grid {
 public:
  // `level_bits`: 6 (64 levels per sample) or 5 (32).
  colour_grid(const pixel_image& image, std::uint32_t maxval, int level_bits = 6);

  // The occupied cells as histogram entries: mean colour (rounded) and count.
  const std::vector<colorhist_entry>& cells() const { return cells_; }

  // The position in cells() of the cell that holds `colour`.
  int cell_of(const pixel_triple& colour) const { return entry_of_[grid_index(colour)]; }

  // The pixels of `image` (the image this grid counted) in cell order, 4
  // bytes a pixel.  There must be fewer than 2^32 of them.
  pixels_by_cell order_pixels(const pixel_image& image) const;

 private:
  std::size_t grid_index(const pixel_triple& c) const {
    return (static_cast<std::size_t>(c.r * scale_ >> 32) << (2 * bits_)) |
           (static_cast<std::size_t>(c.g * scale_ >> 32) << bits_) |
           static_cast<std::size_t>(c.b * scale_ >> 32);
  }

  int bits_;             // 2^bits_ levels per sample
  std::uint64_t scale_;  // sample * scale_ >> 32 is its level, 0..2^bits_ - 1
  std::vector<colorhist_entry> cells_;
  std::vector<std::int32_t> entry_of_;  // grid index -> position in cells_, or -1
};
