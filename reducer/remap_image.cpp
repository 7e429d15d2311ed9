/*
 * Writes the image as a binary PPM: its pixels unchanged, each replaced by its palette colour, or
 * with error diffusion. The first two share one loop that asks a function for the colour at a row
 * and column; dithering has its own, since each pixel depends on errors left by earlier ones. The
 * header goes out before the write position is taken, and that position passes from pixel to pixel
 * until it is committed.
 */
#include "remap_image.hpp"

#include <algorithm>
#include <string>

#include "colour_point.hpp"
#include "nearest_colour.hpp"

namespace {

void write_header(output_buffer& out, const pixel_image& image, std::uint32_t maxval) {
  out.append("P6\n" + std::to_string(image.cols()) + " " + std::to_string(image.rows()) + "\n" +
             std::to_string(maxval) + "\n");
}

// Writes one pixel's samples: 1 byte each up to maxval 255, else 2 bytes,
// most significant first.
inline char* put_pixel(char* p, const pixel_triple& c, bool wide) {
  // A sample of 300 becomes the bytes 1 and 44.
  if (wide) {
    p[0] = static_cast<char>(c.r >> 8);
    p[1] = static_cast<char>(c.r);
    p[2] = static_cast<char>(c.g >> 8);
    p[3] = static_cast<char>(c.g);
    p[4] = static_cast<char>(c.b >> 8);
    p[5] = static_cast<char>(c.b);
    return p + 6;
  }
  p[0] = static_cast<char>(c.r);
  p[1] = static_cast<char>(c.g);
  p[2] = static_cast<char>(c.b);
  return p + 3;
}

template <typename pixel_of>
void write_pixels(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                  pixel_of colour_at) {
  write_header(out, image, maxval);
  const bool wide = maxval > 255;
  char* p = out.cursor();
  for (int r = 0; r < image.rows(); ++r) {
    for (int c = 0; c < image.cols(); ++c) p = put_pixel(out.room(p), colour_at(r, c), wide);
  }
  out.commit(p);
}

}  // namespace

void write_unchanged(output_buffer& out, const pixel_image& image, std::uint32_t maxval) {
  write_pixels(out, image, maxval, [&](int r, int c) { return image[r][c]; });
}

// The indices from `choice` must be positions in `palette`, since they are used unchecked.
void write_remapped(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                    const palette_choice& choice, const std::vector<pixel_triple>& palette) {
  write_pixels(out, image, maxval, [&](int r, int c) {
    return palette[static_cast<std::size_t>(choice.index_of(image[r][c]))];
  });
}

void write_dithered(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                    const palette_choice& choice, const std::vector<pixel_triple>& palette) {
  // Kept in the palette's order, so an index found by the search also picks the whole-sample
  // colour in `palette`.
  std::vector<colour_point> points;
  for (const pixel_triple& p : palette) points.push_back(to_point(p));
  const nearest_colour search(points);
  const auto cols = static_cast<std::size_t>(image.cols());
  // Errors carried to this row and the next, with a spare cell at each end.
  std::vector<colour_point> here(cols + 2), next(cols + 2);
  // Odd rows are computed right to left but written left to right, so a row is held here until it
  // is complete.
  std::vector<pixel_triple> row_out(cols);
  const double top = maxval;
  write_header(out, image, maxval);
  const bool wide = maxval > 255;
  char* p = out.cursor();
  for (int r = 0; r < image.rows(); ++r) {
    const pixel_triple* row = image[static_cast<std::size_t>(r)];
    const bool forward = r % 2 == 0;
    // After the swap `next` holds the errors already used up by the row before, which must not be
    // added again.
    std::fill(next.begin(), next.end(), colour_point{});
    for (std::size_t i = 0; i < cols; ++i) {
      const std::size_t c = forward ? i : cols - 1 - i;
      const std::size_t cell = c + 1;
      const colour_point& carried = here[cell];
      // What the clamp cuts off is dropped, not passed on: 250 plus 10 at maxval 255 counts as
      // 255.
      const colour_point want{std::clamp(row[c].r + carried.r, 0.0, top),
                              std::clamp(row[c].g + carried.g, 0.0, top),
                              std::clamp(row[c].b + carried.b, 0.0, top)};
      // The entry of the pixel's own colour is the starting guess, as the carried error usually
      // shifts it only a little.
      const int k = search.find(want, choice.index_of(row[c]));
      const pixel_triple& got = palette[static_cast<std::size_t>(k)];
      row_out[c] = got;
      const colour_point e{want.r - got.r, want.g - got.g, want.b - got.b};
      const std::size_t ahead = forward ? cell + 1 : cell - 1;
      const std::size_t behind = forward ? cell - 1 : cell + 1;
      auto spread = [&e](colour_point& to, double share) {
        to.r += e.r * share;
        to.g += e.g * share;
        to.b += e.b * share;
      };
      // The shares add up to 1: an error of 16 gives 7 to the next pixel of this row and 3, 5 and
      // 1 to the row below. At a row's ends, shares land in the spare cells, which no pixel reads.
      spread(here[ahead], 7.0 / 16);
      spread(next[behind], 3.0 / 16);
      spread(next[cell], 5.0 / 16);
      spread(next[ahead], 1.0 / 16);
    }
    std::swap(here, next);
    for (std::size_t c = 0; c < cols; ++c) p = put_pixel(out.room(p), row_out[c], wide);
  }
  out.commit(p);
}
