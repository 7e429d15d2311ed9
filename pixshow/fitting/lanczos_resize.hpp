// Reduction as libvips's vips_resize does it: along each axis an integer
// box shrink when the factor is large, then a lanczos3 reduction of what
// remains, first down the columns, then along the rows.  8-bit samples use
// libvips's fixed-point arithmetic (6 fractional bits down the columns, as
// its vector path has them, 12 along the rows); float samples (alpha
// premultiplied) are reduced in double precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Interleaved samples, `channels` to a pixel, rows packed.
template <typename Sample>
struct sample_plane {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<Sample> samples;

  std::size_t row_length() const { return static_cast<std::size_t>(width) * channels; }
  Sample* row(int y) { return samples.data() + static_cast<std::size_t>(y) * row_length(); }
  const Sample* row(int y) const {
    return samples.data() + static_cast<std::size_t>(y) * row_length();
  }
};

// The length that reducing `length` pixels by `shrink` (>= 1) gives:
// rounded to nearest.
int reduced_length(int length, double shrink);

// Reduces `in` down its columns by `shrink` (> 1) on `threads` threads.
template <typename Sample>
sample_plane<Sample> reduce_columns(const sample_plane<Sample>& in, double shrink, int threads);

// Each finished row of a picture being made: row `y`, its samples.  Called
// from the worker threads, each row once, in no set order.
template <typename Sample>
using row_sink = std::function<void(int y, const Sample* row)>;

// Reduces `in` along its rows by `shrink` (> 1) on `threads` threads,
// handing each row of the result to `sink` as it is made.
template <typename Sample>
void reduce_rows(const sample_plane<Sample>& in, double shrink, int threads,
                 const row_sink<Sample>& sink);

// How many threads to share `rows` rows of output among, when each costs
// about `work_per_row` sample operations: at most `most`, and fewer for a
// small picture, where starting a thread costs more than it saves.
int threads_for(int rows, double work_per_row, int most);

// Runs `work(first, end)` on each of `threads` bands of [0, rows), shared
// between the calling thread and the helpers that the whole program
// shares (parallel_blocks.hpp).
void for_row_bands(int rows, int threads, const std::function<void(int, int)>& work);
