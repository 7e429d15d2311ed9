// A small model of a terminal's screen for reading what pixshow wrote: it
// follows the cursor through the controls pixshow uses (CR, LF, CUU, CUD,
// CUF, CUB, CHA, CUP, DECSC, DECRC), scrolls at the window's bottom, and
// records where each sixel string begins and where each run of text is
// written.  Anything else that starts with ESC, or any other control, is
// recorded as unknown: no name or message may send one.
#pragma once

#include <string>
#include <vector>

struct drawn_string {
  int row = 0;  // the cursor's row and column when the DCS came, from the screen's first row
  int column = 0;
  int scrolled = 0;    // lines scrolled off the top before it came
  std::string stream;  // DCS to ST
};

struct written_text {
  int row = 0;
  int column = 0;
  int scrolled = 0;
  std::string text;  // UTF-8; its columns are its code points
};

struct screen_record {
  std::vector<drawn_string> strings;
  std::vector<written_text> texts;
  std::vector<std::string> unknown;  // controls the model does not know
  int row = 0;                       // where the cursor ended
  int column = 0;
  int scrolled = 0;
};

// Reads `output` on a window of `rows` x `columns` cells, the cursor at the
// start of row `start_row`.  Row numbers count from the window's top as it
// was at the start, so that a line scrolled off keeps its number.  After a
// sixel string the cursor is put far off (terminals disagree on where it
// goes), so text written without moving it back is caught.
screen_record read_screen(const std::string& output, int rows, int columns, int start_row);

// Where the model leaves the cursor after a sixel string: text found there
// was written without moving the cursor back first.
inline constexpr int after_picture_row = 100000;
