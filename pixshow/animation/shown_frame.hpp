// The frames of an animation as its decoder gives them: one at a time, each
// the whole canvas already composited and fitted to the box, so that a
// long animation is never held whole.
#pragma once

#include "pixmap.hpp"

struct shown_frame {
  pixel_image pixels;  // 8-bit samples; every frame of an animation the same size
  int delay_ms = 0;    // as stored in the file
};

class frame_source {
 public:
  virtual ~frame_source() = default;
  // The next frame into `frame`; false after the last.  Throws
  // picture_error for a file it cannot read further.
  virtual bool next(shown_frame& frame) = 0;
  // Back to the first frame, for the next loop.
  virtual void rewind() = 0;
};
