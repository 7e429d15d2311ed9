// pixshow's own JPEG reader, on libjpeg: baseline, progressive and
// arithmetic-coded files, grey, colour and CMYK, reduced as it is decoded
// by the factor libvips's thumbnail would choose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixshow/decoders/decoded_picture.hpp"

// Grey and colour pictures come as rgb, CMYK and YCCK ones as cmyk.
// Throws picture_error ("JPEG: ...") when the file cannot be decoded; the
// warnings of a damaged one are in the result.
decoded_picture decode_jpeg(const std::uint8_t* data, std::size_t size,
                            const decode_request& request);
