// The one decision of a reduction: list the image's colours one by one, or,
// when there are more than can be listed, count them on a grid.  Either way
// the census offers weighted entries to choose a palette from.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "census/colour_grid.hpp"
#include "pixmap.hpp"

class colour_census {
 public:
  // Lists the colours when there are at most `limit`, else grids them, on
  // a grid of 2^grid_bits levels per sample.  With `grid_aside`, the grid
  // is counted on a thread of its own while the caller goes on (with the
  // palette chosen from a sample, say), and await_grid() must come before
  // entries(), grid() or size(); where no thread starts, it is counted
  // here.  `image` must outlive the counting.
  colour_census(const pixel_image& image, std::uint32_t maxval, int limit, int grid_bits = 6,
                bool grid_aside = false);
  ~colour_census();
  colour_census(const colour_census&) = delete;
  colour_census& operator=(const colour_census&) = delete;

  // Waits for a grid counted aside, and throws what its counting threw.
  void await_grid();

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
  std::thread counting_;  // the grid's, when counted aside
  std::exception_ptr counting_failed_;
  const colorhist_entry* entries_ = nullptr;
  int size_ = 0;
};
