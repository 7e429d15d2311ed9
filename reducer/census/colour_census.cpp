#include "census/colour_census.hpp"

colour_census::colour_census(const pixel_image& image, std::uint32_t maxval, int limit,
                             int grid_bits) {
  listed_ = ppm_computecolorhist(image, image.cols(), image.rows(), limit, &found_);
  if (listed_) {
    entries_ = listed_.get();
    size_ = found_;
  } else {
    grid_ = std::make_unique<colour_grid>(image, maxval, grid_bits);
    entries_ = grid_->cells().data();
    size_ = static_cast<int>(grid_->cells().size());
  }
}
