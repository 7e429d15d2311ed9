#include "nearest/palette_cells.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Padding entries sit here: their distances are infinite, never nearer.
constexpr float far_away = INFINITY;

// A cell's box is widened by this share of its size on every side, so
// that a colour rounded into the cell from just outside it is covered.
constexpr float box_margin = 1e-3f;
// An entry is listed when its least squared distance to the box is within
// this share above the bound: the float distances that build and scan
// the lists round by a few parts in 10^7.
constexpr float bound_margin = 1e-4f;

// Every list has at least this many groups of four, which a query scans
// with no branch.
constexpr std::size_t least_groups = 2;

}  // namespace

palette_cells::palette_cells(const std::vector<colour_lanes>& palette, colour_lanes low,
                             colour_lanes high, int side_bits)
    : side_bits_(side_bits),
      side_(std::size_t{1} << side_bits),
      low_(low),
      entries_(palette.size()) {
  const auto sides = static_cast<float>(side_);
  cell_size_ = (high - low) / sides;
  // A flat axis (lowest and highest equal) has every colour in its first
  // cell.
  for (int a = 0; a < 3; ++a) per_cell_[a] = cell_size_[a] > 0 ? 1 / cell_size_[a] : 0;
  per_cell_[3] = 0;
  const std::size_t groups = (entries_ + 3) / 4;
  r_.assign(groups, four_floats{} + far_away);
  g_.assign(groups, four_floats{} + far_away);
  b_.assign(groups, four_floats{} + far_away);
  for (std::size_t i = 0; i < entries_; ++i) {
    r_[i / 4][i % 4] = palette[i][0];
    g_[i / 4][i % 4] = palette[i][1];
    b_[i / 4][i % 4] = palette[i][2];
  }
  cells_ = std::make_unique<std::atomic<const candidate_group*>[]>(side_ * side_ * side_);
}

palette_cells::~palette_cells() {
  for (std::size_t c = 0; c < side_ * side_ * side_; ++c) delete[] cells_[c].load();
}

int palette_cells::find(colour_lanes x) const {
  colour_lanes t = (x - low_) * per_cell_;
  const colour_lanes zero{}, top = colour_lanes{} + static_cast<float>(side_ - 1);
  t = t > zero ? t : zero;
  t = t < top ? t : top;
  const four_ints at = __builtin_convertvector(t, four_ints);
  const std::size_t cell = (static_cast<std::size_t>(at[0]) << (2 * side_bits_)) |
                           (static_cast<std::size_t>(at[1]) << side_bits_) |
                           static_cast<std::size_t>(at[2]);
  const candidate_group* list = list_of(cell);
  const int groups = list[0].index[0];
  const four_floats xr = four_floats{} + x[0], xg = four_floats{} + x[1], xb = four_floats{} + x[2];
  const auto distances = [&](const candidate_group& c) {
    const four_floats dr = xr - c.r, dg = xg - c.g, db = xb - c.b;
    return dr * dr + dg * dg + db * db;
  };
  // Every list has at least two groups; in each lane the second's entry
  // has the higher index, so it wins only when strictly nearer.
  const four_floats first = distances(list[1]), second = distances(list[2]);
  const four_ints nearer = second < first;
  four_floats best = nearer ? second : first;
  four_ints best_index = nearer ? list[2].index : list[1].index;
  for (int k = 3; k <= groups; ++k) {
    const four_floats d = distances(list[k]);
    const four_ints closer = d < best;
    best = closer ? d : best;
    best_index = closer ? list[k].index : best_index;
  }
  // The least distance, then the least index among the lanes that hold
  // it, across the lanes by shuffles, without a branch.
  const four_ints swap_halves{2, 3, 0, 1}, swap_pairs{1, 0, 3, 2};
  four_floats least = best;
  four_floats other = __builtin_shuffle(least, swap_halves);
  least = other < least ? other : least;
  other = __builtin_shuffle(least, swap_pairs);
  least = other < least ? other : least;
  four_ints index = best == least ? best_index : four_ints{} + INT_MAX;
  four_ints other_index = __builtin_shuffle(index, swap_halves);
  index = other_index < index ? other_index : index;
  other_index = __builtin_shuffle(index, swap_pairs);
  index = other_index < index ? other_index : index;
  return index[0];
}

const palette_cells::candidate_group* palette_cells::list_of(std::size_t cell) const {
  const candidate_group* list = cells_[cell].load(std::memory_order_acquire);
  return list != nullptr ? list : build_list(cell);
}

const palette_cells::candidate_group* palette_cells::build_list(std::size_t cell) const {
  const std::size_t at[3] = {cell / (side_ * side_), cell / side_ % side_, cell % side_};
  four_floats lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const float size = cell_size_[a];
    const float begin = low_[a] + static_cast<float>(at[a]) * size;
    lo[a] = four_floats{} + (begin - box_margin * size);
    hi[a] = four_floats{} + (begin + size + box_margin * size);
  }
  const four_floats zero{};
  const auto farthest2 = [&](four_floats p, int a) {
    const four_floats below = p - lo[a], above = hi[a] - p;
    const four_floats from_low = below < zero ? -below : below;
    const four_floats from_high = above < zero ? -above : above;
    const four_floats far = from_low > from_high ? from_low : from_high;
    return far * far;
  };
  const auto least2 = [&](four_floats p, int a) {
    const four_floats below = lo[a] - p, above = p - hi[a];
    four_floats out = below > above ? below : above;
    out = out > zero ? out : zero;
    return out * out;
  };
  // The least, over the entries, of an entry's farthest distance to the
  // box: every point of the box has an entry at least that near.
  const std::size_t groups = r_.size();
  four_floats bound = four_floats{} + far_away;
  for (std::size_t k = 0; k < groups; ++k) {
    const four_floats d = farthest2(r_[k], 0) + farthest2(g_[k], 1) + farthest2(b_[k], 2);
    bound = d < bound ? d : bound;
  }
  const float most =
      std::min(std::min(bound[0], bound[1]), std::min(bound[2], bound[3])) * (1 + bound_margin);
  std::vector<int> listed;
  for (std::size_t k = 0; k < groups; ++k) {
    const four_floats d = least2(r_[k], 0) + least2(g_[k], 1) + least2(b_[k], 2);
    for (int lane = 0; lane < 4; ++lane) {
      if (d[lane] <= most) listed.push_back(static_cast<int>(4 * k) + lane);
    }
  }
  const std::size_t used = std::max<std::size_t>(least_groups, (listed.size() + 3) / 4);
  auto* list = new candidate_group[used + 1];
  list[0].r = list[0].g = list[0].b = four_floats{};
  list[0].index = four_ints{};
  list[0].index[0] = static_cast<int>(used);
  for (std::size_t k = 0; k < used; ++k) {
    candidate_group& group = list[k + 1];
    group.r = group.g = group.b = four_floats{} + far_away;
    group.index = four_ints{} + INT_MAX;
    for (std::size_t lane = 0; lane < 4 && 4 * k + lane < listed.size(); ++lane) {
      const auto i = static_cast<std::size_t>(listed[4 * k + lane]);
      group.r[lane] = r_[i / 4][i % 4];
      group.g[lane] = g_[i / 4][i % 4];
      group.b[lane] = b_[i / 4][i % 4];
      group.index[lane] = static_cast<int>(i);
    }
  }
  const candidate_group* expected = nullptr;
  if (cells_[cell].compare_exchange_strong(expected, list, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    return list;
  }
  // Another thread built the same list first.
  delete[] list;
  return expected;
}

std::size_t palette_cells::cells_built() const {
  std::size_t built = 0;
  for (std::size_t c = 0; c < side_ * side_ * side_; ++c) built += cells_[c].load() != nullptr;
  return built;
}

std::size_t palette_cells::entries_listed() const {
  std::size_t listed = 0;
  for (std::size_t c = 0; c < side_ * side_ * side_; ++c) {
    const candidate_group* list = cells_[c].load();
    if (list != nullptr) listed += 4 * static_cast<std::size_t>(list[0].index[0]);
  }
  return listed;
}
