// What a terminal tells about itself, read from its answers to pixshow's
// batch of queries:
//
//   query                answer                          meaning
//   CSI 14 t             CSI 4 ; height ; width t        text area in pixels
//   CSI 16 t             CSI 6 ; height ; width t        one character cell in pixels
//   CSI ? 2 ; 1 ; 0 S    CSI ? 2 ; 0 ; width ; height S  largest sixel picture (XTSMGRAPHICS)
//   CSI ? 1 ; 1 ; 0 S    CSI ? 1 ; 0 ; registers S       colour registers (XTSMGRAPHICS)
//   OSC 11 ; ? ST        OSC 11 ; rgb:R/G/B ST or BEL    background colour, 1-4 hex digits each
//   CSI > 0 q            DCS > | name and version ST     the terminal's name (XTVERSION),
//                                                        e.g. "tmux 3.4", "XTerm(388)"
//   CSI c                CSI ? class ; attr ; ... c      primary device attributes (DA1);
//                                                        attribute 4: sixel graphics
//
// Terminals answer in order and every one answers DA1, so DA1 comes last in
// the batch and its answer ends the reading.  A CSI may come as ESC [ or as
// the 8-bit 0x9B, an OSC as ESC ] or 0x9D, a DCS as ESC P or 0x90, ST as
// ESC \ or 0x9C.  Anything
// else in the bytes (keys typed meanwhile, answers cut short, garbage) is
// skipped; numbers saturate, and sizes outside 1..max_answered_size are
// taken as not answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pixshow/pixel_types.hpp"

// The largest width or height believed from an answer; no screen is larger.
inline constexpr int max_answered_size = 65535;

// A longer name is not an answer to XTVERSION.
inline constexpr std::size_t max_version_length = 128;

struct terminal_answers {
  bool device_attributes = false;  // the DA1 answer has arrived
  bool sixel = false;              // and it lists attribute 4
  std::optional<pixel_size> text_area;
  std::optional<pixel_size> cell;
  std::optional<pixel_size> max_graphic;
  std::optional<int> colour_registers;
  std::optional<rgb8> background;
  std::optional<std::string> version;  // XTVERSION's text, printable ASCII
};

// The queries above, in one batch, DA1 last.
inline constexpr std::string_view terminal_queries =
    "\x1b[14t\x1b[16t\x1b[?2;1;0S\x1b[?1;1;0S\x1b]11;?\x1b\\\x1b[>0q\x1b[c";

// Whether XTVERSION's text names tmux ("tmux 3.4", "tmux next-3.5").
bool names_tmux(std::string_view version);

// Whether the terminal that XTVERSION names draws a sixel string with a
// transparent background (P2 = 1) over what is on the screen, leaving the
// pixels it does not set as they were: xterm ("XTerm(388)") and foot
// ("foot(1.13.1)"), as the real-terminal tests show.  mlterm and xterm.js
// replace the picture below in the cells the string covers, tmux redraws
// each string as an opaque picture of its own, konsole loses the picture
// below (docs/design.md): an animation is sent there, and to any terminal
// not named, a whole frame at a time.
bool draws_updates_over(std::string_view version);

// Everything the bytes answer.  Later answers replace earlier ones.
terminal_answers parse_terminal_answers(std::string_view bytes);
