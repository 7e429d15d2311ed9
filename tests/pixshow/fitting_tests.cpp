// pixshow's own fitting against libvips's: the same file decoded whole by
// libvips, fitted by fit_decoded_picture, must give what load_picture (the
// libvips thumbnail) gives, to within 1 in each sample.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pixshow/decoders/exif_orientation.hpp"
#include "pixshow/fitting/fit_decoded_picture.hpp"
#include "pixshow/fitting/fit_samples.hpp"
#include "pixshow/fitting/shrink_loaded_picture.hpp"
#include "pixshow/load_picture.hpp"
#include "pixshow/vips_reader.hpp"
#include "test_pictures.hpp"

namespace {

// Copies the metadata field out, as the pointer libvips hands back belongs to the image and dies
// with it. A missing field gives an empty vector, and testing for it first keeps it from being
// logged as a libvips error.
std::vector<std::uint8_t> blob(VipsImage* image, const char* name) {
  if (vips_image_get_typeof(image, name) == 0) return {};
  const void* data = nullptr;
  std::size_t size = 0;
  if (vips_image_get_blob(image, name, &data, &size) != 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The picture in `path` as a decoder would give it: libvips's full-size
// decode, in stored orientation and colour space.
decoded_picture decoded_by_vips(const std::string& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr);
  if (image == nullptr) throw std::runtime_error(vips_error_buffer());
  decoded_picture picture;
  picture.width = image->Xsize;
  picture.height = image->Ysize;
  picture.full = {image->Xsize, image->Ysize};
  // CMYK is tested before the band count because it has four bands too and would otherwise pass as
  // rgba. Whatever is left counts as rgb, so the file must decode to three bands.
  picture.layout = image->Type == VIPS_INTERPRETATION_CMYK ? sample_layout::cmyk
                   : image->Bands == 4                     ? sample_layout::rgba
                                                           : sample_layout::rgb;
  picture.icc_profile = blob(image, VIPS_META_ICC_NAME);
  picture.exif = blob(image, VIPS_META_EXIF_NAME);
  std::size_t size = 0;
  // The samples come back in a buffer of their own, so the image can be released at once, before
  // the null check that may throw. g_free gives the buffer back once it is copied.
  void* samples = vips_image_write_to_memory(image, &size);
  g_object_unref(image);
  if (samples == nullptr) throw std::runtime_error(vips_error_buffer());
  const auto* bytes = static_cast<const std::uint8_t*>(samples);
  picture.samples.assign(bytes, bytes + size);
  g_free(samples);
  return picture;
}

// The size is that of the first picture compared. `worst` runs from 0 to 255 for pictures of equal
// size, and is 256 when the sizes differ.
struct comparison {
  int width = 0;
  int height = 0;
  int worst = 0;  // largest difference in any sample
};

// The picture as libvips's thumbnail fits it, and flattens it as pixshow
// did before it fitted pictures itself: through pixshow's libvips module.
loaded_picture loaded_by_libvips(const std::string& path, const load_settings& settings) {
  std::string why;
  const vips_reader_calls* vips = open_vips_reader(why);
  loaded_picture picture;
  if (vips == nullptr) {
    // ADD_FAILURE marks the test failed without ending it, so the caller still gets a picture, an
    // empty one, to compare.
    ADD_FAILURE() << why;
    return picture;
  }
  EXPECT_TRUE(vips->load(read_picture_source(path), settings, picture, why)) << why;
  return picture;
}

comparison compare(const pixel_image& ours, const pixel_image& theirs) {
  comparison result{ours.cols(), ours.rows(), 0};
  if (ours.cols() != theirs.cols() || ours.rows() != theirs.rows()) {
    // One more than two 8-bit samples can differ by, so no tolerance lets a wrong size through.
    // Returning here also keeps the loops from reading rows or columns that `theirs` lacks.
    result.worst = 256;
    return result;
  }
  for (int y = 0; y < ours.rows(); ++y) {
    const pixel_triple* a = ours[static_cast<std::size_t>(y)];
    const pixel_triple* b = theirs[static_cast<std::size_t>(y)];
    for (int x = 0; x < ours.cols(); ++x) {
      // The largest of the three differences, not their sum: (100, 150, 200) against (101, 147,
      // 200) gives 3, and a pixel off by one in all three samples still gives 1.
      const int d = std::max({std::abs(static_cast<int>(a[x].r) - static_cast<int>(b[x].r)),
                              std::abs(static_cast<int>(a[x].g) - static_cast<int>(b[x].g)),
                              std::abs(static_cast<int>(a[x].b) - static_cast<int>(b[x].b))});
      result.worst = std::max(result.worst, d);
    }
  }
  return result;
}

// One test of the parameterised suite. `name` becomes part of the test's name, so within a suite
// it must be unique and hold only letters, digits and underscores.
struct fitting_case {
  const char* name;
  picture_recipe recipe;
  const char* suffix;
  pixel_size box;
  bool enlarge;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const fitting_case& c, std::ostream* out) {
  *out << c.name;
}

class FittingAgainstLibvips : public testing::TestWithParam<fitting_case> {};

TEST_P(FittingAgainstLibvips, SamePictureWithinOne) {
  const fitting_case& c = GetParam();
  const std::string path = write_picture(c.recipe, c.suffix);
  load_settings settings;
  settings.box = c.box;
  settings.enlarge = c.enlarge;
  // Three different values, so that mixing up channels while flattening the alpha cases would
  // show.
  settings.background = {200, 30, 90};
  const loaded_picture theirs = loaded_by_libvips(path, settings);
  const loaded_picture ours = fit_decoded_picture(decoded_by_vips(path), settings);
  const comparison result = compare(ours.pixels, theirs.pixels);
  // Checked apart from `worst`, which would only say 256 for a wrong size, so that a failure
  // prints both sizes.
  EXPECT_EQ(result.width, theirs.pixels.cols());
  EXPECT_EQ(result.height, theirs.pixels.rows());
  EXPECT_LE(result.worst, 1);
  // Reached after failed expectations too, as EXPECT does not leave the test.
  std::remove(path.c_str());
}

picture_recipe sized(int width, int height) {
  picture_recipe recipe;
  recipe.width = width;
  recipe.height = height;
  return recipe;
}

// Like the helpers below, takes the recipe by value and returns the changed copy, so that calls
// nest: in_p3(with_alpha(sized(300, 200))).
picture_recipe with_alpha(picture_recipe recipe) {
  recipe.alpha = true;
  return recipe;
}

picture_recipe in_p3(picture_recipe recipe) {
  recipe.display_p3 = true;
  return recipe;
}

picture_recipe with_srgb_profile(picture_recipe recipe) {
  recipe.srgb_profile = true;
  return recipe;
}

// The sides differ so that orientations 5 to 8, which swap them, change the fitted size. In a 50 x
// 40 box, 90 x 60 is limited by its width and comes to about 50 x 33; turned to 60 x 90 it is
// limited by its height and comes to about 27 x 40.
picture_recipe oriented(int orientation) {
  picture_recipe recipe = sized(90, 60);
  recipe.orientation = orientation;
  return recipe;
}

// The number in a shrink case's name is the factor: 390 to 300 is 1.3, 370 to 100 is 3.7. The
// one-pixel cases have an exact fitted side below one pixel (1 x 500 into 100 x 100 gives 0.2),
// and the "fits" cases leave the size alone, so that only flattening or the colour transform is at
// work.
INSTANTIATE_TEST_SUITE_P(
    SizesAndBoxes, FittingAgainstLibvips,
    testing::Values(
        fitting_case{"shrink_1_3", sized(390, 260), ".png", {300, 300}, false},
        fitting_case{"shrink_2", sized(400, 300), ".png", {200, 200}, false},
        fitting_case{"shrink_3_7", sized(370, 250), ".png", {100, 100}, false},
        fitting_case{"shrink_11", sized(1100, 700), ".png", {100, 100}, false},
        fitting_case{"shrink_50", sized(2500, 1500), ".png", {50, 50}, false},
        fitting_case{"tall_box_limits", sized(300, 500), ".png", {400, 97}, false},
        fitting_case{"already_fits", sized(120, 80), ".png", {300, 300}, false},
        fitting_case{"enlarge", sized(60, 40), ".png", {250, 250}, true},
        fitting_case{"one_pixel_wide", sized(1, 500), ".png", {100, 100}, false},
        fitting_case{"one_pixel_high", sized(700, 1), ".png", {100, 100}, false},
        fitting_case{"alpha_shrink", with_alpha(sized(400, 300)), ".png", {130, 130}, false},
        fitting_case{"alpha_fits", with_alpha(sized(100, 60)), ".png", {300, 300}, false},
        fitting_case{"alpha_shrink_11", with_alpha(sized(1100, 600)), ".png", {100, 100}, false},
        fitting_case{"alpha_enlarge", with_alpha(sized(50, 30)), ".png", {200, 200}, true},
        fitting_case{"display_p3", in_p3(sized(300, 200)), ".png", {120, 120}, false},
        fitting_case{"display_p3_fits", in_p3(sized(100, 80)), ".png", {300, 300}, false},
        // Left as they are, the profile's transform being no change.
        fitting_case{"srgb_profile", with_srgb_profile(sized(300, 200)), ".png", {120, 120}, false},
        fitting_case{
            "srgb_profile_jpeg", with_srgb_profile(sized(300, 200)), ".jpg", {300, 300}, false},
        fitting_case{
            "display_p3_alpha", in_p3(with_alpha(sized(300, 200))), ".png", {100, 100}, false}),
    [](const testing::TestParamInfo<fitting_case>& info) { return info.param.name; });

// All eight orientations with shrinking, then one that already fits, where turning is the only
// change to the geometry.
INSTANTIATE_TEST_SUITE_P(
    ExifOrientations, FittingAgainstLibvips,
    testing::Values(fitting_case{"jpeg_1", oriented(1), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_2", oriented(2), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_3", oriented(3), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_4", oriented(4), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_5", oriented(5), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_6", oriented(6), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_7", oriented(7), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_8", oriented(8), ".jpg", {50, 40}, false},
                    fitting_case{"jpeg_6_fits", oriented(6), ".jpg", {200, 200}, false}),
    [](const testing::TestParamInfo<fitting_case>& info) { return info.param.name; });

// A picture with fine detail everywhere, so that any band boundary that
// changed the arithmetic would show.
sample_plane<std::uint8_t> noisy(int width, int height, int channels) {
  // The width is widened first so that the whole product is taken in std::size_t, not int.
  sample_plane<std::uint8_t> plane{
      width, height, channels,
      std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * channels)};
  // A fixed start, so that two calls with the same size give the same bytes. The thread test makes
  // its input twice and relies on this.
  std::uint32_t state = 12345;
  for (std::uint8_t& sample : plane.samples) {
    state = state * 1664525u + 1013904223u;
    // The multiplication wraps modulo 2^32, which leaves the low bits repeating in short cycles
    // (the lowest within two steps), so the sample is taken from the top eight.
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  return plane;
}

// Demands equal bytes, not samples within 1: the number of threads must not affect the result.
// Both channel counts are tried, each shrinking 700 x 500 to a 333 box and enlarging it to a 900
// one.
TEST(Fitting, SameBytesOnOneThreadAndMany) {
  for (const int channels : {3, 4}) {
    for (const bool enlarge : {false, true}) {
      fitting_request request;
      request.box = enlarge ? pixel_size{900, 900} : pixel_size{333, 333};
      request.enlarge = enlarge;
      request.background = {10, 20, 30};
      request.threads = 1;
      const pixel_image alone = fit_samples(noisy(700, 500, channels), request);
      request.threads = 7;
      const pixel_image shared = fit_samples(noisy(700, 500, channels), request);
      // ASSERT, because memcmp below reads this many records from both pictures and would run past
      // the end of a smaller one.
      ASSERT_EQ(alone.pixels(), shared.pixels());
      // One comparison from row 0 covers the whole picture, which counts on the rows lying back to
      // back.
      EXPECT_EQ(std::memcmp(alone[0], shared[0], alone.pixels() * sizeof(pixel_triple)), 0)
          << channels << " channels, enlarge " << enlarge;
    }
  }
}

// The source has only 1200 pixels, so it is the result, 4000 x 3000 or 12,000,000 pixels, that
// exceeds the limit of 1,000,000.
TEST(Fitting, RefusesAMadePictureOverTheLimitBeforeMakingIt) {
  decoded_picture picture;
  picture.width = picture.full.width = 40;
  picture.height = picture.full.height = 30;
  picture.samples.assign(40 * 30 * 3, 128);
  load_settings settings;
  settings.box = {4000, 3000};
  settings.enlarge = true;
  settings.max_pixels = 1'000'000;
  try {
    fit_decoded_picture(picture, settings);
    FAIL() << "no error";
  } catch (const picture_error& error) {
    EXPECT_STREQ(error.what(),
                 "4000 x 3000 pixels as shown is more than the limit of 1000000 "
                 "(--max-pixels raises it)");
  }
  // Exactly 4000 x 3000, so this also pins that a picture right at the limit is allowed.
  settings.max_pixels = 12'000'000;
  EXPECT_EQ(fit_decoded_picture(picture, settings).pixels.cols(), 4000);
}

// libvips's lanczos3 thumbnail of the picture's 8-bit samples, as the
// records the reduction reads.
pixel_image shrunk_by_libvips(const loaded_picture& whole, pixel_size box) {
  const pixel_image& pixels = whole.pixels;
  std::vector<std::uint8_t> samples;
  for (std::size_t i = 0; i < pixels.pixels(); ++i) {
    const pixel_triple& p = pixels[0][i];
    samples.insert(samples.end(), {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g),
                                   static_cast<std::uint8_t>(p.b)});
  }
  // libvips does not copy this memory, so `samples` must stay alive and unchanged until the result
  // has been written out below.
  VipsImage* in = vips_image_new_from_memory(samples.data(), samples.size(), pixels.cols(),
                                             pixels.rows(), 3, VIPS_FORMAT_UCHAR);
  VipsImage* out = nullptr;
  // VIPS_SIZE_DOWN only ever shrinks, so a box larger than the picture leaves its size alone.
  EXPECT_EQ(vips_thumbnail_image(in, &out, box.width, "height", box.height, "size", VIPS_SIZE_DOWN,
                                 nullptr),
            0)
      << vips_error_buffer();
  std::size_t size = 0;
  auto* bytes = static_cast<std::uint8_t*>(vips_image_write_to_memory(out, &size));
  pixel_storage storage(static_cast<std::size_t>(out->Xsize) * out->Ysize);
  pixel_triple* records = storage.reserve(static_cast<std::size_t>(out->Xsize) * out->Ysize);
  // `size` counts bytes, three to a pixel: a 37 x 28 result has 3108 bytes and fills 1036 records.
  for (std::size_t i = 0; i < size / 3; ++i) {
    records[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
  }
  pixel_image shrunk(std::move(storage), out->Xsize, out->Ysize);
  g_free(bytes);
  g_object_unref(out);
  g_object_unref(in);
  return shrunk;
}

TEST(Fitting, ShrinkingALoadedPictureMatchesLibvips) {
  const std::string path = write_picture(sized(400, 300), ".png");
  load_settings settings;
  // As wide as the picture, so loading keeps it at 400 x 300 and the only shrinking is the one
  // under test.
  settings.box = {400, 400};
  const loaded_picture whole = load_picture_file(path, settings);
  // Two boxes that shrink, by about 2.7 and 10.8, and one larger than the picture, which must come
  // back at its own size.
  for (const pixel_size box : {pixel_size{150, 150}, pixel_size{37, 90}, pixel_size{500, 500}}) {
    const comparison result =
        compare(shrink_loaded_picture(whole, box).pixels, shrunk_by_libvips(whole, box));
    EXPECT_LE(result.worst, 1) << box.width << " x " << box.height;
  }
  std::remove(path.c_str());
}

// EXIF blocks: a TIFF header, then IFD0 with the given entries.
std::vector<std::uint8_t> exif_block(bool big_endian, std::uint16_t orientation,
                                     std::uint16_t type = 3, std::uint32_t count = 1,
                                     bool with_prefix = true) {
  std::vector<std::uint8_t> out;
  if (with_prefix) out = {'E', 'x', 'i', 'f', 0, 0};
  // Writes in the block's byte order: 6 becomes 06 00 in little endian and 00 06 in big endian.
  // u32 is built from two of these, with the halves ordered the same way.
  const auto u16 = [&](std::uint16_t v) {
    if (big_endian) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  out.push_back(big_endian ? 'M' : 'I');
  out.push_back(big_endian ? 'M' : 'I');
  u16(42);
  // IFD0's offset, counted from the start of the TIFF header and not from the Exif prefix. The
  // tests below therefore add 6 to each TIFF offset they patch.
  u32(8);
  u16(2);       // entries
  // An entry ahead of Orientation, so that a reader has to step over it. Its four bytes of text
  // fit in the value field itself.
  u16(0x010f);  // Make, ASCII
  u16(2);
  u32(4);
  u32(0);
  u16(0x0112);  // Orientation
  u16(type);
  u32(count);
  // A 16-bit value takes the first two bytes of the four-byte value field in either byte order, so
  // the padding follows it.
  u16(orientation);
  u16(0);
  u32(0);  // no next IFD
  return out;
}

struct exif_case {
  const char* name;
  std::vector<std::uint8_t> block;
  int orientation;
};

TEST(ExifOrientation, GoodBlocksReadHostileOnesGiveOne) {
  std::vector<std::uint8_t> outside_ifd = exif_block(false, 6);
  // The lowest byte of the little-endian offset, which goes from 8 to 255 while the TIFF part has
  // only 38 bytes.
  outside_ifd[6 + 4] = 0xff;  // IFD0's offset far past the end
  std::vector<std::uint8_t> too_many_entries = exif_block(true, 6);
  // The low byte of the big-endian count, which goes from 2 to 255.
  too_many_entries[6 + 9] = 0xff;  // entry count of IFD0
  // The last entry cut off.  Built by copying rather than resize(size - 12),
  // on which GCC 12 warns of a size it cannot bound.
  const std::vector<std::uint8_t> whole = exif_block(false, 8);
  // Takes off the next-IFD offset (4 bytes) and the last 8 of the Orientation entry, leaving its
  // tag and type but no count or value.
  const std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 12);
  std::vector<std::uint8_t> bad_magic = exif_block(false, 3);
  bad_magic[6 + 2] = 43;
  std::vector<std::uint8_t> self_loop = exif_block(false, 1);
  // Next-IFD pointer back at IFD0, and Orientation removed.
  self_loop[6 + 8 + 2 + 12] = 0x01;
  // With the line above, turns the second entry's tag from 0x0112 into 0x0101.
  self_loop[6 + 8 + 2 + 13] = 0x01;
  // The low byte of the next-IFD offset, which now points at 8, where IFD0 itself starts.
  self_loop[self_loop.size() - 4] = 8;
  // Valid orientations run from 1 to 8. Blocks that are damaged, or hold a value outside that
  // range, must give 1, the picture as stored.
  const std::vector<exif_case> cases = {
      {"little endian", exif_block(false, 6), 6},
      {"big endian", exif_block(true, 8), 8},
      {"without the Exif prefix", exif_block(false, 3, 3, 1, false), 3},
      {"every value", exif_block(true, 5), 5},
      {"empty", {}, 1},
      {"value 0", exif_block(false, 0), 1},
      {"value 9", exif_block(false, 9), 1},
      {"wrong type", exif_block(false, 6, 4), 1},
      {"wrong count", exif_block(false, 6, 3, 2), 1},
      {"IFD outside", outside_ifd, 1},
      {"more entries than bytes", too_many_entries, 1},
      {"truncated entry", truncated, 1},
      {"not TIFF", bad_magic, 1},
      {"IFD loop, no orientation", self_loop, 1},
      {"prefix only", {'E', 'x', 'i', 'f', 0, 0}, 1},
  };
  for (const exif_case& c : cases) {
    EXPECT_EQ(exif_orientation(c.block), c.orientation) << c.name;
  }
}

}  // namespace
