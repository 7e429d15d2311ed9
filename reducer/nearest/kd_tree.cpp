/*
 * Turns a palette into a tree held in two flat arrays and searches it. The constructor copies the
 * entries with their indices into order_, and build() partitions that array in place, so a node
 * covers one contiguous run. find() walks the nodes without changing them, but measures a guess
 * from palette_ itself, so the palette's colours must stay as they were at construction.
 */
#include "nearest/kd_tree.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Leaves hold at most this many entries.
constexpr std::uint32_t leaf_size = 6;

double coordinate(const colour_point& p, int axis) {
  return axis == 0 ? p.r : axis == 1 ? p.g : p.b;
}

}  // namespace

kd_tree::kd_tree(const std::vector<colour_point>& palette) : palette_(palette) {
  if (palette.empty()) return;
  order_.reserve(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    order_.push_back({palette[i], static_cast<int>(i)});
  }
  nodes_.reserve(2 * (palette.size() / leaf_size + 1));
  build(0, static_cast<std::uint32_t>(palette.size()));
}

// Appends the node before its children, so the root gets id 0 and no child can. With 13 entries
// the low child is a leaf of 6, and the other 7 split into 3 and 4.
std::uint32_t kd_tree::build(std::uint32_t begin, std::uint32_t end) {
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({begin, end});
  if (end - begin <= leaf_size) return id;
  colour_point low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
  for (std::uint32_t i = begin; i < end; ++i) {
    const colour_point& c = order_[i].colour;
    low = {std::min(low.r, c.r), std::min(low.g, c.g), std::min(low.b, c.b)};
    high = {std::max(high.r, c.r), std::max(high.g, c.g), std::max(high.b, c.b)};
  }
  const double spread[3] = {high.r - low.r, high.g - low.g, high.b - low.b};
  const int axis =
      spread[0] >= spread[1] ? (spread[0] >= spread[2] ? 0 : 2) : (spread[1] >= spread[2] ? 1 : 2);
  if (spread[axis] == 0) return id;  // all alike: one leaf, however large
  const std::uint32_t middle = begin + (end - begin) / 2;
  const auto first = order_.begin();
  std::nth_element(first + begin, first + middle, first + end,
                   [axis](const leaf_entry& a, const leaf_entry& b) {
                     return coordinate(a.colour, axis) < coordinate(b.colour, axis);
                   });
  // Read before the recursion, which reorders the upper half and may put another entry at middle.
  const double split = coordinate(order_[middle].colour, axis);
  const std::uint32_t low_child = build(begin, middle);
  const std::uint32_t high_child = build(middle, end);
  // Taken only after the recursion, whose appends may reallocate nodes_: 14 entries make 7 nodes
  // where 6 were reserved.
  node& n = nodes_[id];
  n.low = low_child;
  n.high = high_child;
  n.axis = axis;
  n.split = split;
  return id;
}

// Needs a non-empty palette, since the walk starts by reading node 0.
int kd_tree::find(const colour_point& x, int guess) const {
  int best = guess;
  double best_d = guess >= 0 ? distance2(x, palette_[static_cast<std::size_t>(guess)]) : INFINITY;
  // Depth-first, near side first; a far side waits on the stack with the
  // squared distance of its split plane, and is skipped when that exceeds
  // the best distance by then (nothing there can tie, either).
  struct pending {
    std::uint32_t node;
    double plane_d;
  };
  // At most one far side waits per level, and halving a 32-bit count gives no more than 32 levels.
  pending stack[64];
  int top = 0;
  stack[top++] = {0, 0};
  while (top > 0) {
    const pending p = stack[--top];
    if (p.plane_d > best_d) continue;
    std::uint32_t id = p.node;
    for (;;) {
      const node& n = nodes_[id];
      if (n.low == 0) {
        for (std::uint32_t i = n.begin; i < n.end; ++i) {
          const leaf_entry& e = order_[i];
          const double d = distance2(x, e.colour);
          if (d < best_d || (d == best_d && e.index < best)) {
            best_d = d;
            best = e.index;
          }
        }
        break;
      }
      const double diff = coordinate(x, n.axis) - n.split;
      // With x at 10 and the split at 13, the low side is walked first and the high one waits with
      // 9, skipped if the best is 4 by then.
      const std::uint32_t near = diff <= 0 ? n.low : n.high;
      const std::uint32_t far = diff <= 0 ? n.high : n.low;
      // Entries equal to the split may sit on either side.
      stack[top++] = {far, diff * diff};
      id = near;
    }
  }
  return best;
}
