// An animation's frames as the sixel strings that bring the screen from one
// frame to the next: the first whole, each later one as the pixels whose
// register changed since the frame on the screen, or whole where that is
// shorter (converter/sixel_update.hpp).  Frames are read from their source
// as they are needed, a few ahead for the palette at the start and one
// ahead after that (to know the last), so a long animation is never held.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "pixshow/animation/animation_palette.hpp"
#include "pixshow/animation/shown_frame.hpp"
#include "pixshow/picture_stream.hpp"
#include "sixel_writer.hpp"

// What the string for the last frame drawn holds.
struct drawn_frame {
  bool whole = false;       // every pixel set, rather than only those changed
  std::size_t changed = 0;  // pixels whose register differs from the screen's
};

class animation_frames {
 public:
  // Reads the first frames and chooses the palette from them
  // (animation_palette.hpp).  With `whole_frames`, every string sets every
  // pixel: for tmux, which draws each string it is sent again as a picture
  // of its own, opaque, so that the pixels an update leaves unset would
  // cover the frame below.  Throws picture_error when the source has no
  // frame, a frame has no pixels or is not the first one's size.
  animation_frames(frame_source& source, const stream_settings& settings,
                   bool whole_frames = false);

  // The next frame of the source becomes the current one; false after the
  // last.  Nothing is drawn or mapped yet.
  bool advance();
  // Whether the current frame is the last of the source.
  bool is_last() const { return ahead_.empty() && source_done_; }
  // The current frame's delay as stored.
  int delay_ms() const { return current_.delay_ms; }

  // The string that brings the screen, showing the last frame drawn (none
  // before the first), to the current frame: DCS to ST, no placement.  A
  // frame not drawn (advance() past it) is skipped: the next one drawn is
  // reckoned against the screen, which still shows the frame before, and
  // its still pixels against that frame too.
  std::string draw();
  // Back to the first frame for another loop; the screen keeps its frame.
  void rewind();

  const animation_palette& palette() const { return palette_; }
  const drawn_frame& last_drawn() const { return drawn_; }
  // The registers of the frame on the screen, once one is drawn.
  const register_plane& shown_registers() const { return *shown_; }
  // Whether a frame has been drawn yet.
  bool any_drawn() const { return shown_ != nullptr; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  bool read_ahead();

  frame_source& source_;
  stream_settings settings_;
  bool whole_frames_ = false;
  std::deque<shown_frame> ahead_;
  bool source_done_ = false;
  shown_frame current_;
  int cols_ = 0;
  int rows_ = 0;
  animation_palette palette_;
  // The frame on the screen: its pixels and registers (none before the
  // first is drawn), and the current frame's registers.
  pixel_image shown_pixels_;
  std::unique_ptr<register_plane> shown_;
  std::unique_ptr<register_plane> registers_;
  drawn_frame drawn_;
};
