#include "exact_cut.hpp"

#include <algorithm>
#include <cstdint>
#include <queue>

namespace {

struct weighted {
  colour_point x;
  double w;
  pixel_triple colour;  // the same colour in whole samples, for sorting
};

// A sort key: the sample on `axis` first, then red, green and blue, so that
// the order is total and never depends on the sort algorithm.
std::uint64_t sort_key(const pixel_triple& c, int axis) {
  const std::uint64_t first = axis == 0 ? c.r : axis == 1 ? c.g : c.b;
  return (first << 48) | (std::uint64_t{c.r} << 32) | (std::uint64_t{c.g} << 16) | c.b;
}

double axis_value(const colour_point& p, int axis) {
  return axis == 0 ? p.r : axis == 1 ? p.g : p.b;
}

// The entries [begin, end) of the shared array, and how best to split them.
struct box {
  std::size_t begin, end;
  double gain = 0;  // fall in squared error if split at `cut` on `axis`
  int axis = -1;
  std::size_t cut = 0;  // first entry of the upper part, after sorting on `axis`
};

double spread(double w, double r, double g, double b) {
  return w > 0 ? (r * r + g * g + b * b) / w : 0;
}

// Total weight and weighted sums of some entries.
struct totals {
  double w = 0, r = 0, g = 0, b = 0;

  void add(const weighted& e) {
    w += e.w;
    r += e.w * e.x.r;
    g += e.w * e.x.g;
    b += e.w * e.x.b;
  }
};

totals sum_of(const std::vector<weighted>& all, std::size_t begin, std::size_t end) {
  totals t;
  for (std::size_t i = begin; i < end; ++i) t.add(all[i]);
  return t;
}

void sort_on(std::vector<weighted>& all, const box& x, int axis) {
  std::sort(all.begin() + static_cast<std::ptrdiff_t>(x.begin),
            all.begin() + static_cast<std::ptrdiff_t>(x.end),
            [axis](const weighted& a, const weighted& b) {
              return sort_key(a.colour, axis) < sort_key(b.colour, axis);
            });
}

// Finds the best split of `x`, trying each axis.
void plan_split(std::vector<weighted>& all, box& x) {
  x.gain = 0;
  x.axis = -1;
  if (x.end - x.begin < 2) return;
  const totals t = sum_of(all, x.begin, x.end);
  const double whole = spread(t.w, t.r, t.g, t.b);
  for (int axis = 0; axis < 3; ++axis) {
    sort_on(all, x, axis);
    totals low;
    for (std::size_t i = x.begin; i + 1 < x.end; ++i) {
      low.add(all[i]);
      if (axis_value(all[i].x, axis) == axis_value(all[i + 1].x, axis)) continue;
      const double gain = spread(low.w, low.r, low.g, low.b) +
                          spread(t.w - low.w, t.r - low.r, t.g - low.g, t.b - low.b) - whole;
      if (gain > x.gain) {
        x.gain = gain;
        x.axis = axis;
        x.cut = i + 1;
      }
    }
  }
}

}  // namespace

std::vector<colour_point> exact_cut_palette(const colorhist_entry* colours, int ncolours,
                                            int wanted) {
  std::vector<weighted> all;
  all.reserve(static_cast<std::size_t>(ncolours));
  for (int i = 0; i < ncolours; ++i)
    all.push_back({to_point(colours[i].color), double(colours[i].count), colours[i].color});
  std::vector<box> boxes{{0, all.size()}};
  plan_split(all, boxes[0]);
  auto smaller_gain = [&boxes](std::size_t a, std::size_t b) {
    return boxes[a].gain < boxes[b].gain || (boxes[a].gain == boxes[b].gain && a > b);
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(smaller_gain)> open(
      smaller_gain);
  open.push(0);
  while (static_cast<int>(boxes.size()) < wanted && !open.empty()) {
    const std::size_t pick = open.top();
    open.pop();
    if (boxes[pick].axis < 0) continue;
    sort_on(all, boxes[pick], boxes[pick].axis);
    box upper{boxes[pick].cut, boxes[pick].end};
    boxes[pick].end = boxes[pick].cut;
    plan_split(all, boxes[pick]);
    plan_split(all, upper);
    boxes.push_back(upper);
    open.push(pick);
    open.push(boxes.size() - 1);
  }
  std::vector<colour_point> palette;
  for (const box& x : boxes) {
    const totals t = sum_of(all, x.begin, x.end);
    if (t.w > 0) palette.push_back({t.r / t.w, t.g / t.w, t.b / t.w});
  }
  return palette;
}
