// Many pictures as one contact sheet: each read, fitted to its cell and
// turned into its sixel string on a pool of threads, and drawn in the order
// given as soon as it and the ones before it are ready, with its name under
// it.  A file that cannot be shown leaves its name and the reason in its cell.
#pragma once

#include <vector>

#include "output_buffer.hpp"
#include "pixshow/contact_sheet_layout.hpp"
#include "pixshow/picture_list.hpp"
#include "pixshow/picture_stream.hpp"
#include "pixshow/picture_types.hpp"
#include "pixshow/terminal_owner.hpp"

struct sheet_settings {
  sheet_layout layout;
  load_settings load;  // its box is replaced by the layout's
  stream_settings stream;
};

// Draws the sheet through `terminal` into `out`, the cursor left below its
// last row, then says on standard error what went wrong with which file.
// Returns 1 when any file could not be shown, or was damaged, else 0.
int show_contact_sheet(terminal_owner& terminal, output_buffer& out,
                       const std::vector<listed_file>& files, const sheet_settings& settings);
