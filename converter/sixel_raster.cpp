// The raster rows: one pass per image row, in the layout described in
// sixel_writer.hpp.
#include <array>
#include <cstring>
#include <stdexcept>

#include "decimal.hpp"
#include "literal.hpp"
#include "sixel_writer.hpp"

namespace {

// "#k" followed by `ch`, for every register k below color_limit and every
// sixel character, ready to be copied 8 bytes at a time.
struct token {
  char text[8];
  std::uint32_t length;
};

constexpr std::uint32_t format_register(char* text, int k) {
  std::uint32_t n = 0;
  text[n++] = '#';
  if (k >= 100) text[n++] = static_cast<char>('0' + k / 100);
  if (k >= 10) text[n++] = static_cast<char>('0' + k / 10 % 10);
  text[n++] = static_cast<char>('0' + k % 10);
  return n;
}

// [bit][k]: "#k" and sixel_bit_chars[bit].
constexpr auto pixel_tokens = [] {
  std::array<std::array<token, color_limit>, 6> table{};
  for (int bit = 0; bit < 6; ++bit) {
    for (int k = 0; k < color_limit; ++k) {
      token& t = table[bit][k];
      t.length = format_register(t.text, k);
      t.text[t.length++] = sixel_bit_chars[bit];
    }
  }
  return table;
}();

// "#k" alone.
constexpr auto register_tokens = [] {
  std::array<token, color_limit> table{};
  for (int k = 0; k < color_limit; ++k) table[k].length = format_register(table[k].text, k);
  return table;
}();

[[noreturn]] void missing_colour() {
  throw std::logic_error("a colour of the image is missing from the colour map");
}

inline char* write_register(char* p, int k) {
  if (static_cast<unsigned>(k) < color_limit) {
    const token& t = register_tokens[static_cast<unsigned>(k)];
    std::memcpy(p, t.text, 4);
    return p + t.length;
  }
  // Registers beyond the palette only arise from a foreign map; a colour
  // that the map lacks is a fault of the caller, never a register "#-1".
  if (k < 0) missing_colour();
  *p++ = '#';
  return decimal::write(p, static_cast<std::uint32_t>(k));
}

// One run: "#k" + ch, or "#k!n" + ch when n > 1.
inline char* write_run(char* p, int k, std::uint32_t n, char ch) {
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
