// The pixels of a plain PNG read without libpng's row machinery: 8-bit RGB
// or RGBA, not interlaced, its IDAT chunks inflated by zlib straight into
// the rows and unfiltered in place (png_unfilter.hpp).  libpng undoes the
// Paeth filter, which nearly every photograph's rows use, a byte at a
// time with a branch on each; this takes a third of the time.
//
// Only a perfect file is read this way: every IDAT chunk's CRC right, the
// data exactly the rows, the zlib stream ending there.  Anything else
// (cut short, a bad CRC, a bad checksum, data left over) returns false,
// and the caller reads the file with libpng from the start, which decides
// what such a file shows.
#pragma once

#include <cstddef>
#include <cstdint>

struct plain_png_layout {
  std::size_t width;   // pixels, at least 1
  std::size_t height;  // rows, at least 1
  int channels;        // 3 or 4
};

// Reads the rows into `out` (height rows of width * channels bytes) from
// the chunks of `data` starting with the IDAT chunk at `first_idat` (its
// length field).  Returns false when the file is not perfect; `out` may
// then hold anything.
bool read_plain_png_rows(const std::uint8_t* data, std::size_t size, std::size_t first_idat,
                         const plain_png_layout& layout, std::uint8_t* out);
