// Which passes draw a band (or a window of its columns) in the banded
// raster, and what each layout costs in bytes.
//
// Each colour's columns become runs (adjacent columns with the same rows
// in one run) and the runs become pieces: a piece ends at a gap that takes
// more bytes than the colour's "#k" (3 columns for "#0" to "#9", 10 for
// "#10" to "#99", 100 beyond; under -raw one more column than "#k" has
// bytes), where selecting the colour again costs no more than crossing the
// gap; shorter gaps stay inside the piece as "?".  Every layout writes
// every piece, so the layouts differ only in how the pieces are joined into
// passes: "$", "#k" and the "?" runs that carry a pass to a piece.
//
// - per colour: one pass per colour in ascending order, its pieces in
//   column order;
// - chained: the pieces in order of their first column, colours ascending
//   among equals; each continues the pass that drew its colour's previous
//   piece if that pass has drawn nothing since, else the pass whose last
//   piece ended latest at or before its first column (the shortest gap; of
//   those, the one whose last piece came first), else it starts a pass.
//   Passes are in order of their first piece.
//
// Chaining takes no more passes than there are pieces over any one column,
// but each change of colour costs a "#k" where the per colour layout
// crosses a gap, so the plan keeps both costs for the writer to take the
// cheaper.
//
// The work is proportional to the window's columns plus the colours in
// them: the spans of band_columns are read once, in column order, which
// puts each run straight into its colour's group; each colour's runs are
// then read once for its pieces and costs, and the pieces are put in the
// chained order by counting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "band_columns.hpp"

// One colour in `width` adjacent columns from `column` on, in the same rows
// (bit i for row i).
struct colour_run {
  std::uint32_t column;
  std::uint32_t width;
  std::uint32_t mask;  // not a byte: see colour_rows
};

// A colour's runs that one pass draws in one go.
struct band_piece {
  std::uint32_t start;  // its first column
  std::uint32_t end;    // one past its last column
  const colour_run* runs;
  std::uint32_t run_count;
  std::uint32_t next;  // the next piece of its pass, or no_piece
  std::uint32_t colour;
};

enum class band_layout { per_colour, chained };

class band_plan {
 public:
  static constexpr std::uint32_t no_piece = ~std::uint32_t{0};

  // Windows up to `max_width` columns, `raw` as the writer writes runs.
  band_plan(std::size_t max_width, bool raw);

  // Plans the columns read by `columns`, whose column 0 is the band's
  // column `origin`; `after_pass` when a pass of the band comes before them
  // (so their first pass starts with "$").
  void make(const band_columns& columns, std::uint32_t origin, bool after_pass);

  // The bytes of each layout's passes: their "$", "#k", "?" runs and runs.
  std::size_t bytes(band_layout layout) const {
    return content_ + (layout == band_layout::chained ? chained_ : per_colour_);
  }

  // Links the pieces into the passes of `layout`.
  void choose(band_layout layout);

  // After choose(): the first piece of each pass, in the order written.
  const std::vector<std::uint32_t>& passes() const { return heads_; }
  const band_piece& piece(std::uint32_t i) const { return pieces_[i]; }

 private:
  void group(const band_columns& columns);
  template <bool raw>
  void cut_pieces(std::uint32_t origin, bool after_pass);
  void order_pieces(std::size_t width);
  void chain(std::uint32_t origin, bool after_pass);

  struct pass {
    std::uint32_t end;   // one past the last column of its last piece
    std::uint32_t last;  // its last piece
    std::uint32_t stamp;
    std::int32_t next_ending;  // the next pass in ending_at_[end]
    std::uint32_t colour;
  };

  bool raw_;
  // For each length of "#k", the shortest gap that ends a piece.
  std::array<std::uint32_t, 5> piece_gaps_{};
  // Arrays with room for a window's every pixel, touched only as far as
  // they are used.
  std::unique_ptr<colour_run[]> runs_;  // each colour's runs, after a stop
  std::array<std::uint32_t, color_limit> first_run_{};
  std::array<std::uint32_t, color_limit> run_count_{};
  std::unique_ptr<band_piece[]> pieces_;  // colour by colour, room for one per run
  std::uint32_t piece_count_ = 0;
  std::unique_ptr<std::uint32_t[]> by_start_;  // the pieces in the chained order
  std::vector<std::uint32_t> starting_at_;     // per column, then the first place in by_start_
  const std::uint32_t* used_ = nullptr;        // the colours, ascending
  std::uint32_t used_count_ = 0;
  std::vector<std::int32_t> ending_at_;  // per column, the passes that end there
  std::vector<pass> chained_passes_;
  std::vector<std::uint64_t> free_;  // pass << 32 | stamp, latest end on top
  std::vector<std::uint32_t> chained_heads_;
  std::vector<std::uint32_t> heads_;
  std::size_t content_ = 0;
  std::size_t per_colour_ = 0;
  std::size_t chained_ = 0;
};
