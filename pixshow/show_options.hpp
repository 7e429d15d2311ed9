// pixshow's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixshow/contact_sheet_layout.hpp"
#include "pixshow/picture_types.hpp"
#include "pixshow/pixel_types.hpp"
#include "pixshow/probe_policy.hpp"
#include "pixshow/text_cells.hpp"
#include "sixel_writer.hpp"

struct show_options {
  std::optional<pixel_size> size;   // --size: the box, in place of the window
  std::optional<int> colours;       // --colors
  std::optional<text_cells> cells;  // --cells: the box in text cells
  probe_policy probe = probe_policy::automatic;
  bool centre = false;  // --center: the picture in the middle of its box
  bool enlarge = false;
  bool force = false;  // draw even where the terminal says it cannot
  bool dither = true;
  bool fast = false;         // --fast: the reducer's fast path
  bool best = false;         // --best: the reducer's full path
  std::optional<int> loops;  // --loops: plays of an animation, 0 for ever
  bool compact = true;
  control_form controls = control_form::seven_bit;
  std::chrono::milliseconds timeout{1000};
  std::uint64_t max_pixels = default_max_pixels;
  std::vector<std::string> files;    // "-" is standard input
  std::optional<grid_request> grid;  // --grid: a contact sheet
  bool labels = true;                // the file names under a sheet's pictures
  std::string files0;                // --files0: a list of NUL-ended names; "-" standard input
  bool help = false;
  bool version = false;
};

extern const char* const pixshow_help;
extern const char* const pixshow_synopsis;

// Throws pm_failure (status 2) with a message and the usage line for a
// command line it cannot take.
show_options parse_show_options(int argc, char** argv);
