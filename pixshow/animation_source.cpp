/*
 * Supplies the player with frames by decoding one per call and fitting it to the box, and starts a
 * loop over by opening a new decoder on the same bytes.
 */
#include "pixshow/animation_source.hpp"

#include "pixshow/decoders/picture_format.hpp"
#include "pixshow/fitting/fit_decoded_picture.hpp"
#include "pixshow/picture_error.hpp"

namespace {

const std::uint8_t* bytes_of(const picture_source& source) {
  return reinterpret_cast<const std::uint8_t*>(source.data());
}

}  // namespace

animation_source::animation_source(const picture_source& bytes, const load_settings& settings)
    : bytes_(bytes), settings_(settings) {
  // Opens the first decoder, so that decoder_ is set before any other method uses it.
  rewind();
}

bool animation_source::next(shown_frame& frame) {
  decoded_picture decoded;
  int delay_ms = 0;
  // At the end the caller's frame is left untouched.
  if (!decoder_->next(decoded, delay_ms)) return false;
  frame.pixels = fit_decoded_picture(std::move(decoded), settings_).pixels;
  frame.delay_ms = delay_ms;
  return true;
}

void animation_source::rewind() {
  decoder_ = animation_decoder::open(bytes_of(bytes_), bytes_.size(), settings_.max_pixels);
}

bool is_animation(const picture_source& bytes, std::uint64_t max_pixels) {
  const picture_format format = sniff_format(bytes.view());
  if (format != picture_format::gif && format != picture_format::webp) return false;
  try {
    // This decoder serves only for the count and is dropped at once.
    return animation_decoder::open(bytes_of(bytes), bytes.size(), max_pixels)->frame_count() > 1;
  } catch (const picture_error&) {
    return false;  // the still picture's reading says what is wrong
  }
}
