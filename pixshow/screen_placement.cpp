#include "pixshow/screen_placement.hpp"

#include <algorithm>

namespace {

std::string string_terminator(control_form form) {
  return form == control_form::seven_bit ? std::string("\x1B\\") : std::string("\x9C");
}

std::string csi(int count, char final_byte) {
  return "\x1B[" + std::to_string(count) + final_byte;
}

const std::string save_cursor =
    "\x1B"
    "7";
const std::string restore_cursor =
    "\x1B"
    "8";

// How far into its box a picture begins, in whole text cells.
struct cell_offset {
  int columns = 0;
  int rows = 0;
};

// Half the room left over on each side, to the nearest cell; never so far
// that the picture would reach past the box.
cell_offset centring(pixel_size picture, const screen_limits& limits) {
  const pixel_size cell = layout_cell(limits);
  const auto cells = [](int room, int size) { return room > 0 ? (room / 2 + size / 2) / size : 0; };
  return {cells(limits.box.width - picture.width, cell.width),
          cells(limits.box.height - picture.height, cell.height)};
}

std::string across(const cell_offset& shift) {
  return shift.columns > 0 ? csi(shift.columns, 'C') : std::string();
}

// A box of --cells, as in a file manager's or picker's preview pane: it
// begins at the cursor, and nothing goes below it.  The cursor goes down
// to the picture's top by line feeds within the box, which a picker that
// reads the output as lines follows too, and across by CUF; after the
// picture, CUD (which stops at the screen's bottom, where a line feed
// would scroll) takes it to the row after the picture, and CR to its
// first column.
placed_picture place_in_cells(int height, const cell_offset& shift, const screen_limits& limits,
                              control_form form) {
  placed_picture placed;
  const int cell_height = layout_cell(limits).height;
  const int rows = (height + cell_height - 1) / cell_height;
  placed.before =
      std::string(static_cast<std::size_t>(shift.rows), '\n') + across(shift) + save_cursor;
  placed.after = restore_cursor + csi(rows, 'B') + '\r';
  placed.finish = string_terminator(form) + placed.after;
  return placed;
}

}  // namespace

// Terminals disagree on the row they leave the cursor on after a picture
// (docs/design.md, "The cursor below the picture"), so the cursor is placed
// from where the picture began: room is made for the rows that the
// picture's bands cover and one more (line feeds, then as many rows up),
// the cursor is saved (DECSC) before the picture and restored (DECRC) after
// it, then moved down past the picture's pixels (CUD).  The moves are
// 7-bit controls in either form of the stream.  Without the cell height, or
// for a picture taller than the window, the rows are not known: the stream
// is followed by pixsix's line feed.  A centred picture begins as many
// rows lower, made room for too, and as many columns right (CUF).
placed_picture place_on_screen(pixel_size picture, const screen_limits& limits, control_form form,
                               bool centre) {
  const cell_offset shift = centre ? centring(picture, limits) : cell_offset{};
  if (limits.box_cells) return place_in_cells(picture.height, shift, limits, form);
  placed_picture placed;
  const int cell_height = limits.cell_height;
  // Not `= "\n"`: GCC 12 at -O3 warns of overlapping copies there
  // (-Wrestrict) where there are none.
  placed.after.push_back('\n');
  const int banded = (picture.height + 5) / 6 * 6;
  const int room = cell_height > 0 ? (banded + cell_height - 1) / cell_height : 0;
  const int down = shift.rows + room;
  const bool rows_known = cell_height > 0 && (limits.text_rows <= 0 || down < limits.text_rows);
  if (rows_known) {
    const int rows = (picture.height + cell_height - 1) / cell_height;
    placed.before = '\r' + std::string(static_cast<std::size_t>(down), '\n') + csi(room, 'A') +
                    across(shift) + save_cursor;
    placed.after = restore_cursor + (shift.columns > 0 ? "\r" : "") + csi(rows, 'B');
  } else if (centre) {
    placed.before = '\r' + std::string(static_cast<std::size_t>(shift.rows), '\n') + across(shift);
  }
  placed.finish = string_terminator(form) + placed.after;
  return placed;
}

placed_picture place_on_screen(int height, const screen_limits& limits, control_form form) {
  return place_on_screen(pixel_size{0, height}, limits, form);
}
