#include "pixshow/fitting/lanczos_resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "parallel_blocks.hpp"

namespace {

// libvips places each output pixel's centre on a grid of 1/64 of an input
// pixel and keeps a table of weights for each of the 65 positions.
constexpr int subpixel_steps = 64;
// The column pass for 8 bits keeps 6 fractional bits (libvips's vector
// path); the row pass keeps 12 (its C path).
constexpr int column_bits = 6;
constexpr int row_bits = 12;
// libvips reduces by an integer box first when what remains is still at
// least this much.
constexpr double box_gap = 2.0;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The lanczos3 mask for a reduction by `shrink` with the centre `x` of a
// pixel past the first tap's reference, normalised to sum to 1.
std::vector<double> lanczos_mask(int points, double shrink, double x) {
  std::vector<double> mask(static_cast<std::size_t>(points));
  const double half = x + points / 2.0 - 1.0;
  double sum = 0.0;
  for (int i = 0; i < points; ++i) {
    mask[i] = lanczos3((i - half) / shrink);
    sum += mask[i];
  }
  for (double& weight : mask) weight /= sum;
  return mask;
}

// Rounds each weight to `scale` so that the rounded weights sum to what
// the exact ones do, searching for the factor that makes them, as libvips
// does for its vector path.
std::vector<int> fixed_point_exact_sum(const std::vector<double>& mask, int scale) {
  double exact = 0.0;
  for (double weight : mask) exact += weight;
  const int target = static_cast<int>(std::rint(exact * scale));
  const int n = static_cast<int>(mask.size());
  double high = scale + (n + 1) / 2;
  double low = scale - (n + 1) / 2;
  std::vector<int> fixed(mask.size());
  do {
    const double guess = (high + low) / 2.0;
    int sum = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      fixed[i] = static_cast<int>(std::rint(mask[i] * guess));
      sum += fixed[i];
    }
    if (sum == target) break;
    if (sum < target) low = guess;
    if (sum > target) high = guess;
  } while (high - low > 0.01);
  // Where no factor makes the sum come out right, libvips puts what is
  // missing into the first weight.
  int sum = 0;
  for (int weight : fixed) sum += weight;
  if (!fixed.empty()) fixed.front() += target - sum;
  return fixed;
}

// The taps of one output pixel along an axis: `count` input pixels from
// `first`, the mask folded onto the edge pixels where it reaches past them
// (libvips extends the picture by copying its edges).
struct pixel_taps {
  int first = 0;
  int count = 0;
  std::size_t offset = 0;  // into the plan's weight arrays
};

// How one axis is reduced.
struct axis_plan {
  int length = 0;  // input
  int box = 1;     // integer box shrink done first
  int boxed = 0;   // length after it
  int out = 0;     // length made
  std::vector<pixel_taps> taps;
  std::vector<double> weights;      // float samples
  std::vector<int> column_weights;  // 8-bit samples, column pass
  std::vector<int> row_weights;     // 8-bit samples, row pass
};

axis_plan plan_axis(int length, double shrink) {
  axis_plan plan;
  plan.length = length;
  plan.out = reduced_length(length, shrink);
  double extra = plan.out * shrink - length;
  const int box = static_cast<int>(std::floor(static_cast<double>(length) / plan.out / box_gap));
  plan.box = std::max(box, 1);
  plan.boxed = length;
  if (plan.box > 1) {
    plan.boxed = (length + plan.box - 1) / plan.box;
    shrink /= plan.box;
    extra /= plan.box;
  }
  // The extra pixels that rounding the size made are shared between the
  // two ends.
  const double offset = (1.0 + extra) / 2.0 - 1.0;
  const int points = 2 * static_cast<int>(std::rint(3.0 * shrink)) + 1;

  std::vector<std::vector<double>> masks(subpixel_steps + 1);
  std::vector<std::vector<int>> column_masks(subpixel_steps + 1);
  std::vector<std::vector<int>> row_masks(subpixel_steps + 1);
  for (int step = 0; step <= subpixel_steps; ++step) {
    masks[step] = lanczos_mask(points, shrink, static_cast<double>(step) / subpixel_steps);
    column_masks[step] = fixed_point_exact_sum(masks[step], 1 << column_bits);
    row_masks[step].resize(masks[step].size());
    for (std::size_t i = 0; i < masks[step].size(); ++i) {
      row_masks[step][i] = static_cast<int>(masks[step][i] * (1 << row_bits));
    }
  }

  plan.taps.resize(static_cast<std::size_t>(plan.out));
  const int last = plan.boxed - 1;
  for (int j = 0; j < plan.out; ++j) {
    const double centre = (j + 0.5) * shrink - 0.5 - offset;
    const int whole = static_cast<int>(centre);
    const int halves = static_cast<int>(centre * subpixel_steps * 2) & (subpixel_steps * 2 - 1);
    const int step = (halves + 1) >> 1;
    const int start = whole - points / 2;
    const int first = std::clamp(start, 0, last);
    const int end = std::clamp(start + points - 1, 0, last);
    pixel_taps& taps = plan.taps[static_cast<std::size_t>(j)];
    taps.first = first;
    taps.count = end - first + 1;
    taps.offset = plan.weights.size();
    plan.weights.resize(taps.offset + taps.count, 0.0);
    plan.column_weights.resize(taps.offset + taps.count, 0);
    plan.row_weights.resize(taps.offset + taps.count, 0);
    for (int i = 0; i < points; ++i) {
      const std::size_t at = taps.offset + (std::clamp(start + i, 0, last) - first);
      plan.weights[at] += masks[step][i];
      plan.column_weights[at] += column_masks[step][i];
      plan.row_weights[at] += row_masks[step][i];
    }
  }
  return plan;
}

std::uint8_t clamp_byte(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Box averages of `box` input rows, the last block padded by repeating
// the last row; 8-bit averages round to nearest.
template <typename Sample>
void box_rows(const sample_plane<Sample>& in, int box, int first, int end,
              sample_plane<Sample>& out) {
  const std::size_t length = in.row_length();
  std::vector<double> sums(length);
  std::vector<int> integer_sums(length);
  for (int j = first; j < end; ++j) {
    Sample* q = out.row(j);
    if constexpr (std::is_same_v<Sample, std::uint8_t>) {
      std::fill(integer_sums.begin(), integer_sums.end(), 0);
      for (int k = 0; k < box; ++k) {
        const Sample* p = in.row(std::min(j * box + k, in.height - 1));
        for (std::size_t x = 0; x < length; ++x) integer_sums[x] += p[x];
      }
      for (std::size_t x = 0; x < length; ++x) {
        q[x] = static_cast<Sample>((integer_sums[x] + box / 2) / box);
      }
    } else {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (int k = 0; k < box; ++k) {
        const Sample* p = in.row(std::min(j * box + k, in.height - 1));
        for (std::size_t x = 0; x < length; ++x) sums[x] += p[x];
      }
      for (std::size_t x = 0; x < length; ++x) q[x] = static_cast<Sample>(sums[x] / box);
    }
  }
}

template <typename Sample>
void box_pixels(const Sample* in, int width, int channels, int box, Sample* out, int out_width) {
  for (int j = 0; j < out_width; ++j) {
    for (int c = 0; c < channels; ++c) {
      if constexpr (std::is_same_v<Sample, std::uint8_t>) {
        int sum = 0;
        for (int k = 0; k < box; ++k) sum += in[std::min(j * box + k, width - 1) * channels + c];
        out[j * channels + c] = static_cast<Sample>((sum + box / 2) / box);
      } else {
        double sum = 0.0;
        for (int k = 0; k < box; ++k) sum += in[std::min(j * box + k, width - 1) * channels + c];
        out[j * channels + c] = static_cast<Sample>(sum / box);
      }
    }
  }
}

template <typename Sample>
void reduce_column_band(const sample_plane<Sample>& in, const axis_plan& plan, int first, int end,
                        sample_plane<Sample>& out) {
  const std::size_t length = in.row_length();
  std::vector<int> integer_sums(length);
  std::vector<double> sums(length);
  for (int j = first; j < end; ++j) {
    const pixel_taps& taps = plan.taps[static_cast<std::size_t>(j)];
    Sample* q = out.row(j);
    if constexpr (std::is_same_v<Sample, std::uint8_t>) {
      std::fill(integer_sums.begin(), integer_sums.end(), 0);
      for (int i = 0; i < taps.count; ++i) {
        const int weight = plan.column_weights[taps.offset + i];
        const Sample* p = in.row(taps.first + i);
        for (std::size_t x = 0; x < length; ++x) integer_sums[x] += weight * p[x];
      }
      for (std::size_t x = 0; x < length; ++x) {
        q[x] = clamp_byte((integer_sums[x] + (1 << (column_bits - 1))) >> column_bits);
      }
    } else {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (int i = 0; i < taps.count; ++i) {
        const double weight = plan.weights[taps.offset + i];
        const Sample* p = in.row(taps.first + i);
        for (std::size_t x = 0; x < length; ++x) sums[x] += weight * p[x];
      }
      for (std::size_t x = 0; x < length; ++x) q[x] = static_cast<Sample>(sums[x]);
    }
  }
}

template <typename Sample, int Channels>
void reduce_pixels(const Sample* in, const axis_plan& plan, Sample* out) {
  for (int j = 0; j < plan.out; ++j) {
    const pixel_taps& taps = plan.taps[static_cast<std::size_t>(j)];
    const Sample* p = in + static_cast<std::size_t>(taps.first) * Channels;
    if constexpr (std::is_same_v<Sample, std::uint8_t>) {
      const int* weights = plan.row_weights.data() + taps.offset;
      int sums[Channels] = {};
      for (int i = 0; i < taps.count; ++i) {
        for (int c = 0; c < Channels; ++c) sums[c] += weights[i] * p[i * Channels + c];
      }
      for (int c = 0; c < Channels; ++c) {
        out[j * Channels + c] = clamp_byte((sums[c] + (1 << (row_bits - 1))) >> row_bits);
      }
    } else {
      const double* weights = plan.weights.data() + taps.offset;
      double sums[Channels] = {};
      for (int i = 0; i < taps.count; ++i) {
        for (int c = 0; c < Channels; ++c) sums[c] += weights[i] * p[i * Channels + c];
      }
      for (int c = 0; c < Channels; ++c) out[j * Channels + c] = static_cast<Sample>(sums[c]);
    }
  }
}

template <typename Sample>
void reduce_pixels(const Sample* in, int channels, const axis_plan& plan, Sample* out) {
  if (channels == 3) {
    reduce_pixels<Sample, 3>(in, plan, out);
  } else {
    reduce_pixels<Sample, 4>(in, plan, out);
  }
}

}  // namespace

int reduced_length(int length, double shrink) {
  return std::max(1, static_cast<int>(std::floor(length / shrink + 0.5)));
}

int threads_for(int rows, double work_per_row, int most) {
  // A thread is worth starting for about this much work.
  constexpr double work_per_thread = 200'000.0;
  const double wanted = std::floor(rows * work_per_row / work_per_thread);
  return static_cast<int>(std::clamp(wanted, 1.0, static_cast<double>(std::max(most, 1))));
}

void for_row_bands(int rows, int threads, const std::function<void(int, int)>& work) {
  threads = std::clamp(threads, 1, std::max(rows, 1));
  const auto band_start = [&](std::size_t band) {
    return static_cast<int>(static_cast<long long>(rows) * static_cast<long long>(band) / threads);
  };
  for_each_block(static_cast<std::size_t>(threads),
                 [&](std::size_t band) { work(band_start(band), band_start(band + 1)); });
}

template <typename Sample>
sample_plane<Sample> reduce_columns(const sample_plane<Sample>& in, double shrink, int threads) {
  const axis_plan plan = plan_axis(in.height, shrink);
  const sample_plane<Sample>* source = &in;
  sample_plane<Sample> boxed;
  if (plan.box > 1) {
    boxed = {in.width, plan.boxed, in.channels, std::vector<Sample>(in.row_length() * plan.boxed)};
    for_row_bands(plan.boxed, threads,
                  [&](int first, int end) { box_rows(in, plan.box, first, end, boxed); });
    source = &boxed;
  }
  sample_plane<Sample> out{in.width, plan.out, in.channels,
                           std::vector<Sample>(in.row_length() * plan.out)};
  for_row_bands(plan.out, threads,
                [&](int first, int end) { reduce_column_band(*source, plan, first, end, out); });
  return out;
}

template <typename Sample>
void reduce_rows(const sample_plane<Sample>& in, double shrink, int threads,
                 const row_sink<Sample>& sink) {
  const axis_plan plan = plan_axis(in.width, shrink);
  for_row_bands(in.height, threads, [&](int first, int end) {
    std::vector<Sample> boxed(static_cast<std::size_t>(plan.boxed) * in.channels);
    std::vector<Sample> out(static_cast<std::size_t>(plan.out) * in.channels);
    for (int y = first; y < end; ++y) {
      const Sample* row = in.row(y);
      if (plan.box > 1) {
        box_pixels(row, in.width, in.channels, plan.box, boxed.data(), plan.boxed);
        row = boxed.data();
      }
      reduce_pixels(row, in.channels, plan, out.data());
      sink(y, out.data());
    }
  });
}

template sample_plane<std::uint8_t> reduce_columns(const sample_plane<std::uint8_t>&, double, int);
template sample_plane<float> reduce_columns(const sample_plane<float>&, double, int);
template void reduce_rows(const sample_plane<std::uint8_t>&, double, int,
                          const row_sink<std::uint8_t>&);
template void reduce_rows(const sample_plane<float>&, double, int, const row_sink<float>&);
