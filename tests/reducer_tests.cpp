// palshrink's parts: the nearest-colour search against brute force (whatever
// the guess, the exact nearest entry, ties to the lower index), Lloyd's
// rounds against the rounds written down, the moves out of a local minimum,
// the colour spaces' round trip, dithering's mean, where it eases off,
// that its answers do not depend on the guesses, and what it tallies, the
// dithered palette's reach, a reduction's mapping against a scan of its
// palette, and a reduction that is the same on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/colour_space.hpp"
#include "cut/variance_cut.hpp"
#include "dither/dither_image.hpp"
#include "kmeans/kmeans.hpp"
#include "kmeans/nearest_two.hpp"
#include "nearest/nearest_colour.hpp"
#include "parallel_blocks.hpp"
#include "reduce_image.hpp"
#include "remap/entry_lookup.hpp"
#include "remap/index_vector.hpp"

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

// `size` entries with whole coordinates from 0 to `top`: small ranges make
// ties common.
std::vector<colour_point> whole_number_palette(std::mt19937& random, int size, int top) {
  std::uniform_int_distribution<int> coordinate(0, top);
  std::vector<colour_point> palette;
  for (int i = 0; i < size; ++i) {
    palette.push_back({static_cast<double>(coordinate(random)),
                       static_cast<double>(coordinate(random)),
                       static_cast<double>(coordinate(random))});
  }
  return palette;
}

// A cols x rows image whose pixel (c, r) is colour_at(c, r).
template <class Colour>
pixel_image image_of(int cols, int rows, const Colour& colour_at) {
  const auto count = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  pixel_storage storage(count);
  pixel_triple* pixels = storage.reserve(count);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) *pixels++ = colour_at(c, r);
  }
  return pixel_image(std::move(storage), cols, rows);
}

// Each pixel's nearest entry, row by row.
std::vector<int> nearest_entries(const pixel_image& image, const colour_space& space,
                                 const nearest_colour& search) {
  std::vector<int> nearest;
  for (int r = 0; r < image.rows(); ++r) {
    for (int c = 0; c < image.cols(); ++c) {
      nearest.push_back(search.find(space.to_point(image[static_cast<std::size_t>(r)][c])));
    }
  }
  return nearest;
}

// Each pixel's colour listed with its nearest entry, as the census lists
// the colours of an image.
std::unique_ptr<listed_lookup> listed_nearest(const pixel_image& image,
                                              const std::vector<int>& nearest) {
  auto lookup = std::make_unique<listed_lookup>(nearest.size());
  const auto cols = static_cast<std::size_t>(image.cols());
  for (std::size_t i = 0; i < nearest.size(); ++i)
    lookup->add(image[i / cols][i % cols], nearest[i]);
  return lookup;
}

TEST(NearestColour, ExactWhateverTheGuess) {
  std::mt19937 random(7);
  // Sizes on both sides of the plain scan's limit, of the neighbour lists'
  // length and of the limit beyond which only the k-d tree is used.
  for (int size : {1, 2, 7, 24, 25, 26, 32, 33, 256, 1024, 1025, 5000}) {
    for (bool clustered : {false, true}) {
      std::uniform_real_distribution<double> spread(0, clustered ? 12 : 255);
      std::vector<colour_point> palette;
      for (int i = 0; i < size; ++i) {
        const double base = clustered ? (i % 5) * 50.0 : 0;
        // Whole samples, as palshrink's palettes are, so that ties occur.
        palette.push_back({std::round(base + spread(random)), std::round(spread(random)),
                           std::round(base + spread(random))});
      }
      // With the neighbour lists, with each entry's radius alone (as built
      // for as many queries as entries), and for a few queries (tree only).
      const nearest_colour search(palette, aids_for(palette.size(), SIZE_MAX)),
          search_radii(palette, aids_for(palette.size(), palette.size())),
          search_few(palette, aids_for(palette.size(), 1));
      std::uniform_real_distribution<double> anywhere(-20, 275);
      std::uniform_int_distribution<int> any_guess(-1, size - 1);
      for (int q = 0; q < 3000; ++q) {
        const colour_point x{std::round(anywhere(random)), std::round(anywhere(random)),
                             std::round(anywhere(random))};
        const int want = brute_force(palette, x);
        const int guess = any_guess(random);
        ASSERT_EQ(search.find(x, guess), want) << "size " << size << " guess " << guess;
        ASSERT_EQ(search.find(x, want), want) << "size " << size;
        ASSERT_EQ(search_radii.find(x, guess), want) << "size " << size << " guess " << guess;
        ASSERT_EQ(search_radii.find(x, want), want) << "size " << size;
        ASSERT_EQ(search_few.find(x, guess), want) << "size " << size << " guess " << guess;
      }
      // Near an entry, guessed as that entry, as a dithered colour is: in
      // half steps, so that some points lie exactly halfway between two
      // entries and the lower index must win.
      std::uniform_int_distribution<int> any_entry(0, size - 1), half_steps(-16, 16);
      for (int q = 0; q < 3000; ++q) {
        const int entry = any_entry(random);
        const colour_point& at = palette[static_cast<std::size_t>(entry)];
        const colour_point x{at.r + half_steps(random) / 2.0, at.g + half_steps(random) / 2.0,
                             at.b + half_steps(random) / 2.0};
        const int want = brute_force(palette, x);
        ASSERT_EQ(search.find(x, entry), want) << "size " << size << " near " << entry;
        ASSERT_EQ(search_radii.find(x, entry), want) << "size " << size << " near " << entry;
      }
    }
  }
}

// The fast path's search for a dithered colour (find_dithered_near), from
// the entry its pixel's colour went to: never farther than that entry,
// nearly always the nearest, and hardly ever more than 1.5 times as far
// (squared).  Palettes too small
// for the walk's lists, or too large for lists, are searched exactly.
TEST(NearestColour, DitheredWalkNearlyAlwaysTheNearest) {
  std::mt19937 random(5);
  for (int size : {2, 8, 9, 49, 256, 1024, 1025}) {
    const std::vector<colour_point> palette = whole_number_palette(random, size, 255);
    const nearest_colour search(palette, aids_for(palette.size(), SIZE_MAX));
    std::uniform_int_distribution<int> any_entry(0, size - 1);
    // Up to half the typical step between entries off the entry, as the
    // carried error takes a dithered colour.
    const auto half_step = static_cast<float>(255 / std::cbrt(size) / 2);
    std::uniform_real_distribution<float> off(-half_step, half_step);
    const int queries = 4000;
    int exact = 0, far = 0;  // the nearest, and more than 1.5 times its distance²
    for (int q = 0; q < queries; ++q) {
      const auto entry = static_cast<std::size_t>(any_entry(random));
      const colour_lanes x =
          to_lanes(palette[entry]) + colour_lanes{off(random), off(random), off(random), 0};
      const int want = brute_force(palette, to_point(x));
      const int got = search.find_dithered_near(x, entry);
      ASSERT_GE(got, 0);
      ASSERT_LT(got, size);
      const double best = distance2(to_point(x), palette[static_cast<std::size_t>(want)]);
      const double found = distance2(to_point(x), palette[static_cast<std::size_t>(got)]);
      ASSERT_LE(found, distance2(to_point(x), palette[entry]) * (1 + 1e-5) + 1e-6)
          << "size " << size << ": walked away from " << entry;
      if (size <= 8 || size > 1024) {
        ASSERT_EQ(got, want) << "size " << size << ": an exact search";
      }
      if (found > 1.5 * best + 1e-6) ++far;
      if (found <= best * (1 + 1e-5) + 1e-6) ++exact;
    }
    EXPECT_GE(exact, queries * 99 / 100) << "size " << size;
    EXPECT_LE(far, queries / 400) << "size " << size;
  }
}

// The large picture's fast path (find_dithered_walked): the walk's end is
// only a guess, and the answer is the exact search's, for colours near
// their entry and a whole palette step or more away, where the walk stops
// short most often.
TEST(NearestColour, WalkedThenExactIsTheExactAnswer) {
  std::mt19937 random(9);
  for (int size : {2, 9, 49, 256, 1025}) {
    const std::vector<colour_point> palette = whole_number_palette(random, size, 255);
    const nearest_colour search(palette, aids_for(palette.size(), SIZE_MAX));
    std::uniform_int_distribution<int> any_entry(0, size - 1);
    const auto step = static_cast<float>(255 / std::cbrt(size));
    for (float reach : {step / 2, 2 * step, 255.0f}) {
      std::uniform_real_distribution<float> off(-reach, reach);
      for (int q = 0; q < 3000; ++q) {
        const auto entry = static_cast<std::size_t>(any_entry(random));
        const colour_lanes x =
            to_lanes(palette[entry]) + colour_lanes{off(random), off(random), off(random), 0};
        ASSERT_EQ(search.find_dithered_walked(x, entry), search.find_dithered(x, entry))
            << "size " << size << ", up to " << reach << " off entry " << entry;
        ASSERT_EQ(search.find_dithered(x, entry), brute_force(palette, to_point(x)))
            << "size " << size << ", up to " << reach << " off entry " << entry;
      }
    }
  }
}

// A search built from an earlier one, whose palette then moved (a little,
// as in a round of refinement, or far, so that neighbourhoods change), is
// as exact as one built afresh: near entries, guessed as those entries
// (where the planes answer), and anywhere.
TEST(NearestColour, BuiltFromAnEarlierSearch) {
  std::mt19937 random(11);
  for (int size : {9, 25, 26, 49, 200}) {
    for (double move : {0.5, 3.0, 40.0}) {
      std::vector<colour_point> palette = whole_number_palette(random, size, 60);
      const nearest_colour earlier(palette, aids_for(palette.size(), SIZE_MAX));
      // Whole steps, so that ties stay common.
      std::uniform_int_distribution<int> step(-static_cast<int>(move), static_cast<int>(move));
      for (colour_point& p : palette) {
        p = {p.r + step(random), p.g + step(random), p.b + step(random)};
      }
      const nearest_colour search(palette, aids_for(palette.size(), SIZE_MAX), &earlier);
      std::uniform_int_distribution<int> any_entry(0, size - 1), half_steps(-12, 12);
      std::uniform_int_distribution<int> anywhere(-40, 200);
      for (int q = 0; q < 4000; ++q) {
        const int entry = any_entry(random);
        const colour_point& at = palette[static_cast<std::size_t>(entry)];
        const colour_point x =
            q % 2 == 0
                ? colour_point{at.r + half_steps(random) / 2.0, at.g + half_steps(random) / 2.0,
                               at.b + half_steps(random) / 2.0}
                : colour_point{anywhere(random) / 2.0, anywhere(random) / 2.0,
                               anywhere(random) / 2.0};
        ASSERT_EQ(search.find(x, entry), brute_force(palette, x))
            << "size " << size << ", moved by " << move << ", guess " << entry;
      }
    }
  }
}

// The nearest entry and the next nearest distance, found from a colour's
// own entry by scanning the others in order of their distance from it, are
// those of a scan of every entry: on small whole-numbered palettes, where
// ties are common, from every entry as the own one.
TEST(NearestColour, NearestTwoFromTheOwnEntry) {
  std::mt19937 random(5);
  for (int size : {2, 3, 33, 64}) {
    const std::vector<colour_point> palette = whole_number_palette(random, size, 12);
    const entry_order order(palette);
    std::uniform_int_distribution<int> half_steps(-4, 28);
    for (int q = 0; q < 300; ++q) {
      const colour_point x{half_steps(random) / 2.0, half_steps(random) / 2.0,
                           half_steps(random) / 2.0};
      std::vector<double> distances;
      for (const colour_point& p : palette) distances.push_back(distance2(x, p));
      std::sort(distances.begin(), distances.end());
      const auto want = static_cast<std::size_t>(brute_force(palette, x));
      for (std::size_t own = 0; own < palette.size(); ++own) {
        const nearest_pair found =
            nearest_two_from(x, palette, own, distance2(x, palette[own]), order);
        ASSERT_EQ(found.index, want) << "size " << size << ", own " << own;
        ASSERT_EQ(found.first, distances[0]) << "size " << size << ", own " << own;
        ASSERT_EQ(found.second, distances[1]) << "size " << size << ", own " << own;
      }
    }
  }
}

// `count` weighted colours in clumps, as pictures have them; with
// `repeats`, about one in eight is the same grey, so that ties occur.
std::vector<colorhist_entry> clumped_colours(std::mt19937& random, int count, bool repeats) {
  std::uniform_int_distribution<std::uint32_t> sample(0, 255), weight(1, 50);
  std::vector<colorhist_entry> colours;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t base = sample(random) / 64 * 64;
    const bool repeat = repeats && sample(random) < 32;
    colours.push_back({repeat ? pixel_triple{64, 64, 64}
                              : pixel_triple{base + sample(random) / 8,
                                             sample(random) / 4 + base / 2, sample(random)},
                       static_cast<std::int32_t>(weight(random))});
  }
  return colours;
}

double total_error(const std::vector<colour_point>& palette,
                   const std::vector<colorhist_entry>& colours, const colour_space& space) {
  double error = 0;
  for (const colorhist_entry& c : colours) {
    const colour_point x = space.to_point(c.color);
    error += c.count * distance2(x, palette[static_cast<std::size_t>(brute_force(palette, x))]);
  }
  return error;
}

// Lloyd's rounds as written down: every colour to its nearest entry by a
// scan (ties to the lower index), every entry that some colour chose to the
// weighted mean of its colours, until a round gains less than 0.01 %.
std::vector<colour_point> lloyd_by_hand(std::vector<colour_point> palette,
                                        const std::vector<colorhist_entry>& colours, int rounds,
                                        const colour_space& space) {
  double previous = -1;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> weight(palette.size());
    std::vector<colour_point> sum(palette.size());
    double error = 0;
    for (const colorhist_entry& c : colours) {
      const colour_point x = space.to_point(c.color);
      const auto k = static_cast<std::size_t>(brute_force(palette, x));
      weight[k] += c.count;
      sum[k].r += c.count * x.r;
      sum[k].g += c.count * x.g;
      sum[k].b += c.count * x.b;
      error += c.count * distance2(x, palette[k]);
    }
    for (std::size_t k = 0; k < palette.size(); ++k) {
      if (weight[k] > 0)
        palette[k] = {sum[k].r / weight[k], sum[k].g / weight[k], sum[k].b / weight[k]};
    }
    if (previous >= 0 && previous - error <= previous * 1e-4) break;
    previous = error;
  }
  return palette;
}

// The refinement skips most searches (bounds for small palettes, a guess
// and a tree for large ones) but must land on exactly the palette that the
// rounds written down give, on either side of the small-palette limit and
// of the size where the searches are shared among threads.
// Each colour's entry from the cut is the box it fell in: every entry is
// the weighted mean of the colours given it, and every colour of some
// weight has one.
TEST(VarianceCut, EachColoursEntryIsItsBox) {
  std::mt19937 random(3);
  std::uniform_int_distribution<std::uint32_t> sample(0, 255), weight(1, 9);
  for (bool perceptual : {false, true}) {
    const colour_space space(255, perceptual);
    std::vector<colorhist_entry> colours;
    for (int i = 0; i < 3000; ++i) {
      colorhist_entry e{};
      e.color = {sample(random), sample(random), sample(random)};
      e.count = static_cast<int>(weight(random));
      colours.push_back(e);
    }
    for (int wanted : {1, 7, 256}) {
      std::vector<int> entry_of;
      const std::vector<colour_point> palette = variance_cut_palette(
          colours.data(), static_cast<int>(colours.size()), wanted, space, &entry_of);
      ASSERT_EQ(entry_of.size(), colours.size());
      // The same palette as without it.
      const std::vector<colour_point> plain =
          variance_cut_palette(colours.data(), static_cast<int>(colours.size()), wanted, space);
      ASSERT_EQ(plain.size(), palette.size());
      for (std::size_t k = 0; k < plain.size(); ++k) {
        EXPECT_EQ(distance2(plain[k], palette[k]), 0) << "entry " << k;
      }
      std::vector<double> w(palette.size());
      std::vector<colour_point> sum(palette.size());
      for (std::size_t i = 0; i < colours.size(); ++i) {
        ASSERT_GE(entry_of[i], 0);
        ASSERT_LT(entry_of[i], static_cast<int>(palette.size()));
        const auto k = static_cast<std::size_t>(entry_of[i]);
        const colour_point x = space.to_point(colours[i].color);
        w[k] += colours[i].count;
        sum[k] = {sum[k].r + colours[i].count * x.r, sum[k].g + colours[i].count * x.g,
                  sum[k].b + colours[i].count * x.b};
      }
      for (std::size_t k = 0; k < palette.size(); ++k) {
        ASSERT_GT(w[k], 0) << "entry " << k;
        EXPECT_NEAR(sum[k].r / w[k], palette[k].r, 1e-9 * (1 + std::abs(palette[k].r)));
        EXPECT_NEAR(sum[k].g / w[k], palette[k].g, 1e-9 * (1 + std::abs(palette[k].g)));
        EXPECT_NEAR(sum[k].b / w[k], palette[k].b, 1e-9 * (1 + std::abs(palette[k].b)));
      }
    }
  }
}

TEST(RefinePalette, SameAsLloydWrittenDown) {
  std::mt19937 random(9);
  for (int ncolours : {500, 9000}) {
    for (int entries : {2, 3, 16, 64, 65, 100}) {
      for (bool perceptual : {false, true}) {
        const colour_space space(255, perceptual);
        // Exact repeats of a few colours, so that ties occur.
        const std::vector<colorhist_entry> colours = clumped_colours(random, ncolours, true);
        std::vector<colour_point> palette;
        for (int k = 0; k < entries; ++k) palette.push_back(space.to_point(colours[k * 5].color));
        const std::vector<colour_point> expected = lloyd_by_hand(palette, colours, 24, space);
        lloyd_rounds(palette, colours.data(), ncolours, 24, space);
        for (std::size_t k = 0; k < palette.size(); ++k) {
          ASSERT_TRUE(palette[k].r == expected[k].r && palette[k].g == expected[k].g &&
                      palette[k].b == expected[k].b)
              << ncolours << " colours, " << entries << " entries"
              << (perceptual ? ", perceptual" : "") << ": entry " << k;
        }
      }
    }
  }
}

// Three tight clusters served by three entries, two of them in one cluster
// and one halfway between the others: a fixed point of Lloyd's rounds, which
// moving an entry must leave for one entry per cluster.
TEST(RefineWithMoves, LeavesALocalMinimum) {
  const colour_space space(255, false);
  std::vector<colorhist_entry> colours;
  for (std::uint32_t centre : {20u, 120u, 220u}) {
    for (std::uint32_t d = 0; d < 3; ++d) {
      colours.push_back({{centre + d, 50, 50}, 100});
      colours.push_back({{centre + d, 52, 50}, 100});
    }
  }
  std::vector<colour_point> palette{{21, 49, 50}, {21, 53, 50}, {170, 51, 50}};
  std::vector<colour_point> lloyd = palette;
  lloyd_rounds(lloyd, colours.data(), static_cast<int>(colours.size()), 24, space);
  ASSERT_GT(total_error(lloyd, colours, space), 100 * 100 * 100)
      << "the start is not the local minimum meant";
  refine_palette(palette, colours.data(), static_cast<int>(colours.size()), 24, space);
  // One entry at each cluster's mean: 1000 per cluster.
  EXPECT_NEAR(total_error(palette, colours, space), 3000, 1e-6);
}

// Whatever the colours, the moves never end above Lloyd's rounds alone from
// the same start, on either path (colours few enough to move directly, or
// summarised first).
TEST(RefineWithMoves, NeverWorseThanLloydAlone) {
  std::mt19937 random(5);
  for (int ncolours : {300, 5000}) {
    for (int entries : {4, 16, 64}) {
      for (bool perceptual : {false, true}) {
        const colour_space space(255, perceptual);
        const std::vector<colorhist_entry> colours = clumped_colours(random, ncolours, false);
        std::vector<colour_point> palette;
        for (int k = 0; k < entries; ++k) palette.push_back(space.to_point(colours[k * 3].color));
        std::vector<colour_point> lloyd = palette;
        lloyd_rounds(lloyd, colours.data(), ncolours, 24, space);
        const double alone = total_error(lloyd, colours, space);
        refine_palette(palette, colours.data(), ncolours, 24, space);
        const double moved = total_error(palette, colours, space);
        EXPECT_LE(moved, alone) << ncolours << " colours, " << entries << " entries";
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

// Full-strength diffusion keeps a flat area's mean colour, in the space it
// works in, whatever palette entries surround it: the error each pixel
// makes is passed on whole, and only what leaves the image is lost.
// Without diffusion every pixel would take the nearest corner, tens of units
// away.  At the default strength part of each error is dropped on purpose.
TEST(Dithering, FullStrengthKeepsAFlatAreasMean) {
  const pixel_triple colours[] = {{100, 150, 200}, {20, 240, 128}, {250, 3, 77}, {128, 128, 128}};
  constexpr int cols = 120, rows = 90;
  for (bool perceptual : {false, true}) {
    const colour_space space(255, perceptual);
    // The cube's corners: any colour is a mixture of them.
    std::vector<colour_point> points;
    for (std::uint32_t k = 0; k < 8; ++k) {
      points.push_back(space.to_point({k & 1 ? 255u : 0u, k & 2 ? 255u : 0u, k & 4 ? 255u : 0u}));
    }
    const nearest_colour search(points, aids_for(points.size(), cols * rows));
    for (const pixel_triple& colour : colours) {
      const pixel_image image = image_of(cols, rows, [&](int, int) { return colour; });
      const colour_point x = space.to_point(colour);
      listed_lookup lookup(1);
      lookup.add(colour, search.find(x));
      const index_vector indices = dither_pixels(image, space, lookup, points, search, 1.0);
      colour_point mean{};
      for (palette_index k : indices) {
        mean.r += points[k].r / indices.size();
        mean.g += points[k].g / indices.size();
        mean.b += points[k].b / indices.size();
      }
      const std::string what = (perceptual ? "perceptual " : "plain ") + std::to_string(colour.r) +
                               "," + std::to_string(colour.g) + "," + std::to_string(colour.b);
      EXPECT_NEAR(mean.r, x.r, 1.0) << what;
      EXPECT_NEAR(mean.g, x.g, 1.0) << what;
      EXPECT_NEAR(mean.b, x.b, 1.0) << what;
    }
  }
}

// Diffusion eases off where the picture is busy: there its noise shows and
// no bands do.  Against a palette of three levels per channel, dithering
// moves about 6 % of the pixels of random texture off their own nearest
// entry (22 % at a fixed share), and about 38 % of a smooth gradient's,
// which is what breaks up its bands.
TEST(Dithering, EasesOffWhereThePictureIsBusy) {
  constexpr int cols = 160, rows = 120;
  const colour_space space(255, false);
  std::vector<colour_point> points;
  for (std::uint32_t r : {0u, 128u, 255u})
    for (std::uint32_t g : {0u, 128u, 255u})
      for (std::uint32_t b : {0u, 128u, 255u}) points.push_back(space.to_point({r, g, b}));
  const nearest_colour search(points, aids_for(points.size(), cols * rows));
  std::mt19937 random(5);
  std::uniform_int_distribution<std::uint32_t> sample(0, 255);
  // The share of pixels that dithering leaves on their own nearest entry.
  const auto left_alone = [&](const auto& colour_at) {
    const pixel_image image = image_of(cols, rows, colour_at);
    const std::vector<int> nearest = nearest_entries(image, space, search);
    const index_vector dithered = dither_pixels(image, space, *listed_nearest(image, nearest),
                                                points, search, default_dither_strength);
    int kept = 0;
    for (int i = 0; i < cols * rows; ++i) {
      kept += dithered[static_cast<std::size_t>(i)] == nearest[static_cast<std::size_t>(i)];
    }
    return double(kept) / (cols * rows);
  };
  const double texture = left_alone([&](int, int) {
    return pixel_triple{sample(random), sample(random), sample(random)};
  });
  const double gradient = left_alone([&](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c * 255 / (cols - 1)),
                        static_cast<std::uint32_t>(r * 255 / (rows - 1)), 100u};
  });
  EXPECT_GE(texture, 0.9) << "share of the texture's pixels on their own nearest entry";
  EXPECT_LE(gradient, 0.75) << "share of the gradient's pixels on their own nearest entry";
}

// Where the palette is mostly the image's own colours (the image has at
// most twice as many, or the palette holds those of nearly every pixel),
// dithering keeps the palette chosen without it: there is little for a fit
// to the dithering to widen.
TEST(Reduction, DitheringKeepsAPaletteOfTheImagesOwnColours) {
  // 30 greys, at 16 colours: more than half of them are entries.
  const pixel_image few = image_of(300, 40, [](int c, int) {
    const auto v = static_cast<std::uint32_t>(c / 10 * 8);
    return pixel_triple{v, v, v};
  });
  // Four flat quarters under a strip of 100 greys, 2 % of the pixels: the
  // palette holds the quarters' colours exactly.
  const pixel_triple quarter[4] = {{200, 30, 30}, {30, 160, 40}, {40, 60, 190}, {220, 200, 40}};
  const pixel_image flat = image_of(200, 200, [&](int c, int r) {
    const auto v = static_cast<std::uint32_t>(60 + c / 2);
    return r < 4 ? pixel_triple{v, v, v} : quarter[(r >= 100) * 2 + (c >= 100)];
  });
  const struct {
    const char* name;
    const pixel_image& image;
  } cases[] = {{"30 greys", few}, {"flat quarters", flat}};
  for (const auto& c : cases) {
    for (bool perceptual : {false, true}) {
      reduce_options options;
      options.ncolors = 16;
      options.perceptual = perceptual;
      const reduce_result plain = reduce_image(c.image, 255, options, [](const reduce_result&) {});
      options.dither = true;
      const reduce_result dithered =
          reduce_image(c.image, 255, options, [](const reduce_result&) {});
      ASSERT_FALSE(plain.unchanged) << c.name;
      EXPECT_EQ(dithered.palette, plain.palette) << c.name << (perceptual ? ", perceptual" : "");
      // Dithering did take place.
      EXPECT_NE(dithered.pixels, plain.pixels) << c.name << (perceptual ? ", perceptual" : "");
    }
  }
}

// A palette chosen for the undithered picture sits at the means of the
// colours nearest each entry, inside the image's range, and a dithered
// mixture of its entries cannot reach the ends of a ramp.  Fitted to the
// colours the dithering asks for, the outer entries move outwards.  (Both
// palettes are perceptual, so that the means are taken in the same space.)
TEST(Reduction, DitheredPaletteReachesTheEndsOfARamp) {
  const pixel_image ramp = image_of(256, 64, [](int c, int) {
    const auto v = static_cast<std::uint32_t>(c);
    return pixel_triple{v, v, v};
  });
  for (int ncolors : {2, 4, 8}) {
    const auto extremes = [&](bool dither) {
      reduce_options options;
      options.ncolors = ncolors;
      options.dither = dither;
      options.perceptual = true;
      const reduce_result result = reduce_image(ramp, 255, options, [](const reduce_result&) {});
      std::uint32_t low = 255, high = 0;
      for (const pixel_triple& p : result.palette) {
        low = std::min(low, p.g);
        high = std::max(high, p.g);
      }
      return std::pair{low, high};
    };
    const auto [plain_low, plain_high] = extremes(false);
    const auto [dithered_low, dithered_high] = extremes(true);
    EXPECT_LT(dithered_low, plain_low) << ncolors << " colours";
    EXPECT_GT(dithered_high, plain_high) << ncolors << " colours";
  }
}

// Where each pixel's search starts decides only how long it takes: a lookup
// whose guesses are wrong, or no entry at all, dithers a picture exactly as
// one that guesses each colour's own nearest entry.
TEST(Dithering, SameWhateverTheGuesses) {
  class misguided_lookup : public entry_lookup {
   public:
    misguided_lookup(const entry_lookup& exact, int entries) : exact_(exact), entries_(entries) {}
    int index_of(const pixel_triple& colour, colour_cache& cache) const override {
      return exact_.index_of(colour, cache);
    }
    // Any entry but the right one, or one past the last.
    int guess_of(const pixel_triple& colour) const override {
      const int right = exact_.guess_of(colour);
      return (right + 1 + static_cast<int>(colour.r % 7)) % (entries_ + 1);
    }

   private:
    const entry_lookup& exact_;
    int entries_;
  };
  constexpr int cols = 200, rows = 150;
  std::mt19937 random(9);
  std::uniform_int_distribution<std::uint32_t> noise(0, 40);
  // A gradient with a little noise: every pixel's dithered colour is near
  // its own, and many fall to another entry.
  const pixel_image image = image_of(cols, rows, [&](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c * 215 / (cols - 1)) + noise(random),
                        static_cast<std::uint32_t>(r * 215 / (rows - 1)) + noise(random), 90u};
  });
  for (bool perceptual : {false, true}) {
    const colour_space space(255, perceptual);
    std::vector<colour_point> points;
    for (std::uint32_t r = 0; r <= 255; r += 51)
      for (std::uint32_t g = 0; g <= 255; g += 85)
        for (std::uint32_t b : {0u, 128u, 255u}) points.push_back(space.to_point({r, g, b}));
    const nearest_colour search(points, aids_for(points.size(), cols * rows));
    const auto exact = listed_nearest(image, nearest_entries(image, space, search));
    const misguided_lookup misguided(*exact, static_cast<int>(points.size()));
    EXPECT_EQ(dither_pixels(image, space, misguided, points, search, default_dither_strength),
              dither_pixels(image, space, *exact, points, search, default_dither_strength))
        << (perceptual ? "perceptual" : "plain");
  }
}

// The tallies come from the same dithering as the pixels: each entry is
// counted once for every pixel that took it, and the rows that a band
// dithers only to warm up (owned by the band above) are not counted again.
// A sample of every second or third pixel of every second or third row is
// dithered as a copy of those pixels would be, up to the odd last row and
// column.
TEST(Dithering, TalliesCountThePixelsThatTookEachEntry) {
  constexpr int cols = 301, rows = 400;  // several bands of rows at step 1
  const colour_space space(255, true);
  std::vector<colour_point> points;
  for (std::uint32_t v : {0u, 60u, 130u, 255u})
    points.push_back(space.to_point({v, v / 2, 255 - v}));
  const nearest_colour search(points, aids_for(points.size(), cols * rows));
  const pixel_image image = image_of(cols, rows, [](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c * 255 / (cols - 1)),
                        static_cast<std::uint32_t>(r * 255 / (rows - 1)),
                        static_cast<std::uint32_t>((c * 7 + r * 3) % 256)};
  });
  const auto lookup = listed_nearest(image, nearest_entries(image, space, search));
  for (int step : {1, 2, 3}) {
    const pixel_image copy =
        image_of((cols + step - 1) / step, (rows + step - 1) / step,
                 [&](int c, int r) { return image[static_cast<std::size_t>(r * step)][c * step]; });
    const index_vector pixels =
        dither_pixels(copy, space, *lookup, points, search, default_dither_strength);
    const std::vector<dither_tally> tallies =
        dither_tallies({image, step}, space, *lookup, points, search, default_dither_strength);
    ASSERT_EQ(tallies.size(), points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      const auto took = std::count(pixels.begin(), pixels.end(), static_cast<palette_index>(k));
      EXPECT_EQ(tallies[k].count, static_cast<double>(took)) << "step " << step << ", entry " << k;
    }
  }
}

// Every block runs exactly once, call after call, whatever the number of
// threads and blocks (none for no blocks); a call from inside a block runs
// too; an exception from a block reaches the caller, from a helper thread
// or its own, and the next call works.
TEST(ParallelBlocks, EveryBlockOnceAndFailuresReachTheCaller) {
  for (unsigned n : {1u, 2u, 3u, 8u, 2u}) {
    set_threads(n);
    for (std::size_t blocks : {0u, 1u, 2u, 5u, 16u, 100u}) {
      for (int call = 0; call < 20; ++call) {
        std::vector<std::atomic<int>> runs(blocks);
        std::atomic<std::size_t> calls{0};
        for_each_block(blocks, [&](std::size_t b) {
          ++calls;
          if (b < blocks) ++runs[b];
        });
        ASSERT_EQ(calls, blocks) << n << " threads, " << blocks << " blocks";
        for (std::size_t b = 0; b < blocks; ++b) {
          ASSERT_EQ(runs[b], 1) << n << " threads, " << blocks << " blocks, block " << b;
        }
      }
    }
    std::vector<std::atomic<int>> inner(16 * 16);
    for_each_block(16, [&](std::size_t b) {
      for_each_range(16, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ++inner[b * 16 + i];
      });
    });
    EXPECT_TRUE(std::all_of(inner.begin(), inner.end(), [](const auto& x) { return x == 1; }));
    const std::thread::id caller = std::this_thread::get_id();
    for (bool on_caller : {true, false}) {
      if (n == 1) continue;
      // Every block waits until the caller and a helper have each taken
      // one (or a few seconds have passed), so that the kind of thread
      // whose blocks fail surely runs one.
      std::atomic<bool> caller_in{false}, helper_in{false};
      const auto block = [&](std::size_t) {
        const bool mine = std::this_thread::get_id() == caller;
        (mine ? caller_in : helper_in) = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(caller_in && helper_in) && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::yield();
        }
        if (mine == on_caller) throw std::runtime_error("block failed");
      };
      EXPECT_THROW(for_each_block(64, block), std::runtime_error)
          << n << " threads, thrown on the " << (on_caller ? "caller" : "helper");
    }
    std::atomic<int> after{0};
    for_each_block(16, [&](std::size_t) { ++after; });
    EXPECT_EQ(after, 16);
  }
  set_threads(0);
}

// Without dithering every pixel takes the entry of the written palette
// nearest its colour in the palette's space, ties to the lower index, as a
// scan of the whole palette finds it: whether the image's colours were
// listed or gathered in grid cells, and whether the palette is scanned,
// searched from its neighbour lists or in its tree with a cache.
TEST(Reduction, EveryPixelTakesItsNearestEntry) {
  std::mt19937 random(23);
  std::uniform_int_distribution<std::uint32_t> sample(0, 255);
  std::uniform_int_distribution<std::uint32_t> level(0, 15);
  const pixel_image noise = image_of(300, 301, [&](int, int) {
    return pixel_triple{sample(random), sample(random), sample(random)};
  });
  // 4096 colours at most: listed.
  const pixel_image levels = image_of(240, 200, [&](int, int) {
    return pixel_triple{level(random) * 17, level(random) * 17, level(random) * 17};
  });
  for (const pixel_image* image : {&noise, &levels}) {
    for (int ncolors : {16, 200, 1500}) {
      for (bool perceptual : {false, true}) {
        reduce_options options;
        options.ncolors = ncolors;
        options.perceptual = perceptual;
        const reduce_result result =
            reduce_image(*image, 255, options, [](const reduce_result&) {});
        const colour_space space(255, perceptual);
        std::vector<colour_point> points;
        for (const pixel_triple& p : result.palette) points.push_back(space.to_point(p));
        const std::string what = std::string(image == &noise ? "noise " : "levels ") +
                                 std::to_string(ncolors) + (perceptual ? " perceptual" : "");
        ASSERT_EQ(result.palette.size(), static_cast<std::size_t>(ncolors)) << what;
        ASSERT_EQ(result.pixels.size(), static_cast<std::size_t>(image->cols() * image->rows()));
        std::size_t i = 0;
        for (int r = 0; r < image->rows(); ++r) {
          for (int c = 0; c < image->cols(); ++c, ++i) {
            const colour_point x = space.to_point((*image)[static_cast<std::size_t>(r)][c]);
            ASSERT_EQ(result.pixels[i], brute_force(points, x))
                << what << ", row " << r << ", column " << c;
          }
        }
      }
    }
  }
}

// The pixel passes share blocks of rows among threads; the palette and
// every pixel must come out the same on one thread as on several.
TEST(Reduction, SameOnAnyNumberOfThreads) {
  const auto same_on_any = [](const pixel_image& image, const reduce_options& options) {
    const std::string what = std::to_string(image.cols()) + "x" + std::to_string(image.rows()) +
                             (options.dither ? " dither" : "") +
                             (options.perceptual ? " perceptual" : "") + " " +
                             std::to_string(options.ncolors) + " colours, ";
    set_threads(1);
    const reduce_result one = reduce_image(image, 255, options, [](const reduce_result&) {});
    for (unsigned n : {2u, 3u, 7u}) {
      set_threads(n);
      const reduce_result many = reduce_image(image, 255, options, [](const reduce_result&) {});
      ASSERT_EQ(one.palette.size(), many.palette.size()) << what << n << " threads";
      for (std::size_t k = 0; k < one.palette.size(); ++k) {
        ASSERT_TRUE(one.palette[k] == many.palette[k]) << what << n << " threads, entry " << k;
      }
      EXPECT_EQ(one.pixels, many.pixels) << what << n << " threads";
    }
  };
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint32_t> sample(0, 255);
  // Noise has more colours than can be listed, so the grid path and its
  // pixel rounds run too.
  const pixel_image image = image_of(300, 301, [&](int, int) {
    return pixel_triple{sample(random), sample(random), sample(random)};
  });
  // 16 colours also try moving entries (on a coarse summary of the cells);
  // the fast path chooses from a sample's colours.
  for (int ncolors : {200, 16}) {
    for (bool dither : {false, true}) {
      for (bool perceptual : {false, true}) {
        for (bool fast : {false, true}) {
          reduce_options options;
          options.ncolors = ncolors;
          options.dither = dither;
          options.perceptual = perceptual;
          options.fast = fast;
          same_on_any(image, options);
        }
      }
    }
  }
  // A palette too large for neighbour lists: the pixels are taken cell by
  // cell, and in the perceptual space the order of the sums shows.
  for (bool perceptual : {false, true}) {
    reduce_options options;
    options.ncolors = 1500;
    options.perceptual = perceptual;
    same_on_any(image, options);
  }
  // Large enough that dithering measures the typical error on a sample.
  std::uniform_int_distribution<std::uint32_t> grain(0, 30);
  const pixel_image large = image_of(520, 510, [&](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c / 3) + grain(random),
                        static_cast<std::uint32_t>(r / 3) + grain(random), grain(random) * 8};
  });
  ASSERT_GE(static_cast<std::size_t>(large.cols()) * static_cast<std::size_t>(large.rows()),
            dither_error_sampled_from);
  for (bool fast : {false, true}) {
    reduce_options options;
    options.ncolors = 16;
    options.dither = true;
    options.fast = fast;
    same_on_any(large, options);
  }
  // The fast path's small pictures list every colour, and their colours'
  // searches (more than one thread's worth) still go in ranges to the
  // threads.
  const pixel_image cell = image_of(120, 120, [&](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c * 15 / 8) + grain(random),
                        static_cast<std::uint32_t>(r * 15 / 8) + grain(random), grain(random) * 8};
  });
  ASSERT_LT(cell.pixels(), std::size_t{1} << 16);
  for (bool perceptual : {false, true}) {
    reduce_options options;
    options.dither = true;
    options.perceptual = perceptual;
    options.fast = true;
    same_on_any(cell, options);
  }
  // The fast path's larger pictures: the grid's cells from 2^18 pixels,
  // and from 2^19 the exact search after the walk, each on every thread.
  for (const auto& [cols, rows] : {std::pair{600, 480}, std::pair{1030, 520}}) {
    const pixel_image picture = image_of(cols, rows, [&](int c, int r) {
      return pixel_triple{static_cast<std::uint32_t>(c / 5) + grain(random),
                          static_cast<std::uint32_t>(r / 3) + grain(random), grain(random) * 7};
    });
    reduce_options options;
    options.dither = true;
    options.perceptual = true;
    options.fast = true;
    same_on_any(picture, options);
  }
  set_threads(0);
}

// A photograph's likeness: smooth light across the frame, a few objects
// with edges, and grain; tens of thousands of colours.
pixel_image photo_like(int cols, int rows) {
  std::mt19937 random(5);
  std::normal_distribution<double> grain(0, 3);
  return image_of(cols, rows, [&](int c, int r) {
    const double x = double(c) / cols, y = double(r) / rows;
    double red = 40 + 150 * x * y, green = 60 + 120 * (1 - y), blue = 90 + 100 * x;
    if ((x - 0.3) * (x - 0.3) + (y - 0.6) * (y - 0.6) < 0.04) {
      red = 200 - 80 * y;
      green = 90 + 40 * x;
      blue = 30;
    }
    if (x > 0.65 && y < 0.35) {
      red = 20 + 30 * y;
      green = 25;
      blue = 40 + 60 * x;
    }
    const auto sample = [&](double v) {
      return static_cast<std::uint32_t>(std::clamp(v + grain(random), 0.0, 255.0));
    };
    return pixel_triple{sample(red), sample(green), sample(blue)};
  });
}

// The squared error per sample between an image and its reduction.
double mean_error2(const pixel_image& image, const reduce_result& result) {
  double sum = 0;
  const pixel_triple* p = image[0];
  for (std::size_t i = 0; i < image.pixels(); ++i) {
    const pixel_triple& q = result.palette[result.pixels[i]];
    const double dr = double(p[i].r) - q.r, dg = double(p[i].g) - q.g, db = double(p[i].b) - q.b;
    sum += dr * dr + dg * dg + db * db;
  }
  return sum / (3.0 * static_cast<double>(image.pixels()));
}

// The fast path on each kind of picture: never more colours than asked,
// every pixel indexed into the palette, and a picture with few colours
// left as it is.
TEST(Reduction, FastPathOnEveryKindOfPicture) {
  const pixel_image photo = photo_like(160, 120);
  const pixel_image flat = image_of(90, 60, [](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c / 30 * 100),
                        static_cast<std::uint32_t>(r / 20 * 90),
                        static_cast<std::uint32_t>((c + r) % 7 * 30)};
  });
  const pixel_image few = image_of(40, 30, [](int c, int r) {
    return pixel_triple{static_cast<std::uint32_t>(c % 3 * 100),
                        static_cast<std::uint32_t>(r % 2 * 200), 7};
  });
  const pixel_image one = image_of(13, 9, [](int, int) { return pixel_triple{12, 200, 99}; });
  const pixel_image two_by_one = image_of(2, 1, [](int c, int) {
    return c == 0 ? pixel_triple{0, 0, 0} : pixel_triple{255, 255, 255};
  });
  const struct {
    const char* name;
    const pixel_image& image;
    int distinct;  // the picture's own colours
  } cases[] = {{"photo-like", photo, 0},
               {"flat colours", flat, 63},
               {"few colours", few, 6},
               {"one colour", one, 1},
               {"2 x 1", two_by_one, 2}};
  for (const auto& c : cases) {
    for (int ncolors : {1, 6, 16, 256}) {
      for (bool dither : {false, true}) {
        reduce_options options;
        options.fast = true;
        options.ncolors = ncolors;
        options.dither = dither;
        options.perceptual = true;
        const std::string what = std::string(c.name) + ", " + std::to_string(ncolors) +
                                 (dither ? " colours, dithered" : " colours");
        const reduce_result result =
            reduce_image(c.image, 255, options, [](const reduce_result&) {});
        if (c.distinct > 0 && c.distinct <= ncolors) {
          EXPECT_TRUE(result.unchanged) << what;
          EXPECT_EQ(result.chosen, c.distinct) << what;
          continue;
        }
        ASSERT_FALSE(result.unchanged) << what;
        ASSERT_EQ(result.pixels.size(), c.image.pixels()) << what;
        EXPECT_LE(result.palette.size(), static_cast<std::size_t>(ncolors)) << what;
        EXPECT_LE(result.chosen, ncolors) << what;
        for (std::size_t i = 0; i < result.pixels.size(); ++i) {
          ASSERT_LT(result.pixels[i], result.palette.size()) << what << ", pixel " << i;
        }
      }
    }
  }
}

// The fast path gives up little of the full path's fit on a photograph's
// likeness: its error at most a quarter above the full path's, undithered
// (where the error is the palette's alone) and dithered.
TEST(Reduction, FastPathCloseToTheFullOne) {
  const pixel_image photo = photo_like(320, 240);
  for (int ncolors : {16, 64, 256}) {
    for (bool dither : {false, true}) {
      reduce_options options;
      options.ncolors = ncolors;
      options.dither = dither;
      const reduce_result full = reduce_image(photo, 255, options, [](const reduce_result&) {});
      options.fast = true;
      const reduce_result fast = reduce_image(photo, 255, options, [](const reduce_result&) {});
      ASSERT_TRUE(full.too_many || full.found > 4096);
      const double full_error = mean_error2(photo, full), fast_error = mean_error2(photo, fast);
      EXPECT_LE(fast_error, 1.25 * full_error)
          << ncolors << " colours" << (dither ? ", dithered" : "") << ": " << fast_error
          << " against " << full_error;
    }
  }
}

}  // namespace
