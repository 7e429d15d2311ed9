/*
 * Enlarges a picture in two passes, first along the rows and then down the columns. Both follow a
 * plan made once per axis, which gives each output position its four input samples and their
 * weights. The first pass fills an intermediate picture of the output's width and the input's
 * height; the second combines four of its rows at a time and hands each finished row to the sink.
 * 8-bit samples go through integer arithmetic, float samples through double.
 */
#include "pixshow/fitting/bicubic_enlarge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace {

constexpr int subpixel_steps = 64;
constexpr int fraction_bits = 12;

// The four taps and their weights for one output position along an axis.
struct cubic_taps {
  // Input positions already clamped to the picture, so the passes can index with them unchecked;
  // near an edge the same one appears more than once.
  std::array<int, 4> at;
  std::array<double, 4> weights;
  std::array<int, 4> fixed;
};

std::vector<cubic_taps> plan_axis(int length, int out, double scale) {
  std::vector<cubic_taps> plan(static_cast<std::size_t>(out));
  // libvips's resize maps output pixel j to input position j / scale - 0.5
  // (not centre to centre).  It reckons positions in a picture widened on
  // each side, so they are never negative: the fraction is taken the same
  // way here.
  constexpr int margin = 16;
  for (int j = 0; j < out; ++j) {
    // At scale 2, output 0 lies at -0.5, or 15.5 with the margin. That gives whole = -1, halves =
    // 64 and x = 0.5, with weights -0.0625, 0.5625, 0.5625, -0.0625 on inputs -2, -1, 0, 1,
    // clamped to 0, 0, 0, 1. Without the margin the cast would round -0.5 towards zero and give 0
    // for whole.
    const double position = j / scale - 0.5 + margin;
    const int whole = static_cast<int>(position) - margin;
    const int halves = static_cast<int>(position * subpixel_steps * 2) & (subpixel_steps * 2 - 1);
    // Rounds half steps to the nearest 1/64. The last one, 127, gives x = 1, which needs no carry
    // into whole: the weights become 0, 0, 1, 0, all on the next input pixel.
    const double x = static_cast<double>((halves + 1) >> 1) / subpixel_steps;
    const std::array<double, 4> weights = {
        x * (x * (1.0 - 0.5 * x) - 0.5), x * x * (1.5 * x - 2.5) + 1.0,
        x * (x * (2.0 - 1.5 * x) + 0.5), x * x * (0.5 * x - 0.5)};
    cubic_taps& taps = plan[static_cast<std::size_t>(j)];
    for (int i = 0; i < 4; ++i) {
      taps.at[i] = std::clamp(whole - 1 + i, 0, length - 1);
      taps.weights[i] = weights[i];
      // Cut towards zero, not rounded, so the four need not add up to 4096: at x = 1/64 they are
      // -31, 4093, 33 and 0, which make 4095.
      taps.fixed[i] = static_cast<int>(weights[i] * (1 << fraction_bits));
    }
  }
  return plan;
}

// Adding half a unit before the shift rounds to nearest, halves upwards: 6144, which is 1.5, gives
// 2.
int fixed_round(int value) {
  return (value + (1 << (fraction_bits - 1))) >> fraction_bits;
}

}  // namespace

int enlarged_length(int length, double scale) {
  return std::max(1, static_cast<int>(std::floor(length * scale + 0.5)));
}

template <typename Sample>
void enlarge_bicubic(const sample_plane<Sample>& in, double scale, int threads,
                     const row_sink<Sample>& sink) {
  const int out_width = enlarged_length(in.width, scale);
  const int out_height = enlarged_length(in.height, scale);
  const std::vector<cubic_taps> across = plan_axis(in.width, out_width, scale);
  const std::vector<cubic_taps> down = plan_axis(in.height, out_height, scale);
  const int channels = in.channels;
  const std::size_t out_length = static_cast<std::size_t>(out_width) * channels;
  // Interpolated along the rows first, each input row once, kept unrounded
  // to 8 bits as libvips keeps them.
  using partial = std::conditional_t<std::is_same_v<Sample, std::uint8_t>, int, double>;
  std::vector<partial> rows(out_length * static_cast<std::size_t>(in.height));
  for_row_bands(in.height, threads, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const Sample* p = in.row(y);
      partial* q = rows.data() + out_length * static_cast<std::size_t>(y);
      for (int x = 0; x < out_width; ++x) {
        const cubic_taps& taps = across[static_cast<std::size_t>(x)];
        for (int c = 0; c < channels; ++c) {
          partial sum = 0;
          for (int i = 0; i < 4; ++i) {
            const Sample v = p[taps.at[i] * channels + c];
            if constexpr (std::is_same_v<Sample, std::uint8_t>) {
              sum += taps.fixed[i] * v;
            } else {
              sum += taps.weights[i] * v;
            }
          }
          // Not clamped here: the outer weights can be negative, so a value may leave 0..255 until
          // the second pass brings it back.
          if constexpr (std::is_same_v<Sample, std::uint8_t>) sum = fixed_round(sum);
          q[x * channels + c] = sum;
        }
      }
    }
  });
  // This pass reads rows that other bands made, so the whole first pass must be finished before it
  // starts.
  for_row_bands(out_height, threads, [&](int first, int end) {
    std::vector<Sample> out(out_length);
    for (int y = first; y < end; ++y) {
      const cubic_taps& taps = down[static_cast<std::size_t>(y)];
      const partial* r[4];
      for (int i = 0; i < 4; ++i) {
        r[i] = rows.data() + out_length * static_cast<std::size_t>(taps.at[i]);
      }
      for (std::size_t x = 0; x < out_length; ++x) {
        if constexpr (std::is_same_v<Sample, std::uint8_t>) {
          const int sum = taps.fixed[0] * r[0][x] + taps.fixed[1] * r[1][x] +
                          taps.fixed[2] * r[2][x] + taps.fixed[3] * r[3][x];
          out[x] = static_cast<Sample>(std::clamp(fixed_round(sum), 0, 255));
        } else {
          out[x] = static_cast<Sample>(taps.weights[0] * r[0][x] + taps.weights[1] * r[1][x] +
                                       taps.weights[2] * r[2][x] + taps.weights[3] * r[3][x]);
        }
      }
      // The buffer is reused for the band's next row, so the sink has to be done with the samples
      // when it returns.
      sink(y, out.data());
    }
  });
}

// The template's body is visible only in this file, so a further sample type needs its own
// instantiation here to link.
template void enlarge_bicubic(const sample_plane<std::uint8_t>&, double, int,
                              const row_sink<std::uint8_t>&);
template void enlarge_bicubic(const sample_plane<float>&, double, int, const row_sink<float>&);
