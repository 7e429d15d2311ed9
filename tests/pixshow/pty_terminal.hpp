// A pseudo-terminal that plays the terminal for pixshow: it answers the
// queries as told (or not at all), and records what pixshow wrote to it and
// to its standard output, how it ended, and the terminal's mode before and
// after.
#pragma once

#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "sixel_decoding.hpp"

// The batch that pixshow writes, XTVERSION just before DA1.
inline const std::string pixshow_queries =
    "\x1b[14t\x1b[16t\x1b[?2;1;0S\x1b[?1;1;0S\x1b]11;?\x1b\\\x1b[>0q\x1b[c";

// Where pixshow's standard output goes when not to a terminal: a file or a
// pipe, as a file manager or picker captures it.
enum class captured_by { nothing, file, pipe };

struct pty_run {
  std::string output;  // everything pixshow wrote to the terminal, CR removed
  std::string err;
  int status = -1;
  int signal = 0;
  termios before{};
  termios after{};
  std::string second_output;  // what the second terminal received, CR removed
  std::string captured;       // standard output, as written, when captured
  // When each device control string's introducer arrived, in ms from the
  // first one's.
  std::vector<double> strings_at_ms;
  double ended_after_signal_ms = -1;  // from the signal sent after strings to the end
  std::string input_left;             // the terminal's input queue after pixshow ended
};

struct pty_script {
  std::vector<std::string> args;
  std::string answer;  // sent once the queries have arrived
  bool answers = true;
  int answer_delay_ms = 0;       // from the queries' arrival to the answer
  int signal_after_queries = 0;  // sent instead of an answer
  // Sent once the picture's DCS has arrived, and until then the terminal
  // reads `slow_chunk` bytes at a time with pauses, as a slow one does.
  int signal_while_drawing = 0;
  std::size_t slow_chunk = 0;
  // The terminal reads nothing for this long after the queries arrived.
  int stalled_ms = 0;
  std::string typed_while_drawing;  // keys typed once the picture's DCS has arrived
  // Sent once this many device control strings have arrived (0: never).
  int signal_after_strings = 0;
  int signal_after_strings_number = SIGINT;
  std::string tmux;  // TMUX for pixshow; unset when empty
  winsize window{24, 80, 0, 0};
  // Standard output on a second pseudo-terminal of this window size.
  std::optional<winsize> output_window;
  // Standard input from a pipe holding these bytes, in place of the terminal.
  std::optional<std::string> standard_input;
  // Standard output into a file or a pipe instead.
  captured_by capture = captured_by::nothing;
  // pixshow in a process group of its own, not the terminal's foreground
  // one: a background job.
  bool background = false;
};

// Whether two terminal modes are the same in every field.
bool same_mode(const termios& a, const termios& b);

// Runs pixshow on a new pseudo-terminal, its controlling terminal, by
// `script`.
pty_run run_on_pty(const pty_script& script);

// The sixel stream after the queries, decoded.
decoded_sixel picture_of(const pty_run& run);
