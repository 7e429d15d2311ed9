// A picture's colours reduced for the terminal and its sixel stream: the
// same bytes as `palshrink -fast -dither -perceptual N | pixsix -7bit
// -compact` gives for the picture as a PPM (without -fast for `best`), with
// the settings below in place of those options.
#pragma once

#include <string>

#include "pixshow/picture_types.hpp"
#include "sixel_writer.hpp"

struct stream_settings {
  int colours = color_limit;  // 1 to 256
  bool dither = true;
  bool perceptual = true;
  bool best = false;    // the reducer's full settings, not its fast path
  bool compact = true;  // false: one pass per row of pixels
  control_form controls = control_form::seven_bit;
};

std::string picture_stream(const loaded_picture& picture, const stream_settings& settings);
