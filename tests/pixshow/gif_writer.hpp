// GIF files for the decoders' tests, written with giflib's encoder from
// frames that the tests describe index by index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct gif_colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct gif_frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;      // width * height, row by row from the top
  std::vector<gif_colour> local_palette;  // empty: the global one
  bool interlaced = false;
  int transparent_index = -1;  // -1: none
  int disposal = 0;            // 0 to 3, as the graphic control extension stores it
  int delay_cs = 0;            // hundredths of a second
  bool control = true;         // write a graphic control extension
};

struct gif_description {
  int width = 0, height = 0;
  std::vector<gif_colour> global_palette;  // empty: none
  int background_index = 0;
  std::optional<int> loop_count;  // the NETSCAPE2.0 block, absent when empty
  std::vector<gif_frame> frames;
};

// The bytes of the GIF file described.
std::string write_gif(const gif_description& gif);

// `gif` (as write_gif gives it) with its global colour table taken out:
// a file that has no colour table at all, which giflib's encoder refuses
// to write.
std::string without_global_palette(const std::string& gif);

// A palette of `count` (a power of two, 2 to 256) distinct colours.
std::vector<gif_colour> test_palette(int count, int seed = 0);

// A frame of `width` x `height` at (left, top) whose indices run through
// 0 .. colours - 1 in a pattern that differs from row to row.
gif_frame patterned_frame(int left, int top, int width, int height, int colours, int seed = 0);
