// The terminal that pixshow draws on, for the whole run.
//
// By default it asks only the terminal that standard output is: when
// /dev/tty is that terminal and this process is in its foreground, the
// batch of queries (terminal_answers.hpp) goes out on /dev/tty and the
// answers are read until DA1's or a timeout.  Standard output on another
// terminal is sent nothing and asked nothing, only its window size is taken
// from the kernel; standard output that is no terminal is not asked at all,
// and neither is any terminal with a timeout of 0.  probe_policy's
// controlling_terminal asks /dev/tty whatever standard output is (and takes
// its window size when standard output is no terminal), still only from the
// foreground; none asks nothing.
//
// From the queries until the owner ends, the asked terminal has neither
// echo nor line editing, so that keys typed meanwhile do not land in the
// picture, and Ctrl-Z waits.  The mode comes back on return, exception and
// every signal that ends a process; the signal then ends it as it would
// have.  A signal during a drawing first ends the sixel string and puts the
// cursor below the picture.  When DA1's answer was late, it is waited for a
// while longer at the end and thrown away with all input, so that no
// answer reaches the shell as typed text.
#pragma once

#include <chrono>
#include <functional>

#include "output_buffer.hpp"
#include "pixshow/probe_policy.hpp"
#include "pixshow/screen_placement.hpp"
#include "pixshow/terminal_report.hpp"

class terminal_owner {
 public:
  // There is at most one at a time: the signal handlers serve it.
  explicit terminal_owner(std::chrono::milliseconds timeout,
                          probe_policy probe = probe_policy::automatic);
  terminal_owner(const terminal_owner&) = delete;
  terminal_owner& operator=(const terminal_owner&) = delete;
  ~terminal_owner();

  const terminal_report& report() const { return report_; }

  // Inside tmux, whose 1 MiB cap on a sixel string applies: standard output
  // is a terminal or the controlling terminal is asked, TMUX is set and not
  // empty, and the terminal, if it answered XTVERSION, named tmux.
  bool inside_tmux() const { return inside_tmux_; }

  // Draws a picture through `out`: the room for it first, then the sixel
  // string that `write_stream` writes into `out`, then the cursor's move;
  // from the string's first byte to the move's last, a signal that ends
  // the process writes `picture.finish` before it does.  A failed write
  // fails as out's do.
  void draw(output_buffer& out, const placed_picture& picture,
            const std::function<void(output_buffer&)>& write_stream);

 private:
  void ask(int tty, std::chrono::milliseconds timeout);
  void throw_away_late_answers();
  // Puts the terminal and the signals back as they were.
  void release();

  terminal_report report_;
  bool inside_tmux_ = false;
  int tty_ = -1;  // the asked terminal, open while its mode is changed
  bool mode_changed_ = false;
  bool late_ = false;  // DA1's answer had not come by the timeout
  std::chrono::steady_clock::time_point grace_end_{};
};
