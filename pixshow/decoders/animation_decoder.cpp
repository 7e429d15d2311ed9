/*
 * Picks the GIF or WebP decoder by the file's leading bytes and hands it a copy of the data, so
 * the caller's buffer need not outlive the call.
 */
#include "pixshow/decoders/animation_decoder.hpp"

#include <cstring>
#include <vector>

#include "pixshow/decoders/gif_animation.hpp"
#include "pixshow/decoders/webp_animation.hpp"
#include "pixshow/picture_error.hpp"

std::unique_ptr<animation_decoder> animation_decoder::open(const std::uint8_t* data,
                                                           std::size_t size,
                                                           std::uint64_t max_pixels) {
  std::vector<std::uint8_t> bytes(data, data + size);
  // Four bytes are compared, so GIF87a and GIF89a both match.
  if (size >= 6 && std::memcmp(data, "GIF8", 4) == 0) {
    return std::make_unique<gif_animation>(std::move(bytes), max_pixels);
  }
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    return std::make_unique<webp_animation>(std::move(bytes), max_pixels);
  }
  throw picture_error("it is neither a GIF nor a WebP file");
}
