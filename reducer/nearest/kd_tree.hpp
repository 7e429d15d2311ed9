// A k-d tree over a palette: each node splits its entries at the median of
// the axis where they spread most, down to leaves of a few entries.  A
// query walks to its own leaf first and visits the far side of a split only
// when the split plane lies no further than the best distance so far.
// Exact, ties to the lower index, in memory linear in the palette's size.
#pragma once

#include <cstdint>
#include <vector>

#include "common/colour_point.hpp"

class kd_tree {
 public:
  // The tree of `palette`, which must outlive it.
  explicit kd_tree(const std::vector<colour_point>& palette);

  // Index of the entry nearest `x`; `guess` (an index, or -1) is the best
  // so far when the walk starts.
  int find(const colour_point& x, int guess) const;

 private:
  // A node covers entries [begin, end) of order_; a leaf has no children
  // (low == 0, since the root is never a child).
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
  std::uint32_t build(std::uint32_t begin, std::uint32_t end);

  const std::vector<colour_point>& palette_;
  std::vector<leaf_entry> order_;
  std::vector<node> nodes_;
};
