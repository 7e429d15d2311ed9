// The columns of one band of six rows (or fewer), or of a window of its
// columns, sorted by colour: for each colour the band uses, its
// (column, width, six-bit mask) entries in column order, adjacent columns
// with the same mask in one entry.
//
// The work is proportional to the band's pixels plus the colours it uses:
// a count of each colour's pixels gives each colour a group, and one more
// reading of the columns puts an entry for each colour present in a column
// into its colour's group; columns that repeat the one before widen its
// entries, as does a colour whose entry in the column before has the same
// rows.  A colour's group has room for its pixels, which are at least its
// entries, so the entries go straight to their groups.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sixel_writer.hpp"

// One colour in `width` adjacent columns, from `column` on: which of the
// band's rows have it (bit i for row i, the same in each of those columns).
struct column_bits {
  std::uint32_t column;
  std::uint32_t width;
  std::uint8_t mask;
};

inline constexpr int band_height = 6;

class band_columns {
 public:
  // Columns up to `max_width` wide, registers mapped through `register_of`
  // (color_limit entries) to the colours drawn.
  band_columns(std::size_t max_width, const std::uint8_t* register_of);

  // Sorts `width` columns of `height` rows (1 to 6): row i's registers at
  // rows[i][0 .. width-1].  Columns are counted from 0 at rows[i][0].
  void gather(const std::uint8_t* const* rows, int height, std::size_t width);

  // The colours of the last gather(), one bit each, in ascending order.
  const std::array<std::uint64_t, color_limit / 64>& used() const { return used_; }

  // A colour's entries; the caller may rewrite them in place.
  column_bits* begin(int k) { return by_colour_.data() + first_[static_cast<std::size_t>(k)]; }
  column_bits* end(int k) { return begin(k) + counts_[static_cast<std::size_t>(k)]; }

  // How many times a row's colour changes from one column to the next: the
  // rows hold `height` + changes() runs of one colour.
  std::size_t changes() const { return changes_; }

 private:
  std::size_t count_colours(const std::uint8_t* row, std::size_t width, std::uint8_t* seen,
                            std::size_t n_seen);

  // The mask of the stop before each group: no entry has it.
  static constexpr std::uint8_t stop_mask = 0xFF;
  std::size_t repeats(const std::uint8_t* const* rows, int height, std::size_t c,
                      std::size_t width) const;

  const std::uint8_t* register_of_;
  std::vector<column_bits> by_colour_;
  std::array<std::uint32_t, color_limit> pixels_{};  // zero but during gather()
  std::array<std::size_t, color_limit> counts_{};
  std::array<std::size_t, color_limit> first_{};
  std::array<std::uint64_t, color_limit / 64> used_{};
  std::size_t changes_ = 0;
};

// Calls f(k) for each colour k set in `used`, in ascending order.
template <class F>
inline void for_each_colour(const std::array<std::uint64_t, color_limit / 64>& used, F f) {
  for (std::size_t word = 0; word < used.size(); ++word) {
    for (std::uint64_t left = used[word]; left != 0; left &= left - 1) {
      f(static_cast<int>(word * 64) + std::countr_zero(left));
    }
  }
}
