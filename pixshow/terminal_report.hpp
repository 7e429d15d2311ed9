// What pixshow learnt about the terminal it draws on: the kernel's window
// size and the answers to its queries.
#pragma once

#include <optional>
#include <string>

#include "pixshow/pixel_types.hpp"
#include "pixshow/terminal_answers.hpp"

struct terminal_report {
  bool asked = false;  // the queries went out
  std::string answer;  // every byte read back in time, at most max_answer_bytes
  terminal_answers parsed;
  // The kernel's idea of the window (TIOCGWINSZ): pixel fields when the
  // terminal fills them in, and the size in character cells.
  std::optional<pixel_size> window_pixels;
  int rows = 0;
  int columns = 0;
};

inline constexpr std::size_t max_answer_bytes = 4096;
