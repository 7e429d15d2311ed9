/*
 * Builds one table per channel from sample to coordinate, and inverts it to turn points back into
 * samples. The plain space inverts by rounding, the perceptual one by searching the table. Points
 * outside the range land on sample 0 or maxval.
 */
#include "common/colour_space.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double gamma_power = 0.57;
constexpr double weights[3] = {0.75, 1.0, 0.7};

double srgb_to_linear(double s) {
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

}  // namespace

colour_space::colour_space(std::uint32_t maxval, bool perceptual)
    : maxval_(maxval), perceptual_(perceptual) {
  for (int c = 0; c < 3; ++c) {
    std::vector<double>& table = tables_[static_cast<std::size_t>(c)];
    table.resize(std::size_t{maxval} + 1);
    for (std::uint32_t v = 0; v <= maxval; ++v) {
      // Perceptual coordinates span 0..255 on green, so that distances
      // keep the magnitudes of 8-bit samples.
      table[v] = perceptual ? 255.0 * weights[c] *
                                  std::pow(srgb_to_linear(double(v) / maxval), gamma_power)
                            : double(v);
    }
  }
  // The tables increase, so their ends bound the coordinates: 0 to 191.25 for red in the
  // perceptual space.
  lowest_ = {tables_[0].front(), tables_[1].front(), tables_[2].front()};
  highest_ = {tables_[0].back(), tables_[1].back(), tables_[2].back()};
}

// The sample whose coordinate lies nearest `v`: the tables increase, so a
// binary search finds the two candidates.
std::uint32_t colour_space::to_sample(double v, int channel) const {
  const std::vector<double>& table = tables_[static_cast<std::size_t>(channel)];
  // Clamped before the cast, since a negative value would wrap to a huge sample.
  if (!perceptual_)
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, double(maxval_))));
  const auto above = std::lower_bound(table.begin(), table.end(), v);
  // Past either end one neighbour is missing, so these returns come before both are read.
  if (above == table.begin()) return 0;
  if (above == table.end()) return maxval_;
  const auto below = above - 1;
  // A tie goes to the lower sample.
  const auto index = (v - *below <= *above - v ? below : above) - table.begin();
  return static_cast<std::uint32_t>(index);
}

pixel_triple colour_space::to_pixel(const colour_point& x) const {
  return {to_sample(x.r, 0), to_sample(x.g, 1), to_sample(x.b, 2)};
}
