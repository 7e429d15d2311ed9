// Where a picture goes on the screen, and where the cursor goes after it:
// below the picture, whichever row the terminal itself would leave it on.
#pragma once

#include <string>

#include "pixshow/screen_limits.hpp"
#include "sixel_writer.hpp"

struct placed_picture {
  std::string before;  // room made below the cursor, and the cursor saved
  std::string stream;  // the sixel string, DCS to ST
  std::string after;   // the cursor moved below the picture
  // What ends a drawing cut short anywhere in `stream`: ST, then `after`.
  std::string finish;
};

// `stream`: a sixel string followed by one line feed, as picture_stream
// makes it, drawing `height` rows of pixels, with its controls in `form`.
placed_picture place_on_screen(std::string stream, int height, const screen_limits& limits,
                               control_form form);
