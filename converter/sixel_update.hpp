// A frame of an animation as one sixel string, drawn over the frame the
// screen shows:
//
//   DCS "0;1;8q"               P2 = 1: pixels the string leaves unset keep
//                              what the screen shows
//   '"' "1;1;W;H\n"            raster attributes: aspect 1:1, the frame's extent
//   "#k;2;r;g;b" ... "\n"      the registers the raster draws with, ascending,
//                              in RGB percent
//   raster
//   ST                         no line feed after it
//
// Every string defines the registers it draws with: a terminal may keep
// the registers from one string to the next or start each with its own
// (xterm keeps them only when its privateColorRegisters resource is false),
// so none may rely on an earlier string's definitions.  The controls are
// written in either form, as in sixel_writer.hpp.
//
// The whole frame's raster is -compact's bands (sixel_writer.hpp), every
// pixel set.  An update's raster sets only the pixels whose register
// differs from the one on the screen: band by band, one pass per register
// that the band's changed pixels use, in ascending order, separated by
// "$"; each pass is "#k", then for each run of columns with the same rows
// of colour k a "?" run over the gap before it and the run itself
// ("!n" + char from 4 columns on, as in sixel_runs.hpp).  A band with no
// changed pixel is only its "-", a band's passes end in "\n", and the
// bands after the last change are left out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "sixel_writer.hpp"

// The colours of an animation's registers, in RGB percent: register k is
// colours[k], k below count (at most color_limit).
struct register_colours {
  const pixel_triple* colours = nullptr;
  int count = 0;
};

// The whole frame: every pixel set.
void write_sixel_whole_frame(output_buffer& out, const register_plane& registers,
                             const register_colours& palette, int rows, int cols,
                             control_form form);

// A bound that the whole frame's string is never shorter than: its header,
// its register definitions, a "-" or "$" for each band and its ST, without
// writing the raster.
std::size_t sixel_whole_frame_least_bytes(const register_plane& registers,
                                          const register_colours& palette, int rows, int cols,
                                          control_form form);

// Only the pixels whose register in `registers` differs from the one in
// `shown` (what the screen shows), both planes rows x cols.  Returns the
// number of pixels set.
std::size_t write_sixel_update(output_buffer& out, const register_plane& registers,
                               const register_plane& shown, const register_colours& palette,
                               int rows, int cols, control_form form);
