#include "nearest_colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

double project(const colour_point& axis, const colour_point& x) {
  return axis.r * x.r + axis.g * x.g + axis.b * x.b;
}

// The unit direction of largest spread, by power iteration on the
// covariance; the grey diagonal when the palette has no spread.
colour_point principal_axis(const std::vector<colour_point>& palette) {
  colour_point mean;
  for (const colour_point& p : palette) {
    mean.r += p.r;
    mean.g += p.g;
    mean.b += p.b;
  }
  const double n = palette.empty() ? 1 : static_cast<double>(palette.size());
  mean = {mean.r / n, mean.g / n, mean.b / n};
  double c[3][3] = {};
  for (const colour_point& p : palette) {
    const double d[3] = {p.r - mean.r, p.g - mean.g, p.b - mean.b};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) c[i][j] += d[i] * d[j];
    }
  }
  double v[3] = {1, 1, 1};
  for (int iteration = 0; iteration < 32; ++iteration) {
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = c[i][0] * v[0] + c[i][1] * v[1] + c[i][2] * v[2];
    const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (length == 0) break;
    for (int i = 0; i < 3; ++i) v[i] = w[i] / length;
  }
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

// Palettes up to this size get neighbour lists.
constexpr std::size_t neighbour_list_limit = 4096;
// How many neighbours each list keeps.
constexpr std::size_t neighbours_kept = 48;

nearest_colour::nearest_colour(const std::vector<colour_point>& palette)
    : palette_(palette), axis_(principal_axis(palette)), position_(palette.size()) {
  if (palette.size() <= neighbour_list_limit) {
    neighbours_.resize(palette.size());
    reach_.reserve(palette.size());
    const auto closer = [](const neighbour& a, const neighbour& b) {
      return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    };
    for (std::size_t i = 0; i < palette.size(); ++i) {
      auto& list = neighbours_[i];
      list.reserve(palette.size() - 1);
      for (std::size_t j = 0; j < palette.size(); ++j) {
        if (j == i) continue;
        list.push_back({std::sqrt(distance2(palette[i], palette[j])), static_cast<int>(j)});
      }
      // Only the nearest few are kept, in order; a query that would need
      // more falls back to the projection scan.
      const std::size_t kept = std::min(list.size(), neighbours_kept);
      std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
                        closer);
      // The list holds every entry closer than this.
      // (partial_sort leaves the rest unordered: take its least.)
      double reach = INFINITY;
      for (std::size_t j = kept; j < list.size(); ++j) reach = std::min(reach, list[j].distance);
      reach_.push_back(reach);
      list.resize(kept);
    }
  }
  sorted_.reserve(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    sorted_.push_back({project(axis_, palette[i]), palette[i], static_cast<int>(i)});
  }
  std::sort(sorted_.begin(), sorted_.end(), [](const entry& a, const entry& b) {
    return a.projection < b.projection || (a.projection == b.projection && a.index < b.index);
  });
  for (std::size_t s = 0; s < sorted_.size(); ++s) {
    position_[static_cast<std::size_t>(sorted_[s].index)] = static_cast<std::uint32_t>(s);
  }
}

int nearest_colour::find(const colour_point& x, int guess) const {
  if (sorted_.empty()) return -1;
  if (guess >= 0 && static_cast<std::size_t>(guess) < neighbours_.size()) {
    return find_near_guess(x, guess);
  }
  return find_by_projection(x, guess);
}

int nearest_colour::find_near_guess(const colour_point& x, int guess) const {
  const double guess_d = distance2(x, palette_[static_cast<std::size_t>(guess)]);
  const double to_guess = std::sqrt(guess_d);
  // The list holds every entry within reach_ of the guess; a query whose
  // bound goes further needs the full scan.
  if (2 * to_guess * (1 + 1e-12) + 1e-9 >= reach_[static_cast<std::size_t>(guess)]) {
    return find_by_projection(x, guess);
  }
  int best = guess;
  double best_d = guess_d;  // exact, so that ties compare equal
  double best_root = to_guess;
  for (const neighbour& n : neighbours_[static_cast<std::size_t>(guess)]) {
    // Beyond |x - g| + |x - best| from the guess nothing can be closer; the
    // margin covers rounding in the square roots.
    if (n.distance > (to_guess + best_root) * (1 + 1e-12) + 1e-9) break;
    const double d = distance2(x, palette_[static_cast<std::size_t>(n.index)]);
    if (d < best_d || (d == best_d && n.index < best)) {
      best_d = d;
      best = n.index;
      best_root = std::sqrt(d);
    }
  }
  return best;
}

int nearest_colour::find_by_projection(const colour_point& x, int guess) const {
  const double px = project(axis_, x);
  std::size_t start;
  if (guess >= 0 && static_cast<std::size_t>(guess) < position_.size()) {
    start = position_[static_cast<std::size_t>(guess)];
  } else {
    start = static_cast<std::size_t>(
        std::lower_bound(sorted_.begin(), sorted_.end(), px,
                         [](const entry& e, double v) { return e.projection < v; }) -
        sorted_.begin());
    if (start == sorted_.size()) --start;
  }
  int best = sorted_[start].index;
  double best_d = distance2(x, sorted_[start].colour);
  auto consider = [&](const entry& e) {
    const double d = distance2(x, e.colour);
    if (d < best_d || (d == best_d && e.index < best)) {
      best_d = d;
      best = e.index;
    }
  };
  // Outwards in both directions; a side stops once its projected gap alone
  // is larger than the best distance found.
  std::size_t low = start, high = start + 1;
  bool low_open = true, high_open = true;
  while (low_open || high_open) {
    if (low_open) {
      if (low == 0) {
        low_open = false;
      } else {
        const entry& e = sorted_[--low];
        const double gap = px - e.projection;
        if (gap > 0 && gap * gap > best_d) {
          low_open = false;
        } else {
          consider(e);
        }
      }
    }
    if (high_open) {
      if (high >= sorted_.size()) {
        high_open = false;
      } else {
        const entry& e = sorted_[high++];
        const double gap = e.projection - px;
        if (gap > 0 && gap * gap > best_d) {
          high_open = false;
        } else {
          consider(e);
        }
      }
    }
  }
  return best;
}
