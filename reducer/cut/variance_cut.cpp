#include "cut/variance_cut.hpp"

#include <algorithm>
#include <cstdint>
#include <queue>

#include "huge_pages.hpp"

namespace {

// 48 bytes: the splits move entries about, and the planning reads them all
// again at every level.
struct weighted {
  double w;
  colour_point wx;      // w times the colour in the working space
  pixel_triple colour;  // the same colour in whole samples
  int index;            // its place in the caller's list
};

std::uint32_t sample_on(const pixel_triple& c, int axis) {
  return axis == 0 ? c.r : axis == 1 ? c.g : c.b;
}

// The entries [begin, end) of the shared array, and how best to split them:
// entries whose sample on `axis` is below `cut_sample` go to the lower part.
struct box {
  std::size_t begin, end;
  double gain = 0;  // fall in squared error from the split
  int axis = -1;
  std::uint32_t cut_sample = 0;
};

double spread(double w, double r, double g, double b) {
  return w > 0 ? (r * r + g * g + b * b) / w : 0;
}

// Total weight and weighted sums of some entries.
struct totals {
  double w = 0, r = 0, g = 0, b = 0;

  void add(const weighted& e) {
    w += e.w;
    r += e.wx.r;
    g += e.wx.g;
    b += e.wx.b;
  }
  void add(const totals& t) {
    w += t.w;
    r += t.r;
    g += t.g;
    b += t.b;
  }
};

class cutter {
 public:
  cutter(std::vector<weighted>& all, std::uint32_t maxval) : all_(all), maxval_(maxval) {}

  // Finds the best split of `x`, trying each axis.
  void plan_split(box& x);

  // Splits `x` as planned: `x` keeps the lower part, the upper is returned.
  box split(box& x) {
    const auto first = all_.begin() + static_cast<std::ptrdiff_t>(x.begin);
    const auto last = all_.begin() + static_cast<std::ptrdiff_t>(x.end);
    const int axis = x.axis;
    const std::uint32_t cut = x.cut_sample;
    const auto middle = std::partition(
        first, last, [axis, cut](const weighted& e) { return sample_on(e.colour, axis) < cut; });
    box upper{static_cast<std::size_t>(middle - all_.begin()), x.end};
    x.end = upper.begin;
    return upper;
  }

 private:
  // Considers a cut below `sample`, with `low` the totals of the entries
  // under it.
  void consider(box& x, const totals& whole, const totals& low, int axis, std::uint32_t sample) {
    const double gain = spread(low.w, low.r, low.g, low.b) +
                        spread(whole.w - low.w, whole.r - low.r, whole.g - low.g, whole.b - low.b) -
                        spread(whole.w, whole.r, whole.g, whole.b);
    if (gain > x.gain) {
      x.gain = gain;
      x.axis = axis;
      x.cut_sample = sample;
    }
  }

  std::vector<weighted>& all_;
  std::uint32_t maxval_;
  std::vector<totals> buckets_;
  std::vector<std::uint32_t> order_;
};

void cutter::plan_split(box& x) {
  x.gain = 0;
  x.axis = -1;
  const std::size_t n = x.end - x.begin;
  if (n < 2) return;
  totals whole;
  for (std::size_t i = x.begin; i < x.end; ++i) whole.add(all_[i]);
  // Large boxes are summed per sample value (as many buckets as samples),
  // small ones sorted; both try every cut between two sample values present.
  const bool by_buckets = n * 8 >= std::size_t{maxval_} + 1;
  if (by_buckets) {
    // One pass over the entries fills the three axes' buckets: each bucket
    // sums its entries in the box's order, as three passes would.
    const std::size_t samples = std::size_t{maxval_} + 1;
    buckets_.assign(3 * samples, totals{});
    std::uint32_t low_sample[3] = {maxval_, maxval_, maxval_}, high_sample[3] = {0, 0, 0};
    for (std::size_t i = x.begin; i < x.end; ++i) {
      const weighted& e = all_[i];
      for (int axis = 0; axis < 3; ++axis) {
        const std::uint32_t v = sample_on(e.colour, axis);
        buckets_[static_cast<std::size_t>(axis) * samples + v].add(e);
        low_sample[axis] = std::min(low_sample[axis], v);
        high_sample[axis] = std::max(high_sample[axis], v);
      }
    }
    for (int axis = 0; axis < 3; ++axis) {
      const totals* buckets = buckets_.data() + static_cast<std::size_t>(axis) * samples;
      const std::uint32_t high = high_sample[axis];
      totals low;
      for (std::uint32_t v = low_sample[axis]; v < high; ++v) {
        if (buckets[v].w == 0 && v != low_sample[axis]) continue;
        low.add(buckets[v]);
        // The next sample value present starts the upper part.
        std::uint32_t next = v + 1;
        while (buckets[next].w == 0 && next < high) ++next;
        consider(x, whole, low, axis, next);
        v = next - 1;
      }
    }
    return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(x.begin + i);
    std::sort(order_.begin(), order_.end(), [this, axis](std::uint32_t a, std::uint32_t b) {
      return sample_on(all_[a].colour, axis) < sample_on(all_[b].colour, axis);
    });
    totals low;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      low.add(all_[order_[i]]);
      const std::uint32_t here = sample_on(all_[order_[i]].colour, axis);
      const std::uint32_t next = sample_on(all_[order_[i + 1]].colour, axis);
      if (here != next) consider(x, whole, low, axis, next);
    }
  }
}

}  // namespace

std::vector<colour_point> variance_cut_palette(const colorhist_entry* colours, int ncolours,
                                               int wanted, const colour_space& space,
                                               std::vector<int>* entry_of) {
  if (entry_of != nullptr) entry_of->assign(static_cast<std::size_t>(ncolours), -1);
  std::vector<weighted> all;
  reserve_populated(all, static_cast<std::size_t>(ncolours));
  for (int i = 0; i < ncolours; ++i) {
    const colour_point x = space.to_point(colours[i].color);
    const auto w = static_cast<double>(colours[i].count);
    all.push_back({w, {w * x.r, w * x.g, w * x.b}, colours[i].color, i});
  }
  cutter cut(all, space.maxval());
  std::vector<box> boxes{{0, all.size()}};
  cut.plan_split(boxes[0]);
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
    box upper = cut.split(boxes[pick]);
    cut.plan_split(boxes[pick]);
    cut.plan_split(upper);
    boxes.push_back(upper);
    open.push(pick);
    open.push(boxes.size() - 1);
  }
  std::vector<colour_point> palette;
  for (const box& x : boxes) {
    totals t;
    for (std::size_t i = x.begin; i < x.end; ++i) t.add(all[i]);
    if (t.w <= 0) continue;
    if (entry_of != nullptr) {
      for (std::size_t i = x.begin; i < x.end; ++i)
        (*entry_of)[static_cast<std::size_t>(all[i].index)] = static_cast<int>(palette.size());
    }
    palette.push_back({t.r / t.w, t.g / t.w, t.b / t.w});
  }
  return palette;
}
