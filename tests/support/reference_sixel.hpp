// A second, deliberately plain encoder of the sixel stream, written from the
// stream's description with strings and std::to_string, to check the fast
// writers against.
#pragma once

#include <string>

#include "images.hpp"

// The stream for `image`, with palette registers in order of first
// appearance.
std::string reference_sixel(const test_image& image, bool raw, bool margins);

// The same image's stream in bands (-compact), written from that layout's
// description in the same plain way: every layout of every window written
// out in full, and the shortest kept.
std::string reference_sixel_bands(const test_image& image, bool raw, bool margins);

// `stream` with its 8-bit controls DCS, CSI and ST (0x90, 0x9B, 0x9C)
// replaced by their 7-bit forms ESC P, ESC [ and ESC \.
std::string with_7bit_controls(const std::string& stream);
