// The one decision of a reduction: list the image's colours one by one, or,
// when there are more than can be listed, count them on a grid.  Either way
// the census offers weighted entries to choose a palette from.
#pragma once

#include <cstdint>
#include <memory>

#include "census/colour_grid.hpp"
#include "pixmap.hpp"

class colour_census {
 public:
  // Lists the colours when there are at most `limit`, else grids them, on
  // a grid of 2^grid_bits levels per sample.
  colour_census(const pixel_image& image, std::uint32_t maxval, int limit, int grid_bits = 6);

  bool listed() const { return listed_ != nullptr; }
  int found() const { return found_; }  // distinct colours, when listed

  // The entries a palette is chosen from: the colours, or the grid's cells.
  const colorhist_entry* entries() const { return entries_; }
  const colour_grid* grid() const { return grid_.get(); }  // null when listed
  int size() const { return size_; }

 private:
  std::unique_ptr<colorhist_entry[]> listed_;
  int found_ = 0;
  std::unique_ptr<colour_grid> grid_;
  const colorhist_entry* entries_ = nullptr;
  int size_ = 0;
};
