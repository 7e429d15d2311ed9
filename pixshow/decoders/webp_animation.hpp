// An animated (or still) WebP's frames on its canvas, composed by
// libwebp's WebPAnimDecoder.
#pragma once

#include <webp/demux.h>

#include <vector>

#include "pixshow/decoders/animation_decoder.hpp"

class webp_animation final : public animation_decoder {
 public:
  webp_animation(std::vector<std::uint8_t> bytes, std::uint64_t max_pixels);
  ~webp_animation() override;
  // decoder_ is a raw pointer that the destructor frees: a copied object would free it a second
  // time.
  webp_animation(const webp_animation&) = delete;
  webp_animation& operator=(const webp_animation&) = delete;

  pixel_size canvas() const override { return canvas_; }
  int loop_count() const override { return loop_count_; }
  int frame_count() const override { return frame_count_; }
  bool next(decoded_picture& frame, int& delay_ms) override;

 private:
  // The decoder reads from this buffer without taking a copy, so it must stay unchanged for as
  // long as decoder_ lives.
  std::vector<std::uint8_t> bytes_;
  WebPAnimDecoder* decoder_ = nullptr;
  pixel_size canvas_;
  int loop_count_ = 0;
  int frame_count_ = 0;
  int previous_timestamp_ = 0;
  // Set when a frame fails to decode, not at the ordinary end.
  bool ended_ = false;
};
