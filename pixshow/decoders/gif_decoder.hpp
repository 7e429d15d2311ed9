// pixshow's own GIF reader, on giflib: the first frame on the logical
// screen, as libvips's GIF loader gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixshow/decoders/decoded_picture.hpp"

// RGBA when some frame of the file has a transparent colour, or the first
// frame's data ends early (the rows it lacks are transparent); RGB
// otherwise, the screen black where the frame does not cover it.  Throws
// picture_error ("GIF: ...") when no frame can be read.
decoded_picture decode_gif(const std::uint8_t* data, std::size_t size,
                           const decode_request& request);
