#include "pixshow/decoders/png_unfilter.hpp"

#include <cstdlib>

namespace {

enum : std::uint8_t { filter_none, filter_sub, filter_up, filter_average, filter_paeth };

void undo_sub(std::uint8_t* row, std::size_t bytes, std::size_t pixel) {
  for (std::size_t i = pixel; i < bytes; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixel]);
}

void undo_up(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
}

void undo_average(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                  std::size_t pixel) {
  if (above == nullptr) {
    for (std::size_t i = pixel; i < bytes; ++i) {
      row[i] = static_cast<std::uint8_t>(row[i] + (row[i - pixel] >> 1));
    }
    return;
  }
  for (std::size_t i = 0; i < pixel; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + (above[i] >> 1));
  for (std::size_t i = pixel; i < bytes; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - pixel] + above[i]) >> 1));
  }
}

// The Paeth predictor: of a, b and c, the one nearest a + b - c, ties going
// to a, then b.  Written with selects, not branches: in a photograph the
// choice is close to random, and a mispredicted branch costs more than the
// whole byte.
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// Paeth for pixels of `pixel` bytes known when compiled: the left pixel's
// bytes stay in registers, so each of its lanes is a chain of its own that
// the processor runs side by side with the others.
template <std::size_t pixel>
void undo_paeth_pixels(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes) {
  int a[pixel], c[pixel];
  for (std::size_t k = 0; k < pixel; ++k) {
    // Left of the first pixel a and c are zero: the predictor is b.
    a[k] = static_cast<std::uint8_t>(row[k] + above[k]);
    row[k] = static_cast<std::uint8_t>(a[k]);
    c[k] = above[k];
  }
  for (std::size_t i = pixel; i < bytes; i += pixel) {
    for (std::size_t k = 0; k < pixel; ++k) {
      const int b = above[i + k];
      a[k] = static_cast<std::uint8_t>(row[i + k] + paeth(a[k], b, c[k]));
      row[i + k] = static_cast<std::uint8_t>(a[k]);
      c[k] = b;
    }
  }
}

void undo_paeth(std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                std::size_t pixel) {
  // Above the first row b and c are zero: the predictor is a, as for Sub.
  if (above == nullptr) return undo_sub(row, bytes, pixel);
  if (pixel == 3) return undo_paeth_pixels<3>(row, above, bytes);
  undo_paeth_pixels<4>(row, above, bytes);
}

}  // namespace

bool unfilter_png_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above,
                      std::size_t bytes, int pixel_bytes) {
  const auto pixel = static_cast<std::size_t>(pixel_bytes);
  switch (type) {
    case filter_none:
      return true;
    case filter_sub:
      undo_sub(row, bytes, pixel);
      return true;
    case filter_up:
      if (above != nullptr) undo_up(row, above, bytes);
      return true;
    case filter_average:
      undo_average(row, above, bytes, pixel);
      return true;
    case filter_paeth:
      undo_paeth(row, above, bytes, pixel);
      return true;
    default:
      return false;
  }
}
