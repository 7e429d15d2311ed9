#include <algorithm>
#include <vector>

#include "pixmap.hpp"

std::unique_ptr<colorhist_entry[]> ppm_computecolorhist(const pixel_image& pixel_rows, int cols,
                                                        int rows, int maxcolors, int* ncolors) {
  pixel_rows.check_size(rows, cols);
  std::vector<colorhist_entry> colours;
  // Room for a modest number of colours at first: the map grows as they
  // come, so a small or few-coloured image touches little memory.
  colorhash_map index(static_cast<std::size_t>(std::clamp(maxcolors, 1, 1024)));
  const std::size_t width = static_cast<std::size_t>(cols);
  for (int r = 0; r < rows; ++r) {
    const pixel_triple* row = pixel_rows[static_cast<std::size_t>(r)];
    std::size_t c = 0;
    while (c < width) {
      // Count a run of equal pixels with a single look-up.
      const pixel_triple color = row[c];
      std::size_t end = c + 1;
      while (end < width && row[end] == color) ++end;
      const std::int64_t run = static_cast<std::int64_t>(end - c);
      c = end;
      // Nearly every colour has been seen before: the inline look-up first.
      int i = index.find(color);
      if (i < 0) {
        if (static_cast<int>(colours.size()) >= maxcolors) return nullptr;
        i = static_cast<int>(colours.size());
        index.find_or_insert(color, i);
        colours.push_back({color, 0});
      }
      std::int32_t& count = colours[static_cast<std::size_t>(i)].count;
      count = static_cast<std::int32_t>(std::min<std::int64_t>(count + run, INT32_MAX));
    }
  }
  *ncolors = static_cast<int>(colours.size());
  auto histogram = std::make_unique<colorhist_entry[]>(colours.size() + 1);
  std::copy(colours.begin(), colours.end(), histogram.get());
  return histogram;
}
