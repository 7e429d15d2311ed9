// Where the cells of a contact sheet go: equal cells across the window's
// width, row after row, each a picture with its label under it, and the
// cursor moves that put each thing in its place.
#pragma once

#include <string>

#include "pixshow/pixel_types.hpp"
#include "pixshow/screen_limits.hpp"

// --grid COLS or COLSxROWS; rows 0 when not given.
struct grid_request {
  int columns = 1;
  int rows = 0;
};

// The screen a sheet is laid out on, in text cells and their pixels.
struct sheet_screen {
  int text_columns = 0;  // 0 when not known
  int text_rows = 0;     // 0 when not known
  pixel_size cell;       // one text cell in pixels; 0 x 0 when not known
  pixel_size box;        // no picture may be larger than this
};

// The screen as find_screen_limits found it.
sheet_screen screen_for_sheet(const screen_limits& limits);

// Without the terminal's word: the cell (screen_limits.hpp's default_cell)
// and the window's text size taken.
inline constexpr int default_text_columns = 80;
inline constexpr int default_text_rows = 24;

struct sheet_layout {
  int columns = 1;       // cells across
  int cell_columns = 1;  // text columns of a cell
  int cell_rows = 1;     // text rows of a cell, its label's among them
  int picture_rows = 1;  // text rows for the picture, from the cell's top
  int text_columns = 1;  // text columns for the label, and a failure's lines
  bool labels = true;
  pixel_size picture_box;  // the picture fits within this
};

// Each cell floor(window / COLS) text columns wide; its picture leaves one
// column free on its right when the cell has more than two.  Its height:
// the window's text rows (less one for the prompt) shared among ROWS when
// given, else about as many pixels as its width; then one row more for the
// label, unless `labels` is false.  A cell is never taller than the window
// less the prompt's row, so that a whole row of cells fits on the screen.
// The picture's box is cut to whole bands of six pixel rows, so that no
// terminal paints its last band into the label's row.
sheet_layout lay_out_sheet(const grid_request& grid, const sheet_screen& screen, bool labels);

// The cursor moves, as 7-bit controls.  A row of cells begins where the
// cursor is: room is made for its rows and the one below (line feeds, then
// as many rows up, so that the screen scrolls before a row and never in it),
// and its top left corner is saved (DECSC).
std::string start_of_row(const sheet_layout& layout);
// From the saved corner (DECRC) to text row `row` of cell `cell` of the row
// (CUD, then CHA).
std::string to_cell(const sheet_layout& layout, int cell, int row);
// From the saved corner to the start of the text row below the row of cells.
std::string below_row(const sheet_layout& layout);
