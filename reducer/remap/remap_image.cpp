#include "remap_image.hpp"

#include <algorithm>
#include <cstddef>

#include "colour_point.hpp"
#include "huge_pages.hpp"
#include "nearest_colour.hpp"
#include "parallel_blocks.hpp"

namespace {

// Row `r`'s pixels to their nearest entries.  With `measure`, returns the
// sum of each pixel's squared distance to its entry (measured once per run
// of one colour); else 0.
double map_row(const image_sample& sample, int r, const entry_lookup& lookup, colour_cache& cache,
               palette_index* out, const error_measure* measure = nullptr) {
  const pixel_triple* pixel = sample.row(r);
  const auto step = static_cast<std::size_t>(sample.step);
  int k = 0;
  double distance = 0, sum = 0;
  for (std::size_t c = 0; c < static_cast<std::size_t>(sample.cols()); ++c, pixel += step) {
    if (c == 0 || !(*pixel == pixel[-static_cast<std::ptrdiff_t>(step)])) {
      k = lookup.index_of(*pixel, cache);
      if (measure != nullptr) {
        distance = distance2(measure->space.to_point(*pixel),
                             measure->points[static_cast<std::size_t>(k)]);
      }
    }
    out[c] = static_cast<palette_index>(k);
    sum += distance;
  }
  return sum;
}

}  // namespace

double map_sample(const image_sample& sample, const entry_lookup& lookup,
                  const error_measure* measure, palette_index* out) {
  const auto cols = static_cast<std::size_t>(sample.cols());
  // Each pixel's entry depends on its colour alone: blocks in any order.
  // A small image is not worth a thread.
  const std::size_t blocks =
      block_count(sample.rows(), sample.pixels() < parallel_pixels_from ? 1 : 16);
  std::vector<double> sums(blocks);
  for_each_block(blocks, [&](std::size_t b) {
    const int begin = first_row(b, sample.rows(), blocks);
    const int end = first_row(b + 1, sample.rows(), blocks);
    colour_cache cache(static_cast<std::size_t>(end - begin) * cols);
    std::vector<palette_index> scratch(out == nullptr ? cols : 0);
    for (int r = begin; r < end; ++r) {
      palette_index* row_out =
          out == nullptr ? scratch.data() : out + static_cast<std::size_t>(r) * cols;
      sums[b] += map_row(sample, r, lookup, cache, row_out, measure);
    }
  });
  double total = 0;
  for (double sum : sums) total += sum;
  return total;
}

index_vector map_pixels(const pixel_image& image, const entry_lookup& lookup) {
  index_vector indices;
  resize_populated(indices, image.pixels());
  map_sample({image}, lookup, nullptr, indices.data());
  return indices;
}

index_vector map_pixels_by_cell(const pixel_image& image, const pixels_by_cell& by_cell,
                                const nearest_colour& search, const colour_space& space,
                                const std::vector<int>& cell_entry) {
  index_vector indices;
  resize_populated(indices, image.pixels());
  // Each pixel's entry depends on its colour alone: blocks of cells in any
  // order.
  const std::size_t blocks = image.pixels() < parallel_pixels_from ? 1 : 16;
  const pixel_triple* all = image[0];
  for_each_block(blocks, [&](std::size_t b) {
    colour_cache cache(by_cell.pixels_in_block(b, blocks));
    by_cell.for_each_in_block(b, blocks, [&](std::size_t cell, std::uint32_t p) {
      indices[p] = static_cast<palette_index>(cache.get_or_find(
          all[p], [&] { return search.find(space.to_point(all[p]), cell_entry[cell]); }));
    });
  });
  return indices;
}

int count_shown_colours(const index_vector& pixels, const std::vector<pixel_triple>& palette) {
  // Bytes, not bits: a plain store per pixel.
  std::vector<unsigned char> used(palette.size());
  for (palette_index k : pixels) used[k] = 1;
  std::vector<pixel_triple> shown;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    if (used[k]) shown.push_back(palette[k]);
  }
  // Rounding may have made two entries one colour.
  std::sort(shown.begin(), shown.end(), colour_before);
  return static_cast<int>(std::unique(shown.begin(), shown.end()) - shown.begin());
}
