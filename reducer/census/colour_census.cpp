/*
 * Points entries_ and size_ at one of two sources: the listed colours or, when listing yields
 * null, the grid's cells. A grid counted aside leaves both unset until await_grid() has joined the
 * thread.
 */
#include "census/colour_census.hpp"

#include <system_error>

colour_census::colour_census(const pixel_image& image, std::uint32_t maxval, int limit,
                             int grid_bits, bool grid_aside) {
  listed_ = ppm_computecolorhist(image, image.cols(), image.rows(), limit, &found_);
  if (listed_) {
    entries_ = listed_.get();
    size_ = found_;
    return;
  }
  const auto count = [this, &image, maxval, grid_bits] {
    grid_ = std::make_unique<colour_grid>(image, maxval, grid_bits);
  };
  if (grid_aside) {
    try {
      counting_ = std::thread([this, count] {
        try {
          count();
        } catch (...) {
          // An exception leaving the thread's function would end the program, so it is kept for
          // await_grid() to rethrow.
          counting_failed_ = std::current_exception();
        }
      });
      return;
    } catch (const std::system_error&) {
      // No thread: counted here instead.
    }
  }
  count();
  entries_ = grid_->cells().data();
  size_ = static_cast<int>(grid_->cells().size());
}

colour_census::~colour_census() {
  // Destroying a joinable std::thread calls std::terminate, so a census dropped before
  // await_grid() waits here.
  if (counting_.joinable()) counting_.join();
}

void colour_census::await_grid() {
  if (!counting_.joinable()) return;
  counting_.join();
  if (counting_failed_) std::rethrow_exception(counting_failed_);
  entries_ = grid_->cells().data();
  size_ = static_cast<int>(grid_->cells().size());
}
