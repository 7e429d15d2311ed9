// The one decision of a reduction: list the image's colours one by one, or,
// when there are more than can be listed, count them on a grid.  Either way
// the census offers weighted entries to choose a palette from, and a way
// from each colour of the image to its nearest palette entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "colour_grid.hpp"
#include "colour_space.hpp"
#include "entry_lookup.hpp"
#include "nearest_colour.hpp"
#include "pixmap.hpp"

class colour_census {
 public:
  // Lists the colours when there are at most `limit`, else grids them.
  colour_census(const pixel_image& image, std::uint32_t maxval, int limit);

  bool listed() const { return listed_ != nullptr; }
  int found() const { return found_; }  // distinct colours, when listed

  // The entries a palette is chosen from: the colours, or the grid's cells.
  const colorhist_entry* entries() const { return entries_; }
  const colour_grid* grid() const { return grid_.get(); }  // null when listed
  int size() const { return size_; }

  // Each colour of the image to its nearest entry of the palette that
  // `search` holds (and which must outlive the result).  `nearest` may hold
  // a guess for each census entry (the answers for a palette much like this
  // one), which only speeds the search up; it receives the answers.
  std::unique_ptr<entry_lookup> lookup(const nearest_colour& search, const colour_space& space,
                                       std::vector<int>& nearest) const;

 private:
  std::unique_ptr<colorhist_entry[]> listed_;
  int found_ = 0;
  std::unique_ptr<colour_grid> grid_;
  const colorhist_entry* entries_ = nullptr;
  int size_ = 0;
};
