#include "remap/remap_image.hpp"

#include <cstddef>
#include <cstdint>

#include "huge_pages.hpp"
#include "nearest/colour_cache.hpp"
#include "parallel_blocks.hpp"

namespace {

// A row's `cols` pixels to their nearest entries, each looked up once per
// run of one colour.
void map_row(const pixel_triple* pixel, std::size_t cols, const entry_lookup& lookup,
             colour_cache& cache, palette_index* out) {
  int k = 0;
  for (std::size_t c = 0; c < cols; ++c) {
    if (c == 0 || !(pixel[c] == pixel[c - 1])) k = lookup.index_of(pixel[c], cache);
    out[c] = static_cast<palette_index>(k);
  }
}

}  // namespace

index_vector map_pixels(const pixel_image& image, const entry_lookup& lookup) {
  const auto cols = static_cast<std::size_t>(image.cols());
  index_vector indices;
  resize_populated(indices, image.pixels());
  // Each pixel's entry depends on its colour alone: blocks in any order.
  // A small image is not worth a thread.
  const std::size_t blocks =
      block_count(image.rows(), image.pixels() < parallel_pixels_from ? 1 : 16);
  for_each_block(blocks, [&](std::size_t b) {
    const int begin = first_row(b, image.rows(), blocks);
    const int end = first_row(b + 1, image.rows(), blocks);
    colour_cache cache(static_cast<std::size_t>(end - begin) * cols);
    for (int r = begin; r < end; ++r) {
      const auto row = static_cast<std::size_t>(r);
      map_row(image[row], cols, lookup, cache, indices.data() + row * cols);
    }
  });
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
  // Rounding may have made two entries one colour: each colour counts once.
  colorhash_map shown(palette.size());
  int count = 0;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    if (used[k] && shown.find_or_insert(palette[k], 0) < 0) ++count;
  }
  return count;
}
