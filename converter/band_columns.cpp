#include "band_columns.hpp"

#include <bit>

#include "sixel_tokens.hpp"

using namespace sixel_tokens;

band_columns::band_columns(std::size_t max_width, const std::uint8_t* register_of)
    : register_of_(register_of), by_colour_(max_width * band_height + color_limit) {}

void band_columns::gather(const std::uint8_t* const* rows, int height, std::size_t width) {
  // The colours in order of their first pixel, then in ascending order.
  std::array<std::uint8_t, color_limit + 1> seen;
  std::size_t n_seen = 0;
  for (int i = 0; i < height; ++i) n_seen = count_colours(rows[i], width, seen.data(), n_seen);
  used_ = {};
  for (std::size_t j = 0; j < n_seen; ++j)
    used_[seen[j] >> 6] |= std::uint64_t{1} << (seen[j] & 63);
  // Each group starts with a stop that no entry joins.
  std::array<column_bits*, color_limit> next;
  std::size_t start = 0;
  for_each_colour(used_, [&](int k) {
    const auto u = static_cast<std::size_t>(k);
    by_colour_[start] = {0, 0, stop_mask};
    first_[u] = start + 1;
    next[u] = by_colour_.data() + start + 1;
    start += pixels_[u] + 1;
    pixels_[u] = 0;
  });
  // The entries of the last column that differed from the one before it;
  // columns that repeat it widen them instead of adding their own.
  column_bits* last[band_height];
  int last_count = 0;
  changes_ = 0;
  const std::uint64_t rows_present = 0x0000808080808080u >> (8 * (band_height - height));
  std::uint64_t previous = 0;
  for (std::size_t c = 0; c < width;) {
    if (c > 0) {
      const std::size_t same = repeats(rows, height, c, width);
      if (same > 0) {
        for (int e = 0; e < last_count; ++e) last[e]->width += static_cast<std::uint32_t>(same);
        c += same;
        continue;
      }
    }
    // The column's colours, byte i of `column` for row i.
    std::uint64_t column = 0;
    for (int i = 0; i < height; ++i) {
      column |= std::uint64_t{register_of_[rows[i][c]]} << (8 * i);
    }
    // The rows whose colour differs from the column before, one a byte.
    const std::uint64_t changed = (nonzero_bytes(column ^ previous) & rows_present) >> 7;
    changes_ += c > 0 ? (changed * 0x0101010101010101u) >> 56 : 0;
    previous = column;
    // For each row, the rows that share its colour, and an entry for the
    // first of them, or the colour's entry in the column before widened
    // when it has the same rows.  No branch on the data: every row writes
    // an entry at its colour's next free place, and only a first row that
    // adds an entry keeps it by moving that place on.  (A row that is not
    // first has a colour that already has an entry or a widened one in
    // this column and another pixel here, so its next place lies within its
    // group.)
    last_count = 0;
    const auto here = static_cast<std::uint32_t>(c);
    for (int i = 0; i < height; ++i) {
      const auto k = static_cast<std::uint8_t>(column >> (8 * i));
      const std::uint64_t differ = column ^ (k * 0x0101010101010101u);
      // Bit 8j + 7 for each row j whose colour is k.
      const std::uint64_t same = ~nonzero_bytes(differ) & rows_present;
      // Those bits gathered to bits 0 to 5.
      const auto mask = static_cast<std::uint8_t>(((same >> 7) * 0x0102040810204080u) >> 56);
      const bool first = (mask & (0u - mask)) == (1u << i);
      column_bits* entry = next[k];
      column_bits* before = entry - 1;
      const bool join = first & (before->column + before->width == here) & (before->mask == mask);
      *entry = {here, 1, mask};
      before->width += join;
      next[k] = entry + (first & !join);
      last[last_count] = join ? before : entry;
      last_count += first;
    }
    ++c;
  }
  for_each_colour(used_, [&](int k) {
    const auto u = static_cast<std::size_t>(k);
    counts_[u] = static_cast<std::size_t>(next[u] - (by_colour_.data() + first_[u]));
  });
}

// How many columns from `c` on repeat column c - 1 in every row of the
// band: eight at a time while whole words of each row match the same words
// one column to the left, then one at a time.
std::size_t band_columns::repeats(const std::uint8_t* const* rows, int height, std::size_t c,
                                  std::size_t width) const {
  // Most columns of a busy band differ at once: one column first.
  for (int i = 0; i < height; ++i) {
    if (rows[i][c] != rows[i][c - 1]) return 0;
  }
  std::size_t n = 1;
  for (; c + n + 8 <= width; n += 8) {
    bool all = true;
    for (int i = 0; i < height; ++i) {
      all &= load_le64(rows[i] + c + n) == load_le64(rows[i] + c + n - 1);
    }
    if (!all) break;
  }
  for (; c + n < width; ++n) {
    bool all = true;
    for (int i = 0; i < height; ++i) all &= rows[i][c + n] == rows[i][c + n - 1];
    if (!all) break;
  }
  return n;
}

// Adds each colour of `row` to pixels_, and each colour seen for the first
// time to seen[n_seen...]; returns the new count.  A word of eight equal
// registers at once.
std::size_t band_columns::count_colours(const std::uint8_t* row, std::size_t width,
                                        std::uint8_t* seen, std::size_t n_seen) {
  std::size_t c = 0;
  for (; c + 8 <= width; c += 8) {
    const std::uint64_t word = load_le64(row + c);
    if (word == (word & 0xFF) * 0x0101010101010101u) {
      const std::uint8_t k = register_of_[row[c]];
      seen[n_seen] = k;
      n_seen += pixels_[k] == 0;
      pixels_[k] += 8;
    } else {
      for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t k = register_of_[row[c + i]];
        seen[n_seen] = k;
        n_seen += pixels_[k]++ == 0;
      }
    }
  }
  for (; c < width; ++c) {
    const std::uint8_t k = register_of_[row[c]];
    seen[n_seen] = k;
    n_seen += pixels_[k]++ == 0;
  }
  return n_seen;
}
