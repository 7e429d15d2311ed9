// A colour as a point in the space where palshrink measures differences
// (see colour_space.hpp).
#pragma once

struct colour_point {
  double r = 0, g = 0, b = 0;
};

inline double distance2(const colour_point& a, const colour_point& b) {
  const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}
