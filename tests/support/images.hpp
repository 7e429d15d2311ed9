// Test images made in memory and their encodings in every format variant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixmap.hpp"

struct test_image {
  int cols = 0;
  int rows = 0;
  std::uint32_t maxval = 255;
  std::vector<pixel_triple> pixels;  // row-major

  const pixel_triple& at(int r, int c) const {
    return pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                  static_cast<std::size_t>(c)];
  }
};

std::string encode_p6(const test_image& image);  // raw PPM, 1 or 2 bytes a sample
std::string encode_p3(const test_image& image);  // plain PPM
std::string encode_p5(const test_image& image);  // raw PGM from the red samples
std::string encode_p2(const test_image& image);  // plain PGM from the red samples
std::string encode_p4(const test_image& image);  // raw PBM: red 0 is black
std::string encode_p1(const test_image& image);  // plain PBM: red 0 is black

// Images with many colours, made from a seed with a small deterministic
// generator: `colours` distinct colours laid out in runs of varying length.
test_image make_test_image(int cols, int rows, std::uint32_t maxval, int colours,
                           std::uint32_t seed);

// A picture of many colours, smooth with fine grain like a photograph's,
// 8-bit: the same as make_photo_like.py makes for that size.
test_image make_photo_like(int cols, int rows);

// Pictures whose bands -compact draws in other ways than one pass per
// colour: vertical stripes a few columns wide (passes that go on from
// colour to colour), patches of one colour on a background (pieces that end
// at long gaps), a grey ramp whose 256 greys are 101 colours in percent
// (registers that share a colour), and a picture 70,000 columns wide (more
// than one window, gaps of more than 65,535 columns).
std::vector<test_image> band_test_shapes();

// Writes `bytes` to a new temporary file and returns its path.
std::string write_temp_file(const std::string& bytes);
