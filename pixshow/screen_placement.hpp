// Where a picture goes on the screen, and where the cursor goes after it:
// below the picture, whichever row the terminal itself would leave it on.
#pragma once

#include <string>

#include "pixshow/screen_limits.hpp"
#include "sixel_writer.hpp"

// What goes around a sixel string, DCS to ST, that draws the picture.
struct placed_picture {
  std::string before;  // room made below the cursor, and the cursor saved
  std::string after;   // the cursor moved below the picture
  // What ends a drawing cut short anywhere in the string: ST, then `after`.
  std::string finish;
};

// For a sixel string that draws `height` rows of pixels, with its controls
// in `form`.
placed_picture place_on_screen(int height, const screen_limits& limits, control_form form);
