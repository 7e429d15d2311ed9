#include "pixshow/screen_placement.hpp"

namespace {

std::string string_terminator(control_form form) {
  return form == control_form::seven_bit ? std::string("\x1B\\") : std::string("\x9C");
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
// is followed by pixsix's line feed.
placed_picture place_on_screen(int height, const screen_limits& limits, control_form form) {
  placed_picture placed;
  const int cell_height = limits.cell_height;
  // Not `= "\n"`: GCC 12 at -O3 warns of overlapping copies there
  // (-Wrestrict) where there are none.
  placed.after.push_back('\n');
  const int banded = (height + 5) / 6 * 6;
  const int room = cell_height > 0 ? (banded + cell_height - 1) / cell_height : 0;
  const bool rows_known = cell_height > 0 && (limits.text_rows <= 0 || room < limits.text_rows);
  if (rows_known) {
    const int rows = (height + cell_height - 1) / cell_height;
    placed.before = '\r' + std::string(static_cast<std::size_t>(room), '\n') + "\x1B[" +
                    std::to_string(room) +
                    "A\x1B"
                    "7";
    placed.after =
        "\x1B"
        "8\x1B[" +
        std::to_string(rows) + 'B';
  }
  placed.finish = string_terminator(form) + placed.after;
  return placed;
}
