// pixshow's own WebP and GIF decoders against libvips's loaders, and on
// damaged and hostile files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_comparison.hpp"
#include "gif_writer.hpp"
#include "pixshow/decoders/gif_decoder.hpp"
#include "pixshow/decoders/webp_decoder.hpp"
#include "pixshow/picture_error.hpp"

namespace {

// Points into the string without copying, so the string must outlive the use of the pointer.
const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

decoded_picture webp(const std::string& file, pixel_size box, bool enlarge = false,
                     std::uint64_t max_pixels = 100'000'000) {
  return decode_webp(bytes_of(file), file.size(), decode_request{box, enlarge, max_pixels});
}

// The box is fixed at 80 x 60. The GIFs that the tests below expect to decode are no larger, so
// they come back at their own size.
decoded_picture gif(const std::string& file, std::uint64_t max_pixels = 100'000'000) {
  return decode_gif(bytes_of(file), file.size(), decode_request{{80, 60}, false, max_pixels});
}

// Only picture_error is caught. Any other exception passes through and fails the test, so a
// decoder that leaks a different type is noticed.
std::string picture_error_of(auto&& decode) {
  try {
    decode();
  } catch (const picture_error& error) {
    return error.what();
  }
  return "";
}

// One file to write and one request to make of it: bands is 3 for RGB or 4 with alpha, and
// orientation is the EXIF value stored in the file, 0 in the cases without a turn.
struct webp_case {
  int width, height, bands;
  bool lossless;
  pixel_size box;
  bool enlarge;
  int orientation;
};

class WebpShrinkOnLoad : public ::testing::TestWithParam<webp_case> {};

// Our decode at the reduced size, fitted by libvips, gives libvips's own
// thumbnail of the file: the decoder asked libwebp for the size that
// libvips's thumbnail asks for.
TEST_P(WebpShrinkOnLoad, FittedGivesLibvipsThumbnail) {
  const webp_case c = GetParam();
  const std::string file = vips_webp(test_samples(c.width, c.height, c.bands), c.width, c.height,
                                     c.bands, c.lossless, c.orientation);
  const decoded_picture picture = webp(file, c.box, c.enlarge);
  // full is the size stored in the file, before any reduction or turn: the case with orientation 6
  // still expects 901 x 403 here.
  EXPECT_EQ(picture.full, (pixel_size{c.width, c.height}));
  EXPECT_EQ(bytes_per_pixel(picture.layout), c.bands);
  // The decoder may shrink but not enlarge, even in the cases that set enlarge; growing to the box
  // is left to the fitting step.
  EXPECT_LE(picture.width, c.width);
  const vips_pixels expected = vips_thumbnail(file, c.box, c.enlarge);
  // No tolerance is given: starting the final resize from another decoded size would change the
  // pixels, which is why that size is printed on failure.
  EXPECT_EQ(largest_difference(vips_thumbnail_of(picture, c.box, c.enlarge), expected), 0)
      << "decoded at " << picture.width << "x" << picture.height;
}

// Orientations 6 and 8 are quarter turns, so the side that limits the fit changes. For 901 x 403
// in a 200 x 300 box the upright picture is 403 x 901 and its scale is 300 / 901, about 0.33;
// reckoned without the turn it would be 200 / 901, about 0.22, and too few pixels would be
// decoded.
INSTANTIATE_TEST_SUITE_P(Sizes, WebpShrinkOnLoad,
                         ::testing::Values(webp_case{1000, 700, 3, false, {640, 480}, false, 0},
                                           webp_case{1000, 700, 3, true, {77, 40}, false, 0},
                                           webp_case{333, 777, 4, false, {1, 1}, false, 0},
                                           webp_case{333, 777, 3, true, {500, 350}, true, 0},
                                           webp_case{257, 129, 4, true, {77, 40}, false, 0},
                                           webp_case{257, 129, 3, false, {640, 480}, true, 0},
                                           webp_case{1024, 1024, 3, false, {999, 699}, false, 0},
                                           webp_case{901, 403, 3, false, {200, 300}, false, 6},
                                           webp_case{901, 403, 4, true, {300, 200}, false, 8},
                                           webp_case{64, 48, 3, false, {64, 48}, false, 0}));

TEST(WebpDecoder, FullSizeMatchesLibvipsLoader) {
  for (int bands : {3, 4}) {
    for (bool lossless : {false, true}) {
      const std::string file = vips_webp(test_samples(120, 90, bands), 120, 90, bands, lossless);
      // The box is larger than the 120 x 90 picture and enlarge is off, so nothing is resampled
      // and the decoders' pixels are compared directly.
      const decoded_picture picture = webp(file, {1000, 1000});
      EXPECT_EQ(largest_difference(as_vips_pixels(picture), vips_load(file)), 0)
          << bands << " bands, lossless " << lossless;
      EXPECT_TRUE(picture.warnings.empty());
    }
  }
}

TEST(WebpDecoder, KeepsTheProfileAndExif) {
  const std::string file = vips_webp(test_samples(50, 40, 3), 50, 40, 3, false, 6, true);
  const decoded_picture picture = webp(file, {100, 100});
  // An ASSERT, since the lines below index into the profile and must not run on an empty one.
  ASSERT_FALSE(picture.icc_profile.empty());
  // An ICC profile: its size first, "acsp" at byte 36.
  EXPECT_EQ(std::string(picture.icc_profile.begin() + 36, picture.icc_profile.begin() + 40),
            "acsp");
  // The size is big-endian: bytes 0, 0, 2, 12 mean 2 * 256 + 12 = 524. Widening to size_t before
  // the shift keeps a high first byte out of an int's sign bit.
  const std::size_t declared = std::size_t{picture.icc_profile[0]} << 24 |
                               std::size_t{picture.icc_profile[1]} << 16 |
                               std::size_t{picture.icc_profile[2]} << 8 | picture.icc_profile[3];
  EXPECT_EQ(declared, picture.icc_profile.size());
  ASSERT_FALSE(picture.exif.empty());
  // Orientation 6 turns the stored 50 x 40 into 40 x 50, which fits the box unchanged. A width of
  // 50 would mean that the orientation was lost on the way.
  EXPECT_EQ(vips_thumbnail_of(picture, {100, 100}, false).width, 40);  // turned upright
}

// An animated WebP read as a still is its first frame on the canvas, as
// libvips's loader gives it without "n".
TEST(WebpDecoder, AnimationGivesItsFirstFrame) {
  const int width = 60, height = 40;
  std::vector<webp_frame> frames;
  // The index goes into the samples so that the frames differ, and returning the wrong one shows
  // up as a difference.
  for (int i = 0; i < 3; ++i) frames.push_back({test_samples(width, height, 4, i), 100});
  for (bool lossless : {true, false}) {
    const std::string file = animated_webp(width, height, frames, 0, lossless);
    const decoded_picture picture = webp(file, {1000, 1000});
    const vips_pixels expected = vips_load(file);
    EXPECT_EQ(largest_difference(as_vips_pixels(picture), expected), 0) << lossless;
    const decoded_picture small = webp(file, {25, 25});
    EXPECT_EQ(largest_difference(vips_thumbnail_of(small, {25, 25}, false),
                                 vips_thumbnail(file, {25, 25}, false)),
              0)
        << lossless;
  }
}

// libvips decodes an animation at a reduced size only when all its frames
// cover the canvas; a later frame that changes a corner only is stored
// smaller.
TEST(WebpDecoder, AnimationWithSmallerFramesIsDecodedWhole) {
  const int width = 90, height = 60;
  std::vector<std::uint8_t> changed = test_samples(width, height, 3 + 1, 0);
  // Flips the top bit of the first byte of each pixel in the 10 x 10 corner, a change of 128 (20
  // becomes 148). The rest equals the first frame, so the encoder has only the corner to store.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) changed[(static_cast<std::size_t>(y) * width + x) * 4] ^= 0x80;
  }
  // Run once with the samples' own alpha and once with each alpha byte, at offsets 3, 7, 11 and so
  // on, set to 255.
  for (int opaque = 0; opaque < 2; ++opaque) {
    std::vector<webp_frame> frames{{test_samples(width, height, 4, 0), 100}, {changed, 100}};
    if (opaque) {
      for (webp_frame& f : frames) {
        for (std::size_t i = 3; i < f.rgba.size(); i += 4) f.rgba[i] = 255;
      }
    }
    const std::string file = animated_webp(width, height, frames, 0, true);
    const decoded_picture picture = webp(file, {30, 30});
    // The box asks for a third of the width, yet the full 90 is expected: the reduction is left to
    // the fitting step.
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(largest_difference(vips_thumbnail_of(picture, {30, 30}, false),
                                 vips_thumbnail(file, {30, 30}, false)),
              0);
  }
}

TEST(WebpDecoder, DamagedFilesEndInAClearError) {
  const std::string file = vips_webp(test_samples(200, 150, 3), 200, 150, 3, false);
  // Cuts from nothing at all, through the 12-byte RIFF header, to one byte short. Even that last
  // cut must be an error, unlike a shortened GIF, which may give a partial picture with a warning.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{12}, std::size_t{30},
                          file.size() / 3, file.size() - 1}) {
    const std::string message = picture_error_of([&] { webp(file.substr(0, cut), {100, 100}); });
    EXPECT_TRUE(message.starts_with("WebP: ")) << "cut at " << cut << ": " << message;
  }
  std::string garbled = file;
  // The first 40 bytes stay intact, so the file still starts like a WebP and the damage lies
  // further in. XOR with a non-zero value changes each byte it touches.
  for (std::size_t i = 40; i < garbled.size(); i += 7)
    garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
  const std::string message = picture_error_of([&] { webp(garbled, {100, 100}); });
  EXPECT_TRUE(message.starts_with("WebP: ")) << message;
}

TEST(WebpDecoder, CanvasOverTheLimitIsRefusedFirst) {
  const std::string file = vips_webp(test_samples(200, 150, 3), 200, 150, 3, true);
  // The limit is one below the canvas's 200 * 150 = 30000 pixels. The box would need far fewer, so
  // this also shows that the canvas is counted and not the reduced size.
  EXPECT_EQ(picture_error_of([&] {
              webp(file, {100, 100}, false, 200 * 150 - 1);
            }),
            "200 x 150 pixels is more than the limit of 29999 (--max-pixels raises it)");
}

// GIFs whose first frame libvips's GIF loader reads in a particular way.
struct gif_case {
  const char* name;
  gif_description description;
  // Applied to the finished file's bytes, for a change made after writing; as_written is the
  // choice that changes nothing.
  std::string (*finish)(const std::string&);
};

std::string as_written(const std::string& bytes) {
  return bytes;
}

// Gives the cases a common base of 16 global colours and background index 5. A caller that needs
// another palette replaces it afterwards.
gif_description screen(int width, int height, std::vector<gif_frame> frames) {
  gif_description d;
  d.width = width;
  d.height = height;
  d.global_palette = test_palette(16);
  d.background_index = 5;
  d.frames = std::move(frames);
  return d;
}

// Takes the frame by value, so the shared frames in gif_cases stay unchanged for the cases that
// follow.
gif_frame with(gif_frame frame, auto&& change) {
  change(frame);
  return frame;
}

std::vector<gif_case> gif_cases() {
  const gif_frame whole = patterned_frame(0, 0, 23, 17, 16);
  const gif_frame small = patterned_frame(4, 3, 9, 7, 16, 2);
  const auto transparent = [](gif_frame& f) { f.transparent_index = 3; };
  gif_description no_palette = screen(23, 17, {patterned_frame(0, 0, 23, 17, 4)});
  // The frame is drawn with 16 colours but the table is cut to 4, so indices 4 to 15 have no
  // entry.
  gif_description short_palette = screen(23, 17, {whole});
  short_palette.global_palette = test_palette(4);
  // With 3 rows an interlaced frame is stored in the order 0, 2, 1: the pass that starts at row 4
  // is empty and must be skipped. The frames past the edge are 12 x 11 at (15, 10), so they end at
  // column 27 and row 21 of a 23 x 17 screen.
  return {
      {"whole screen", screen(23, 17, {whole}), as_written},
      {"frame smaller than the screen", screen(23, 17, {small}), as_written},
      {"transparent colour", screen(23, 17, {with(whole, transparent)}), as_written},
      {"small transparent frame", screen(23, 17, {with(small, transparent)}), as_written},
      {"only a later frame transparent", screen(23, 17, {whole, with(small, transparent)}),
       as_written},
      {"interlaced", screen(23, 17, {with(whole, [](gif_frame& f) { f.interlaced = true; })}),
       as_written},
      {"interlaced, 3 rows",
       screen(5, 3,
              {with(patterned_frame(0, 0, 5, 3, 16), [](gif_frame& f) { f.interlaced = true; })}),
       as_written},
      {"local colour table",
       screen(23, 17, {with(whole, [](gif_frame& f) { f.local_palette = test_palette(16, 7); })}),
       as_written},
      {"first frame past the screen's edge", screen(23, 17, {patterned_frame(15, 10, 12, 11, 16)}),
       as_written},
      {"later frame past the screen's edge",
       screen(23, 17, {whole, patterned_frame(15, 10, 12, 11, 16)}), as_written},
      {"indices past the colour table", short_palette, as_written},
      {"no colour table at all", no_palette, without_global_palette},
  };
}

TEST(GifDecoder, FirstFrameMatchesLibvipsLoader) {
  for (const gif_case& c : gif_cases()) {
    const std::string file = c.finish(write_gif(c.description));
    const decoded_picture picture = gif(file);
    const vips_pixels expected = vips_load(file);
    EXPECT_EQ(largest_difference(as_vips_pixels(picture), expected), 0)
        << c.name << ": ours " << picture.width << "x" << picture.height << "x"
        << bytes_per_pixel(picture.layout) << ", libvips's " << expected.width << "x"
        << expected.height << "x" << expected.bands;
    // The picture is not reduced on loading, so the full size must equal the decoded one, whatever
    // size the frame gave it.
    EXPECT_EQ(picture.full, (pixel_size{picture.width, picture.height})) << c.name;
    EXPECT_TRUE(picture.warnings.empty()) << c.name;
  }
}

// Cut anywhere, a GIF gives a clear error or what could be read with a
// warning; the rows read are the file's own.
TEST(GifDecoder, TruncatedAnywhere) {
  // Large enough for several of the 255-byte blocks that giflib reads
  // whole.
  gif_description d = screen(80, 60, {patterned_frame(0, 0, 80, 60, 256)});
  // Replaces the 16 colours from screen, as this frame uses 256.
  d.global_palette = test_palette(256);
  const std::string file = write_gif(d);
  const decoded_picture whole = gif(file);
  int partial = 0;
  for (std::size_t cut = 0; cut < file.size(); cut += 5) {
    try {
      const decoded_picture picture = gif(file.substr(0, cut));
      ASSERT_EQ(picture.width, 80);
      ASSERT_EQ(picture.height, 60);
      if (picture.warnings.empty()) continue;  // only the end of the file is missing
      // Counted so that the check after the loop can tell that partial pictures did occur; without
      // it the test would pass if each cut ended in an error.
      ++partial;
      EXPECT_TRUE(picture.warnings[0].starts_with("GIF: frame 1: ")) << picture.warnings[0];
      ASSERT_EQ(picture.layout, sample_layout::rgba);
      // Every pixel is the whole file's, or transparent where the data ended.
      for (std::size_t p = 0; p < picture.samples.size(); p += 4) {
        if (picture.samples[p + 3] == 0) continue;
        // The cut picture has 4 bytes a pixel and the whole one 3, so p / 4 * 3 finds the same
        // pixel: p = 40 is pixel 10, at byte 30. The first colour sample is compared.
        ASSERT_EQ(picture.samples[p], whole.samples[p / 4 * 3]) << "cut " << cut;
      }
    } catch (const picture_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("GIF: ")) << error.what();
    }
  }
  EXPECT_GT(partial, 10);
  // Three quarters of the data: the top rows are there, not the bottom.
  const decoded_picture half = gif(file.substr(0, file.size() * 3 / 4));
  ASSERT_FALSE(half.warnings.empty());
  // In RGBA, sample 3 is the alpha of the first pixel and the last sample is the alpha of the last
  // one: the top is opaque, the bottom transparent.
  EXPECT_EQ(half.samples[3], 255);
  EXPECT_EQ(half.samples[0], whole.samples[0]);
  EXPECT_EQ(half.samples.back(), 0);
}

TEST(GifDecoder, HostileFilesEndInAClearError) {
  const gif_frame tiny = patterned_frame(0, 0, 2, 2, 16);
  struct hostile {
    const char* name;
    std::string file;
    std::string message;
  };
  // The loop below starts at byte 81: 13 of header and screen descriptor, 16 * 3 = 48 of palette,
  // 8 of graphic control extension, 10 of image descriptor, then the code size and the first
  // block's length. The last two bytes, the end of the data and the trailer, are kept.
  std::string bad_lzw = write_gif(screen(30, 30, {patterned_frame(0, 0, 30, 30, 16)}));
  // Past the header, palette and descriptor: code bytes all ones, codes
  // that were never defined.
  for (std::size_t i = 13 + 48 + 8 + 10 + 2; i + 2 < bad_lzw.size(); ++i) bad_lzw[i] = '\xff';
  // 65535 is the largest side a GIF can state, and 65535 * 65535 is about 4.29 billion, more than
  // a signed 32-bit int holds. In the second case the screen is only 2 x 2, but the frame at 60000
  // ends at 60000 + 2 = 60002, and that grown size is what the limit must be checked against.
  const std::vector<hostile> cases = {
      {"huge screen", write_gif(screen(65535, 65535, {tiny})),
       "65535 x 65535 pixels is more than the limit of 100000000 (--max-pixels raises it)"},
      {"first frame growing the screen",
       write_gif(screen(2, 2, {patterned_frame(60000, 60000, 2, 2, 16)})),
       "60002 x 60002 pixels is more than the limit of 100000000 (--max-pixels raises it)"},
      {"no frames", write_gif(screen(30, 30, {})), "GIF: it has no frames"},
      {"not a GIF", "GIF? no",
       "GIF: its screen descriptor cannot be read: No screen descriptor detected"},
      {"empty", "", "GIF: it is not a GIF file"},
  };
  for (const hostile& c : cases) {
    EXPECT_EQ(picture_error_of([&] { gif(c.file); }), c.message) << c.name;
  }
  // Bad codes inside a well-formed file are no error: a picture comes back with one warning. The
  // count is asserted first because the next line reads warnings[0].
  const decoded_picture damaged = gif(bad_lzw);
  ASSERT_EQ(damaged.warnings.size(), 1u);
  EXPECT_TRUE(damaged.warnings[0].starts_with("GIF: frame 1: ")) << damaged.warnings[0];
  // libvips shows the damaged frame black, without alpha.
  EXPECT_EQ(damaged.layout, sample_layout::rgb);
}

}  // namespace
