#include "nearest/neighbour_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "huge_pages.hpp"
#include "parallel_blocks.hpp"

namespace {

// How many neighbours each list keeps.
constexpr std::size_t neighbours_kept = 24;

// The squared radius around an entry, given the squared distance to its
// nearest other entry, within which a point is strictly nearer it than any
// other: half that distance, less a margin for rounding.
double own_radius2(double nearest_other2) {
  return 0.25 * nearest_other2 * (1 - 1e-9);
}

}  // namespace

neighbour_index::neighbour_index(const std::vector<colour_point>& palette, search_aids aids,
                                 const neighbour_index* earlier)
    : palette_(palette) {
  if (palette.empty()) return;
  if (aids == search_aids::lists) {
    build_lists(earlier);
  } else if (aids == search_aids::radii) {
    build_radii();
  }
  build_float_tests();
}

void neighbour_index::build_float_tests() {
  const std::size_t n = palette_.size();
  lanes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) lanes_[i] = to_lanes(palette_[i]);
  // Where no radii are kept, tests that always fail.
  sure_inner2_.assign(n, 0.0f);
  sure_reach2_.assign(n, 0.0f);
  if (n == 0 || inner_.size() != n) return;
  if (list_length_ >= walk_neighbours) {
    walks_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const listed_neighbour* list = neighbours_.data() + i * list_length_;
      walk_list& walk = walks_[i];
      for (std::size_t j = 0; j < walk_neighbours; ++j) {
        walk.r[j / 4][j % 4] = static_cast<float>(list[j].colour.r);
        walk.g[j / 4][j % 4] = static_cast<float>(list[j].colour.g);
        walk.b[j / 4][j % 4] = static_cast<float>(list[j].colour.b);
        walk.index[j] = list[j].index;
      }
    }
  }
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

bool neighbour_index::certainly_inside_planes(colour_lanes x, std::size_t guess) const {
  if (!(distance2(x, lanes_[guess]) < sure_reach2_[guess])) return false;
  const sure_planes& planes = sure_planes_[guess];
  const colour_lanes u = x - lanes_[guess];
  const four_floats low = u[0] * planes.r[0] + u[1] * planes.g[0] + u[2] * planes.b[0];
  const four_floats high = u[0] * planes.r[1] + u[1] * planes.g[1] + u[2] * planes.b[1];
  const auto inside = (low < planes.offset[0]) & (high < planes.offset[1]);
  return (inside[0] & inside[1] & inside[2] & inside[3]) != 0;
}

int neighbour_index::walk_to_nearer(colour_lanes x, std::size_t g) const {
  if (walks_.empty()) return -1;
  using four_ints = int __attribute__((vector_size(16)));
  // A squared distance's bits order as the distances do (both are positive
  // floats); with the neighbour's place in the list in the lowest three,
  // the least of them names the nearest neighbour too, with no branch.
  // Distances within 8 units in the last place of each other count as
  // equal, which the walk may take either way.
  constexpr four_ints low_places{0, 1, 2, 3}, high_places{4, 5, 6, 7};
  const auto key = [](float d) {
    int bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return bits & ~7;
  };
  const four_floats xr = four_floats{} + x[0], xg = four_floats{} + x[1], xb = four_floats{} + x[2];
  int best = key(distance2(x, lanes_[g]));
  for (int step = 0; step < walk_steps; ++step) {
    const walk_list& walk = walks_[g];
    const four_floats r0 = xr - walk.r[0], g0 = xg - walk.g[0], b0 = xb - walk.b[0];
    const four_floats r1 = xr - walk.r[1], g1 = xg - walk.g[1], b1 = xb - walk.b[1];
    const auto d0 = reinterpret_cast<four_ints>(r0 * r0 + g0 * g0 + b0 * b0);
    const auto d1 = reinterpret_cast<four_ints>(r1 * r1 + g1 * g1 + b1 * b1);
    const four_ints k0 = (d0 & ~7) | low_places, k1 = (d1 & ~7) | high_places;
    const four_ints least = k0 < k1 ? k0 : k1;
    const int nearest = std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
    if (!((nearest & ~7) < best)) break;
    best = nearest & ~7;
    g = static_cast<std::size_t>(walk.index[nearest & 7]);
  }
  return static_cast<int>(g);
}

void neighbour_index::build_radii() {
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

void neighbour_index::build_lists(const neighbour_index* earlier) {
  const std::size_t n = palette_.size();
  list_length_ = std::min(n - 1, neighbours_kept);
  if (list_length_ == 0) return;  // one entry: the tree answers at once
  resize_populated(neighbours_, n * list_length_);
  if (list_length_ >= plane_count) planes_.resize(n);
  reach_.resize(n);
  inner_.resize(n);
  struct neighbour {
    double distance;
    int index;
  };
  // Ordered by squared distance, ties to the lower index; the square root,
  // which keeps that order, only for the entries kept.
  const auto closer = [](const neighbour& a, const neighbour& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
  };
  // The lists of a palette whose entries have moved a little since: each is
  // likely to hold the same entries still.
  const listed_neighbour* before =
      earlier != nullptr && earlier->palette_.size() == n && earlier->list_length_ == list_length_
          ? earlier->neighbours_.data()
          : nullptr;
  // The palette one coordinate to an array, so that each entry's distances
  // to all the others are a loop the compiler vectorises.
  std::vector<double> rs(n), gs(n), bs(n);
  for (std::size_t j = 0; j < n; ++j) {
    rs[j] = palette_[j].r;
    gs[j] = palette_[j].g;
    bs[j] = palette_[j].b;
  }
  // Each entry's list on its own: ranges of entries on every thread.
  for_each_range(n, 256, [&](std::size_t begin, std::size_t end) {
    std::vector<neighbour> all;
    all.reserve(n);
    std::vector<double> to(n);
    std::vector<unsigned char> listed(before != nullptr ? n : 0);
    for (std::size_t i = begin; i < end; ++i) {
      const double r = rs[i], g = gs[i], b = bs[i];
      for (std::size_t j = 0; j < n; ++j) {
        const double dr = r - rs[j], dg = g - gs[j], db = b - bs[j];
        to[j] = dr * dr + dg * dg + db * db;  // distance2(), term for term
      }
      // The nearest of the entries left out of the list.
      neighbour left_out{INFINITY, 0};
      bool found = false;
      if (before != nullptr) {
        // The entries of the earlier list, in order of their distances now;
        // they are the nearest list_length_ still when no entry left out
        // comes before the last of them.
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
        // The nearest `held` in order, by insertion: past the first few
        // dozen entries most are farther than the last held and cost one
        // comparison, where ordering them all moves every one.  The
        // entries come in index order, so a strict comparison keeps ties
        // with the lower index, as `closer` does.  One more than the list
        // when there is one more: the nearest of those left out.
        const std::size_t held = std::min(n - 1, list_length_ + 1);
        all.resize(held);
        neighbour* top = all.data();
        std::size_t count = 0;
        for (std::size_t j = 0; j < n; ++j) {
          const double d = to[j];
          if (j == i || (count == held && !(d < top[held - 1].distance))) continue;
          std::size_t at = count == held ? held - 1 : count++;
          for (; at > 0 && d < top[at - 1].distance; --at) top[at] = top[at - 1];
          top[at] = {d, static_cast<int>(j)};
        }
        left_out.distance = held > list_length_ ? all[list_length_].distance : INFINITY;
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

int neighbour_index::find_near_guess(const colour_point& x, int guess, const kd_tree& tree) const {
  const auto g = static_cast<std::size_t>(guess);
  // find() has answered a point inside the guess's own radius.
  const double guess_d = distance2(x, palette_[g]);
  const double to_guess = std::sqrt(guess_d);
  // The list holds every entry within reach_ of the guess; a query whose
  // bound goes further needs the tree.
  if (2 * to_guess * (1 + 1e-12) + 1e-9 >= reach_[g]) return tree.find(x, guess);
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
