#include "nearest_colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "huge_pages.hpp"
#include "parallel_blocks.hpp"

namespace {

// ... and only when enough queries follow: building costs about the square
// of the palette's size in distances, and a query through the lists saves
// more over one through the tree the larger the palette (its depth grows);
// they pay from about 64 queries per entry.
constexpr std::size_t list_queries_per_entry = 64;
// How many neighbours each list keeps.
constexpr std::size_t neighbours_kept = 48;
// Palettes up to this size are searched by a plain scan, which beats the
// tree's branches there.
constexpr std::size_t scan_limit = 32;
// Leaves hold at most this many entries.
constexpr std::uint32_t leaf_size = 6;

// The squared radius around an entry, given the squared distance to its
// nearest other entry, within which a point is strictly nearer it than any
// other: half that distance, less a margin for rounding.
double own_radius2(double nearest_other2) {
  return 0.25 * nearest_other2 * (1 - 1e-9);
}

double coordinate(const colour_point& p, int axis) {
  return axis == 0 ? p.r : axis == 1 ? p.g : p.b;
}

}  // namespace

nearest_colour::nearest_colour(const std::vector<colour_point>& palette, std::size_t queries,
                               const nearest_colour* earlier)
    : palette_(palette) {
  if (palette.empty()) return;
  tree_order_.reserve(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    tree_order_.push_back({palette[i], static_cast<int>(i)});
  }
  nodes_.reserve(2 * (palette.size() / leaf_size + 1));
  build_tree(0, static_cast<std::uint32_t>(palette.size()));
  if (palette.size() <= neighbour_list_limit) {
    if (queries >= list_queries_per_entry * palette.size()) {
      build_lists(earlier);
    } else if (queries >= palette.size()) {
      build_radii();
    }
  }
  build_float_tests();
}

void nearest_colour::build_float_tests() {
  const std::size_t n = palette_.size();
  lanes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) lanes_[i] = to_lanes(palette_[i]);
  // Where no radii are kept, tests that always fail.
  sure_inner2_.assign(n, 0.0f);
  sure_reach2_.assign(n, 0.0f);
  if (n == 0 || inner_.size() != n) return;
  double largest = 0;
  for (const colour_point& p : palette_) {
    largest = std::max({largest, std::abs(p.r), std::abs(p.g), std::abs(p.b)});
  }
  // Twice the most a point moves when rounded to floats.
  const double slack = std::sqrt(3.0) * std::ldexp(largest, -23);
  // A squared distance bound less the slack, and less the rounding of a
  // float distance and of the bound itself.
  const auto shrunk2 = [slack](double bound2) {
    const double bound = std::sqrt(bound2) - slack;
    return bound > 0 ? static_cast<float>(bound * bound * (1 - 1e-5)) : 0.0f;
  };
  if (!planes_.empty()) sure_planes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    sure_inner2_[i] = shrunk2(inner_[i]);
    if (planes_.empty()) continue;  // reach2 stays 0: no plane test
    const cell_planes& planes = planes_[i];
    // The planes decide within half the distance to the first entry left
    // out; a point tested there is at most `most` from the entry in floats.
    sure_reach2_[i] = shrunk2(planes.reach2 / 4);
    const double most = (std::sqrt(planes.reach2) / 2 + slack) * (1 + 1e-6);
    sure_planes& sure = sure_planes_[i];
    for (std::size_t j = 0; j < plane_count; ++j) {
      const double r = planes.r[j], g = planes.g[j], b = planes.b[j];
      // (x - entry) . normal in floats is within this of the true value.
      const double error = std::sqrt(r * r + g * g + b * b) * (slack + 1e-6 * most);
      const double offset = (planes.offset[j] - error) * (1 - 1e-6);
      sure.r[j / 4][j % 4] = static_cast<float>(r);
      sure.g[j / 4][j % 4] = static_cast<float>(g);
      sure.b[j / 4][j % 4] = static_cast<float>(b);
      sure.offset[j / 4][j % 4] = offset > 0 ? static_cast<float>(offset) : -INFINITY;
    }
  }
}

int nearest_colour::find_uncertain(colour_lanes x, int guess) const {
  const auto g = static_cast<std::size_t>(guess);
  if (guess >= 0 && g < lanes_.size() && distance2(x, lanes_[g]) < sure_reach2_[g] &&
      surely_inside_planes(x, g))
    return guess;
  return find_searching(to_point(x), guess);
}

bool nearest_colour::surely_inside_planes(colour_lanes x, std::size_t guess) const {
  const sure_planes& planes = sure_planes_[guess];
  const colour_lanes u = x - lanes_[guess];
  const four_floats low = u[0] * planes.r[0] + u[1] * planes.g[0] + u[2] * planes.b[0];
  const four_floats high = u[0] * planes.r[1] + u[1] * planes.g[1] + u[2] * planes.b[1];
  const auto inside = (low < planes.offset[0]) & (high < planes.offset[1]);
  return (inside[0] & inside[1] & inside[2] & inside[3]) != 0;
}

void nearest_colour::build_radii() {
  const std::size_t n = palette_.size();
  if (n < 2) return;
  std::vector<double> closest(n, INFINITY);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = distance2(palette_[i], palette_[j]);
      closest[i] = std::min(closest[i], d);
      closest[j] = std::min(closest[j], d);
    }
  }
  inner_.resize(n);
  for (std::size_t i = 0; i < n; ++i) inner_[i] = own_radius2(closest[i]);
}

std::uint32_t nearest_colour::build_tree(std::uint32_t begin, std::uint32_t end) {
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({begin, end});
  if (end - begin <= leaf_size) return id;
  colour_point low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
  for (std::uint32_t i = begin; i < end; ++i) {
    const colour_point& c = tree_order_[i].colour;
    low = {std::min(low.r, c.r), std::min(low.g, c.g), std::min(low.b, c.b)};
    high = {std::max(high.r, c.r), std::max(high.g, c.g), std::max(high.b, c.b)};
  }
  const double spread[3] = {high.r - low.r, high.g - low.g, high.b - low.b};
  const int axis =
      spread[0] >= spread[1] ? (spread[0] >= spread[2] ? 0 : 2) : (spread[1] >= spread[2] ? 1 : 2);
  if (spread[axis] == 0) return id;  // all alike: one leaf, however large
  const std::uint32_t middle = begin + (end - begin) / 2;
  const auto first = tree_order_.begin();
  std::nth_element(first + begin, first + middle, first + end,
                   [axis](const leaf_entry& a, const leaf_entry& b) {
                     return coordinate(a.colour, axis) < coordinate(b.colour, axis);
                   });
  const double split = coordinate(tree_order_[middle].colour, axis);
  const std::uint32_t low_child = build_tree(begin, middle);
  const std::uint32_t high_child = build_tree(middle, end);
  node& n = nodes_[id];
  n.low = low_child;
  n.high = high_child;
  n.axis = axis;
  n.split = split;
  return id;
}

void nearest_colour::build_lists(const nearest_colour* earlier) {
  const std::size_t n = palette_.size();
  list_length_ = std::min(n - 1, neighbours_kept);
  if (list_length_ == 0) return;  // one entry: the tree answers at once
  resize_populated(neighbours_, n * list_length_);
  if (list_length_ >= plane_count) planes_.resize(n);
  reach_.resize(n);
  inner_.resize(n);
  // Ordered by squared distance, ties to the lower index; the square root,
  // which keeps that order, only for the entries kept.
  const auto closer = [](const neighbour& a, const neighbour& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
  };
  const auto kept = static_cast<std::ptrdiff_t>(list_length_);
  // The lists of a palette whose entries have moved a little since: each is
  // likely to hold the same entries still.
  const listed_neighbour* before =
      earlier != nullptr && earlier->palette_.size() == n && earlier->list_length_ == list_length_
          ? earlier->neighbours_.data()
          : nullptr;
  // Each entry's list on its own: ranges of entries on every thread.
  for_each_range(n, 256, [&](std::size_t begin, std::size_t end) {
    std::vector<neighbour> all;
    all.reserve(n);
    std::vector<double> to(before != nullptr ? n : 0);
    std::vector<unsigned char> listed(before != nullptr ? n : 0);
    for (std::size_t i = begin; i < end; ++i) {
      // The nearest of the entries left out of the list.
      neighbour left_out{INFINITY, 0};
      bool found = false;
      if (before != nullptr) {
        // The entries of the earlier list, in order of their distances now;
        // they are the nearest list_length_ still when no entry left out
        // comes before the last of them.
        for (std::size_t j = 0; j < n; ++j) to[j] = distance2(palette_[i], palette_[j]);
        all.clear();
        const listed_neighbour* old = before + i * list_length_;
        for (std::size_t j = 0; j < list_length_; ++j) {
          const auto k = static_cast<std::size_t>(old[j].index);
          all.push_back({to[k], old[j].index});
          listed[k] = 1;
        }
        // Nearly in order already: an insertion sort.
        for (std::size_t j = 1; j < all.size(); ++j) {
          const neighbour x = all[j];
          std::size_t at = j;
          for (; at > 0 && closer(x, all[at - 1]); --at) all[at] = all[at - 1];
          all[at] = x;
        }
        left_out.index = static_cast<int>(n);
        for (std::size_t j = 0; j < n; ++j) {
          const neighbour x{to[j], static_cast<int>(j)};
          if (j != i && listed[j] == 0 && closer(x, left_out)) left_out = x;
        }
        for (std::size_t j = 0; j < list_length_; ++j)
          listed[static_cast<std::size_t>(old[j].index)] = 0;
        found = !closer(left_out, all[list_length_ - 1]);
      }
      if (!found) {
        all.clear();
        for (std::size_t j = 0; j < n; ++j) {
          // The distances are at hand when the earlier list fell short.
          const double d = before != nullptr ? to[j] : distance2(palette_[i], palette_[j]);
          if (j != i) all.push_back({d, static_cast<int>(j)});
        }
        std::nth_element(all.begin(), all.begin() + kept - 1, all.end(), closer);
        std::sort(all.begin(), all.begin() + kept, closer);
        left_out.distance = INFINITY;
        for (std::size_t j = list_length_; j < all.size(); ++j)
          left_out.distance = std::min(left_out.distance, all[j].distance);
      }
      // The list holds every entry closer than the least of those left out.
      const double reach = left_out.distance;
      reach_[i] = std::sqrt(reach);
      inner_[i] = own_radius2(all[0].distance);
      listed_neighbour* list = neighbours_.data() + i * list_length_;
      for (std::size_t j = 0; j < list_length_; ++j) {
        const auto k = static_cast<std::size_t>(all[j].index);
        list[j] = {std::sqrt(all[j].distance), palette_[k], all[j].index};
      }
      if (!planes_.empty()) {
        cell_planes& cell = planes_[i];
        for (std::size_t j = 0; j < plane_count; ++j) {
          const colour_point& n = palette_[static_cast<std::size_t>(all[j].index)];
          cell.r[j] = n.r - palette_[i].r;
          cell.g[j] = n.g - palette_[i].g;
          cell.b[j] = n.b - palette_[i].b;
          cell.offset[j] = 0.5 * all[j].distance;
        }
        // The first entry left out, or every other one when the list holds
        // just the planes' entries.
        const double first_out = list_length_ > plane_count ? all[plane_count].distance : reach;
        cell.reach2 = first_out * (1 - 1e-9);
      }
    }
  });
}

int nearest_colour::find_searching(const colour_point& x, int guess) const {
  if (palette_.empty()) return -1;
  if (guess < 0 || static_cast<std::size_t>(guess) >= palette_.size()) guess = -1;
  if (guess >= 0 && !reach_.empty()) return find_near_guess(x, guess);
  if (palette_.size() <= scan_limit) return find_by_scan(x);
  return find_in_tree(x, guess);
}

int nearest_colour::find_by_scan(const colour_point& x) const {
  // Strictly nearer only: ties stay with the lower index.
  int best = 0;
  double best_d = distance2(x, palette_[0]);
  for (std::size_t i = 1; i < palette_.size(); ++i) {
    const double d = distance2(x, palette_[i]);
    if (d < best_d) {
      best_d = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

int nearest_colour::find_near_guess(const colour_point& x, int guess) const {
  const auto g = static_cast<std::size_t>(guess);
  // find() has answered a point inside the guess's own radius.
  const double guess_d = distance2(x, palette_[g]);
  const double to_guess = std::sqrt(guess_d);
  // The list holds every entry within reach_ of the guess; a query whose
  // bound goes further needs the tree.
  if (2 * to_guess * (1 + 1e-12) + 1e-9 >= reach_[g]) return find_in_tree(x, guess);
  int best = guess;
  double best_d = guess_d;  // exact, so that ties compare equal
  // Beyond |x - g| + |x - best| from the guess nothing can be closer; the
  // margin covers rounding in the square roots.
  const auto bound_for = [to_guess](double best_root) {
    return (to_guess + best_root) * (1 + 1e-12) + 1e-9;
  };
  double bound = bound_for(to_guess);
  const listed_neighbour* list = neighbours_.data() + g * list_length_;
  for (std::size_t i = 0; i < list_length_; ++i) {
    const listed_neighbour& n = list[i];
    if (n.distance > bound) break;
    const double d = distance2(x, n.colour);
    if (d < best_d || (d == best_d && n.index < best)) {
      // Inside an entry's own radius nothing else can be as near.
      if (d < inner_[static_cast<std::size_t>(n.index)]) return n.index;
      best_d = d;
      best = n.index;
      bound = bound_for(std::sqrt(d));
    }
  }
  return best;
}

int nearest_colour::find_in_tree(const colour_point& x, int guess) const {
  int best = guess;
  double best_d = guess >= 0 ? distance2(x, palette_[static_cast<std::size_t>(guess)]) : INFINITY;
  // Depth-first, near side first; a far side waits on the stack with the
  // squared distance of its split plane, and is skipped when that exceeds
  // the best distance by then (nothing there can tie, either).
  struct pending {
    std::uint32_t node;
    double plane_d;
  };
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
          const leaf_entry& e = tree_order_[i];
          const double d = distance2(x, e.colour);
          if (d < best_d || (d == best_d && e.index < best)) {
            best_d = d;
            best = e.index;
          }
        }
        break;
      }
      const double diff = coordinate(x, n.axis) - n.split;
      const std::uint32_t near = diff <= 0 ? n.low : n.high;
      const std::uint32_t far = diff <= 0 ? n.high : n.low;
      // Entries equal to the split may sit on either side.
      stack[top++] = {far, diff * diff};
      id = near;
    }
  }
  return best;
}

void find_nearest(const nearest_colour& search, const colorhist_entry* colours, std::size_t n,
                  const colour_space& space, std::vector<int>& nearest) {
  for_each_range(n, parallel_searches_from, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      nearest[i] = search.find(space.to_point(colours[i].color), nearest[i]);
  });
}
