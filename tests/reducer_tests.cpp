// palshrink's nearest-colour search against brute force: whatever the
// guess, the answer is the exact nearest entry, ties to the lower index.
#include <gtest/gtest.h>

#include <random>

#include "nearest_colour.hpp"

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
  // beyond which only the projection scan is used.
  for (int size : {1, 2, 7, 48, 49, 256, 1000, 5000}) {
    for (bool clustered : {false, true}) {
      std::uniform_real_distribution<double> spread(0, clustered ? 12 : 255);
      std::vector<colour_point> palette;
      for (int i = 0; i < size; ++i) {
        const double base = clustered ? (i % 5) * 50.0 : 0;
        // Whole samples, as palshrink's palettes are, so that ties occur.
        palette.push_back({std::round(base + spread(random)), std::round(spread(random)),
                           std::round(base + spread(random))});
      }
      const nearest_colour search(palette);
      std::uniform_real_distribution<double> anywhere(-20, 275);
      std::uniform_int_distribution<int> any_guess(-1, size - 1);
      for (int q = 0; q < 3000; ++q) {
        const colour_point x{std::round(anywhere(random)), std::round(anywhere(random)),
                             std::round(anywhere(random))};
        const int want = brute_force(palette, x);
        const int guess = any_guess(random);
        ASSERT_EQ(search.find(x, guess), want) << "size " << size << " guess " << guess;
        ASSERT_EQ(search.find(x, want), want) << "size " << size;
      }
    }
  }
}

}  // namespace
