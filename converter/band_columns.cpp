#include "band_columns.hpp"

#include <bit>

#include "sixel_tokens.hpp"

using namespace sixel_tokens;

// colours_ is left unwritten (new of a trivial type), so its pages are
// touched only as far as a picture uses them.
band_columns::band_columns(std::size_t max_width, const std::uint8_t* register_of)
    : register_of_(register_of), colours_(new colour_rows[max_width * band_height + band_height]) {
  spans_.reserve(max_width);
}

void band_columns::gather(const std::uint8_t* const* rows, int height, std::size_t width) {
  for (std::uint32_t j = 0; j < used_count_; ++j) spans_with_[used_[j]] = 0;
  // The colours seen so far, in order of their first column.
  std::array<std::uint32_t, color_limit + band_height> seen;
  std::size_t n_seen = 0;
  spans_.clear();
  std::size_t runs_at_least = 0;
  width_ = width;
  std::uint32_t listed = 0;
  const std::uint64_t rows_present = 0x0000808080808080u >> (8 * (band_height - height));
  const std::uint64_t row_bytes = 0x0000FFFFFFFFFFFFu >> (8 * (band_height - height));
  const auto all_rows = static_cast<std::uint16_t>((1u << height) - 1);
  // Differs from the first column in every row.
  std::uint64_t previous = ~(std::uint64_t{register_of_[rows[0][0]]} * 0x0101010101010101u);
  for (std::size_t c = 0; c < width;) {
    if (c > 0) {
      const std::size_t same = repeats(rows, height, c, width);
      if (same > 0) {
        spans_.back().width += static_cast<std::uint32_t>(same);
        c += same;
        continue;
      }
    }
    // The column's colours, byte i of `column` for row i.
    std::uint64_t column = 0;
    for (int i = 0; i < height; ++i) {
      column |= std::uint64_t{register_of_[rows[i][c]]} << (8 * i);
    }
    // The rows whose colour differs from the column before, bit 8i for row
    // i: each starts a run, a "#k" and a character at least.
    const std::uint64_t changed = (nonzero_bytes(column ^ previous) & rows_present) >> 7;
    previous = column;
    const auto first_listed = listed;
    const auto top = static_cast<std::uint16_t>(column & 0xFF);
    if (column == (top * 0x0101010101010101u & row_bytes)) {
      // One colour in every row.
      runs_at_least += ((changed * 0x0101010101010101u) >> 56) * (register_tokens[top].length + 1u);
      colours_[listed++] = {top, all_rows};
      std::uint32_t& spans = spans_with_[top];
      seen[n_seen] = top;
      n_seen += spans == 0;
      ++spans;
    } else {
      // For each row, the rows that share its colour; the first of them
      // lists the colour.  No branch on the data: every row writes at the
      // next place, and only a first row keeps it.
      for (int i = 0; i < height; ++i) {
        const auto k = static_cast<std::uint16_t>((column >> (8 * i)) & 0xFF);
        const std::uint64_t differ = column ^ (k * 0x0101010101010101u);
        // Bit 8j + 7 for each row j whose colour is k.
        const std::uint64_t same = ~nonzero_bytes(differ) & rows_present;
        // Those bits gathered to bits 0 to 5.
        const auto mask = static_cast<std::uint16_t>(((same >> 7) * 0x0102040810204080u) >> 56);
        const std::uint32_t first = (mask & (0u - mask)) == (1u << i);
        runs_at_least += ((changed >> (8 * i)) & 1) * (register_tokens[k].length + 1u);
        colours_[listed] = {k, mask};
        listed += first;
        std::uint32_t& spans = spans_with_[k];
        seen[n_seen] = k;
        n_seen += first & (spans == 0);
        spans += first;
      }
    }
    spans_.push_back({static_cast<std::uint32_t>(c), 1, first_listed, listed - first_listed});
    ++c;
  }
  runs_at_least_ = runs_at_least;
  // In ascending order: a bit for each, read back word by word.
  std::array<std::uint64_t, color_limit / 64> bits{};
  for (std::size_t j = 0; j < n_seen; ++j) bits[seen[j] >> 6] |= std::uint64_t{1} << (seen[j] & 63);
  used_count_ = 0;
  for (std::uint32_t word = 0; word < bits.size(); ++word) {
    for (std::uint64_t left = bits[word]; left != 0; left &= left - 1) {
      used_[used_count_++] = word * 64 + static_cast<std::uint32_t>(std::countr_zero(left));
    }
  }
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
