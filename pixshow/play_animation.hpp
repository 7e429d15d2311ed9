// An animation played in place on the terminal: each frame drawn over the
// last at the same corner, the screen never scrolled after the first, the
// cursor left below the picture between frames and at the end.  A signal
// that ends the process ends it at once: between frames the string is
// already closed and the cursor below, and during a frame the terminal
// owner closes the string first.
#pragma once

#include "output_buffer.hpp"
#include "pixshow/animation/shown_frame.hpp"
#include "pixshow/picture_stream.hpp"
#include "pixshow/screen_limits.hpp"
#include "pixshow/terminal_owner.hpp"

// Plays the frames of `source` `loops` times (0: for ever), centred in the
// box with `centre`.  Where the picture's place cannot be saved (its rows
// are not known), only the first frame is drawn.
void play_animation(terminal_owner& terminal, output_buffer& out, frame_source& source,
                    const stream_settings& settings, const screen_limits& limits, int loops,
                    bool centre);
