// pixshow fitting PPM pictures to a box: smaller, larger with --enlarge, or
// as they are.  The stream is decoded by libsixel: its size is the fitted
// one and its pixels follow the picture's gradients.
#include <gtest/gtest.h>
#include <sixel/sixel.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "images.hpp"
#include "process.hpp"

namespace {

struct decoded_rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel
};

decoded_rgb decode(std::string stream) {
  // The decoder reads on past the string terminator: it gets no more.
  const std::size_t st = stream.find("\x1B\\");
  if (st != std::string::npos) stream.resize(st + 2);
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int ncolors = 0;
  decoded_rgb d;
  const SIXELSTATUS status = sixel_decode_raw(reinterpret_cast<unsigned char*>(stream.data()),
                                              static_cast<int>(stream.size()), &pixels, &d.width,
                                              &d.height, &palette, &ncolors, nullptr);
  EXPECT_TRUE(SIXEL_SUCCEEDED(status)) << "decoder status " << status;
  if (!SIXEL_SUCCEEDED(status)) return d;
  const std::size_t count = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
  d.rgb.resize(3 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const int k = pixels[i] < ncolors ? pixels[i] : 0;
    for (int s = 0; s < 3; ++s) d.rgb[3 * i + s] = palette[3 * k + s];
  }
  std::free(pixels);
  std::free(palette);
  return d;
}

// Red grows across, green down, blue stays: any fitting keeps these.
test_image gradient(int cols, int rows) {
  test_image image;
  image.cols = cols;
  image.rows = rows;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      image.pixels.push_back({static_cast<std::uint32_t>((c * 255 + cols / 2) / (cols - 1)),
                              static_cast<std::uint32_t>((r * 255 + rows / 2) / (rows - 1)), 96});
    }
  }
  return image;
}

struct fit_case {
  const char* name;
  int cols, rows;  // the picture
  std::vector<std::string> options;
  int width, height;  // what the terminal is to show
};

void PrintTo(const fit_case& fit, std::ostream* out) {
  *out << fit.name;
}

class pixshow_fit : public testing::TestWithParam<fit_case> {};

TEST_P(pixshow_fit, draws_the_picture_at_the_fitted_size) {
  const fit_case& fit = GetParam();
  const std::string path = write_temp_file(encode_p6(gradient(fit.cols, fit.rows)));
  std::vector<std::string> argv = {std::getenv("PIXSHOW")};
  argv.insert(argv.end(), fit.options.begin(), fit.options.end());
  argv.push_back(path);
  const process_result result = run_process(argv);
  std::remove(path.c_str());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const decoded_rgb d = decode(result.out);
  ASSERT_EQ(d.width, fit.width);
  // Without an extent the decoder sizes the picture by whole bands of six.
  ASSERT_GE(d.height, fit.height);
  ASSERT_LT(d.height, fit.height + 6);
  // Blocks of 4 x 4 pixels average the dithering out; each is near the
  // gradient at its centre.
  for (int r = 0; r + 4 <= fit.height; r += 4) {
    for (int c = 0; c + 4 <= fit.width; c += 4) {
      double sum[3] = {0, 0, 0};
      for (int y = r; y < r + 4; ++y) {
        for (int x = c; x < c + 4; ++x) {
          for (int s = 0; s < 3; ++s) {
            sum[s] += d.rgb[3 * (static_cast<std::size_t>(y) * d.width + x) + s];
          }
        }
      }
      const double want[3] = {255.0 * (c + 2) / fit.width, 255.0 * (r + 2) / fit.height, 96};
      for (int s = 0; s < 3; ++s) {
        ASSERT_NEAR(sum[s] / 16, want[s], 16)
            << "block at row " << r << " column " << c << " sample " << s;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    sizes, pixshow_fit,
    testing::Values(fit_case{"halved", 320, 200, {"--size", "160x160"}, 160, 100},
                    fit_case{"fitted_by_height", 320, 200, {"--size", "300x100"}, 160, 100},
                    fit_case{"enlarged", 40, 30, {"--size", "160x160", "--enlarge"}, 160, 120},
                    fit_case{"kept", 40, 30, {"--size", "160x160"}, 40, 30}),
    [](const testing::TestParamInfo<fit_case>& info) { return std::string(info.param.name); });

}  // namespace
