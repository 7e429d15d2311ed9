// Asking the terminal on /dev/tty: the window size from the kernel, and the
// answers to one batch of queries (terminal_answers.hpp), read in raw mode
// until DA1's answer or a timeout.  The terminal's mode is restored on every
// way out: return, exception, and the signals that end a process (Ctrl-C,
// SIGTERM, SIGHUP, SIGQUIT, a closed pipe), which are then taken as usual.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pixshow/terminal_answers.hpp"

struct terminal_report {
  bool asked = false;  // the queries went out
  std::string answer;  // every byte read back, at most max_answer_bytes
  terminal_answers parsed;
  // The kernel's idea of the window (TIOCGWINSZ): pixel fields when the
  // terminal fills them in, and the size in character cells.
  std::optional<pixel_size> window_pixels;
  int rows = 0;
  int columns = 0;
};

inline constexpr std::size_t max_answer_bytes = 4096;

// Asks the controlling terminal, when there is one and this process is in
// its foreground (a background job would be stopped by SIGTTOU).  Waits at
// most `timeout` for the answers; never blocks longer.
terminal_report ask_terminal(std::chrono::milliseconds timeout);

// The same on an open terminal descriptor, for tests on a pseudo-terminal.
terminal_report ask_terminal(int fd, std::chrono::milliseconds timeout);
