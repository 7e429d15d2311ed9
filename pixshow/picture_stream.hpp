// A picture's colours reduced for the terminal and its sixel stream: the
// same bytes as `palshrink -dither -perceptual N | pixsix -7bit -compact`
// gives for the picture as a PPM (with -fast for `fast`), with
// the settings below in place of those options, but for the raster
// attributes, which give the picture's width and height ('"1;1;W;H', where
// pixsix writes '"1;1'), and pixsix's closing line feed, which the
// placement on the screen writes in its own way (screen_placement.hpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "sixel_writer.hpp"

struct stream_settings {
  int colours = color_limit;  // 1 to 256
  bool dither = true;
  bool perceptual = true;
  bool fast = false;    // the reducer's fast path, not its full settings
  bool compact = true;  // false: one pass per row of pixels
  control_form controls = control_form::seven_bit;
};

// Each pixel's colour register, and the registers' colours.
struct reduced_picture {
  std::vector<colorhist_entry> colours;  // in register order
  std::unique_ptr<register_plane> registers;
  int cols = 0;
  int rows = 0;
};

// The picture's colours reduced to at most settings.colours registers.  The
// pixels are freed as soon as the registers are known, before the stream.
reduced_picture reduce_for_terminal(pixel_image pixels, const stream_settings& settings);

// The stream, DCS to ST, written into `out`.
void write_picture_stream(output_buffer& out, const reduced_picture& picture,
                          const stream_settings& settings);

// The same stream in a string, to be measured before it is sent; the pixels
// stay as they are.
std::string picture_stream(const pixel_image& pixels, const stream_settings& settings);
