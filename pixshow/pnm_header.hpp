// The size a PBM, PGM or PPM header declares, read without the raster, so
// that a picture too large to show is refused before its pixels are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct pnm_size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The width and height after the magic "P1" to "P6", white space and
// comments; nothing when `head` is not such a header or ends before them.
std::optional<pnm_size> read_pnm_header(std::string_view head);
