// Where a picture goes on the screen, and where the cursor goes after it:
// below the picture, whichever row the terminal itself would leave it on.
#pragma once

#include <string>

#include "pixshow/pixel_types.hpp"
#include "pixshow/screen_limits.hpp"
#include "sixel_writer.hpp"

// What goes around a sixel string, DCS to ST, that draws the picture.
struct placed_picture {
  std::string before;  // room made below the cursor, and the cursor saved
  std::string after;   // the cursor moved below the picture
  // What ends a drawing cut short anywhere in the string: ST, then `after`.
  std::string finish;
};

// For a sixel string that draws a picture of `picture` pixels, with its
// controls in `form`; with `centre`, in the middle of the limits' box.
placed_picture place_on_screen(pixel_size picture, const screen_limits& limits, control_form form,
                               bool centre = false);

// For one that draws `height` rows of pixels at the box's left.
placed_picture place_on_screen(int height, const screen_limits& limits, control_form form);
