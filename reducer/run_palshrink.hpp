// palshrink: reduces an image to at most N colours and writes it as a raw PPM.
#pragma once

#include "output_buffer.hpp"

// Reduces as the command line "[-dither] ncolors [ppmfile]" says, writing the
// image to standard output.  Returns 0; failures are thrown as pm_failure.
int run_palshrink(int argc, char** argv);

// The same, writing to `out` (and --help and --version there too).
int run_palshrink(int argc, char** argv, output_buffer& out);
