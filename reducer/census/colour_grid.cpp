#include "census/colour_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "huge_pages.hpp"

namespace {
// Whole sums: an integer add takes a cycle where a floating one takes four,
// and a run of pixels in one cell adds to the same sums one after another.
// 64 bits hold any image's: 16-bit samples, fewer than 2^48 pixels.
struct accumulator {
  std::uint64_t w = 0, r = 0, g = 0, b = 0;
};
}  // namespace

colour_grid::colour_grid(const pixel_image& image, std::uint32_t maxval, int level_bits)
    // level = sample * levels / (maxval + 1), as a fixed-point multiply.
    : bits_(level_bits),
      scale_((std::uint64_t{1} << (32 + level_bits)) / (std::uint64_t{maxval} + 1)) {
  const std::size_t cell_count = std::size_t{1} << (3 * bits_);
  resize_populated(entry_of_, cell_count, -1);
  // The occupied cells are marked first, then numbered in grid order, and
  // only then summed, each into its entry: sums for all 2^18 cells would
  // be 8 MiB to clear and read back, where a photograph occupies a few
  // tens of thousands.
  constexpr std::int32_t occupied_mark = -2;
  std::size_t occupied = 0;
  for (int r = 0; r < image.rows(); ++r) {
    const pixel_triple* row = image[static_cast<std::size_t>(r)];
    for (int c = 0; c < image.cols(); ++c) {
      std::int32_t& entry = entry_of_[grid_index(row[c])];
      occupied += entry == -1;
      entry = occupied_mark;
    }
  }
  std::int32_t next = 0;
  for (std::int32_t& entry : entry_of_) {
    if (entry == occupied_mark) entry = next++;
  }
  std::vector<accumulator> sums;
  resize_populated(sums, occupied);
  for (int r = 0; r < image.rows(); ++r) {
    const pixel_triple* row = image[static_cast<std::size_t>(r)];
    for (int c = 0; c < image.cols(); ++c) {
      accumulator& a = sums[static_cast<std::size_t>(entry_of_[grid_index(row[c])])];
      a.w += 1;
      a.r += row[c].r;
      a.g += row[c].g;
      a.b += row[c].b;
    }
  }
  reserve_populated(cells_, occupied);
  for (const accumulator& a : sums) {
    const auto mean = [&a](std::uint64_t sum) {
      return static_cast<std::uint32_t>(
          std::lround(static_cast<double>(sum) / static_cast<double>(a.w)));
    };
    const std::uint64_t count = std::min<std::uint64_t>(a.w, 2147483647);
    cells_.push_back({{mean(a.r), mean(a.g), mean(a.b)}, static_cast<std::int32_t>(count)});
  }
}

pixels_by_cell colour_grid::order_pixels(const pixel_image& image) const {
  const std::size_t pixels = image.pixels();
  pixels_by_cell order;
  if (pixels == 0) return order;
  // A counting sort: each cell's share of the list, then the pixels.
  order.start.assign(cells_.size() + 1, 0);
  const pixel_triple* all = image[0];
  for (std::size_t p = 0; p < pixels; ++p)
    ++order.start[static_cast<std::size_t>(cell_of(all[p])) + 1];
  // Counts were stored one slot up, so the running sum leaves start[i] at cell i's first position:
  // counts 2, 1, 3 give 0, 2, 3, 6.
  for (std::size_t i = 1; i < order.start.size(); ++i) order.start[i] += order.start[i - 1];
  // A copy advances as cells fill, leaving start intact.
  std::vector<std::uint32_t> next(order.start.begin(), order.start.end() - 1);
  resize_populated(order.pixels, pixels);
  for (std::size_t p = 0; p < pixels; ++p) {
    order.pixels[next[static_cast<std::size_t>(cell_of(all[p]))]++] = static_cast<std::uint32_t>(p);
  }
  return order;
}
