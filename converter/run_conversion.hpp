// The converter's course of a run: command line, reading and analysing the
// image, then the sixel stream.
#pragma once

#include "output_buffer.hpp"

// Converts as the command line says and writes the stream to standard
// output.  Returns 0 after a complete conversion; every failure is thrown as
// a pm_failure (see pm_run_main).
int run_conversion(int argc, char** argv);

// The same, writing the stream (and the --help and --version texts) to `out`.
int run_conversion(int argc, char** argv, output_buffer& out);
