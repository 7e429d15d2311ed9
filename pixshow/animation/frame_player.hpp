// The frames to send, each with the time it is due: what the player that
// owns the terminal writes in place, waiting for each frame's time.  Frames
// whose time has passed before they could be drawn are left out (the next
// string brings their changes), but never the last of the last loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "pixshow/animation/animation_frames.hpp"
#include "pixshow/animation/frame_clock.hpp"

struct frame_to_send {
  std::string bytes;  // DCS to ST
  frame_clock::time_point due;
  std::size_t frame = 0;  // its place in the animation, from 0
};

class frame_player {
 public:
  // Both must outlive the player; the clock starts at the first next().
  frame_player(animation_frames& frames, frame_clock& clock) : frames_(frames), clock_(clock) {}

  // The next frame to send, or none when the animation is over (at once
  // after the first for an animation of one frame).
  std::optional<frame_to_send> next();

  std::size_t skipped() const { return skipped_; }

 private:
  animation_frames& frames_;
  frame_clock& clock_;
  bool started_ = false;
  std::size_t in_loop_ = 0;  // frames of the source read in this loop
  std::size_t skipped_ = 0;
};
