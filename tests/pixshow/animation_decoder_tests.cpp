// The frames of animated GIFs and WebPs as they are to be played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_comparison.hpp"
#include "gif_writer.hpp"
#include "pixshow/decoders/animation_decoder.hpp"
#include "pixshow/picture_error.hpp"

namespace {

// The result of reading one file to its end. frames and delays run in step, one entry for each
// successful next(), while loop_count and frame_count are what the decoder reports before any
// frame is read.
struct played {
  pixel_size canvas;
  int loop_count = 0, frame_count = 0;
  std::vector<decoded_picture> frames;
  std::vector<int> delays;
};

// Reads every frame in order. The decoder is given a pointer into `file`, which outlives it here.
// A picture_error from opening or from a later frame passes to the caller, and the frames read so
// far are then lost with `out`.
played play(const std::string& file, std::uint64_t max_pixels = 100'000'000) {
  auto decoder = animation_decoder::open(reinterpret_cast<const std::uint8_t*>(file.data()),
                                         file.size(), max_pixels);
  played out{decoder->canvas(), decoder->loop_count(), decoder->frame_count(), {}, {}};
  // The same picture is handed to each next() call, so push_back has to copy it; moving it out
  // would take away a buffer the decoder may go on using.
  decoded_picture frame;
  int delay = 0;
  while (decoder->next(frame, delay)) {
    out.frames.push_back(frame);
    out.delays.push_back(delay);
  }
  return out;
}

// Samples are rows of four bytes, red, green, blue and alpha, with no padding. In a frame 6 wide,
// (4, 1) starts at byte (1 * 6 + 4) * 4 = 40. Nothing checks the range, so x and y must lie inside
// the frame.
std::vector<int> pixel(const decoded_picture& frame, int x, int y) {
  const auto* p = frame.samples.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::vector<int> opaque(const gif_colour& c) {
  return {c.r, c.g, c.b, 255};
}

// Comparing with this checks the colour bytes too: a pixel with alpha 0 but leftover colour does
// not match.
const std::vector<int> clear = {0, 0, 0, 0};

// The rectangle may reach past the screen, and fields not set here keep gif_frame's defaults.
gif_frame filled(int left, int top, int width, int height, std::uint8_t index) {
  gif_frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  frame.indices.assign(static_cast<std::size_t>(width) * height, index);
  return frame;
}

// An 8x8 screen: a whole frame of colour 1, then a 4x4 frame of colour 2 at
// (2, 2) with the disposal under test, then a 1x1 frame of colour 3 at
// (0, 0): what the third frame shows at (3, 3) is what the disposal left.
TEST(GifAnimation, DisposalMethods) {
  const auto palette = test_palette(4);
  struct expectation {
    int disposal;
    std::vector<int> under_second;
  };
  for (const expectation& e :
       {expectation{0, opaque(palette[2])}, expectation{1, opaque(palette[2])},
        expectation{2, clear}, expectation{3, opaque(palette[1])}}) {
    gif_description d;
    d.width = d.height = 8;
    d.global_palette = palette;
    gif_frame second = filled(2, 2, 4, 4, 2);
    second.disposal = e.disposal;
    d.frames = {filled(0, 0, 8, 8, 1), second, filled(0, 0, 1, 1, 3)};
    const played p = play(write_gif(d));
    // An assertion that stops the test, since the lines below index the frames.
    ASSERT_EQ(p.frames.size(), 3u);
    // A disposal takes effect only when the following frame is composed, so the second frame
    // itself looks the same in all four cases.
    EXPECT_EQ(pixel(p.frames[1], 3, 3), opaque(palette[2])) << e.disposal;
    EXPECT_EQ(pixel(p.frames[2], 3, 3), e.under_second) << "disposal " << e.disposal;
    EXPECT_EQ(pixel(p.frames[2], 0, 0), opaque(palette[3]));
    // The second frame covers 2 to 5 in both directions. (7, 7) lies outside it, so even disposal
    // 2 must leave the first frame's colour here.
    EXPECT_EQ(pixel(p.frames[2], 7, 7), opaque(palette[1]));
  }
}

// A frame of disposal 3 after one of disposal 3 restores the canvas under
// each in turn; a whole-screen disposal 2 leaves the screen transparent.
TEST(GifAnimation, RestoresAndClearsInTurn) {
  const auto palette = test_palette(4);
  gif_description d;
  d.width = d.height = 4;
  d.global_palette = palette;
  gif_frame first = filled(0, 0, 4, 4, 1);
  gif_frame second = filled(0, 0, 2, 2, 2);
  second.disposal = 3;
  gif_frame third = filled(2, 2, 2, 2, 3);
  // Disposal 2 clears just this frame's own 2x2 rectangle: (3, 3) turns transparent, while (1, 1)
  // keeps the first frame's colour.
  third.disposal = 2;
  // No transparent index is set on this frame, so index 0 is drawn as an ordinary opaque colour.
  d.frames = {first, second, third, filled(3, 0, 1, 1, 0)};
  const played p = play(write_gif(d));
  ASSERT_EQ(p.frames.size(), 4u);
  EXPECT_EQ(pixel(p.frames[2], 0, 0), opaque(palette[1]));  // the second frame undone
  EXPECT_EQ(pixel(p.frames[2], 3, 3), opaque(palette[3]));
  EXPECT_EQ(pixel(p.frames[3], 3, 3), clear);  // the third frame cleared
  EXPECT_EQ(pixel(p.frames[3], 1, 1), opaque(palette[1]));
  EXPECT_EQ(pixel(p.frames[3], 3, 0), opaque(palette[0]));
}

TEST(GifAnimation, TransparencyShowsThePreviousFrame) {
  const auto palette = test_palette(4);
  gif_description d;
  d.width = 6;
  d.height = 2;
  d.global_palette = palette;
  gif_frame holes = filled(0, 0, 6, 2, 2);
  // Every second index becomes a hole. The width is even, so the holes fall on even columns in
  // both rows: (4, 1) is index 10, a hole, and (1, 0) is index 1, drawn.
  for (std::size_t i = 0; i < holes.indices.size(); i += 2) holes.indices[i] = 0;
  holes.transparent_index = 0;
  gif_frame first = filled(0, 0, 6, 2, 1);
  // The holes must show colours already looked up in this table. A canvas that kept indices and
  // resolved them later would use the global table instead.
  first.local_palette = test_palette(4, 9);
  d.frames = {first, holes};
  const played p = play(write_gif(d));
  ASSERT_EQ(p.frames.size(), 2u);
  EXPECT_EQ(pixel(p.frames[1], 0, 0),
            opaque(test_palette(4, 9)[1]));  // the first frame's own table
  EXPECT_EQ(pixel(p.frames[1], 1, 0), opaque(palette[2]));
  EXPECT_EQ(pixel(p.frames[1], 4, 1), opaque(test_palette(4, 9)[1]));
}

TEST(GifAnimation, DelaysLoopCountsAndFrames) {
  struct loop_case {
    std::optional<int> stored;
    int expected;
  };
  // A file that stores no loop count plays once; a stored 0 or 3 is reported unchanged.
  for (const loop_case& c : {loop_case{std::nullopt, 1}, loop_case{0, 0}, loop_case{3, 3}}) {
    gif_description d;
    d.width = 5;
    d.height = 4;
    d.global_palette = test_palette(4);
    d.loop_count = c.stored;
    gif_frame a = filled(0, 0, 5, 4, 1), b = filled(0, 0, 5, 4, 2), e = filled(1, 1, 2, 2, 3);
    // GIF stores hundredths of a second and the decoder gives milliseconds, so 7 becomes 70. A
    // zero stays zero here; it is frame_clock that shows short delays as 100 ms.
    a.delay_cs = 0;
    b.delay_cs = 7;
    e.delay_cs = 250;
    d.frames = {a, b, e};
    const played p = play(write_gif(d));
    EXPECT_EQ(p.loop_count, c.expected);
    EXPECT_EQ(p.frame_count, 3);
    EXPECT_EQ(p.canvas, (pixel_size{5, 4}));
    EXPECT_EQ(p.delays, (std::vector<int>{0, 70, 2500}));
  }
}

TEST(GifAnimation, FramePartlyOutsideTheScreenIsCut) {
  const auto palette = test_palette(4);
  gif_description d;
  d.width = d.height = 6;
  d.global_palette = palette;
  // The second frame spans 4 to 13 on a screen 6 wide, so only columns and rows 4 and 5 can be
  // seen, and the canvas must not grow to hold the rest.
  d.frames = {filled(0, 0, 6, 6, 1), filled(4, 4, 10, 10, 2)};
  const played p = play(write_gif(d));
  ASSERT_EQ(p.frames.size(), 2u);
  EXPECT_EQ(p.canvas, (pixel_size{6, 6}));
  EXPECT_EQ(p.frames[1].samples.size(), 6u * 6 * 4);
  EXPECT_EQ(pixel(p.frames[1], 5, 5), opaque(palette[2]));
  EXPECT_EQ(pixel(p.frames[1], 3, 5), opaque(palette[1]));
}

// Without disposal 2 (which libvips fills with the background colour
// where browsers clear it), every frame is libvips's page.
TEST(GifAnimation, FramesMatchLibvipsPages) {
  gif_description d;
  d.width = 23;
  d.height = 17;
  d.global_palette = test_palette(16);
  gif_frame second = patterned_frame(3, 2, 10, 9, 16, 4);
  second.transparent_index = 5;
  second.disposal = 3;
  gif_frame third = patterned_frame(8, 6, 15, 11, 16, 1);
  third.local_palette = test_palette(16, 3);
  third.interlaced = true;
  d.frames = {patterned_frame(0, 0, 23, 17, 16), second, third, patterned_frame(0, 0, 5, 5, 16, 8)};
  const std::string file = write_gif(d);
  const played p = play(file);
  // n=-1 loads all pages, stacked top to bottom in one image 17 * 4 = 68 rows high.
  const vips_pixels pages = vips_load(file, "[n=-1]");
  ASSERT_EQ(pages.bands, 4);
  ASSERT_EQ(pages.height, 17 * 4);
  // Bytes in one page, 1564, so the third frame is compared with the bytes from 3128 up to 4692.
  const std::size_t page = 23u * 17 * 4;
  ASSERT_EQ(p.frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const vips_pixels expected{23,
                               17,
                               4,
                               {pages.samples.begin() + static_cast<long>(i * page),
                                pages.samples.begin() + static_cast<long>((i + 1) * page)}};
    EXPECT_EQ(largest_difference(as_vips_pixels(p.frames[i]), expected), 0) << "frame " << i + 1;
  }
}

TEST(WebpAnimation, FramesDelaysAndLoops) {
  const int width = 30, height = 20;
  std::vector<webp_frame> frames;
  // Each frame gets different samples and a different delay, 40, 70 and 100 ms, so frames given in
  // the wrong order are noticed.
  for (int i = 0; i < 3; ++i) frames.push_back({test_samples(width, height, 4, i), 40 + 30 * i});
  const std::string file = animated_webp(width, height, frames, 2, true);
  const played p = play(file);
  EXPECT_EQ(p.canvas, (pixel_size{width, height}));
  EXPECT_EQ(p.loop_count, 2);
  EXPECT_EQ(p.frame_count, 3);
  EXPECT_EQ(p.delays, (std::vector<int>{40, 70, 100}));
  const vips_pixels pages = vips_load(file, "[n=-1]");
  ASSERT_EQ(p.frames.size(), 3u);
  const std::size_t page = static_cast<std::size_t>(width) * height * 4;
  for (std::size_t i = 0; i < 3; ++i) {
    const vips_pixels expected{width,
                               height,
                               4,
                               {pages.samples.begin() + static_cast<long>(i * page),
                                pages.samples.begin() + static_cast<long>((i + 1) * page)}};
    EXPECT_EQ(largest_difference(as_vips_pixels(p.frames[i]), expected), 0) << "frame " << i + 1;
    // Lossless: the frame as it was given.
    EXPECT_EQ(p.frames[i].samples, frames[i].rgba) << "frame " << i + 1;
  }
  EXPECT_EQ(play(animated_webp(width, height, frames, 0, false)).loop_count, 0);
}

TEST(AnimationDecoder, HostileFiles) {
  gif_description big;
  // 900,000,000 pixels of screen with a single 2x2 frame: the limit is judged by the canvas, not
  // by what the frames cover.
  big.width = big.height = 30000;
  big.global_palette = test_palette(4);
  big.frames = {filled(0, 0, 2, 2, 1)};
  EXPECT_THROW(
      {
        try {
          play(write_gif(big));
        } catch (const picture_error& error) {
          EXPECT_STREQ(
              error.what(),
              "30000 x 30000 pixels is more than the limit of 100000000 (--max-pixels raises it)");
          // Thrown again so that EXPECT_THROW still sees the exception once its message has been
          // checked.
          throw;
        }
      },
      picture_error);
  // A valid screen and palette but no frame at all, which must be an error and not an empty
  // animation.
  gif_description empty;
  empty.width = empty.height = 4;
  empty.global_palette = test_palette(4);
  EXPECT_THROW(play(write_gif(empty)), picture_error);
  EXPECT_THROW(play("not a picture at all"), picture_error);
  const std::string webp_file = animated_webp(
      40, 30, {{test_samples(40, 30, 4), 50}, {test_samples(40, 30, 4, 1), 50}}, 0, false);
  // The canvas has 1200 pixels and the limit is 1199, so one pixel too many is enough to be
  // refused.
  EXPECT_THROW(play(webp_file, 40 * 30 - 1), picture_error);
  // Cut anywhere: an error, or the frames that could be read.
  gif_description d;
  d.width = 16;
  d.height = 12;
  d.global_palette = test_palette(16);
  d.frames = {patterned_frame(0, 0, 16, 12, 16), patterned_frame(2, 2, 8, 8, 16, 3)};
  const std::string gif_file = write_gif(d);
  for (const std::string* file : {&gif_file, &webp_file}) {
    // Starts with an empty file and never reaches the whole one. An exception of another type than
    // picture_error would escape the handler and fail the test.
    for (std::size_t cut = 0; cut < file->size(); cut += 3) {
      try {
        const played p = play(file->substr(0, cut));
        EXPECT_LE(p.frames.size(), 2u);
        for (const decoded_picture& frame : p.frames) {
          // A frame that is returned from a cut file must still fill the whole canvas.
          EXPECT_EQ(frame.samples.size(),
                    static_cast<std::size_t>(p.canvas.width) * p.canvas.height * 4);
        }
      } catch (const picture_error& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
      }
    }
  }
}

}  // namespace
