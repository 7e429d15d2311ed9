/*
 * Turns a source's frames into sixel strings drawn with one palette fixed at construction. A frame
 * passes from the source into a queue, from the queue's front into the current frame, and once
 * drawn into the record of what the screen shows. draw() moves the current frame's pixels away, so
 * each call needs a successful advance() before it. Two register planes trade places after each
 * draw: one holds the screen's registers, the other receives the next frame's.
 */
#include "pixshow/animation/animation_frames.hpp"

#include <utility>
#include <vector>

#include "output_buffer.hpp"
#include "pixshow/animation/frame_registers.hpp"
#include "pixshow/picture_error.hpp"
#include "sixel_update.hpp"

animation_frames::animation_frames(frame_source& source, const stream_settings& settings,
                                   bool whole_frames)
    : source_(source), settings_(settings), whole_frames_(whole_frames) {
  if (!read_ahead()) throw picture_error("the animation has no frames");
  // This reference outlives the reads below because push_back on a deque leaves references to its
  // elements valid.
  const shown_frame& first = ahead_.front();
  cols_ = first.pixels.cols();
  rows_ = first.pixels.rows();
  const std::size_t wanted = frames_for_palette(first.pixels.pixels());
  while (ahead_.size() < wanted && read_ahead()) {
  }
  std::vector<const pixel_image*> frames;
  for (const shown_frame& frame : ahead_) frames.push_back(&frame.pixels);
  palette_ = choose_animation_palette(frames, settings_);
  registers_ = std::make_unique<register_plane>(first.pixels.pixels());
}

bool animation_frames::read_ahead() {
  if (source_done_) return false;
  shown_frame frame;
  if (!source_.next(frame)) {
    source_done_ = true;
    return false;
  }
  if (frame.pixels.pixels() == 0) throw picture_error("a frame of the animation has no pixels");
  // rows_ is 0 only while the constructor reads ahead, before any size is known for comparison.
  // Frames read again after a rewind are checked too.
  if (rows_ != 0 && (frame.pixels.cols() != cols_ || frame.pixels.rows() != rows_)) {
    throw picture_error("a frame of the animation is not the size of the first");
  }
  ahead_.push_back(std::move(frame));
  return true;
}

bool animation_frames::advance() {
  if (ahead_.empty() && !read_ahead()) return false;
  current_ = std::move(ahead_.front());
  ahead_.pop_front();
  // The source's end shows only when a read fails, so the queue is refilled now; otherwise
  // is_last() would still say false on the last frame.
  if (ahead_.empty()) read_ahead();
  return true;
}

void animation_frames::rewind() {
  source_.rewind();
  ahead_.clear();
  source_done_ = false;
}

std::string animation_frames::draw() {
  const bool first = shown_ == nullptr;
  map_frame(current_.pixels, palette_, settings_, first ? nullptr : &shown_pixels_, shown_.get(),
            *registers_);
  const register_colours colours{palette_.percent.data(),
                                 static_cast<int>(palette_.percent.size())};
  std::string whole;
  std::string update;
  drawn_ = drawn_frame{};
  if (!first && !whole_frames_) {
    output_buffer out(update);
    drawn_.changed =
        write_sixel_update(out, *registers_, *shown_, colours, rows_, cols_, settings_.controls);
    out.flush();
  } else {
    drawn_.changed = current_.pixels.pixels();
  }
  // The whole frame as well, unless the update is shorter than the whole
  // frame can be: whichever is shorter is sent.
  const bool whole_only = first || whole_frames_;
  if (whole_only || update.size() > sixel_whole_frame_least_bytes(*registers_, colours, rows_,
                                                                  cols_, settings_.controls)) {
    output_buffer out(whole);
    write_sixel_whole_frame(out, *registers_, colours, rows_, cols_, settings_.controls);
    out.flush();
  }
  // An empty whole means it was never encoded, and without that test it would win as the shorter
  // string. On equal lengths the update is sent.
  drawn_.whole = whole_only || (!whole.empty() && whole.size() < update.size());
  // The current frame is now the one on the screen.
  if (first) shown_ = std::make_unique<register_plane>(current_.pixels.pixels());
  // The plane that held the old screen becomes scratch space, which the next map_frame()
  // overwrites.
  std::swap(shown_, registers_);
  shown_pixels_ = std::move(current_.pixels);
  return drawn_.whole ? whole : update;
}
