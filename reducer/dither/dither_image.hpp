// Every pixel of an image to an entry of the final palette with error
// diffusion, and the same on a sample of the image for fitting the palette
// to the dithering.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "common/colour_point.hpp"
#include "common/colour_space.hpp"
#include "dither/image_sample.hpp"
#include "nearest/nearest_colour.hpp"
#include "pixmap.hpp"
#include "remap/entry_lookup.hpp"
#include "remap/index_vector.hpp"

// Each pixel's nearest palette entry, with Floyd-Steinberg error diffusion
// in serpentine order, in the working space: each pixel's colour plus the
// error carried to it, clamped to the space's range (0..maxval), takes its
// nearest palette point (`points`, held by `search`), and a share of the
// difference moves on to the pixels not yet done (7/16 ahead, 3/16, 5/16
// and 1/16 on the next row).
//
// The share is `settings.strength` where the image is flat and falls with its local
// contrast: a pixel whose colour differs from its four neighbours by at most
// d (the largest of the four distances) passes on
//     strength * q² / (q² + (d / dither_contrast_scale)²)
// where q² is the image's mean squared error against `points` undithered:
// `typical_error2` when the caller knows it, else measured on the image (on
// one of `dither_error_sampled_from` pixels or more, on every
// `dither_error_sample_step`-th pixel of every
// `dither_error_sample_step`-th row).
// Where the picture is busy or crosses an edge the eye does not see the
// bands that diffusion is there to break up, only its noise; in a gradient
// d is small beside the palette's steps and the share stays near
// `strength`.
//
// The image is dithered in bands of rows (at least `dither_band_least_rows`
// of the image's rows, a sample's row standing for `step` of them; at most
// `dither_most_bands` bands; one below `dither_parallel_pixels_from`
// pixels), each started `dither_lead_in_rows` rows above its first with no
// error, so that no seam shows.  Bands of 64 rows let two threads end close
// together when one of them runs slower.
inline constexpr double dither_contrast_scale = 2.0;
inline constexpr std::size_t dither_error_sampled_from = std::size_t{1} << 18;
inline constexpr int dither_error_sample_step = 4;
inline constexpr int dither_band_least_rows = 64;
inline constexpr std::size_t dither_most_bands = 16;
// Half parallel_pixels_from: the fit to the dithering (dither_policy.hpp)
// dithers a quarter of a 500 x 500 picture's pixels, which as one band
// would keep the other threads waiting.
inline constexpr std::size_t dither_parallel_pixels_from = std::size_t{1} << 15;
//
// The fast path (`fast`) measures the typical error on every few pixels
// from `fast_dither_error_sampled_from` pixels, and takes each dithered
// colour to the entry that nearest_colour::find_dithered_near() walks to
// from its pixel's own entry: nearly always the nearest, else one barely
// farther, for a fraction of an exact search's time.  With `exact` as
// well, the walk's end is only where the exact search starts
// (find_dithered_walked()): a large picture's flat areas show the walk's
// few strays, and its time allows the search.
inline constexpr int dither_lead_in_rows = 4;
inline constexpr std::size_t fast_dither_error_sampled_from = std::size_t{1} << 14;
struct dither_settings {
  // A strength alone: the full path.
  dither_settings(double strength_, bool fast_ = false, bool exact_ = false,
                  int fit_least_step_ = 2)
      : strength(strength_), fast(fast_), exact(exact_), fit_least_step(fit_least_step_) {}
  double strength;
  bool fast;
  bool exact;          // with `fast`: the nearest entry, from the walk's end
  int fit_least_step;  // the fit's step between pixels and rows, at least
};
index_vector dither_pixels(const pixel_image& image, const colour_space& space,
                           const entry_lookup& lookup, const std::vector<colour_point>& points,
                           const nearest_colour& search, const dither_settings& settings,
                           std::optional<double> typical_error2 = std::nullopt);

// What dithering asked of one palette entry: the sum of the colours (each
// pixel plus the error carried to it, clamped) that took the entry, and how
// many there were.
struct dither_tally {
  colour_point sum;
  double count = 0;

  void add(const colour_point& x) {
    sum.r += x.r;
    sum.g += x.g;
    sum.b += x.b;
    count += 1;
  }
  void add(const dither_tally& other) {
    sum.r += other.sum.r;
    sum.g += other.sum.g;
    sum.b += other.sum.b;
    count += other.count;
  }
};

// Dithers `sample` as dither_pixels does an image and returns, for each of
// `points`, its tally in place of the pixels.
std::vector<dither_tally> dither_tallies(const image_sample& sample, const colour_space& space,
                                         const entry_lookup& lookup,
                                         const std::vector<colour_point>& points,
                                         const nearest_colour& search,
                                         const dither_settings& settings,
                                         std::optional<double> typical_error2 = std::nullopt);
