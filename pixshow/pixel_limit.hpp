// --max-pixels: the largest picture pixshow reads or makes.
#pragma once

#include <cstdint>
#include <string>

// Throws picture_error when `width` x `height` is more than `limit`:
// "W x H pixels[ as shown] is more than the limit of N (--max-pixels raises it)".
// `what` ("" or " as shown") says which picture it is.
void check_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t limit,
                       const char* what);
