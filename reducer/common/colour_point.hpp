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

// A colour as four floats in one 16-byte vector: red, green, blue and a lane
// kept 0.  Error diffusion carries its colours so, one instruction for the
// three channels where colour_point takes three; a float's 24 bits are far
// more than the carried errors need.
using colour_lanes = float __attribute__((vector_size(16)));

inline colour_lanes to_lanes(const colour_point& p) {
  return colour_lanes{static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b), 0};
}

inline colour_point to_point(colour_lanes v) {
  return {v[0], v[1], v[2]};
}

inline float distance2(colour_lanes a, colour_lanes b) {
  const colour_lanes d = (a - b) * (a - b);
  return d[0] + d[1] + d[2];
}
