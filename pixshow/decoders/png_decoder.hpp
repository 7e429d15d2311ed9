// pixshow's own PNG reader, on libpng: every colour type and bit depth,
// interlaced or not, as 8-bit RGB, or RGBA when the file has transparency.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixshow/decoders/decoded_picture.hpp"

// Throws picture_error ("PNG: ...") when the file cannot be decoded; a
// file cut short gives the rows it holds, the rest zero, and a warning.
decoded_picture decode_png(const std::uint8_t* data, std::size_t size,
                           const decode_request& request);
