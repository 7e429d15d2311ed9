// When each frame of an animation is due, on a monotonic clock, and when
// the drawing has fallen so far behind that a frame is better left out.
#pragma once

#include <chrono>
#include <functional>

// A delay below this is shown as fallback_delay_ms, as browsers do: such
// files were made for viewers that could not go faster.
inline constexpr int least_delay_ms = 20;
inline constexpr int fallback_delay_ms = 100;

// The delay a frame is shown for, from the delay stored in the file.
int shown_delay_ms(int stored_ms);

class frame_clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using now_function = std::function<time_point()>;

  // `loops`: how many times the animation plays, 0 for ever.  `now` reads
  // the clock (steady_clock by default; a fake one in tests).
  explicit frame_clock(
      int loops, now_function now = [] { return std::chrono::steady_clock::now(); });

  // The first frame is due now.
  void start();
  // When the current frame is due: each frame its predecessors' shown
  // delays after the start, however late the drawing ran.
  time_point due() const { return due_; }
  // Whether the current frame, shown for `delay_ms` (as stored), would be
  // over before it is drawn: the frame after it is due already.
  bool overdue(int delay_ms) const;
  // On to the next frame, the current one shown for `delay_ms`.
  void passed(int delay_ms);
  // At the end of the frames: whether another loop begins.
  bool loop_again();
  // Whether the loop playing is the last one.
  bool last_loop() const { return loops_ != 0 && played_ + 1 >= loops_; }

 private:
  int loops_;
  int played_ = 0;  // loops finished
  now_function now_;
  time_point due_{};
};
