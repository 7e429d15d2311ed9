// The raster in bands (-compact): one pass per colour register in each band
// of six rows, in the layout described in sixel_writer.hpp.
//
// A band is encoded in work proportional to its pixels plus the characters
// written, however many colours it holds: the band's columns are read once
// into (column, six-bit mask) entries, one per colour present in a column,
// which a counting sort groups by colour, still in column order.  Each
// colour's pass then walks its own entries only; the columns between them
// are one "?" run each.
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

// One colour in one column of a band: which of the six rows have it.
struct column_bits {
  std::uint32_t column;
  std::uint8_t mask;
};

// `n` copies of `ch`: one by one up to compact_run_from - 1 and under
// -raw, else "!n" and `ch` (3 bytes or more, never longer than the copies).
constexpr std::uint32_t compact_run_from = 4;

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
  // Fills by_colour_ with every (column, mask) of the band, grouped by
  // colour in columns' order, and used_ with the colours present.
  void collect(const std::uint8_t* const* rows, int height) {
    used_ = {};
    counts_.fill(0);
    in_column_.clear();
    in_column_.reserve(cols_ * static_cast<std::size_t>(height));
    colour_of_.clear();
    colour_of_.reserve(cols_ * static_cast<std::size_t>(height));
    for (std::size_t c = 0; c < cols_; ++c) {
      const std::size_t column_start = in_column_.size();
      for (int i = 0; i < height; ++i) {
        const std::uint8_t k = rows[i][c];
        const auto bit = static_cast<std::uint8_t>(1u << i);
        // At most six entries in a column: a short scan finds k's.
        std::size_t e = column_start;
        while (e < in_column_.size() && colour_of_[e] != k) ++e;
        if (e == in_column_.size()) {
          in_column_.push_back({static_cast<std::uint32_t>(c), bit});
          colour_of_.push_back(k);
          ++counts_[k];
        } else {
          in_column_[e].mask = static_cast<std::uint8_t>(in_column_[e].mask | bit);
        }
      }
    }
    std::size_t start = 0;
    for (int k = 0; k < color_limit; ++k) {
      first_[static_cast<std::size_t>(k)] = start;
      if (counts_[static_cast<std::size_t>(k)] != 0) used_[k / 64] |= std::uint64_t{1} << (k % 64);
      start += counts_[static_cast<std::size_t>(k)];
    }
    by_colour_.resize(in_column_.size());
    std::array<std::size_t, color_limit> next = first_;
    for (std::size_t e = 0; e < in_column_.size(); ++e) {
      by_colour_[next[colour_of_[e]]++] = in_column_[e];
    }
  }

  // "#k" and the colour's sixels from the band's first column to its last.
  char* write_pass(output_buffer& out, char* p, int k) {
    p = write_register(p, k);
    const column_bits* entry = by_colour_.data() + first_[static_cast<std::size_t>(k)];
    const column_bits* end = entry + counts_[static_cast<std::size_t>(k)];
    std::uint32_t column = 0;  // the next column to write
    while (entry != end) {
      if (entry->column > column) {
        p = write_run(out, p, empty_sixel, entry->column - column);
        column = entry->column;
      }
      // Equal masks in adjacent columns are one run.
      const std::uint8_t mask = entry->mask;
      std::uint32_t n = 1;
      for (++entry; entry != end && entry->column == column + n && entry->mask == mask; ++entry) {
        ++n;
      }
      p = write_run(out, p, static_cast<char>(empty_sixel + mask), n);
      column += n;
    }
    return p;
  }

  char* write_run(output_buffer& out, char* p, char ch, std::uint32_t n) {
    if (raw_ || n < compact_run_from) {
      while (n > 0) {
        p = out.room(p);
        const std::uint32_t chunk = n < output_buffer::max_token ? n : output_buffer::max_token;
        std::memset(p, ch, chunk);
        p += chunk;
        n -= chunk;
      }
      return p;
    }
    p = out.room(p);
    *p++ = '!';
    p = decimal::write(p, n);
    *p++ = ch;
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
  std::vector<std::uint8_t> looked_up(width * band_height);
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
