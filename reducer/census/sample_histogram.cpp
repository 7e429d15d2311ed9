/*
 * Copies an evenly spaced grid of pixels into a smaller image and lists that image's colours, so
 * the counts are of sampled pixels only.
 */
#include "census/sample_histogram.hpp"

#include <memory>

#include "pixel_storage.hpp"

std::vector<colorhist_entry> sample_histogram(const pixel_image& image, std::size_t most_pixels) {
  const auto cols = static_cast<std::size_t>(image.cols());
  const auto rows = static_cast<std::size_t>(image.rows());
  if (cols == 0 || rows == 0) return {};
  // Counts round up because row and column 0 are always taken: 1000 x 600 with a limit of 100000
  // gives 150000 at step 2, then 334 x 200 = 66800 at step 3.
  std::size_t step = 1;
  while (((cols + step - 1) / step) * ((rows + step - 1) / step) > most_pixels) ++step;
  const std::size_t sample_cols = (cols + step - 1) / step, sample_rows = (rows + step - 1) / step;
  pixel_storage storage(sample_cols * sample_rows);
  pixel_triple* out = storage.reserve(sample_cols * sample_rows);
  for (std::size_t r = 0; r < sample_rows; ++r) {
    const pixel_triple* row = image[r * step];
    for (std::size_t c = 0; c < sample_cols; ++c) *out++ = row[c * step];
  }
  const pixel_image sample(std::move(storage), static_cast<int>(sample_cols),
                           static_cast<int>(sample_rows));
  int found = 0;
  // A sample has no more colours than pixels, so its pixel count is limit enough.
  const std::unique_ptr<colorhist_entry[]> listed = ppm_computecolorhist(
      sample, sample.cols(), sample.rows(), static_cast<int>(sample.pixels()), &found);
  return std::vector<colorhist_entry>(listed.get(), listed.get() + found);
}
