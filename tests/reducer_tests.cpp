// palshrink's parts: the nearest-colour search against brute force (whatever
// the guess, the exact nearest entry, ties to the lower index), the colour
// spaces' round trip, and a reduction that is the same on any number of
// threads.
#include <gtest/gtest.h>

#include <random>

#include "colour_space.hpp"
#include "nearest_colour.hpp"
#include "parallel_blocks.hpp"
#include "reduce_image.hpp"

namespace {

int brute_force(const std::vector<colour_point>& palette, const colour_point& x) {
  int best = 0;
  for (std::size_t i = 1; i < palette.size(); ++i) {
    if (distance2(x, palette[i]) < distance2(x, palette[static_cast<std::size_t>(best)])) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

TEST(NearestColour, ExactWhateverTheGuess) {
  std::mt19937 random(7);
  // Sizes on both sides of the neighbour lists' length and of the limit
  // beyond which only the k-d tree is used.
  for (int size : {1, 2, 7, 48, 49, 256, 1024, 1025, 5000}) {
    for (bool clustered : {false, true}) {
      std::uniform_real_distribution<double> spread(0, clustered ? 12 : 255);
      std::vector<colour_point> palette;
      for (int i = 0; i < size; ++i) {
        const double base = clustered ? (i % 5) * 50.0 : 0;
        // Whole samples, as palshrink's palettes are, so that ties occur.
        palette.push_back({std::round(base + spread(random)), std::round(spread(random)),
                           std::round(base + spread(random))});
      }
      // With the neighbour lists, and as built for a few queries (tree only).
      const nearest_colour search(palette), search_few(palette, 1);
      std::uniform_real_distribution<double> anywhere(-20, 275);
      std::uniform_int_distribution<int> any_guess(-1, size - 1);
      for (int q = 0; q < 3000; ++q) {
        const colour_point x{std::round(anywhere(random)), std::round(anywhere(random)),
                             std::round(anywhere(random))};
        const int want = brute_force(palette, x);
        const int guess = any_guess(random);
        ASSERT_EQ(search.find(x, guess), want) << "size " << size << " guess " << guess;
        ASSERT_EQ(search.find(x, want), want) << "size " << size;
        ASSERT_EQ(search_few.find(x, guess), want) << "size " << size << " guess " << guess;
      }
    }
  }
}

// Every whole sample maps to a point and back to itself, in both spaces,
// and the perceptual map keeps the order of samples on each axis.
TEST(ColourSpace, WholeSamplesRoundTrip) {
  for (std::uint32_t maxval : {1u, 15u, 100u, 255u, 1023u, 65535u}) {
    for (bool perceptual : {false, true}) {
      const colour_space space(maxval, perceptual);
      double previous[3] = {-1, -1, -1};
      for (std::uint32_t v = 0; v <= maxval; ++v) {
        const pixel_triple p{v, v, v};
        const colour_point x = space.to_point(p);
        ASSERT_TRUE(space.to_pixel(x) == p) << maxval << (perceptual ? " perceptual " : " ") << v;
        const double coordinates[3] = {x.r, x.g, x.b};
        for (int c = 0; c < 3; ++c) {
          ASSERT_GT(coordinates[c], previous[c]) << maxval << " " << v;
          previous[c] = coordinates[c];
        }
      }
    }
  }
}

// The pixel passes share blocks of rows among threads; the palette and
// every pixel must come out the same on one thread as on several.
TEST(Reduction, SameOnAnyNumberOfThreads) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint32_t> sample(0, 255);
  // Noise has more colours than can be listed, so the grid path and its
  // pixel rounds run too.
  pixel_storage storage(300 * 301);
  pixel_triple* pixels = storage.reserve(300 * 301);
  for (int i = 0; i < 300 * 301; ++i) pixels[i] = {sample(random), sample(random), sample(random)};
  const pixel_image image(std::move(storage), 300, 301);
  for (bool dither : {false, true}) {
    for (bool perceptual : {false, true}) {
      reduce_options options;
      options.ncolors = 200;
      options.dither = dither;
      options.perceptual = perceptual;
      set_threads(1);
      const reduce_result one = reduce_image(image, 255, options, [](const reduce_result&) {});
      for (unsigned n : {2u, 3u, 7u}) {
        set_threads(n);
        const reduce_result many = reduce_image(image, 255, options, [](const reduce_result&) {});
        ASSERT_EQ(one.palette.size(), many.palette.size());
        for (std::size_t k = 0; k < one.palette.size(); ++k) {
          ASSERT_TRUE(one.palette[k] == many.palette[k]) << n << " threads, entry " << k;
        }
        EXPECT_EQ(one.pixels, many.pixels)
            << n << " threads" << (dither ? " dither" : "") << (perceptual ? " perceptual" : "");
      }
    }
  }
  set_threads(0);
}

}  // namespace
