#include "pixshow/animation/frame_player.hpp"

std::optional<frame_to_send> frame_player::next() {
  if (!started_) {
    started_ = true;
    clock_.start();
  }
  for (;;) {
    if (!frames_.advance()) {
      // The end of a loop: one frame alone never changes.
      if (in_loop_ <= 1 || !clock_.loop_again()) return std::nullopt;
      frames_.rewind();
      in_loop_ = 0;
      continue;
    }
    ++in_loop_;
    const int delay = frames_.delay_ms();
    const bool final = frames_.is_last() && clock_.last_loop();
    // Left out when its time and its whole delay are past; it is read but
    // not mapped, and the next string brings its changes.
    if (frames_.any_drawn() && !final && clock_.overdue(delay)) {
      clock_.passed(delay);
      ++skipped_;
      continue;
    }
    frame_to_send frame{frames_.draw(), clock_.due(), in_loop_ - 1};
    clock_.passed(delay);
    return frame;
  }
}
