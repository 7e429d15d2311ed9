// Every `step`-th pixel of every `step`-th row of an image: what the fit to
// the dithering dithers, and where the dithering measures its typical error
// on a large image.
#pragma once

#include <cstddef>

#include "pixmap.hpp"

// From the first pixel of the first row; at step 1 the image itself.  A
// view; the image must outlive it.
struct image_sample {
  const pixel_image& image;
  int step = 1;

  int cols() const { return (image.cols() + step - 1) / step; }
  int rows() const { return (image.rows() + step - 1) / step; }
  std::size_t pixels() const {
    return static_cast<std::size_t>(cols()) * static_cast<std::size_t>(rows());
  }
  // Row `r` of the sample; its pixel c is at [c * step].
  const pixel_triple* row(int r) const {
    return image[static_cast<std::size_t>(r) * static_cast<std::size_t>(step)];
  }
};
