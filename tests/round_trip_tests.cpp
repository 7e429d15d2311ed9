// Our stream decoded by an independent decoder (libsixel's), pixel by pixel,
// against the image's colours after the trip to percent and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "images.hpp"
#include "process.hpp"
#include "reference_sixel.hpp"
#include "sixel_decoding.hpp"

namespace {

// A sample as the terminal sees it: percent as written, then 0..255.
int expected_byte(std::uint32_t sample, std::uint32_t maxval) {
  const std::uint32_t percent = maxval == 100 ? sample : (sample * 100 + maxval / 2) / maxval;
  return static_cast<int>(std::lround(percent * 255.0 / 100.0));
}

bool has(const std::vector<std::string>& options, const char* option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

// Checks that `stream`, written with `options`, is framed as they ask (the
// margin sequences around the device control string, all three controls
// in 7-bit form with -7bit) and that the device control string decodes to
// the pixels of `image`.
void check_decoded(const test_image& image, const std::vector<std::string>& options,
                   const std::string& stream) {
  const bool seven = has(options, "-7bit");
  const std::string csi = seven ? "\x1B[" : "\x9B";
  const std::string dcs = seven ? "\x1BP" : "\x90";
  const std::string st = seven ? "\x1B\\" : "\x9C";
  const std::string before = has(options, "-margin") ? csi + "14;72s" : "";
  const std::string after = (has(options, "-margin") ? st + csi + "1;80s" : st) + "\n";
  ASSERT_EQ(stream.substr(0, before.size() + dcs.size()), before + dcs);
  const std::size_t end = stream.find(st, before.size());
  ASSERT_NE(end, std::string::npos);
  ASSERT_EQ(stream.substr(end), after);
  if (seven) {
    for (const char c : stream) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  }
  // The device control string alone, DCS to ST, as the decoder is to read it.
  const decoded_sixel d =
      decode_sixel(stream.substr(before.size(), end + st.size() - before.size()));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, image.cols);
  // Without an extent in the raster attributes the decoder sizes the image
  // by whole bands.
  ASSERT_GE(d.height, image.rows);
  ASSERT_LE(d.height, (image.rows / 6 + 1) * 6);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      const std::size_t k = d.indices[static_cast<std::size_t>(r) * d.width + c];
      ASSERT_LT(3 * k + 2, d.palette.size());
      const pixel_triple& want = image.at(r, c);
      const std::uint32_t samples[] = {want.r, want.g, want.b};
      for (int s = 0; s < 3; ++s) {
        const int diff = std::abs(d.palette[3 * k + s] - expected_byte(samples[s], image.maxval));
        ASSERT_LE(diff, 1) << "row " << r << " column " << c << " sample " << s;
      }
    }
  }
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
  check_decoded(image, options, result.out);
}

std::string describe(const test_image& image, const std::vector<std::string>& options) {
  std::string text = std::to_string(image.cols) + "x" + std::to_string(image.rows) + " maxval " +
                     std::to_string(image.maxval);
  for (const std::string& option : options) text += " " + option;
  return text;
}

// The pictures every round trip draws: widths, every height of a last
// band, every register, 16-bit samples, percent written unchanged, a small
// maxval rescaled upward, one column, one row, one colour, checkerboards,
// and the pictures that -compact draws in its other ways.
const std::vector<test_image>& shapes() {
  static const std::vector<test_image> images = [] {
    std::vector<test_image> list;
    for (int cols : {1, 2, 5, 64, 301}) {
      for (int rows = 1; rows <= 13; ++rows) {
        list.push_back(make_test_image(cols, rows, 255, std::min(cols * rows, 256), cols * rows));
      }
    }
    list.push_back(make_test_image(97, 61, 255, 256, 11));
    list.push_back(make_test_image(64, 37, 65535, 230, 101));
    list.push_back(make_test_image(40, 19, 65535, 256, 3));
    list.push_back(make_test_image(200, 6, 100, 200, 206));
    list.push_back(make_test_image(13, 13, 15, 200, 26));
    list.push_back(make_test_image(1, 7, 255, 7, 8));
    list.push_back(make_test_image(500, 1, 255, 256, 501));
    list.push_back(
        test_image{50, 9, 255, std::vector<pixel_triple>(450, pixel_triple{10, 200, 30})});
    for (int square : {1, 3}) {
      test_image checkers{45, 17, 255, {}};
      for (int r = 0; r < checkers.rows; ++r) {
        for (int c = 0; c < checkers.cols; ++c) {
          const bool dark = (r / square + c / square) % 2 == 0;
          checkers.pixels.push_back(dark ? pixel_triple{0, 0, 0} : pixel_triple{255, 255, 255});
        }
      }
      list.push_back(checkers);
    }
    for (const test_image& image : band_test_shapes()) list.push_back(image);
    return list;
  }();
  return images;
}

TEST(RoundTrip, DecodedPixelsMatchTheImage) {
  for (const test_image& image : shapes()) {
    const std::string encoded = encode_p6(image);
    for (const auto& options : {std::vector<std::string>{}, {"-raw"}}) {
      SCOPED_TRACE(describe(image, options));
      check_round_trip(image, options, encoded);
    }
    SCOPED_TRACE(describe(image, {}) + " plain PPM");
    check_round_trip(image, {}, encode_p3(image));
  }
}

TEST(RoundTrip, GreyAndBitmapInputs) {
  const test_image image = make_test_image(31, 17, 255, 200, 4);
  test_image grey = image;
  for (pixel_triple& p : grey.pixels) p = {p.r, p.r, p.r};
  check_round_trip(grey, {}, encode_p5(image));
  check_round_trip(grey, {"-compact"}, encode_p5(image));
  test_image bits = image;
  bits.maxval = 1;
  for (pixel_triple& p : bits.pixels) {
    const std::uint32_t v = p.r == 0 ? 0 : 1;
    p = {v, v, v};
  }
  check_round_trip(bits, {}, encode_p4(image));
  check_round_trip(bits, {"-raw"}, encode_p1(image));
  check_round_trip(bits, {"-compact"}, encode_p4(image));
}

// The 7-bit stream is the 8-bit one with only its three controls replaced,
// and each is framed as asked and decodes to the image.
TEST(RoundTrip, SevenBitControls) {
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-raw"}, {"-margin"}, {"-raw", "-margin"}, {"-compact", "-margin"}};
  std::vector<test_image> images = shapes();
  images.push_back(test_image{0, 9, 255, {}});
  images.push_back(test_image{9, 0, 255, {}});
  for (const test_image& image : images) {
    const std::string encoded = encode_p6(image);
    for (const auto& options : option_sets) {
      SCOPED_TRACE(describe(image, options));
      const process_result eight = convert(options, encoded);
      std::vector<std::string> seven_options = options;
      seven_options.insert(seven_options.begin() + static_cast<std::ptrdiff_t>(options.size() / 2),
                           "-7bit");
      const process_result seven = convert(seven_options, encoded);
      ASSERT_EQ(eight.status, 0) << eight.err;
      ASSERT_EQ(seven.status, 0) << seven.err;
      EXPECT_EQ(seven.err, eight.err);
      ASSERT_EQ(seven.out, with_7bit_controls(eight.out));
      if (image.cols > 0 && image.rows > 0) {
        check_decoded(image, options, eight.out);
        check_decoded(image, seven_options, seven.out);
      }
    }
  }
}

// The stream in bands decodes to the image's pixels, with and without
// -raw, -margin and -7bit, and up to 16,384 columns it is never longer than
// the default stream, with -raw or without.
TEST(RoundTrip, CompactGivesTheSamePixels) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-compact"},
      {"-compact", "-raw"},
      {"-compact", "-7bit"},
      {"-raw", "-margin", "-7bit", "-compact"}};
  for (const test_image& image : shapes()) {
    const std::string encoded = encode_p6(image);
    for (const auto& options : option_sets) {
      SCOPED_TRACE(describe(image, options));
      check_round_trip(image, options, encoded);
    }
    if (image.cols > 16384) continue;
    for (const auto& options : {std::vector<std::string>{}, {"-raw"}}) {
      SCOPED_TRACE(describe(image, options));
      std::vector<std::string> compact_options = options;
      compact_options.push_back("-compact");
      EXPECT_LE(convert(compact_options, encoded).out.size(), convert(options, encoded).out.size());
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
    const decoded_sixel d = decode_sixel(stream.out);
    ASSERT_TRUE(d.ok);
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
