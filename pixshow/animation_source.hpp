// The frames of an animated GIF or WebP, decoded one at a time and fitted
// to the box, for the player.
#pragma once

#include <cstdint>
#include <memory>

#include "pixshow/animation/shown_frame.hpp"
#include "pixshow/decoders/animation_decoder.hpp"
#include "pixshow/picture_source.hpp"
#include "pixshow/picture_types.hpp"

class animation_source : public frame_source {
 public:
  // Reads `bytes`, which must outlive it.  Throws picture_error when they
  // are no animation it can read.
  animation_source(const picture_source& bytes, const load_settings& settings);

  int loop_count() const { return decoder_->loop_count(); }
  int frame_count() const { return decoder_->frame_count(); }

  bool next(shown_frame& frame) override;
  void rewind() override;

 private:
  const picture_source& bytes_;
  load_settings settings_;
  std::unique_ptr<animation_decoder> decoder_;
};

// Whether the bytes hold a GIF or WebP of more than one frame.
bool is_animation(const picture_source& bytes, std::uint64_t max_pixels);
