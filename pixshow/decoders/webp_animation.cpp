/*
 * Opens a WebP animation held in memory and hands out its composed frames one at a time. The
 * constructor refuses a canvas over the pixel limit, then sets up libwebp's decoder and notes the
 * canvas size, loop count and frame count. Each call to next then copies out one whole RGBA canvas
 * with its delay, until the frames run out or one fails to decode.
 */
#include "pixshow/decoders/webp_animation.hpp"

#include <algorithm>

#include "pixshow/picture_error.hpp"
#include "pixshow/pixel_limit.hpp"

webp_animation::webp_animation(std::vector<std::uint8_t> bytes, std::uint64_t max_pixels)
    : bytes_(std::move(bytes)) {
  const WebPData data{bytes_.data(), bytes_.size()};
  // The canvas is checked before libwebp allocates it.
  WebPDemuxer* demuxer = WebPDemux(&data);
  if (demuxer == nullptr) throw picture_error("WebP: it is not a WebP file, or it is damaged");
  const std::uint32_t width = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demuxer);
  check_pixel_limit(width, height, max_pixels, "");

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options))
    throw picture_error("WebP: libwebp could not be set up");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  decoder_ = WebPAnimDecoderNew(&data, &options);
  if (decoder_ == nullptr) throw picture_error("WebP: its animation cannot be read");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder_, &info)) {
    // The destructor does not run for a constructor that throws, so the decoder is freed here by
    // hand.
    WebPAnimDecoderDelete(decoder_);
    throw picture_error("WebP: its animation cannot be read");
  }
  canvas_ = {static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height)};
  loop_count_ = static_cast<int>(std::min<std::uint32_t>(info.loop_count, 65535));
  frame_count_ = static_cast<int>(info.frame_count);
}

webp_animation::~webp_animation() {
  WebPAnimDecoderDelete(decoder_);
}

bool webp_animation::next(decoded_picture& frame, int& delay_ms) {
  frame.warnings.clear();
  if (ended_ || !WebPAnimDecoderHasMoreFrames(decoder_)) return false;
  std::uint8_t* pixels = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder_, &pixels, &timestamp)) {
    // After a failed frame, later calls return false without asking libwebp again.
    ended_ = true;
    return false;
  }
  // libwebp gives the time at which each frame ends: the delay is the step.
  delay_ms = timestamp - previous_timestamp_;
  // Frames ending at 100 and 250 ms give delays of 100 and 150.
  previous_timestamp_ = timestamp;
  frame.width = canvas_.width;
  frame.height = canvas_.height;
  frame.full = canvas_;
  frame.layout = sample_layout::rgba;
  // The pixels belong to the decoder, which reuses them for the next frame, so they are copied
  // out.
  frame.samples.assign(pixels, pixels + static_cast<std::size_t>(canvas_.width) *
                                            static_cast<std::size_t>(canvas_.height) * 4);
  return true;
}
