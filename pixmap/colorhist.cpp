#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "pixmap.hpp"

namespace {

// Records nothing: the histogram alone.
struct no_indices {
  void put(std::size_t, std::size_t, int) {}
};

// Records each pixel's index, one byte per pixel.
struct index_bytes {
  std::uint8_t* out;
  void put(std::size_t begin, std::size_t count, int i) {
    // Runs are mostly short: 8 bytes stored at once, of which those past
    // the run are overwritten by the next run (or land in the 8 spare bytes
    // after the last pixel); a library call only for long runs.
    if (count <= 8) {
      const std::uint64_t eight = static_cast<std::uint64_t>(i) * 0x0101010101010101u;
      std::memcpy(out + begin, &eight, 8);
    } else {
      std::memset(out + begin, i, count);
    }
  }
};

template <class Indices>
std::unique_ptr<colorhist_entry[]> compute_histogram(const pixel_image& pixel_rows, int cols,
                                                     int rows, int maxcolors, int* ncolors,
                                                     Indices indices) {
  pixel_rows.check_size(rows, cols);
  std::vector<colorhist_entry> colours;
  // Room for a modest number of colours at first: the map grows as they
  // come, so a small or few-coloured image touches little memory.
  colorhash_map index(static_cast<std::size_t>(std::clamp(maxcolors, 1, 1024)));
  const std::size_t width = static_cast<std::size_t>(cols);
  for (int r = 0; r < rows; ++r) {
    const pixel_triple* row = pixel_rows[static_cast<std::size_t>(r)];
    const std::size_t row_start = static_cast<std::size_t>(r) * width;
    std::size_t c = 0;
    while (c < width) {
      // Count a run of equal pixels with a single look-up.
      const pixel_triple color = row[c];
      std::size_t end = c + 1;
      while (end < width && row[end] == color) ++end;
      const std::int64_t run = static_cast<std::int64_t>(end - c);
      // Nearly every colour has been seen before: the inline look-up first.
      int i = index.find(color);
      if (i < 0) {
        if (static_cast<int>(colours.size()) >= maxcolors) return nullptr;
        i = static_cast<int>(colours.size());
        index.find_or_insert(color, i);
        colours.push_back({color, 0});
      }
      indices.put(row_start + c, end - c, i);
      c = end;
      std::int32_t& count = colours[static_cast<std::size_t>(i)].count;
      count = static_cast<std::int32_t>(std::min<std::int64_t>(count + run, INT32_MAX));
    }
  }
  *ncolors = static_cast<int>(colours.size());
  auto histogram = std::make_unique<colorhist_entry[]>(colours.size() + 1);
  std::copy(colours.begin(), colours.end(), histogram.get());
  return histogram;
}

}  // namespace

std::unique_ptr<colorhist_entry[]> ppm_computecolorhist(const pixel_image& pixel_rows, int cols,
                                                        int rows, int maxcolors, int* ncolors) {
  return compute_histogram(pixel_rows, cols, rows, maxcolors, ncolors, no_indices{});
}

std::unique_ptr<colorhist_entry[]> ppm_computecolorhist_indexed(const pixel_image& pixel_rows,
                                                                int cols, int rows, int maxcolors,
                                                                int* ncolors,
                                                                std::uint8_t* indices) {
  if (maxcolors > 256) throw std::invalid_argument("byte indices for more than 256 colours");
  return compute_histogram(pixel_rows, cols, rows, maxcolors, ncolors, index_bytes{indices});
}
