// Our stream decoded by an independent decoder (libsixel's), pixel by pixel,
// against the image's colours after the trip to percent and back.
#include <gtest/gtest.h>
#include <sixel/sixel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "images.hpp"
#include "process.hpp"
#include "reference_sixel.hpp"

namespace {

struct decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> indices;
  std::vector<unsigned char> palette;  // 3 bytes per register
};

decoded decode(std::string stream) {
  // libsixel's decoder reads on past the string terminator, and would take
  // the "s" of a margin reset there for sixel data: the device control
  // string ends at ST, so the decoder gets no more.
  const std::size_t st = std::min(stream.find('\x9C'), stream.find("\x1B\\"));
  if (st != std::string::npos) stream.resize(st + (stream[st] == '\x1B' ? 2 : 1));
  sixel_allocator_t* allocator = nullptr;
  EXPECT_TRUE(SIXEL_SUCCEEDED(
      sixel_allocator_new(&allocator, std::malloc, std::calloc, std::realloc, std::free)));
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int ncolors = 0;
  decoded d;
  const SIXELSTATUS status = sixel_decode_raw(reinterpret_cast<unsigned char*>(stream.data()),
                                              static_cast<int>(stream.size()), &pixels, &d.width,
                                              &d.height, &palette, &ncolors, allocator);
  EXPECT_TRUE(SIXEL_SUCCEEDED(status)) << "decoder status " << status;
  if (SIXEL_SUCCEEDED(status)) {
    d.indices.assign(pixels, pixels + static_cast<std::size_t>(d.width) * d.height);
    d.palette.assign(palette, palette + 3 * static_cast<std::size_t>(ncolors));
    sixel_allocator_free(allocator, pixels);
    sixel_allocator_free(allocator, palette);
  }
  sixel_allocator_unref(allocator);
  return d;
}

// A sample as the terminal sees it: percent as written, then 0..255.
int expected_byte(std::uint32_t sample, std::uint32_t maxval) {
  const std::uint32_t percent = maxval == 100 ? sample : (sample * 100 + maxval / 2) / maxval;
  return static_cast<int>(std::lround(percent * 255.0 / 100.0));
}

// Checks that `stream` decodes to the pixels of `image`.
void check_decoded(const test_image& image, const std::string& stream) {
  const decoded d = decode(stream);
  ASSERT_EQ(d.width, image.cols);
  // Without an extent in the raster attributes the decoder sizes the image
  // by whole bands.
  ASSERT_GE(d.height, image.rows);
  ASSERT_LE(d.height, (image.rows / 6 + 1) * 6);
  int worst = 0;
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      const std::size_t k = d.indices[static_cast<std::size_t>(r) * d.width + c];
      ASSERT_LT(3 * k + 2, d.palette.size());
      const pixel_triple& want = image.at(r, c);
      const std::uint32_t samples[] = {want.r, want.g, want.b};
      for (int s = 0; s < 3; ++s) {
        const int diff = std::abs(d.palette[3 * k + s] - expected_byte(samples[s], image.maxval));
        worst = std::max(worst, diff);
        ASSERT_LE(diff, 1) << "row " << r << " column " << c << " sample " << s;
      }
    }
  }
  EXPECT_LE(worst, 1);
}

process_result convert(const std::vector<std::string>& options, const std::string& encoded) {
  std::vector<std::string> args{pixsix_path()};
  args.insert(args.end(), options.begin(), options.end());
  return run_process(args, encoded);
}

void check_round_trip(const test_image& image, const std::vector<std::string>& options,
                      const std::string& encoded) {
  const process_result result = convert(options, encoded);
  ASSERT_EQ(result.status, 0) << result.err;
  check_decoded(image, result.out);
}

TEST(RoundTrip, DecodedPixelsMatchTheImage) {
  const struct {
    int cols, rows;
    std::uint32_t maxval;
    int colours;
  } cases[] = {
      {97, 61, 255, 256},    // every register, height not a multiple of six
      {64, 37, 65535, 230},  // 16-bit samples
      {200, 6, 100, 200},    // percent written unchanged
      {13, 13, 15, 200},     // small maxval, rescaled upward
      {1, 7, 255, 7},        // one column
      {500, 1, 255, 256},    // one row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " maxval " +
                 std::to_string(c.maxval));
    const test_image image = make_test_image(c.cols, c.rows, c.maxval, c.colours, c.cols + c.rows);
    for (const auto& options : {std::vector<std::string>{}, {"-raw"}, {"-margin"}}) {
      check_round_trip(image, options, encode_p6(image));
    }
    check_round_trip(image, {}, encode_p3(image));
  }
}

TEST(RoundTrip, GreyAndBitmapInputs) {
  const test_image image = make_test_image(31, 17, 255, 200, 4);
  test_image grey = image;
  for (pixel_triple& p : grey.pixels) p = {p.r, p.r, p.r};
  check_round_trip(grey, {}, encode_p5(image));
  test_image bits = image;
  bits.maxval = 1;
  for (pixel_triple& p : bits.pixels) {
    const std::uint32_t v = p.r == 0 ? 0 : 1;
    p = {v, v, v};
  }
  check_round_trip(bits, {}, encode_p4(image));
  check_round_trip(bits, {"-raw"}, encode_p1(image));
}

// The 7-bit stream is the 8-bit one with only its three controls replaced,
// and the independent decoder reads the same pixels from it.
TEST(RoundTrip, SevenBitControls) {
  std::vector<test_image> images;
  for (int cols : {1, 2, 5, 64, 301}) {
    for (int rows : {1, 5, 6, 7, 13}) {
      images.push_back(make_test_image(cols, rows, 255, std::min(cols * rows, 256), cols + rows));
    }
  }
  images.push_back(make_test_image(40, 19, 65535, 256, 3));  // 16-bit samples
  images.push_back(test_image{0, 9, 255, {}});
  images.push_back(test_image{9, 0, 255, {}});
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-raw"}, {"-margin"}, {"-raw", "-margin"}};
  for (const test_image& image : images) {
    const std::string encoded = encode_p6(image);
    for (const auto& options : option_sets) {
      SCOPED_TRACE(std::to_string(image.cols) + "x" + std::to_string(image.rows) + " maxval " +
                   std::to_string(image.maxval) + " options " + std::to_string(options.size()));
      const process_result eight = convert(options, encoded);
      std::vector<std::string> seven_options = options;
      seven_options.insert(seven_options.begin() + static_cast<std::ptrdiff_t>(options.size() / 2),
                           "-7bit");
      const process_result seven = convert(seven_options, encoded);
      ASSERT_EQ(eight.status, 0) << eight.err;
      ASSERT_EQ(seven.status, 0) << seven.err;
      EXPECT_EQ(seven.err, eight.err);
      ASSERT_EQ(seven.out, with_7bit_controls(eight.out));
      EXPECT_EQ(seven.out.find_first_of("\x90\x9B\x9C"), std::string::npos);
      if (image.cols > 0 && image.rows > 0) check_decoded(image, seven.out);
    }
  }
}

// The stream in bands decodes to the same pixels as the default stream,
// with and without -raw, -margin and -7bit, over widths, every height of a
// last band, one colour, every register, checkerboards and 16-bit samples.
TEST(RoundTrip, CompactGivesTheSamePixels) {
  std::vector<test_image> images;
  for (int cols : {1, 2, 5, 64, 301}) {
    for (int rows = 1; rows <= 13; ++rows) {
      images.push_back(make_test_image(cols, rows, 255, std::min(cols * rows, 256), cols * rows));
    }
  }
  images.push_back(make_test_image(97, 61, 255, 256, 11));   // every register
  images.push_back(make_test_image(40, 19, 65535, 256, 3));  // 16-bit samples
  test_image one{50, 9, 255, std::vector<pixel_triple>(450, pixel_triple{10, 200, 30})};
  images.push_back(one);
  for (int square : {1, 3}) {
    test_image checkers{45, 17, 255, {}};
    for (int r = 0; r < checkers.rows; ++r) {
      for (int c = 0; c < checkers.cols; ++c) {
        const bool dark = (r / square + c / square) % 2 == 0;
        checkers.pixels.push_back(dark ? pixel_triple{0, 0, 0} : pixel_triple{255, 255, 255});
      }
    }
    images.push_back(checkers);
  }
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-raw"}, {"-margin"}, {"-7bit"}, {"-raw", "-margin", "-7bit"}};
  for (const test_image& image : images) {
    const std::string encoded = encode_p6(image);
    for (const auto& options : option_sets) {
      std::string trace = std::to_string(image.cols) + "x" + std::to_string(image.rows) +
                          " maxval " + std::to_string(image.maxval);
      for (const std::string& option : options) trace += " " + option;
      SCOPED_TRACE(trace);
      const process_result plain = convert(options, encoded);
      std::vector<std::string> compact_options = options;
      compact_options.push_back("-compact");
      const process_result compact = convert(compact_options, encoded);
      ASSERT_EQ(compact.status, 0) << compact.err;
      EXPECT_EQ(compact.err, plain.err);
      const decoded a = decode(plain.out);
      const decoded b = decode(compact.out);
      ASSERT_EQ(a.width, b.width);
      ASSERT_EQ(a.height, b.height);
      // Rows past the image's last are the decoder's filling.
      const std::size_t drawn =
          static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols);
      for (std::size_t i = 0; i < drawn; ++i) {
        ASSERT_EQ(a.palette[3 * a.indices[i]], b.palette[3 * b.indices[i]]) << "pixel " << i;
        ASSERT_EQ(a.palette[3 * a.indices[i] + 1], b.palette[3 * b.indices[i] + 1]);
        ASSERT_EQ(a.palette[3 * a.indices[i] + 2], b.palette[3 * b.indices[i] + 2]);
      }
      check_decoded(image, compact.out);
    }
  }
}

// bench/quality scores the picture a terminal draws from pixsix's stream as
// bench/terminal_view makes it: byte for byte what libsixel's decoder draws.
TEST(RoundTrip, TerminalViewIsWhatTheDecoderDraws) {
  test_image ramp{256, 1, 255, {}};  // every whole percent, the halves among them
  for (std::uint32_t g = 0; g < 256; ++g) ramp.pixels.push_back(pixel_triple{g, 255 - g, g / 2});
  const test_image images[] = {ramp, make_test_image(64, 37, 65535, 230, 5),
                               make_test_image(40, 20, 100, 200, 6),
                               make_test_image(13, 13, 15, 200, 7)};
  for (const test_image& image : images) {
    SCOPED_TRACE("maxval " + std::to_string(image.maxval));
    const std::string encoded = encode_p6(image);
    const process_result stream = convert({}, encoded);
    ASSERT_EQ(stream.status, 0) << stream.err;
    const decoded d = decode(stream.out);
    ASSERT_EQ(d.width, image.cols);
    const process_result view = run_process({TERMINAL_VIEW_BUILT_AT}, encoded);
    ASSERT_EQ(view.status, 0) << view.err;
    const std::string header =
        "P6\n" + std::to_string(image.cols) + " " + std::to_string(image.rows) + "\n255\n";
    ASSERT_EQ(view.out.substr(0, header.size()), header);
    ASSERT_EQ(view.out.size(), header.size() + 3 * image.pixels.size());
    for (int r = 0; r < image.rows; ++r) {
      for (int c = 0; c < image.cols; ++c) {
        const std::size_t k = d.indices[static_cast<std::size_t>(r) * d.width + c];
        ASSERT_LT(3 * k + 2, d.palette.size());
        const std::size_t at = header.size() + 3 * (static_cast<std::size_t>(r) * image.cols + c);
        for (std::size_t s = 0; s < 3; ++s) {
          ASSERT_EQ(static_cast<unsigned char>(view.out[at + s]), d.palette[3 * k + s])
              << "row " << r << " column " << c << " sample " << s;
        }
      }
    }
  }
}

}  // namespace
