// image_metrics REFERENCE.ppm DISTORTED.ppm: prints "PSNR SSIM" of the
// second image against the first (same size and maxval, any PBM/PGM/PPM).
//
// PSNR over all samples, in dB ("inf" when equal).  SSIM as Wang, Bovik,
// Sheikh and Simoncelli (2004) define it: an 11 x 11 Gaussian window with
// sigma 1.5, K1 = 0.01, K2 = 0.03, over each of red, green and blue, and the
// mean of the three channels' mean SSIM; windows lie wholly inside the image.
#include <cmath>
#include <cstdio>
#include <vector>

#include "pixmap.hpp"

namespace {

struct plane {
  int cols = 0, rows = 0;
  std::vector<float> v;
  float& at(int r, int c) { return v[static_cast<std::size_t>(r) * cols + c]; }
};

// Separable Gaussian blur, keeping only the positions whose whole window
// fits ("valid" filtering).
plane blur(const plane& in, const std::vector<float>& taps) {
  const int k = static_cast<int>(taps.size());
  plane across{in.cols - k + 1, in.rows, {}};
  across.v.resize(static_cast<std::size_t>(across.cols) * across.rows);
  for (int r = 0; r < in.rows; ++r) {
    const float* src = in.v.data() + static_cast<std::size_t>(r) * in.cols;
    for (int c = 0; c < across.cols; ++c) {
      float s = 0;
      for (int t = 0; t < k; ++t) s += taps[t] * src[c + t];
      across.at(r, c) = s;
    }
  }
  plane out{across.cols, in.rows - k + 1, {}};
  out.v.resize(static_cast<std::size_t>(out.cols) * out.rows);
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      float s = 0;
      for (int t = 0; t < k; ++t) s += taps[t] * across.at(r + t, c);
      out.at(r, c) = s;
    }
  }
  return out;
}

double mean_ssim(const plane& x, const plane& y, double peak) {
  std::vector<float> taps(11);
  float total = 0;
  for (int i = 0; i < 11; ++i) total += taps[i] = std::exp(-(i - 5) * (i - 5) / (2 * 1.5f * 1.5f));
  for (float& t : taps) t /= total;
  plane xx = x, yy = y, xy = x;
  for (std::size_t i = 0; i < x.v.size(); ++i) {
    xx.v[i] = x.v[i] * x.v[i];
    yy.v[i] = y.v[i] * y.v[i];
    xy.v[i] = x.v[i] * y.v[i];
  }
  const plane mx = blur(x, taps), my = blur(y, taps), sxx = blur(xx, taps), syy = blur(yy, taps),
              sxy = blur(xy, taps);
  const double c1 = (0.01 * peak) * (0.01 * peak), c2 = (0.03 * peak) * (0.03 * peak);
  double sum = 0;
  for (std::size_t i = 0; i < mx.v.size(); ++i) {
    const double a = mx.v[i], b = my.v[i];
    const double va = sxx.v[i] - a * a, vb = syy.v[i] - b * b, cov = sxy.v[i] - a * b;
    sum += ((2 * a * b + c1) * (2 * cov + c2)) / ((a * a + b * b + c1) * (va + vb + c2));
  }
  return mx.v.empty() ? 1.0 : sum / static_cast<double>(mx.v.size());
}

struct loaded {
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  pixel_image pixels;
};

loaded load(const char* path) {
  loaded l;
  pm_stream_ptr stream(pm_openr(path));
  l.pixels = ppm_readppm(stream.get(), &l.cols, &l.rows, &l.maxval);
  return l;
}

int run(int argc, char** argv) {
  if (argc != 3) pm_usage("REFERENCE DISTORTED");
  const loaded a = load(argv[1]), b = load(argv[2]);
  if (a.cols != b.cols || a.rows != b.rows || a.maxval != b.maxval) {
    pm_error("the images differ in size or maxval");
  }
  double squared = 0;
  plane pa[3], pb[3];
  for (int s = 0; s < 3; ++s) {
    pa[s] = {a.cols, a.rows, std::vector<float>(static_cast<std::size_t>(a.cols) * a.rows)};
    pb[s] = pa[s];
  }
  for (int r = 0; r < a.rows; ++r) {
    for (int c = 0; c < a.cols; ++c) {
      const pixel_triple p = a.pixels[r][c], q = b.pixels[r][c];
      const double d[3] = {double(p.r) - q.r, double(p.g) - q.g, double(p.b) - q.b};
      squared += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      const std::uint32_t ps[3] = {p.r, p.g, p.b}, qs[3] = {q.r, q.g, q.b};
      for (int s = 0; s < 3; ++s) {
        pa[s].at(r, c) = static_cast<float>(ps[s]);
        pb[s].at(r, c) = static_cast<float>(qs[s]);
      }
    }
  }
  const double mse = squared / (3.0 * a.cols * a.rows);
  const double peak = a.maxval;
  double ssim = 0;
  for (int s = 0; s < 3; ++s) ssim += mean_ssim(pa[s], pb[s], peak) / 3;
  if (mse == 0) {
    std::printf("inf %.6f\n", ssim);
  } else {
    std::printf("%.4f %.6f\n", 10 * std::log10(peak * peak / mse), ssim);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pm_set_program_name("image_metrics");
  return pm_run_main(run, argc, argv);
}
