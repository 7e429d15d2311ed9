// A colour as a point in RGB space, in the image's own sample units.
#pragma once

#include "pixmap.hpp"

struct colour_point {
  double r = 0, g = 0, b = 0;
};

inline colour_point to_point(const pixel_triple& p) {
  return {static_cast<double>(p.r), static_cast<double>(p.g), static_cast<double>(p.b)};
}

inline double distance2(const colour_point& a, const colour_point& b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}
