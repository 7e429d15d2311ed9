/*
 * Plays a GIF by keeping one RGBA canvas and painting each frame over what the earlier ones left.
 * A survey of the whole file first gives the canvas size, frame count and loop count, then a
 * second stream decodes the frames as next() is called. Each call disposes of the previous frame,
 * saves the canvas if the new frame will need it back, and only then paints.
 */
#include "pixshow/decoders/gif_animation.hpp"

#include <algorithm>
#include <string>

#include "pixshow/pixel_limit.hpp"

namespace {

constexpr int restore_background = 2;
constexpr int restore_previous = 3;

}  // namespace

gif_animation::gif_animation(std::vector<std::uint8_t> bytes, std::uint64_t max_pixels)
    : bytes_(std::move(bytes)), max_pixels_(max_pixels) {
  survey_ = survey_gif(bytes_.data(), bytes_.size());
  check_pixel_limit(static_cast<std::uint64_t>(survey_.canvas.width),
                    static_cast<std::uint64_t>(survey_.canvas.height), max_pixels_, "");
  // The stream reads straight from bytes_, which must therefore stay unchanged for as long as the
  // stream lives.
  stream_ = std::make_unique<gif_stream>(bytes_.data(), bytes_.size());
  canvas_.assign(static_cast<std::size_t>(survey_.canvas.width) *
                     static_cast<std::size_t>(survey_.canvas.height) * 4,
                 0);
}

void gif_animation::dispose_previous() {
  if (!has_previous_) return;
  // The saved canvas is swapped in rather than copied, and the stale one is then emptied.
  if (previous_.disposal == restore_previous && !before_previous_.empty()) {
    canvas_.swap(before_previous_);
    before_previous_.clear();
  } else if (previous_.disposal == restore_background) {
    // Browsers clear the frame's area to transparent, not to the screen's
    // background colour.
    const int end_x = std::min(survey_.canvas.width, previous_.left + previous_.width);
    const int end_y = std::min(survey_.canvas.height, previous_.top + previous_.height);
    for (int y = previous_.top; y < end_y; ++y) {
      if (previous_.left >= end_x) break;
      auto* row = canvas_.data() +
                  (static_cast<std::size_t>(y) * static_cast<std::size_t>(survey_.canvas.width) +
                   static_cast<std::size_t>(previous_.left)) *
                      4;
      std::fill_n(row, static_cast<std::size_t>(end_x - previous_.left) * 4, std::uint8_t{0});
    }
  }
}

bool gif_animation::next(decoded_picture& frame, int& delay_ms) {
  frame.warnings.clear();
  if (ended_ || read_ >= survey_.frames) return false;
  gif_frame_header header;
  std::string problem;
  if (!stream_->next_frame(header, problem) || header.width <= 0 || header.height <= 0) {
    ended_ = true;
    return false;
  }
  // A frame far larger than the canvas would cost its whole decoding for
  // nothing shown: it is held to the same limit.
  check_pixel_limit(static_cast<std::uint64_t>(header.width),
                    static_cast<std::uint64_t>(header.height), max_pixels_, "");
  dispose_previous();
  // The copy must be taken after the previous frame's disposal and before this frame is painted,
  // or the wrong picture would come back later.
  if (header.disposal == restore_previous) before_previous_ = canvas_;
  bool cut_short = false;
  if (!stream_->paint_frame(header, canvas_, survey_.canvas, problem, cut_short)) {
    frame.warnings.push_back("GIF: frame " + std::to_string(read_ + 1) + ": " + problem);
    // A damaged frame is still returned with the rows that were read; the following call then
    // returns false.
    ended_ = true;
  }
  previous_ = header;
  has_previous_ = true;
  ++read_;
  frame.width = survey_.canvas.width;
  frame.height = survey_.canvas.height;
  frame.full = survey_.canvas;
  frame.layout = sample_layout::rgba;
  // This is a copy, because canvas_ stays the base for the next frame.
  frame.samples = canvas_;
  delay_ms = header.delay_cs * 10;
  return true;
}
