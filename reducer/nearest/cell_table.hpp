// Nearest palette entries for dithered colours through a table: the
// working space cut into 64 cells per axis, each cell remembering the entry
// nearest its centre once a colour inside it first asks.  A dithered colour
// then costs a multiply per channel and a load where a search costs tens of
// distances.  The answer is the entry nearest the cell's centre, which may
// differ from the one nearest the colour itself by a cell's width; the
// error diffusion carries that difference on like any other.  The entry for
// a cell depends on the palette alone, so threads that fill the same cell
// at once write the same value, and the table answers the same whatever the
// order of its questions.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/colour_point.hpp"
#include "common/colour_space.hpp"
#include "nearest/nearest_colour.hpp"

class cell_table {
 public:
  static constexpr int bits = 6;
  static constexpr int cells_per_axis = 1 << bits;

  // For the palette that `search` holds (which must outlive the table), in
  // `space`, whose lowest() and highest() bound every colour asked for.
  cell_table(const nearest_colour& search, const colour_space& space)
      : search_(search),
        low_(to_lanes(space.lowest())),
        scale_(colour_lanes{cells_per_axis, cells_per_axis, cells_per_axis, 0} / widths(space)),
        entries_(std::size_t{1} << (3 * bits), 0) {}

  // The entry for `x`, a colour in [lowest, highest].  `guess`, an entry
  // near `x`, starts the search when the cell is asked for the first time.
  int find(colour_lanes x, std::size_t guess) const {
    const colour_lanes at = (x - low_) * scale_;
    const std::size_t r = level(at[0]), g = level(at[1]), b = level(at[2]);
    std::atomic_ref<std::uint32_t> slot(entries_[(r << (2 * bits)) | (g << bits) | b]);
    const std::uint32_t known = slot.load(std::memory_order_relaxed);
    if (known != 0) return static_cast<int>(known - 1);
    const colour_lanes centre =
        low_ + colour_lanes{static_cast<float>(r) + 0.5f, static_cast<float>(g) + 0.5f,
                            static_cast<float>(b) + 0.5f, 0} /
                   scale_;
    const int k = search_.find_dithered(centre, guess);
    slot.store(static_cast<std::uint32_t>(k) + 1, std::memory_order_relaxed);
    return k;
  }

 private:
  static colour_lanes widths(const colour_space& space) {
    colour_lanes w = to_lanes(space.highest()) - to_lanes(space.lowest());
    for (int i = 0; i < 3; ++i) w[i] = std::max(w[i], 1e-6f);
    w[3] = 1;
    return w;
  }
  static std::size_t level(float v) {
    return static_cast<std::size_t>(std::clamp(v, 0.0f, float{cells_per_axis - 1}));
  }

  const nearest_colour& search_;
  colour_lanes low_, scale_;
  // Each cell's entry plus one; 0 while no colour has asked.
  mutable std::vector<std::uint32_t> entries_;
};
