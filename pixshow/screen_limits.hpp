// The box a picture is fitted into, and the other limits of the screen it is
// shown on, from the command line and what the terminal told.
#pragma once

#include <optional>

#include "pixshow/pixel_types.hpp"
#include "pixshow/terminal_report.hpp"
#include "pixshow/text_cells.hpp"

// Without a terminal to ask, or when it does not tell its size.
inline constexpr pixel_size default_box{1000, 1000};

// A character cell where the terminal does not tell its own, for the boxes
// given in cells and for centring.
inline constexpr pixel_size default_cell{10, 20};

struct screen_limits {
  pixel_size box = default_box;  // the picture fits within this
  int colour_registers = 256;
  std::optional<rgb8> background;
  int cell_height = 0;   // one text row in pixels; 0 when the terminal did not tell
  int cell_width = 0;    // one text column in pixels; 0 when the terminal did not tell
  int text_rows = 0;     // the window's rows of text; 0 when not known
  int text_columns = 0;  // the window's columns of text; 0 when not known
  // --cells: the box is these cells from the cursor, and nothing is drawn
  // or moved to outside them.
  std::optional<text_cells> box_cells;
};

// The cell that pictures are laid out by: the terminal's, else default_cell.
pixel_size layout_cell(const screen_limits& limits);

// `requested_box`: --size, which replaces the window; `requested_colours`:
// --colors; `requested_cells`: --cells, the box in text cells of
// layout_cell's size, its height in whole bands of six pixel rows.  The
// terminal's largest graphic and its register count bound them all when it
// tells them.  The window's height loses one text row, for the prompt after
// the picture.
screen_limits find_screen_limits(const terminal_report& report,
                                 std::optional<pixel_size> requested_box,
                                 std::optional<int> requested_colours,
                                 std::optional<text_cells> requested_cells = std::nullopt);
