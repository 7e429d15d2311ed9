// The space in which palshrink measures colour differences.
//
// Plain: the samples themselves, so the squared distance is the squared RGB
// error that PSNR measures.
//
// Perceptual: each sample is taken to linear light (the sRGB curve), raised
// to the power 0.57, and weighted 0.75, 1 and 0.7 for red, green and blue,
// which is closer to how unequal differences look than plain RGB (the
// values: docs/design.md).  Every channel's map is
// increasing, so an order of samples on one axis is the same order in
// either space.
//
// Both are tables over 0..maxval; a point maps back to the nearest whole
// samples.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/colour_point.hpp"
#include "pixmap.hpp"

class colour_space {
 public:
  colour_space(std::uint32_t maxval, bool perceptual);

  std::uint32_t maxval() const { return maxval_; }
  bool perceptual() const { return perceptual_; }

  colour_point to_point(const pixel_triple& p) const {
    return {tables_[0][p.r], tables_[1][p.g], tables_[2][p.b]};
  }
  // The whole samples, in 0..maxval, of the point nearest `x`.
  pixel_triple to_pixel(const colour_point& x) const;

  // The space's own coordinates of samples 0 and maxval, per channel.
  const colour_point& lowest() const { return lowest_; }
  const colour_point& highest() const { return highest_; }

 private:
  std::uint32_t to_sample(double v, int channel) const;

  std::uint32_t maxval_;
  bool perceptual_;
  std::array<std::vector<double>, 3> tables_;
  colour_point lowest_, highest_;
};
