// The frames of an animated GIF or WebP, one at a time, each the whole
// canvas as a browser shows it at that moment.  Only the current canvas is
// held (and, for a GIF frame that restores what was under it, the one
// before), never the whole animation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pixshow/decoders/decoded_picture.hpp"

class animation_decoder {
 public:
  // The decoder for the GIF or WebP file in `data` (copied).  Throws
  // picture_error when the file is neither, cannot be read, or its canvas
  // has more pixels than `max_pixels`.
  static std::unique_ptr<animation_decoder> open(const std::uint8_t* data, std::size_t size,
                                                 std::uint64_t max_pixels);
  virtual ~animation_decoder() = default;

  virtual pixel_size canvas() const = 0;
  // How many times the animation plays as the file stores it: 0 forever;
  // 1 for a GIF without a NETSCAPE2.0 block, else its count as stored.
  virtual int loop_count() const = 0;
  virtual int frame_count() const = 0;
  // The next frame (rgba, the canvas's size) and its delay in ms as the
  // file stores it.  False after the last one, or when the file is damaged
  // before the next one could be read (the reason then in the last frame's
  // warnings).
  virtual bool next(decoded_picture& frame, int& delay_ms) = 0;
};
