// An animated GIF's frames on its canvas: disposal methods 0 to 3,
// transparency over what the frames before left, local colour tables.
#pragma once

#include <vector>

#include "pixshow/decoders/animation_decoder.hpp"
#include "pixshow/decoders/gif_stream.hpp"

class gif_animation final : public animation_decoder {
 public:
  gif_animation(std::vector<std::uint8_t> bytes, std::uint64_t max_pixels);

  pixel_size canvas() const override { return survey_.canvas; }
  int loop_count() const override { return survey_.loop_count < 0 ? 1 : survey_.loop_count; }
  int frame_count() const override { return survey_.frames; }
  bool next(decoded_picture& frame, int& delay_ms) override;

 private:
  void dispose_previous();

  std::vector<std::uint8_t> bytes_;
  std::uint64_t max_pixels_;
  gif_survey survey_;
  std::unique_ptr<gif_stream> stream_;
  std::vector<std::uint8_t> canvas_;
  std::vector<std::uint8_t> before_previous_;  // the canvas under a frame of disposal 3
  gif_frame_header previous_;
  bool has_previous_ = false;
  int read_ = 0;
  bool ended_ = false;
};
