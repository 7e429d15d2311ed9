/*
 * Copies the pixel records back into packed RGB bytes and runs them through fit_samples again,
 * keeping the picture's warnings.
 */
#include "pixshow/fitting/shrink_loaded_picture.hpp"

#include "pixshow/fitting/fit_samples.hpp"

loaded_picture shrink_loaded_picture(const loaded_picture& picture, pixel_size box) {
  const pixel_image& pixels = picture.pixels;
  sample_plane<std::uint8_t> samples{pixels.cols(), pixels.rows(), 3,
                                     std::vector<std::uint8_t>(pixels.pixels() * 3)};
  for (int y = 0; y < pixels.rows(); ++y) {
    const pixel_triple* p = pixels[static_cast<std::size_t>(y)];
    std::uint8_t* q = samples.row(y);
    for (int x = 0; x < pixels.cols(); ++x, q += 3) {
      q[0] = static_cast<std::uint8_t>(p[x].r);
      q[1] = static_cast<std::uint8_t>(p[x].g);
      q[2] = static_cast<std::uint8_t>(p[x].b);
    }
  }
  // The defaults ask for no turning and no colour conversion, and enlarge stays false: the result
  // has no more pixels than the input, so the limit can be lifted.
  fitting_request request;
  request.box = box;
  request.max_pixels = UINT64_MAX;
  return loaded_picture{fit_samples(std::move(samples), request), picture.warnings};
}
