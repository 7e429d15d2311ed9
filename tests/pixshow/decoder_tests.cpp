// pixshow's own JPEG and PNG decoders against libvips's loaders: the same
// samples at the same reduction, the reduction libvips's thumbnail would
// choose, the ICC and EXIF blocks whole, and hostile files ending in a
// clear error or a warning.
#include <gtest/gtest.h>
#include <png.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "coded_pictures.hpp"
#include "pixshow/decoders/exif_orientation.hpp"
#include "pixshow/decoders/jpeg_decoder.hpp"
#include "pixshow/decoders/jpeg_shrink.hpp"
#include "pixshow/decoders/png_decoder.hpp"
#include "pixshow/picture_error.hpp"
#include "test_pictures.hpp"

namespace {

void ignore_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void start_vips() {
  static const bool started = [] {
    if (VIPS_INIT("decoder-tests") != 0) std::abort();
    // The damaged files' complaints are the decoders' to tell, not libvips's.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING), ignore_log,
                      nullptr);
    return true;
  }();
  (void)started;
}

struct vips_unref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};
using vips_image = std::unique_ptr<VipsImage, vips_unref>;

vips_image loaded(const byte_string& bytes, int jpeg_shrink = 0) {
  start_vips();
  VipsImage* out = nullptr;
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const int status =
      jpeg_shrink > 0
          ? vips_jpegload_buffer(data, bytes.size(), &out, "shrink", jpeg_shrink, "fail_on",
                                 VIPS_FAIL_ON_NONE, nullptr)
          : vips_pngload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_NONE, nullptr);
  if (status != 0) {
    ADD_FAILURE() << "libvips: " << vips_error_buffer();
    vips_error_clear();
    return nullptr;
  }
  return vips_image(out);
}

// Whether libvips's loader reads the whole picture (a PNG when
// `jpeg_shrink` is 0).
bool libvips_reads(const byte_string& bytes, int jpeg_shrink = 0) {
  start_vips();
  VipsImage* out = nullptr;
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const int status =
      jpeg_shrink > 0
          ? vips_jpegload_buffer(data, bytes.size(), &out, "shrink", jpeg_shrink, "fail_on",
                                 VIPS_FAIL_ON_NONE, nullptr)
          : vips_pngload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_NONE, nullptr);
  bool read = status == 0;
  if (read) {
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(out, &size);
    read = memory != nullptr;
    g_free(memory);
    g_object_unref(out);
  }
  vips_error_clear();
  return read;
}

// An image's samples as libvips computes them, 16-bit ones narrowed to
// their high byte (as its conversion to 8-bit sRGB does), and laid out as
// the decoders lay them out: grey as RGB, CMYK as stored.
struct vips_samples {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> samples;
  bool ok = false;
};

vips_samples samples_of(VipsImage* image, bool adobe_inverted = false) {
  vips_samples result;
  if (image == nullptr) return result;
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  if (memory == nullptr) {
    ADD_FAILURE() << "libvips: " << vips_error_buffer();
    vips_error_clear();
    return result;
  }
  result.width = image->Xsize;
  result.height = image->Ysize;
  const int bands = image->Bands;
  const bool wide = image->BandFmt == VIPS_FORMAT_USHORT;
  const std::size_t pixels = static_cast<std::size_t>(result.width) * result.height;
  auto value = [&](std::size_t i) -> std::uint8_t {
    const std::uint8_t v =
        wide ? static_cast<std::uint8_t>(static_cast<const std::uint16_t*>(memory)[i] >> 8)
             : static_cast<const std::uint8_t*>(memory)[i];
    // libvips gives Adobe's inverted CMYK as ink: the decoder leaves it as
    // stored and says so.
    return adobe_inverted ? static_cast<std::uint8_t>(255 - v) : v;
  };
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::size_t at = p * bands;
    if (bands <= 2) {
      for (int i = 0; i < 3; ++i) result.samples.push_back(value(at));
      if (bands == 2) result.samples.push_back(value(at + 1));
    } else {
      for (int b = 0; b < bands; ++b) result.samples.push_back(value(at + b));
    }
  }
  g_free(memory);
  result.ok = true;
  return result;
}

// How many samples differ, and by how much at most.
struct difference {
  std::size_t count = 0;
  int largest = 0;
};

difference compare(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs) {
  difference d;
  if (ours.size() != theirs.size()) return {ours.size() + theirs.size(), 256};
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int gap = std::abs(int{ours[i]} - int{theirs[i]});
    if (gap != 0) ++d.count;
    d.largest = std::max(d.largest, gap);
  }
  return d;
}

decode_request request_for(pixel_size box, bool enlarge = false) {
  return decode_request{box, enlarge, 100'000'000};
}

constexpr pixel_size no_reduction{100000, 100000};

struct jpeg_case {
  const char* name;
  jpeg_recipe recipe;
  pixel_size box = no_reduction;
  int shrink = 1;  // what the box asks of libjpeg
  sample_layout layout = sample_layout::rgb;
};

// Every kind of JPEG, at each reduction, gives exactly libvips's samples
// for the same reduction: the same IDCT, upsampling and colour conversion.
TEST(JpegDecoder, SamplesAreLibvipsLoadersAtTheSameShrink) {
  const jpeg_case cases[] = {
      {"baseline 4:2:0", {}},
      {"4:4:4", {.colours = jpeg_colours::ycc444}},
      {"4:2:2, odd size", {.width = 101, .height = 67, .colours = jpeg_colours::ycc422}},
      {"progressive 4:2:0", {.width = 101, .height = 67, .progressive = true}},
      {"arithmetic", {.arithmetic = true}},
      {"arithmetic progressive", {.progressive = true, .arithmetic = true}},
      {"grey", {.colours = jpeg_colours::grey}},
      {"grey progressive", {.colours = jpeg_colours::grey, .progressive = true}},
      {"RGB without transform", {.colours = jpeg_colours::rgb}},
      {"CMYK with Adobe marker",
       {.colours = jpeg_colours::cmyk},
       no_reduction,
       1,
       sample_layout::cmyk},
      {"CMYK without Adobe marker",
       {.colours = jpeg_colours::cmyk, .adobe_marker = false},
       no_reduction,
       1,
       sample_layout::cmyk},
      {"YCCK", {.colours = jpeg_colours::ycck}, no_reduction, 1, sample_layout::cmyk},
      {"4:2:0 at 1/2", {.width = 401, .height = 299}, {100, 100}, 2},
      {"4:2:0 at 1/4", {.width = 803, .height = 601}, {100, 100}, 4},
      {"4:2:0 at 1/8", {.width = 1611, .height = 1203}, {100, 100}, 8},
      {"progressive at 1/4", {.width = 803, .height = 601, .progressive = true}, {100, 100}, 4},
      {"grey at 1/8",
       {.width = 1611, .height = 1203, .colours = jpeg_colours::grey},
       {100, 100},
       8},
      {"CMYK at 1/2",
       {.width = 401, .height = 299, .colours = jpeg_colours::cmyk},
       {100, 100},
       2,
       sample_layout::cmyk},
  };
  for (const jpeg_case& c : cases) {
    const byte_string bytes = make_jpeg(c.recipe);
    const decoded_picture ours = decode_jpeg(bytes.data(), bytes.size(), request_for(c.box));
    EXPECT_EQ(ours.full, (pixel_size{c.recipe.width, c.recipe.height})) << c.name;
    EXPECT_EQ(ours.width, c.recipe.width / c.shrink) << c.name;
    EXPECT_EQ(ours.height, c.recipe.height / c.shrink) << c.name;
    EXPECT_EQ(ours.layout, c.layout) << c.name;
    // libvips takes CMYK as inverted whether the Adobe marker says so or not.
    const bool adobe = c.layout == sample_layout::cmyk;
    EXPECT_EQ(ours.adobe_inverted, adobe) << c.name;
    EXPECT_TRUE(ours.warnings.empty()) << c.name << ": " << ours.warnings.front();
    const vips_samples theirs = samples_of(loaded(bytes, c.shrink).get(), adobe);
    ASSERT_TRUE(theirs.ok) << c.name;
    EXPECT_EQ(ours.width, theirs.width) << c.name;
    EXPECT_EQ(ours.height, theirs.height) << c.name;
    const difference d = compare(ours.samples, theirs.samples);
    EXPECT_EQ(d.count, 0u) << c.name << ": largest difference " << d.largest;
  }
}

// The picture libvips's thumbnail makes of a JPEG, and the picture its
// thumbnail of the JPEG loader's result at shrink N makes: the N whose
// pictures are the same is the thumbnail's choice.
std::vector<int> thumbnails_choices(const byte_string& jpeg, pixel_size box, bool enlarge) {
  start_vips();
  const VipsSize size = enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN;
  VipsImage* direct = nullptr;
  if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(jpeg.data()), jpeg.size(), &direct, box.width,
                            "height", box.height, "size", size, nullptr) != 0) {
    ADD_FAILURE() << vips_error_buffer();
    return {};
  }
  const vips_samples wanted = samples_of(vips_image(direct).get());
  std::vector<int> choices;
  for (int shrink : {1, 2, 4, 8}) {
    vips_image partial = loaded(jpeg, shrink);
    VipsImage* fitted = nullptr;
    if (vips_thumbnail_image(partial.get(), &fitted, box.width, "height", box.height, "size", size,
                             nullptr) != 0) {
      ADD_FAILURE() << vips_error_buffer();
      continue;
    }
    const vips_samples made = samples_of(vips_image(fitted).get());
    if (made.width == wanted.width && made.height == wanted.height &&
        made.samples == wanted.samples) {
      choices.push_back(shrink);
    }
  }
  return choices;
}

struct shrink_case {
  pixel_size picture;
  pixel_size box;
  bool enlarge = false;
  int orientation = 0;  // EXIF orientation, 0 for none
};

// The factor the decoder uses is the one libvips's thumbnail uses, over
// shrinks on either side of each threshold (4, 8, 16), boxes that bind on
// one side or the other, enlarging, and pictures stored turned a quarter.
TEST(JpegDecoder, ShrinkIsThumbnailsChoice) {
  const shrink_case cases[] = {
      {{800, 600}, {201, 1000}},   // just under 4 on the width
      {{800, 600}, {200, 1000}},   // exactly 4
      {{800, 600}, {1000, 150}},   // exactly 4 on the height
      {{800, 600}, {1000, 151}},   // just under
      {{1600, 1200}, {200, 200}},  // exactly 8
      {{1600, 1200}, {201, 201}},
      {{1600, 1200}, {100, 100}},           // exactly 16
      {{1600, 1200}, {101, 100}},           // 16, the height binding
      {{1600, 1200}, {101, 76}},            // just under 16
      {{1600, 1200}, {40, 30}},             // 40
      {{1000, 1000}, {63, 63}},             // 15.9
      {{1000, 1000}, {62, 62}},             // 16.1
      {{1200, 1600}, {300, 100}},           // tall picture, height binds
      {{1600, 1200}, {3000, 3000}, true},   // enlarged: no shrink
      {{1600, 1200}, {50, 50}, true},       // enlarging does not stop a shrink
      {{999, 333}, {100, 1}},               // a box one pixel high
      {{1600, 1200}, {75, 100}, false, 6},  // stored turned: the box is the upright one's
      {{1600, 1200}, {100, 75}, false, 6},
      {{1600, 1200}, {100, 75}, false, 3},
  };
  for (const shrink_case& c : cases) {
    jpeg_recipe recipe{.width = c.picture.width, .height = c.picture.height, .quality = 75};
    if (c.orientation != 0) recipe.exif = exif_with_orientation(c.orientation);
    const byte_string jpeg = make_jpeg(recipe);
    const decoded_picture ours =
        decode_jpeg(jpeg.data(), jpeg.size(), request_for(c.box, c.enlarge));
    int shrink = 0;
    for (int n : {1, 2, 4, 8}) {
      if (ours.width == c.picture.width / n) shrink = n;
    }
    const std::vector<int> choices = thumbnails_choices(jpeg, c.box, c.enlarge);
    std::string listed;
    for (int n : choices) {
      // Not `" " + ...`: GCC 12 at -O3 warns of overlapping copies there
      // (-Wrestrict) where there are none.
      listed.push_back(' ');
      listed += std::to_string(n);
    }
    const std::string name = std::to_string(c.picture.width) + "x" +
                             std::to_string(c.picture.height) + " into " +
                             std::to_string(c.box.width) + "x" + std::to_string(c.box.height) +
                             " orientation " + std::to_string(c.orientation);
    EXPECT_NE(std::find(choices.begin(), choices.end(), shrink), choices.end())
        << name << ": ours " << shrink << ", libvips's" << listed;
    EXPECT_EQ(ours.full, c.picture) << name;
  }
}

// The rule at its edges, without libvips.
TEST(JpegDecoder, ShrinkRuleThresholds) {
  struct rule_case {
    pixel_size stored, box;
    bool enlarge;
    int factor;
  };
  const rule_case cases[] = {
      {{100, 100}, {100, 100}, false, 1},
      {{399, 100}, {100, 100}, false, 1},
      {{400, 100}, {100, 100}, false, 2},
      {{800, 100}, {100, 100}, false, 4},
      {{1600, 100}, {100, 100}, false, 8},
      {{16000, 9000}, {10, 10}, false, 8},
      {{50, 50}, {1000, 1000}, true, 1},
      {{400, 400}, {0, 100}, false, 1},
      // A side that would fall below one pixel holds the shrink down.
      {{1600, 3}, {100, 100}, false, 1},
  };
  for (const rule_case& c : cases) {
    EXPECT_EQ(jpeg_shrink_factor(c.stored, c.box, c.enlarge), c.factor)
        << c.stored.width << "x" << c.stored.height << " into " << c.box.width << "x"
        << c.box.height;
  }
}

// The profile split over several APP2 chunks comes back whole, and the
// EXIF block as APP1 holds it; libvips finds the same profile.
TEST(JpegDecoder, ProfileAndExifRecoveredWhole) {
  jpeg_recipe recipe;
  recipe.icc_profile = varied_bytes(150'000, 7);  // three chunks
  recipe.exif = exif_with_orientation(6);
  const byte_string jpeg = make_jpeg(recipe);
  const decoded_picture ours = decode_jpeg(jpeg.data(), jpeg.size(), request_for(no_reduction));
  EXPECT_TRUE(ours.icc_profile == recipe.icc_profile) << ours.icc_profile.size() << " bytes";
  byte_string app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), recipe.exif.begin(), recipe.exif.end());
  EXPECT_TRUE(ours.exif == app1);
  EXPECT_EQ(exif_orientation(ours.exif), 6);
  vips_image theirs = loaded(jpeg, 1);
  ASSERT_TRUE(theirs);
  const void* blob = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(vips_image_get_blob(theirs.get(), VIPS_META_ICC_NAME, &blob, &length), 0);
  ASSERT_EQ(length, ours.icc_profile.size());
  EXPECT_EQ(std::memcmp(blob, ours.icc_profile.data(), length), 0);

  const byte_string plain = make_jpeg({});
  const decoded_picture bare = decode_jpeg(plain.data(), plain.size(), request_for(no_reduction));
  EXPECT_TRUE(bare.icc_profile.empty());
  EXPECT_TRUE(bare.exif.empty());
}

TEST(ExifOrientation, ReadsTheTagOrOne) {
  EXPECT_EQ(exif_orientation(exif_with_orientation(8)), 8);
  byte_string big_endian = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                            3,   0,   0, 0,  1, 0, 5, 0, 0, 0, 0,    0,    0};
  EXPECT_EQ(exif_orientation(big_endian), 5);
  byte_string out_of_range = exif_with_orientation(9);
  EXPECT_EQ(exif_orientation(out_of_range), 1);
  byte_string cut = exif_with_orientation(6);
  cut.resize(17);  // the entry's value cut off
  EXPECT_EQ(exif_orientation(cut), 1);
  byte_string far_directory = exif_with_orientation(6);
  far_directory[4] = 0xF0, far_directory[7] = 0x7F;  // IFD0 beyond the block
  EXPECT_EQ(exif_orientation(far_directory), 1);
  EXPECT_EQ(exif_orientation({}), 1);
}

// What a hostile file gives: an error whose message starts so, or a
// picture with warnings.
struct hostile_outcome {
  bool threw = false;
  std::string message;
  decoded_picture picture;
};

using decoder =
    std::function<decoded_picture(const std::uint8_t*, std::size_t, const decode_request&)>;

hostile_outcome decode_hostile(const decoder& decode, const byte_string& bytes) {
  hostile_outcome outcome;
  try {
    outcome.picture = decode(bytes.data(), bytes.size(), request_for(no_reduction));
  } catch (const picture_error& e) {
    outcome.threw = true;
    outcome.message = e.what();
  }
  return outcome;
}

void put_u16_be(byte_string& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

std::size_t find_bytes(const byte_string& bytes, const std::string& text) {
  const byte_string what(text.begin(), text.end());
  const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

struct hostile_case {
  const char* name;
  byte_string bytes;
  std::string message;  // the whole message, or its start when it ends in '*'
};

void expect_refused(const decoder& decode, const hostile_case& c) {
  const hostile_outcome outcome = decode_hostile(decode, c.bytes);
  ASSERT_TRUE(outcome.threw) << c.name;
  if (c.message.ends_with('*')) {
    const std::string start = c.message.substr(0, c.message.size() - 1);
    EXPECT_EQ(outcome.message.rfind(start, 0), 0u) << c.name << ": " << outcome.message;
    EXPECT_GT(outcome.message.size(), start.size() + 3) << c.name << ": says what is wrong";
  } else {
    EXPECT_EQ(outcome.message, c.message) << c.name;
  }
}

TEST(JpegDecoder, HostileHeadersAreRefusedClearly) {
  const byte_string good = make_jpeg({});
  const std::size_t frame = find_bytes(good, "\xFF\xC0");
  const std::size_t tables = find_bytes(good, "\xFF\xDB");
  ASSERT_NE(frame, std::string::npos);
  ASSERT_NE(tables, std::string::npos);
  byte_string huge = good;
  put_u16_be(huge, frame + 5, 65000);
  put_u16_be(huge, frame + 7, 65000);
  byte_string empty_frame = good;
  put_u16_be(empty_frame, frame + 5, 0);
  byte_string bogus_length = good;
  put_u16_be(bogus_length, tables + 2, 1);
  byte_string long_table = good;
  put_u16_be(long_table, tables + 2, 0xFFFF);
  byte_string garbage = {0xFF, 0xD8};
  const byte_string noise = varied_bytes(300, 3);
  garbage.insert(garbage.end(), noise.begin(), noise.end());
  byte_string twelve_bit = good;
  twelve_bit[frame + 4] = 12;
  const hostile_case cases[] = {
      {"empty", {}, "JPEG: the file is empty"},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, "JPEG: Not a JPEG file*"},
      {"SOI alone", {0xFF, 0xD8}, "JPEG: *"},
      {"garbage after SOI", garbage, "JPEG: *"},
      {"65000 x 65000 declared", huge,
       "65000 x 65000 pixels is more than the limit of 100000000 (--max-pixels raises it)"},
      {"height 0", empty_frame, "JPEG: *"},
      {"marker length 1", bogus_length, "JPEG: Bogus marker length"},
      {"marker longer than the file", long_table, "JPEG: *"},
      {"12-bit", twelve_bit, "JPEG: Unsupported JPEG data precision 12"},
  };
  for (const hostile_case& c : cases) expect_refused(decode_jpeg, c);
}

// A progressive file whose last scan comes again and again, each time
// decoded over the whole picture, is refused after 1000 scans, soon.
TEST(JpegDecoder, EndlessScansAreRefused) {
  const byte_string good = make_jpeg({.width = 640, .height = 480, .progressive = true});
  // The last scan: from its tables (or its SOS) to the EOI.
  std::size_t last = find_bytes(good, "\xFF\xDA");
  for (std::size_t at = last; at != std::string::npos;) {
    last = at;
    const byte_string rest(good.begin() + static_cast<long>(at) + 2, good.end());
    const std::size_t next = find_bytes(rest, "\xFF\xDA");
    at = next == std::string::npos ? std::string::npos : at + 2 + next;
  }
  const byte_string scan(good.begin() + static_cast<long>(last), good.end() - 2);
  byte_string bomb(good.begin(), good.end() - 2);
  for (int i = 0; i < 1500; ++i) bomb.insert(bomb.end(), scan.begin(), scan.end());
  bomb.push_back(0xFF);
  bomb.push_back(0xD9);
  const auto start = std::chrono::steady_clock::now();
  const hostile_outcome outcome = decode_hostile(decode_jpeg, bomb);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.message, "JPEG: more than 1000 scans");
  EXPECT_LT(seconds, 10.0) << "a safety bound, not a speed target";
  const hostile_outcome fewer = decode_hostile(decode_jpeg, [&] {
    byte_string some(good.begin(), good.end() - 2);
    for (int i = 0; i < 20; ++i) some.insert(some.end(), scan.begin(), scan.end());
    some.push_back(0xFF);
    some.push_back(0xD9);
    return some;
  }());
  EXPECT_FALSE(fewer.threw) << fewer.message;
}

// Cut anywhere: before the scan an error, within it the rows libjpeg
// decoded and a warning, never a crash.  Cut in the middle, the picture is
// exactly what libvips's loader gives of it.
TEST(JpegDecoder, CutShortAnywhere) {
  for (const bool progressive : {false, true}) {
    const byte_string good = make_jpeg({.width = 160, .height = 120, .progressive = progressive});
    const std::size_t scan = find_bytes(good, "\xFF\xDA");
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 97) {
      const byte_string bytes(good.begin(), good.begin() + static_cast<long>(cut));
      const hostile_outcome outcome = decode_hostile(decode_jpeg, bytes);
      const std::string name =
          (progressive ? "progressive cut at " : "cut at ") + std::to_string(cut);
      if (outcome.threw) {
        // Before the first scan, or (progressive) in the tables between
        // scans, where libvips's loader fails too.
        EXPECT_EQ(outcome.message.rfind("JPEG: ", 0), 0u) << name;
        if (!progressive) {
          EXPECT_LE(cut, scan + 20) << name << ": " << outcome.message;
        }
        EXPECT_FALSE(libvips_reads(bytes, 1)) << name << ": " << outcome.message;
        continue;
      }
      EXPECT_EQ(outcome.picture.width, 160) << name;
      EXPECT_EQ(outcome.picture.samples.size(), 160u * 120u * 3u) << name;
      ASSERT_FALSE(outcome.picture.warnings.empty()) << name;
      EXPECT_EQ(outcome.picture.warnings.front(), "JPEG: Premature end of JPEG file") << name;
    }
    const byte_string half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    const decoded_picture ours = decode_jpeg(half.data(), half.size(), request_for(no_reduction));
    const vips_samples theirs = samples_of(loaded(half, 1).get());
    ASSERT_TRUE(theirs.ok);
    const difference d = compare(ours.samples, theirs.samples);
    EXPECT_EQ(d.count, 0u) << "largest difference " << d.largest;
  }
}

// Corrupt entropy-coded data: libjpeg's complaints each once, the picture
// as libvips has it.
TEST(JpegDecoder, CorruptScanGivesWarningsAndLibvipsPixels) {
  byte_string bytes = make_jpeg({.width = 160, .height = 120});
  const std::size_t scan = find_bytes(bytes, "\xFF\xDA");
  std::size_t middle = scan + (bytes.size() - scan) / 3;
  while (bytes[middle - 1] == 0xFF) ++middle;
  const byte_string restart = {0xFF, 0xD3};
  bytes.insert(bytes.begin() + static_cast<long>(middle), restart.begin(), restart.end());
  std::size_t later = scan + (bytes.size() - scan) / 2;
  std::fill(bytes.begin() + static_cast<long>(later), bytes.begin() + static_cast<long>(later) + 16,
            0x55);
  const decoded_picture ours = decode_jpeg(bytes.data(), bytes.size(), request_for(no_reduction));
  ASSERT_FALSE(ours.warnings.empty());
  for (std::size_t i = 0; i < ours.warnings.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ours.warnings[i], ours.warnings[j]);
  }
  const vips_samples theirs = samples_of(loaded(bytes, 1).get());
  ASSERT_TRUE(theirs.ok);
  EXPECT_EQ(compare(ours.samples, theirs.samples).count, 0u);
}

struct png_case {
  const char* name;
  png_recipe recipe;
  sample_layout layout = sample_layout::rgb;
};

// Every colour type and depth, interlaced or not, gives libvips's samples:
// grey made RGB, tRNS made alpha, 16 bits narrowed to their high byte.
TEST(PngDecoder, SamplesAreLibvipsLoaders) {
  const png_case cases[] = {
      {"RGB", {}},
      {"RGBA", {.colours = png_colours::rgba}, sample_layout::rgba},
      {"grey", {.colours = png_colours::grey}},
      {"grey 1-bit", {.colours = png_colours::grey, .bit_depth = 1}},
      {"grey 4-bit", {.colours = png_colours::grey, .bit_depth = 4}},
      {"grey + alpha", {.colours = png_colours::grey_alpha}, sample_layout::rgba},
      {"grey with tRNS", {.colours = png_colours::grey, .transparency = true}, sample_layout::rgba},
      {"RGB with tRNS", {.transparency = true}, sample_layout::rgba},
      {"palette", {.colours = png_colours::palette}},
      {"palette with tRNS",
       {.colours = png_colours::palette, .transparency = true},
       sample_layout::rgba},
      {"palette 2-bit with tRNS",
       {.colours = png_colours::palette, .bit_depth = 2, .transparency = true},
       sample_layout::rgba},
      {"16-bit RGB", {.bit_depth = 16}},
      {"16-bit RGBA", {.colours = png_colours::rgba, .bit_depth = 16}, sample_layout::rgba},
      {"16-bit grey", {.colours = png_colours::grey, .bit_depth = 16}},
      {"16-bit grey + alpha",
       {.colours = png_colours::grey_alpha, .bit_depth = 16},
       sample_layout::rgba},
      {"interlaced RGB", {.width = 37, .height = 29, .interlaced = true}},
      {"interlaced palette with tRNS",
       {.colours = png_colours::palette, .interlaced = true, .transparency = true},
       sample_layout::rgba},
      {"interlaced 16-bit RGBA",
       {.colours = png_colours::rgba, .bit_depth = 16, .interlaced = true},
       sample_layout::rgba},
      {"1 x 1", {.width = 1, .height = 1}},
      {"gAMA 1.0 and cHRM, which libvips leaves alone", {.colour_chunks = true}},
  };
  for (const png_case& c : cases) {
    const byte_string bytes = make_png(c.recipe);
    const decoded_picture ours = decode_png(bytes.data(), bytes.size(), request_for({10, 10}));
    EXPECT_EQ(ours.full, (pixel_size{c.recipe.width, c.recipe.height})) << c.name;
    EXPECT_EQ(ours.width, c.recipe.width) << c.name;
    EXPECT_EQ(ours.height, c.recipe.height) << c.name;
    EXPECT_EQ(ours.layout, c.layout) << c.name;
    EXPECT_TRUE(ours.warnings.empty()) << c.name << ": " << ours.warnings.front();
    const vips_samples theirs = samples_of(loaded(bytes).get());
    ASSERT_TRUE(theirs.ok) << c.name;
    const difference d = compare(ours.samples, theirs.samples);
    EXPECT_EQ(d.count, 0u) << c.name << ": largest difference " << d.largest;
  }
}

void set_chunk_crc(byte_string& png, std::size_t chunk);

// 8-bit RGB and RGBA rows are inflated and unfiltered by pixshow itself:
// every filter, on noise that sends the Paeth predictor each way, over
// several IDAT chunks, at widths of one pixel and more, gives libvips's
// samples.
TEST(PngDecoder, EveryFilterUndoneAsLibvipsDoes) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const pixel_size sizes[] = {{203, 151}, {1, 40}, {40, 1}};
  for (const png_colours colours : {png_colours::rgb, png_colours::rgba}) {
    for (const int filter : filters) {
      for (const pixel_size size : sizes) {
        const png_recipe recipe{.width = size.width,
                                .height = size.height,
                                .colours = colours,
                                .filter = filter,
                                .noisy = true};
        const byte_string bytes = make_png(recipe);
        const std::string name = std::string(colours == png_colours::rgb ? "RGB" : "RGBA") +
                                 " filter " + std::to_string(filter) + " at " +
                                 std::to_string(size.width) + " x " + std::to_string(size.height);
        const decoded_picture ours = decode_png(bytes.data(), bytes.size(), request_for({10, 10}));
        EXPECT_TRUE(ours.warnings.empty()) << name;
        const vips_samples theirs = samples_of(loaded(bytes).get());
        ASSERT_TRUE(theirs.ok) << name;
        const difference d = compare(ours.samples, theirs.samples);
        EXPECT_EQ(d.count, 0u) << name << ": largest difference " << d.largest;
      }
    }
  }
  // The large picture's pixels do fill several chunks.
  const byte_string big = make_png({.width = 203, .height = 151, .noisy = true});
  const std::size_t first = find_bytes(big, "IDAT");
  EXPECT_NE(find_bytes(byte_string(big.begin() + static_cast<long>(first) + 4, big.end()), "IDAT"),
            std::string::npos);
}

// What only libpng's reading takes: a wrong Adler-32, which libvips
// passes over, and chunks after the image data's end.
TEST(PngDecoder, ImperfectPlainFilesReadAsLibpngReadsThem) {
  const byte_string good = make_png({.width = 32, .height = 24, .noisy = true});
  const decoded_picture whole = decode_png(good.data(), good.size(), request_for(no_reduction));
  byte_string bad_adler = good;
  const std::size_t idat = find_bytes(bad_adler, "IDAT");
  const std::size_t length = std::size_t{bad_adler[idat - 4]} << 24 |
                             std::size_t{bad_adler[idat - 3]} << 16 |
                             std::size_t{bad_adler[idat - 2]} << 8 | bad_adler[idat - 1];
  bad_adler[idat + 4 + length - 1] ^= 0x01;  // the checksum's last byte
  set_chunk_crc(bad_adler, idat - 4);
  // An empty IDAT chunk after the one that ends the stream.
  byte_string extra_chunk = good;
  const byte_string empty_idat = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  extra_chunk.insert(extra_chunk.begin() + static_cast<long>(idat + 8 + length), empty_idat.begin(),
                     empty_idat.end());
  for (const byte_string* bytes : {&bad_adler, &extra_chunk}) {
    const hostile_outcome outcome = decode_hostile(decode_png, *bytes);
    ASSERT_FALSE(outcome.threw) << outcome.message;
    EXPECT_TRUE(outcome.picture.samples == whole.samples);
  }
}

TEST(PngDecoder, ProfileAndExifRecoveredWhole) {
  // A real profile (libpng checks the one it reads): Display P3's, as
  // libvips embeds it.
  const std::string p3 = write_picture({.width = 8, .height = 8, .display_p3 = true}, ".png");
  const std::string p3_file = read_file(p3);
  std::remove(p3.c_str());
  const byte_string p3_bytes(p3_file.begin(), p3_file.end());
  vips_image with_profile = loaded(p3_bytes);
  ASSERT_TRUE(with_profile);
  const void* blob = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(vips_image_get_blob(with_profile.get(), VIPS_META_ICC_NAME, &blob, &length), 0);
  const auto* profile_start = static_cast<const std::uint8_t*>(blob);
  png_recipe recipe;
  recipe.icc_profile.assign(profile_start, profile_start + length);
  recipe.exif = exif_with_orientation(7);
  const byte_string png = make_png(recipe);
  const decoded_picture ours = decode_png(png.data(), png.size(), request_for(no_reduction));
  EXPECT_TRUE(ours.icc_profile == recipe.icc_profile) << ours.icc_profile.size() << " bytes";
  EXPECT_TRUE(ours.exif == recipe.exif);
  EXPECT_EQ(exif_orientation(ours.exif), 7);
  const byte_string plain = make_png({});
  const decoded_picture bare = decode_png(plain.data(), plain.size(), request_for(no_reduction));
  EXPECT_TRUE(bare.icc_profile.empty());
  EXPECT_TRUE(bare.exif.empty());
}

// A chunk rewritten with its CRC fixed, so that only the change is wrong.
void set_chunk_crc(byte_string& png, std::size_t chunk) {
  const std::size_t length = std::size_t{png[chunk]} << 24 | std::size_t{png[chunk + 1]} << 16 |
                             std::size_t{png[chunk + 2]} << 8 | png[chunk + 3];
  const uLong crc = crc32(0, png.data() + chunk + 4, static_cast<uInt>(length + 4));
  for (int i = 0; i < 4; ++i) {
    png[chunk + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  }
}

void put_u32_be(byte_string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(PngDecoder, HostileHeadersAreRefusedClearly) {
  const byte_string good = make_png({});
  const std::size_t header = 8;  // IHDR's length field
  byte_string huge = good;
  put_u32_be(huge, header + 8, 100000);
  put_u32_be(huge, header + 12, 100000);
  set_chunk_crc(huge, header);
  byte_string zero_width = good;
  put_u32_be(zero_width, header + 8, 0);
  set_chunk_crc(zero_width, header);
  byte_string bad_depth = good;
  bad_depth[header + 16] = 7;
  set_chunk_crc(bad_depth, header);
  byte_string long_header = good;
  put_u32_be(long_header, header, 0x7FFFFFF0);
  byte_string garbage(good.begin(), good.begin() + 8);
  const byte_string noise = varied_bytes(300, 5);
  garbage.insert(garbage.end(), noise.begin(), noise.end());
  const hostile_case cases[] = {
      {"empty", {}, "PNG: the file is empty"},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, "PNG: not a PNG file"},
      {"signature alone", byte_string(good.begin(), good.begin() + 8), "PNG: *"},
      {"garbage after the signature", garbage, "PNG: *"},
      {"100000 x 100000 declared", huge,
       "100000 x 100000 pixels is more than the limit of 100000000 (--max-pixels raises it)"},
      {"width 0", zero_width, "PNG: *"},
      {"bit depth 7", bad_depth, "PNG: *"},
      {"IHDR longer than the file", long_header, "PNG: *"},
  };
  for (const hostile_case& c : cases) expect_refused(decode_png, c);
}

// Cut anywhere: before the pixels an error, within them the rows read,
// the rest zero as libvips leaves them, and a warning; never a crash.
TEST(PngDecoder, CutShortAnywhere) {
  for (const bool interlaced : {false, true}) {
    const byte_string good = make_png({.width = 200, .height = 150, .interlaced = interlaced});
    const std::size_t pixels = find_bytes(good, "IDAT");
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 97) {
      const byte_string bytes(good.begin(), good.begin() + static_cast<long>(cut));
      const hostile_outcome outcome = decode_hostile(decode_png, bytes);
      const std::string name =
          (interlaced ? "interlaced cut at " : "cut at ") + std::to_string(cut);
      if (outcome.threw) {
        EXPECT_EQ(outcome.message.rfind("PNG: ", 0), 0u) << name;
        EXPECT_LE(cut, pixels + 4) << name << ": " << outcome.message;
        EXPECT_FALSE(libvips_reads(bytes)) << name << ": " << outcome.message;
        continue;
      }
      EXPECT_EQ(outcome.picture.samples.size(), 200u * 150u * 3u) << name;
      ASSERT_EQ(outcome.picture.warnings.size(), 1u) << name;
      EXPECT_EQ(outcome.picture.warnings.front().rfind("PNG: row ", 0), 0u)
          << name << ": " << outcome.picture.warnings.front();
    }
  }
  const byte_string good = make_png({.width = 200, .height = 150});
  const byte_string half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const decoded_picture ours = decode_png(half.data(), half.size(), request_for(no_reduction));
  const vips_samples theirs = samples_of(loaded(half).get());
  ASSERT_TRUE(theirs.ok);
  const difference d = compare(ours.samples, theirs.samples);
  EXPECT_EQ(d.count, 0u) << "largest difference " << d.largest;
}

// An interlaced PNG cut short, which libvips refuses, shows the passes
// read: each pixel is the whole file's or, its pass not reached, zero,
// and the first pass (every eighth pixel of every eighth row) is whole.
TEST(PngDecoder, InterlacedCutShortShowsThePassesRead) {
  const byte_string good = make_png({.width = 200, .height = 150, .interlaced = true});
  const decoded_picture whole = decode_png(good.data(), good.size(), request_for(no_reduction));
  // Three quarters: libpng reads the pixels' chunks in pieces of 8 KiB
  // and gives up on the piece that the cut runs into.
  const byte_string cut(good.begin(), good.begin() + static_cast<long>(good.size() * 3 / 4));
  EXPECT_FALSE(libvips_reads(cut));
  const decoded_picture ours = decode_png(cut.data(), cut.size(), request_for(no_reduction));
  ASSERT_EQ(ours.warnings.size(), 1u);
  EXPECT_NE(ours.warnings.front().find(" of pass "), std::string::npos) << ours.warnings.front();
  ASSERT_EQ(ours.samples.size(), whole.samples.size());
  std::size_t zero = 0, exact = 0, wrong = 0, first_pass_wrong = 0;
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 200; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * 200 + x) * 3;
      const bool same = std::equal(ours.samples.begin() + static_cast<long>(at),
                                   ours.samples.begin() + static_cast<long>(at) + 3,
                                   whole.samples.begin() + static_cast<long>(at));
      const bool blank =
          ours.samples[at] == 0 && ours.samples[at + 1] == 0 && ours.samples[at + 2] == 0;
      if (same) {
        ++exact;
      } else if (blank) {
        ++zero;
      } else {
        ++wrong;
      }
      if (x % 8 == 0 && y % 8 == 0 && !same) ++first_pass_wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(first_pass_wrong, 0u);
  EXPECT_GT(zero, 0u) << "the file was cut: some pass is missing";
  EXPECT_GT(exact, 200u * 150u / 8u);
}

// A bad CRC, as libvips takes it with fail_on none: on an ancillary chunk
// passed over; on IHDR the file refused; on the pixels a warning, and the
// rows as far as they were read.
TEST(PngDecoder, BadCrcsAreTakenAsLibvipsTakesThem) {
  png_recipe recipe;
  recipe.exif = exif_with_orientation(3);
  const byte_string good = make_png(recipe);
  struct crc_case {
    const char* chunk;
    std::string refusal;  // empty when the picture is read
    std::size_t warnings;
  };
  const crc_case cases[] = {{"eXIf", "", 0}, {"IDAT", "", 1}, {"IHDR", "PNG: IHDR: CRC error", 0}};
  for (const crc_case& c : cases) {
    byte_string bytes = good;
    const std::size_t at = find_bytes(bytes, c.chunk);
    ASSERT_NE(at, std::string::npos) << c.chunk;
    const std::size_t length = std::size_t{bytes[at - 4]} << 24 | std::size_t{bytes[at - 3]} << 16 |
                               std::size_t{bytes[at - 2]} << 8 | bytes[at - 1];
    bytes[at + 4 + length] ^= 0x5A;  // the CRC's first byte
    const hostile_outcome outcome = decode_hostile(decode_png, bytes);
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome.message, c.refusal);
      EXPECT_FALSE(libvips_reads(bytes)) << c.chunk;
      continue;
    }
    ASSERT_FALSE(outcome.threw) << c.chunk << ": " << outcome.message;
    EXPECT_EQ(outcome.picture.warnings.size(), c.warnings) << c.chunk;
    const vips_samples theirs = samples_of(loaded(bytes).get());
    ASSERT_TRUE(theirs.ok) << c.chunk;
    EXPECT_EQ(compare(outcome.picture.samples, theirs.samples).count, 0u) << c.chunk;
  }
}

}  // namespace
