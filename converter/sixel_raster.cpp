// The raster rows: one pass per image row, in the layout described in
// sixel_writer.hpp.
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "decimal.hpp"
#include "literal.hpp"
#include "sixel_tokens.hpp"
#include "sixel_writer.hpp"

namespace {

using namespace sixel_tokens;

// One run: "#k" + ch, or "#k!n" + ch when n > 1.  Nearly every run has a
// register below 256 and a count below 100: "#k" (2-4 bytes), "!n" (none,
// or 2-3 bytes) and ch fit one word, stored at once with no branch on the
// count.  The table entries' unused bytes are zero.
inline char* write_run(char* p, int k, std::uint32_t n, char ch) {
  if (static_cast<unsigned>(k) < color_limit && n < count_tokens.size()) {
    const token& reg = register_tokens[static_cast<unsigned>(k)];
    const token& count = count_tokens[n];
    store_le64(p, load_le64(reg.text) | (load_le64(count.text) << (8 * reg.length)) |
                      (std::uint64_t{static_cast<unsigned char>(ch)}
                       << (8 * (reg.length + count.length))));
    return p + reg.length + count.length + 1;
  }
  p = write_register(p, k);
  if (n > 1) {
    *p++ = '!';
    p = decimal::write(p, n);
  }
  *p++ = ch;
  return p;
}

// "$\n" after every row, and "-\n" after the sixth row of a band.
inline char* end_row(char* p, int r) {
  p = literal::write(p, "$\n");
  if (r % 6 == 5) p = literal::write(p, "-\n");
  return p;
}

}  // namespace

void write_sixel_rows_compressed(output_buffer& out, const colorhash_map& map,
                                 const pixel_image& pixel_rows, int rows, int cols) {
  pixel_rows.check_size(rows, cols);
  char* p = out.cursor();
  for (int r = 0; r < rows; ++r) {
    const char ch = sixel_bit_chars[r % 6];
    const pixel_triple* px = pixel_rows[static_cast<std::size_t>(r)];
    if (cols > 0) {
      int k = ppm_lookupcolor(map, &px[0]);
      std::uint32_t n = 1;
      for (int c = 1; c < cols; ++c) {
        // A pixel equal to its left neighbour has its register: no look-up.
        if (px[c] == px[c - 1]) {
          ++n;
          continue;
        }
        const int next = ppm_lookupcolor(map, &px[c]);
        if (next == k) {
          ++n;
          continue;
        }
        p = write_run(out.room(p), k, n, ch);
        k = next;
        n = 1;
      }
      p = write_run(out.room(p), k, n, ch);
    }
    p = end_row(out.room(p), r);
  }
  out.commit(p);
}

void write_sixel_rows_raw(output_buffer& out, const colorhash_map& map,
                          const pixel_image& pixel_rows, int rows, int cols) {
  pixel_rows.check_size(rows, cols);
  char* p = out.cursor();
  for (int r = 0; r < rows; ++r) {
    const char ch = sixel_bit_chars[r % 6];
    const auto& tokens = pixel_tokens[static_cast<std::size_t>(r % 6)];
    const pixel_triple* px = pixel_rows[static_cast<std::size_t>(r)];
    int k = 0;
    for (int c = 0; c < cols; ++c) {
      if (c == 0 || !(px[c] == px[c - 1])) k = ppm_lookupcolor(map, &px[c]);
      p = out.room(p);
      if (static_cast<unsigned>(k) < color_limit) {
        const token& t = tokens[static_cast<unsigned>(k)];
        std::memcpy(p, t.text, 8);
        p += t.length;
      } else {
        p = write_run(p, k, 1, ch);
      }
    }
    p = end_row(out.room(p), r);
  }
  out.commit(p);
}

void register_plane::check_size(int rows, int cols) const {
  if (rows < 0 || cols < 0 ||
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) != pixels_) {
    throw std::logic_error("a plane of " + std::to_string(pixels_) + " registers passed as " +
                           std::to_string(cols) + " x " + std::to_string(rows));
  }
}

void write_sixel_rows_compressed(output_buffer& out, const register_plane& registers, int rows,
                                 int cols) {
  registers.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  char* p = out.cursor();
  for (int r = 0; r < rows; ++r) {
    const char ch = sixel_bit_chars[r % 6];
    const std::uint8_t* reg = registers.data() + static_cast<std::size_t>(r) * width;
    // The run ends in 8 columns at a time: where a register differs from
    // its right neighbour, and at the last column.  Walking the set bits
    // keeps the next run's start out of any chain of loads, which on rows
    // of one- and two-pixel runs costs more than the writing.
    std::size_t start = 0;
    for (std::size_t c = 0; c < width; c += 8) {
      __builtin_prefetch(reg + c + 512);
      std::uint64_t ends = nonzero_bytes(load_le64(reg + c) ^ load_le64(reg + c + 1));
      if (width - c <= 8) {
        // Nothing past the last column; the last column ends a run.
        const unsigned last = static_cast<unsigned>(width - c - 1);
        ends = (ends & (~std::uint64_t{0} >> (56 - 8 * last))) | std::uint64_t{0x80} << (8 * last);
      }
      for (; ends != 0; ends &= ends - 1) {
        const std::size_t end = c + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        p = write_run(out.room(p), reg[end], static_cast<std::uint32_t>(end - start + 1), ch);
        start = end + 1;
      }
    }
    p = end_row(out.room(p), r);
  }
  out.commit(p);
}

void write_sixel_rows_raw(output_buffer& out, const register_plane& registers, int rows, int cols) {
  registers.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  char* p = out.cursor();
  for (int r = 0; r < rows; ++r) {
    const auto& tokens = pixel_tokens[static_cast<std::size_t>(r % 6)];
    const std::uint8_t* reg = registers.data() + static_cast<std::size_t>(r) * width;
    for (std::size_t c = 0; c < width; ++c) {
      const token& t = tokens[reg[c]];
      p = out.room(p);
      std::memcpy(p, t.text, 8);
      p += t.length;
    }
    p = end_row(out.room(p), r);
  }
  out.commit(p);
}
