// The box a picture is fitted into, and the other limits of the screen it is
// shown on, from the command line and what the terminal told.
#pragma once

#include <optional>

#include "pixshow/pixel_types.hpp"
#include "pixshow/terminal_report.hpp"

// Without a terminal to ask, or when it does not tell its size.
inline constexpr pixel_size default_box{1000, 1000};

struct screen_limits {
  pixel_size box = default_box;  // the picture fits within this
  int colour_registers = 256;
  std::optional<rgb8> background;
  int cell_height = 0;   // one text row in pixels; 0 when the terminal did not tell
  int cell_width = 0;    // one text column in pixels; 0 when not known
  int text_rows = 0;     // the window's rows of text; 0 when not known
  int text_columns = 0;  // the window's columns of text; 0 when not known
};

// `requested_box`: --size, which replaces the window; `requested_colours`:
// --colors.  The terminal's largest graphic and its register count bound
// both when it tells them.  The window's height loses one text row, for the
// prompt after the picture.
screen_limits find_screen_limits(const terminal_report& report,
                                 std::optional<pixel_size> requested_box,
                                 std::optional<int> requested_colours);
