/*
 * Computes a palette by repeated cuts of a three-dimensional histogram whose cells hold running
 * totals, so the moments of a box of any size come from eight lookups. The grid is filled once and
 * then only read: cut compares planes with it, and variance_cut_palette keeps the boxes in a
 * vector, with a queue of indices into that vector to choose the next one.
 */
#include "variance_cut.hpp"

#include <array>
#include <memory>
#include <queue>

namespace {

constexpr int levels = 32;        // grid cells per sample
constexpr int side = levels + 1;  // cumulative tables carry a zero plane at index 0

struct moments {
  double w = 0, r = 0, g = 0, b = 0, rr = 0;  // weight, sums, sum of squared norms

  moments& operator+=(const moments& o) {
    w += o.w;
    r += o.r;
    g += o.g;
    b += o.b;
    rr += o.rr;
    return *this;
  }
  moments& operator-=(const moments& o) {
    w -= o.w;
    r -= o.r;
    g -= o.g;
    b -= o.b;
    rr -= o.rr;
    return *this;
  }
};

// Half-open cell ranges (lo, hi] on each axis.
struct box {
  int lo[3];
  int hi[3];
  double variance = 0;
};

class moment_grid {
 public:
  explicit moment_grid(const colorhist_entry* colours, int ncolours, std::uint32_t maxval)
      : cells_(std::make_unique<moments[]>(side * side * side)) {
    // Dividing by maxval + 1 keeps the top sample inside the grid. At maxval 255, sample 255 gives
    // 255 * 32 / 256 = 31 and, after the + 1 that skips the zero plane, index 32; sample 8 gives
    // index 2.
    const std::uint64_t span = std::uint64_t{maxval} + 1;
    for (int i = 0; i < ncolours; ++i) {
      const pixel_triple& c = colours[i].color;
      const double w = colours[i].value;
      const int r = static_cast<int>(c.r * levels / span) + 1;
      const int g = static_cast<int>(c.g * levels / span) + 1;
      const int b = static_cast<int>(c.b * levels / span) + 1;
      moments& m = at(r, g, b);
      m.w += w;
      m.r += w * c.r;
      m.g += w * c.g;
      m.b += w * c.b;
      // double{1} moves the squares into floating point: 65535 squared is 4294836225, too large
      // for a 32-bit int.
      m.rr += w * (double{1} * c.r * c.r + double{1} * c.g * c.g + double{1} * c.b * c.b);
    }
    // Cumulative sums over all cells at or below each index.
    for (int r = 1; r < side; ++r) {
      for (int g = 1; g < side; ++g) {
        for (int b = 1; b < side; ++b) {
          // Inclusion and exclusion: the cell's own moments, plus the three lower neighbours, less
          // the overlaps counted twice, plus the corner then missing. The ascending loops matter,
          // because those neighbours must be cumulative already while this cell still holds only
          // its own colours.
          moments m = at(r, g, b);
          m += at(r - 1, g, b);
          m += at(r, g - 1, b);
          m += at(r, g, b - 1);
          m -= at(r - 1, g - 1, b);
          m -= at(r - 1, g, b - 1);
          m -= at(r, g - 1, b - 1);
          m += at(r - 1, g - 1, b - 1);
          at(r, g, b) = m;
        }
      }
    }
  }

  // The moments of everything inside a box.
  moments volume(const box& x) const {
    moments m = at(x.hi[0], x.hi[1], x.hi[2]);
    m -= at(x.hi[0], x.hi[1], x.lo[2]);
    m -= at(x.hi[0], x.lo[1], x.hi[2]);
    m += at(x.hi[0], x.lo[1], x.lo[2]);
    m -= at(x.lo[0], x.hi[1], x.hi[2]);
    m += at(x.lo[0], x.hi[1], x.lo[2]);
    m += at(x.lo[0], x.lo[1], x.hi[2]);
    m -= at(x.lo[0], x.lo[1], x.lo[2]);
    return m;
  }

 private:
  moments& at(int r, int g, int b) const { return cells_[(r * side + g) * side + b]; }
  std::unique_ptr<moments[]> cells_;
};

// The weighted sum of squared distances from the mean, not divided by the weight. Two colours of
// weight 1 that differ only in red, 0 and 10, give 100 - 10 * 10 / 2 = 50, which is 25 + 25.
double variance(const moments& m) {
  if (m.w <= 0) return 0;
  return m.rr - (m.r * m.r + m.g * m.g + m.b * m.b) / m.w;
}

// The part of the variance a cut removes is the growth of this term.
double spread(const moments& m) {
  return m.w <= 0 ? 0 : (m.r * m.r + m.g * m.g + m.b * m.b) / m.w;
}

// Splits `x` at the best plane into `x` and `y`; false when it cannot be cut.
bool cut(const moment_grid& grid, box& x, box& y) {
  const moments whole = grid.volume(x);
  double best = -1;
  int best_axis = -1, best_at = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (int at = x.lo[axis] + 1; at < x.hi[axis]; ++at) {
      box lower = x;
      lower.hi[axis] = at;
      const moments low = grid.volume(lower);
      // A plane with all the weight on one side is passed over, so both halves of a cut hold
      // colours.
      if (low.w <= 0 || low.w >= whole.w) continue;
      moments high = whole;
      high -= low;
      const double gain = spread(low) + spread(high);
      // The strict comparison keeps the first of equal planes, so the result does not vary between
      // runs.
      if (gain > best) {
        best = gain;
        best_axis = axis;
        best_at = at;
      }
    }
  }
  if (best_axis < 0) return false;
  y = x;
  x.hi[best_axis] = best_at;
  y.lo[best_axis] = best_at;
  x.variance = variance(grid.volume(x));
  y.variance = variance(grid.volume(y));
  return true;
}

}  // namespace

std::vector<colour_point> variance_cut_palette(const colorhist_entry* colours, int ncolours,
                                               std::uint32_t maxval, int wanted) {
  const moment_grid grid(colours, ncolours, maxval);
  std::vector<box> boxes;
  box all{{0, 0, 0}, {levels, levels, levels}, 0};
  all.variance = variance(grid.volume(all));
  boxes.push_back(all);
  // Boxes that may still be cut, largest variance first (ties: older box).
  auto later = [&boxes](std::size_t a, std::size_t b) {
    return boxes[a].variance < boxes[b].variance ||
           (boxes[a].variance == boxes[b].variance && a > b);
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> open(later);
  open.push(0);
  while (static_cast<int>(boxes.size()) < wanted && !open.empty()) {
    const std::size_t pick = open.top();
    open.pop();
    if (boxes[pick].variance <= 0) continue;
    box other;
    // A box whose colours share one cell can have variance and still offer no plane. It leaves the
    // queue for good but keeps its palette entry, so the palette can end up smaller than wanted.
    if (!cut(grid, boxes[pick], other)) continue;
    boxes.push_back(other);
    open.push(pick);
    open.push(boxes.size() - 1);
  }
  std::vector<colour_point> palette;
  for (const box& x : boxes) {
    const moments m = grid.volume(x);
    // Without any colours the first box has no weight; skipping it avoids a division by zero and
    // returns an empty palette.
    if (m.w > 0) palette.push_back({m.r / m.w, m.g / m.w, m.b / m.w});
  }
  return palette;
}
