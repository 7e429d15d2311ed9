/*
 * Adds each shown delay to the previous due time, not to the time of drawing, so lateness never
 * accumulates.
 */
#include "pixshow/animation/frame_clock.hpp"

#include <utility>

int shown_delay_ms(int stored_ms) {
  // A stored 10 is shown as 100, while 20 stays 20.
  return stored_ms < least_delay_ms ? fallback_delay_ms : stored_ms;
}

frame_clock::frame_clock(int loops, now_function now) : loops_(loops), now_(std::move(now)) {}

void frame_clock::start() {
  due_ = now_();
  played_ = 0;
}

bool frame_clock::overdue(int delay_ms) const {
  return now_() >= due_ + std::chrono::milliseconds(shown_delay_ms(delay_ms));
}

void frame_clock::passed(int delay_ms) {
  due_ += std::chrono::milliseconds(shown_delay_ms(delay_ms));
}

bool frame_clock::loop_again() {
  // With loops_ at 2, the first call returns true and the second false.
  ++played_;
  return loops_ == 0 || played_ < loops_;
}
