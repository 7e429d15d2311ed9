/*
 * Turns a pixel count above the limit into a picture_error, and otherwise returns silently.
 */
#include "pixshow/pixel_limit.hpp"

#include "pixshow/picture_error.hpp"

// A zero side passes here, so read_pnm refuses empty pictures itself beforehand.
void check_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t limit,
                       const char* what) {
  // Both sides are below 2^32, so the product cannot overflow.
  if (width * height > limit) {
    // A non-empty `what` must bring its own leading space.
    throw picture_error(std::to_string(width) + " x " + std::to_string(height) + " pixels" + what +
                        " is more than the limit of " + std::to_string(limit) +
                        " (--max-pixels raises it)");
  }
}
