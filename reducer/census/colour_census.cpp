#include "colour_census.hpp"

colour_census::colour_census(const pixel_image& image, std::uint32_t maxval, int limit) {
  listed_ = ppm_computecolorhist(image, image.cols(), image.rows(), limit, &found_);
  if (listed_) {
    entries_ = listed_.get();
    size_ = found_;
  } else {
    grid_ = std::make_unique<colour_grid>(image, maxval);
    entries_ = grid_->cells().data();
    size_ = static_cast<int>(grid_->cells().size());
  }
}

std::unique_ptr<entry_lookup> colour_census::lookup(const nearest_colour& search,
                                                    const colour_space& space,
                                                    std::vector<int>& nearest) const {
  // Each entry to its nearest palette colour first.
  const auto size = static_cast<std::size_t>(size_);
  if (nearest.size() != size) nearest.assign(size, -1);
  find_nearest(search, entries_, size, space, nearest);
  if (listed_) {
    // Every colour is an entry: its lookup is final.
    auto listed = std::make_unique<listed_lookup>(size);
    for (std::size_t i = 0; i < size; ++i) listed->add(entries_[i].color, nearest[i]);
    return listed;
  }
  // A cell's lookup is a guess for the colours in it.
  return std::make_unique<searched_lookup>(*grid_, nearest, search, space);
}
