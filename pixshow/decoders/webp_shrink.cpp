#include "pixshow/decoders/webp_shrink.hpp"

#include <algorithm>
#include <cmath>

pixel_size webp_load_size(pixel_size full, const decode_request& request, bool sideways) {
  // The box, turned as the stored picture is.
  const double box_width = sideways ? request.box.height : request.box.width;
  const double box_height = sideways ? request.box.width : request.box.height;
  if (box_width < 1 || box_height < 1) return full;
  // libvips's thumbnail: the shrink that fits the picture inside the box,
  // never below 1 when only shrinking, never sending an axis below one
  // pixel; then the smaller of the two axes' shrinks, never an enlargement,
  // handed to the loader as a scale of 1 / shrink.
  const double fit = std::max(full.width / box_width, full.height / box_height);
  double horizontal = request.enlarge ? fit : std::max(1.0, fit);
  double vertical = horizontal;
  horizontal = std::min(horizontal, static_cast<double>(full.width));
  vertical = std::min(vertical, static_cast<double>(full.height));
  const double shrink = std::max(1.0, std::min(horizontal, vertical));
  if (shrink == 1.0) return full;
  const double scale = 1.0 / shrink;
  return {std::max(1, static_cast<int>(std::rint(full.width * scale))),
          std::max(1, static_cast<int>(std::rint(full.height * scale)))};
}
