// pixshow's own WebP reader, on libwebp: a still picture, or the first
// frame of an animation as it stands on its canvas, decoded at the reduced
// size that libvips's thumbnail would ask for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixshow/decoders/decoded_picture.hpp"

// Throws picture_error ("WebP: ...") when the bytes cannot be decoded.
decoded_picture decode_webp(const std::uint8_t* data, std::size_t size,
                            const decode_request& request);
