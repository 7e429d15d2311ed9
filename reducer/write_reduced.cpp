#include "write_reduced.hpp"

#include <array>
#include <cstring>
#include <string>

namespace {

void write_header(output_buffer& out, const pixel_image& image, std::uint32_t maxval) {
  out.append("P6\n" + std::to_string(image.cols()) + " " + std::to_string(image.rows()) + "\n" +
             std::to_string(maxval) + "\n");
}

// Writes one pixel's samples: 1 byte each up to maxval 255, else 2 bytes,
// most significant first.
inline char* put_pixel(char* p, const pixel_triple& c, bool wide) {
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

}  // namespace

void write_unchanged(output_buffer& out, const pixel_image& image, std::uint32_t maxval) {
  write_header(out, image, maxval);
  const bool wide = maxval > 255;
  out.expect(image.pixels() * (wide ? 6 : 3));
  char* p = out.cursor();
  for (int r = 0; r < image.rows(); ++r) {
    const pixel_triple* row = image[static_cast<std::size_t>(r)];
    for (int c = 0; c < image.cols(); ++c) p = put_pixel(out.room(p), row[c], wide);
  }
  out.commit(p);
}

void write_indexed(output_buffer& out, const pixel_image& image, std::uint32_t maxval,
                   const index_vector& pixels, const std::vector<pixel_triple>& palette) {
  write_header(out, image, maxval);
  // Each entry's bytes once, 3 or 6 of them, copied 8 at a time: the
  // bytes past a pixel's own are overwritten by the next or never
  // committed (room() leaves at least max_token bytes).
  const bool wide = maxval > 255;
  const std::size_t width = wide ? 6 : 3;
  out.expect(pixels.size() * width);
  std::vector<std::array<char, 8>> bytes(palette.size());
  for (std::size_t k = 0; k < palette.size(); ++k) put_pixel(bytes[k].data(), palette[k], wide);
  char* p = out.cursor();
  for (palette_index k : pixels) {
    p = out.room(p);
    std::memcpy(p, bytes[k].data(), 8);
    p += width;
  }
  out.commit(p);
}
