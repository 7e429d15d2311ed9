// A size in character cells of the terminal's text, as --cells gives it.
#pragma once

struct text_cells {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const text_cells&, const text_cells&) = default;
};
