// The raster in bands (-compact): one pass per colour register in each band
// of six rows, in the layout described in sixel_writer.hpp.
//
// A band is encoded in work proportional to its pixels plus the characters
// written, however many colours it holds: a count of each colour's pixels
// gives each colour a group, and one more reading of the band's columns
// puts a (column, width, six-bit mask) entry for each colour present in a
// column into its colour's group, in column order; columns that repeat the
// one before widen its entries.  Each colour's pass then walks its own
// entries only; the columns between them are one "?" run each.
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "decimal.hpp"
#include "literal.hpp"
#include "sixel_tokens.hpp"
#include "sixel_writer.hpp"

namespace {

using namespace sixel_tokens;

constexpr int band_height = 6;

// The empty sixel: no pixel of the six drawn.
constexpr char empty_sixel = '?';

// `n` copies of `ch` are written out up to compact_run_from - 1 and under
// -raw, else as "!n" and `ch` (3 bytes or more, never longer than the
// copies).
constexpr std::uint32_t compact_run_from = 4;

// A run of n characters as "!n" (empty below compact_run_from), and how
// many copies of the character follow it: n below compact_run_from, else 1.
struct run_token {
  char count[4];
  std::uint8_t count_length;
  std::uint8_t copies;
};

constexpr auto run_tokens = [] {
  std::array<run_token, 1000> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    run_token& t = table[n];
    if (n < compact_run_from) {
      t.copies = static_cast<std::uint8_t>(n);
      continue;
    }
    t.copies = 1;
    t.count[t.count_length++] = '!';
    if (n >= 100) t.count[t.count_length++] = static_cast<char>('0' + n / 100);
    if (n >= 10) t.count[t.count_length++] = static_cast<char>('0' + n / 10 % 10);
    t.count[t.count_length++] = static_cast<char>('0' + n % 10);
  }
  return table;
}();

// One colour in `width` adjacent columns of a band, from `column` on: which
// of the six rows have it (the same in each of those columns).
struct column_bits {
  std::uint32_t column;
  std::uint32_t width;
  std::uint8_t mask;
};

class band_encoder {
 public:
  band_encoder(std::size_t cols, int raw_output) : cols_(cols), raw_(raw_output == 1) {}

  // Writes the band whose `height` rows (1 to 6) of registers start at
  // rows[0..height-1], each `cols` long.
  char* encode(output_buffer& out, char* p, const std::uint8_t* const* rows, int height) {
    collect(rows, height);
    bool first = true;
    for (int word = 0; word < color_limit / 64; ++word) {
      for (std::uint64_t left = used_[static_cast<std::size_t>(word)]; left != 0;
           left &= left - 1) {
        const int k = word * 64 + std::countr_zero(left);
        p = out.room(p);
        if (!first) *p++ = '$';
        first = false;
        p = write_pass(out, p, k);
      }
    }
    p = out.room(p);
    return height == band_height ? literal::write(p, "-\n") : literal::write(p, "$\n");
  }

 private:
  // Fills by_colour_ with every (column, width, mask) of the band, grouped
  // by colour in columns' order, and counts_ and used_ with how many each
  // colour has.  A colour's group has room for its pixels, which are at
  // least its entries, so the entries go straight to their groups.
  void collect(const std::uint8_t* const* rows, int height) {
    std::array<std::uint32_t, color_limit> pixels{};
    for (int i = 0; i < height; ++i) count_registers(rows[i], pixels);
    used_ = {};
    std::array<column_bits*, color_limit> next;
    std::size_t start = 0;
    by_colour_.resize(cols_ * static_cast<std::size_t>(height));
    for (int k = 0; k < color_limit; ++k) {
      first_[static_cast<std::size_t>(k)] = start;
      next[static_cast<std::size_t>(k)] = by_colour_.data() + start;
      if (pixels[static_cast<std::size_t>(k)] != 0) used_[k / 64] |= std::uint64_t{1} << (k % 64);
      start += pixels[static_cast<std::size_t>(k)];
    }
    // The entries of the last column that differed from the one before it;
    // columns that repeat it widen them instead of adding their own.
    column_bits* last[band_height];
    int last_count = 0;
    const std::uint64_t rows_present = 0x0000808080808080u >> (8 * (band_height - height));
    for (std::size_t c = 0; c < cols_;) {
      if (c > 0) {
        const std::size_t same = repeats(rows, height, c);
        if (same > 0) {
          for (int e = 0; e < last_count; ++e) last[e]->width += static_cast<std::uint32_t>(same);
          c += same;
          continue;
        }
      }
      // The column's registers, byte i of `column` for row i; for each row,
      // the rows that share its register, and an entry for the first of
      // them.  No branch on the data: every row writes an entry at its
      // colour's next free place, and only a first row keeps it by moving
      // that place on.  (A row that is not first has a colour that already
      // has an entry in this column and another pixel here, so its next
      // place lies within its group.)
      std::uint64_t column = 0;
      for (int i = 0; i < height; ++i) column |= std::uint64_t{rows[i][c]} << (8 * i);
      last_count = 0;
      for (int i = 0; i < height; ++i) {
        const auto k = static_cast<std::uint8_t>(column >> (8 * i));
        const std::uint64_t differ = column ^ (k * 0x0101010101010101u);
        // Bit 8j + 7 for each row j whose register is k.
        const std::uint64_t same = ~nonzero_bytes(differ) & rows_present;
        // Those bits gathered to bits 0 to 5.
        const auto mask = static_cast<unsigned>(((same >> 7) * 0x0102040810204080u) >> 56);
        const bool first = (mask & (0u - mask)) == (1u << i);
        column_bits* entry = next[k];
        *entry = {static_cast<std::uint32_t>(c), 1, static_cast<std::uint8_t>(mask)};
        next[k] = entry + first;
        last[last_count] = entry;
        last_count += first;
      }
      ++c;
    }
    for (std::size_t k = 0; k < color_limit; ++k) {
      counts_[k] = static_cast<std::size_t>(next[k] - (by_colour_.data() + first_[k]));
    }
  }

  // How many columns from `c` on repeat column c - 1 in every row of the
  // band: eight at a time while whole words of each row match the same
  // words one column to the left, then one at a time.
  std::size_t repeats(const std::uint8_t* const* rows, int height, std::size_t c) const {
    // Most columns of a busy band differ at once: one column first.
    for (int i = 0; i < height; ++i) {
      if (rows[i][c] != rows[i][c - 1]) return 0;
    }
    std::size_t n = 1;
    for (; c + n + 8 <= cols_; n += 8) {
      bool all = true;
      for (int i = 0; i < height; ++i) {
        all &= load_le64(rows[i] + c + n) == load_le64(rows[i] + c + n - 1);
      }
      if (!all) break;
    }
    for (; c + n < cols_; ++n) {
      bool all = true;
      for (int i = 0; i < height; ++i) all &= rows[i][c + n] == rows[i][c + n - 1];
      if (!all) break;
    }
    return n;
  }

  // Adds each register of `row` to `pixels`: a word of eight equal
  // registers at once.
  void count_registers(const std::uint8_t* row,
                       std::array<std::uint32_t, color_limit>& pixels) const {
    std::size_t c = 0;
    for (; c + 8 <= cols_; c += 8) {
      const std::uint64_t word = load_le64(row + c);
      if (word == (word & 0xFF) * 0x0101010101010101u) {
        pixels[row[c]] += 8;
      } else {
        for (std::size_t i = 0; i < 8; ++i) ++pixels[row[c + i]];
      }
    }
    for (; c < cols_; ++c) ++pixels[row[c]];
  }

  // "#k" and the colour's sixels from the band's first column to its last.
  char* write_pass(output_buffer& out, char* p, int k) {
    p = write_register(p, k);
    const column_bits* entry = by_colour_.data() + first_[static_cast<std::size_t>(k)];
    const column_bits* end = entry + counts_[static_cast<std::size_t>(k)];
    std::uint32_t column = 0;  // the next column to write
    while (entry != end) {
      // Equal masks in adjacent columns are one run.
      const std::uint32_t from = entry->column;
      const std::uint8_t mask = entry->mask;
      std::uint32_t n = entry->width;
      for (++entry; entry != end && entry->column == from + n && entry->mask == mask; ++entry) {
        n += entry->width;
      }
      const std::uint32_t gap = from - column;
      if (raw_) {
        p = write_copies(out, p, empty_sixel, gap);
        p = write_copies(out, p, static_cast<char>(empty_sixel + mask), n);
      } else {
        // A gap and a run take at most 2 x 12 bytes.
        p = out.room(p);
        p = write_run(p, empty_sixel, gap);
        p = write_run(p, static_cast<char>(empty_sixel + mask), n);
      }
      column = from + n;
    }
    return p;
  }

  // `n` copies of `ch`, "!n" and `ch` from compact_run_from on.  Counts
  // below run_tokens' size take no branch on the form.
  static char* write_run(char* p, char ch, std::uint32_t n) {
    if (n < run_tokens.size()) {
      const run_token& t = run_tokens[n];
      std::memcpy(p, t.count, 4);
      p += t.count_length;
      p[0] = ch;
      p[1] = ch;
      p[2] = ch;
      return p + t.copies;
    }
    *p++ = '!';
    p = decimal::write(p, n);
    *p++ = ch;
    return p;
  }

  // `n` copies of `ch`, however many.
  static char* write_copies(output_buffer& out, char* p, char ch, std::uint32_t n) {
    while (n > 0) {
      p = out.room(p);
      const std::uint32_t chunk = n < output_buffer::max_token ? n : output_buffer::max_token;
      std::memset(p, ch, chunk);
      p += chunk;
      n -= chunk;
    }
    return p;
  }

  std::size_t cols_;
  bool raw_;
  std::vector<column_bits> in_column_;   // the band's entries, column by column
  std::vector<std::uint8_t> colour_of_;  // the colour of each of those
  std::vector<column_bits> by_colour_;   // the same entries, colour by colour
  std::array<std::size_t, color_limit> counts_{};
  std::array<std::size_t, color_limit> first_{};
  std::array<std::uint64_t, color_limit / 64> used_{};
};

}  // namespace

void write_sixel_bands(output_buffer& out, const register_plane& registers, int rows, int cols,
                       int raw_output) {
  registers.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  band_encoder encoder(width, raw_output);
  char* p = out.cursor();
  for (int top = 0; top < rows; top += band_height) {
    const int height = rows - top < band_height ? rows - top : band_height;
    const std::uint8_t* band[band_height];
    for (int i = 0; i < height; ++i) {
      band[i] = registers.data() + static_cast<std::size_t>(top + i) * width;
    }
    p = encoder.encode(out, p, band, height);
  }
  out.commit(p);
}

void write_sixel_bands(output_buffer& out, const colorhash_map& map, const pixel_image& pixel_rows,
                       int rows, int cols, int raw_output) {
  pixel_rows.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  band_encoder encoder(width, raw_output);
  // The band's registers, looked up a row at a time.
  std::vector<std::uint8_t> looked_up(
      width * static_cast<std::size_t>(rows < band_height ? rows : band_height));
  char* p = out.cursor();
  for (int top = 0; top < rows; top += band_height) {
    const int height = rows - top < band_height ? rows - top : band_height;
    const std::uint8_t* band[band_height];
    for (int i = 0; i < height; ++i) {
      std::uint8_t* row = looked_up.data() + static_cast<std::size_t>(i) * width;
      const pixel_triple* px = pixel_rows[static_cast<std::size_t>(top + i)];
      int k = 0;
      for (std::size_t c = 0; c < width; ++c) {
        // A pixel equal to its left neighbour has its register: no look-up.
        if (c == 0 || !(px[c] == px[c - 1])) {
          k = ppm_lookupcolor(map, &px[c]);
          if (k < 0) missing_colour();
          if (k >= color_limit) throw std::logic_error("a register beyond the palette of 256");
        }
        row[c] = static_cast<std::uint8_t>(k);
      }
      band[i] = row;
    }
    p = encoder.encode(out, p, band, height);
  }
  out.commit(p);
}
