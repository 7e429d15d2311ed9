// palshrink's work on an image already read: count its colours, choose a
// palette of at most `ncolors` and map every pixel to it (optionally with
// error diffusion).
#pragma once

#include <cstdint>
#include <vector>

#include "pixmap.hpp"
#include "remap/index_vector.hpp"

// Error diffusion passes on at most this share of each pixel's error (less
// where the picture is busy: dither_image.hpp).  Full Floyd-Steinberg keeps
// the mean colour exact but sprinkles noise over smooth areas
// (docs/design.md).
inline constexpr double default_dither_strength = 0.65;

struct reduce_options {
  int ncolors = 256;  // 1 to 65536
  bool dither = false;
  bool perceptual = false;  // choose and map in the perceptual space
  double dither_strength = default_dither_strength;
  bool fast = false;  // every stage at its quicker settings (reduce_image.cpp)
};

// What a reduction found and made.
struct reduce_result {
  int found = 0;           // distinct colours of the input, when listed
  bool too_many = false;   // too many to list: `found` is the limit
  bool unchanged = false;  // few enough already: the image stays as it is
  int chosen = 0;          // distinct colours of the result
  std::vector<pixel_triple> palette;
  index_vector pixels;  // row by row; empty when unchanged
};

// Images with up to this many colours (or ncolors, if more) have them
// listed one by one; more are counted on a grid.  The fast path lists
// fewer.
inline constexpr int listed_limit = 1 << 16;
inline constexpr int fast_listed_limit = 1 << 12;

// Calls `found` once the colours are counted, before the longer work.
reduce_result reduce_image(const pixel_image& image, std::uint32_t maxval,
                           const reduce_options& options, void (*found)(const reduce_result&));
