#include "nearest_colour.hpp"

#include <algorithm>
#include <cmath>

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

nearest_colour::nearest_colour(const std::vector<colour_point>& palette)
    : axis_(principal_axis(palette)), position_(palette.size()) {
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
