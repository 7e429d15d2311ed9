// What each column of one band of six rows (or fewer), or of a window of
// its columns, holds: the colours in it, each with the rows that have it.
// Columns that repeat the one before widen it instead of being listed
// again.  The work is proportional to the band's pixels, however many
// colours it holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sixel_writer.hpp"

inline constexpr int band_height = 6;

// A colour in a column and the rows that have it: bit i for row i.  (No
// byte-sized fields: a store to one may change any object as far as the
// compiler knows, which would make it reload everything after each.)
struct colour_rows {
  std::uint16_t colour;
  std::uint16_t mask;
};

// `width` adjacent columns from `column` on that hold the same colours in
// the same rows: colours[first .. first + count - 1] of band_columns, from
// the top row down by the first row of each.
struct column_span {
  std::uint32_t column;
  std::uint32_t width;
  std::uint32_t first;
  std::uint32_t count;
};

class band_columns {
 public:
  // Columns up to `max_width` wide, registers mapped through `register_of`
  // (color_limit entries) to the colours drawn.
  band_columns(std::size_t max_width, const std::uint8_t* register_of);

  // Reads `width` columns of `height` rows (1 to 6): row i's registers at
  // rows[i][0 .. width-1].  Columns are counted from 0 at rows[i][0].
  void gather(const std::uint8_t* const* rows, int height, std::size_t width);

  const std::vector<column_span>& spans() const { return spans_; }
  std::size_t width() const { return width_; }
  const colour_rows* colours() const { return colours_.get(); }

  // The colours of the last gather() in ascending order, how many there
  // are, and in how many spans each one is.
  const std::uint32_t* used() const { return used_.data(); }
  std::uint32_t used_count() const { return used_count_; }
  std::uint32_t spans_with(int k) const { return spans_with_[static_cast<std::size_t>(k)]; }

  // The bytes of a "#k" and one character for each run of one colour in
  // each row: no pass per row is shorter.
  std::size_t runs_at_least() const { return runs_at_least_; }

 private:
  std::size_t repeats(const std::uint8_t* const* rows, int height, std::size_t c,
                      std::size_t width) const;

  const std::uint8_t* register_of_;
  std::vector<column_span> spans_;
  // Room for every pixel of a window, touched only as far as it is used, so
  // that a narrow picture's run is no larger for the room.
  std::unique_ptr<colour_rows[]> colours_;
  std::array<std::uint32_t, color_limit> spans_with_{};
  std::array<std::uint32_t, color_limit> used_{};
  std::uint32_t used_count_ = 0;
  std::size_t runs_at_least_ = 0;
  std::size_t width_ = 0;
};
