/*
 * Gives the decoder tests their reference pixels and their made-up input. Each libvips result,
 * whether loaded from a file, shrunk to a thumbnail, or built from a decoder's own picture, ends
 * in pixels_of, which turns it into plain 8-bit samples that largest_difference can compare with
 * as_vips_pixels. In the other direction, test_samples paints a pattern that vips_webp encodes,
 * while animated_webp goes straight to libwebp. The functions that call libvips start it first,
 * and a failure there becomes an exception carrying libvips's error text.
 */
#include "decoder_comparison.hpp"

#include <vips/vips.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "pixshow/decoders/exif_orientation.hpp"

namespace {

// The static's initialiser runs once, even with several threads; if it throws, the next call tries
// again.
void start_vips() {
  static const bool started = [] {
    if (VIPS_INIT("pixshow-decoder-tests") != 0) throw std::runtime_error(vips_error_buffer());
    return true;
  }();
  (void)started;
}

[[noreturn]] void vips_failed() {
  // Copied before the clear, which empties the buffer this text comes from.
  const std::string reason = vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error("libvips: " + reason);
}

// Takes over the caller's reference to `image` and drops it on success and failure alike. Null
// stands for a failed load, so callers can pass a loader's result unchecked. The cast clips rather
// than scales: a 16-bit 300 becomes 255.
vips_pixels pixels_of(VipsImage* image) {
  if (image == nullptr) vips_failed();
  VipsImage* narrow = nullptr;
  if (vips_cast_uchar(image, &narrow, nullptr) != 0) {
    g_object_unref(image);
    vips_failed();
  }
  g_object_unref(image);
  std::size_t length = 0;
  // libvips computes lazily, so damage in the pixel data may show only here, as a null result.
  void* memory = vips_image_write_to_memory(narrow, &length);
  vips_pixels out{narrow->Xsize, narrow->Ysize, narrow->Bands, {}};
  g_object_unref(narrow);
  if (memory == nullptr) vips_failed();
  out.samples.assign(static_cast<std::uint8_t*>(memory),
                     static_cast<std::uint8_t*>(memory) + length);
  g_free(memory);
  return out;
}

VipsSize fitting(bool enlarge) {
  return enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN;
}

}  // namespace

vips_pixels vips_load(const std::string& bytes, const std::string& options) {
  start_vips();
  // libvips reads from `bytes` without copying it, so the pixels must be written out before this
  // returns.
  return pixels_of(vips_image_new_from_buffer(bytes.data(), bytes.size(), options.c_str(),
                                              "fail_on", VIPS_FAIL_ON_NONE, nullptr));
}

vips_pixels vips_thumbnail(const std::string& bytes, pixel_size box, bool enlarge) {
  start_vips();
  VipsImage* out = nullptr;
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, box.width,
                            "height", box.height, "size", fitting(enlarge), "fail_on",
                            VIPS_FAIL_ON_NONE, nullptr) != 0) {
    vips_failed();
  }
  return pixels_of(out);
}

vips_pixels vips_thumbnail_of(const decoded_picture& picture, pixel_size box, bool enlarge) {
  start_vips();
  VipsImage* image = vips_image_new_from_memory_copy(
      picture.samples.data(), picture.samples.size(), picture.width, picture.height,
      bytes_per_pixel(picture.layout), VIPS_FORMAT_UCHAR);
  if (image == nullptr) vips_failed();
  // Raw memory says nothing of colour; this makes the thumbnail treat the bands as sRGB, a fourth
  // one as alpha.
  image->Type = VIPS_INTERPRETATION_sRGB;
  const int orientation = exif_orientation(picture.exif);
  // 1 means upright, also the answer for a missing or unusable tag, so only a real turn is
  // recorded. With 6, the thumbnail swaps the sides before fitting the box.
  if (orientation != 1) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  VipsImage* out = nullptr;
  const int status = vips_thumbnail_image(image, &out, box.width, "height", box.height, "size",
                                          fitting(enlarge), nullptr);
  g_object_unref(image);
  if (status != 0) vips_failed();
  return pixels_of(out);
}

vips_pixels as_vips_pixels(const decoded_picture& picture) {
  return {picture.width, picture.height, bytes_per_pixel(picture.layout), picture.samples};
}

int largest_difference(const vips_pixels& a, const vips_pixels& b) {
  // Equal sample counts also keep the loop below inside `b`.
  if (a.width != b.width || a.height != b.height || a.bands != b.bands ||
      a.samples.size() != b.samples.size()) {
    return -1;
  }
  int largest = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    largest = std::max(largest, std::abs(int{a.samples[i]} - int{b.samples[i]}));
  }
  return largest;
}

std::vector<std::uint8_t> test_samples(int width, int height, int bands, int seed) {
  std::vector<std::uint8_t> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Cells 9 wide and 7 high alternate: with seed 0, (0,0) gives 210, (9,0) gives 30 and (9,7)
      // 210 again. The seed slides them sideways.
      const bool stripe = ((x + seed) / 9 + y / 7) % 2 == 0;
      // Runs from 0 to 255 across the row; the max avoids dividing by zero when the width is 1.
      samples.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)));
      samples.push_back(
          static_cast<std::uint8_t>((y * 255 / std::max(1, height - 1) + seed * 40) & 0xff));
      samples.push_back(static_cast<std::uint8_t>(stripe ? 210 : 30));
      if (bands == 4)
        samples.push_back(static_cast<std::uint8_t>(255 - x * 255 / std::max(1, width - 1)));
    }
  }
  return samples;
}

std::string vips_webp(const std::vector<std::uint8_t>& samples, int width, int height, int bands,
                      bool lossless, int orientation, bool display_p3) {
  start_vips();
  VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) vips_failed();
  image->Type = VIPS_INTERPRETATION_sRGB;
  if (orientation != 0) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  if (display_p3) {
    VipsImage* p3 = nullptr;
    // Converts the sample values as well as the profile, so the file's numbers differ from
    // `samples`.
    const int status = vips_icc_transform(image, &p3, "p3", "input_profile", "srgb", nullptr);
    g_object_unref(image);
    if (status != 0) vips_failed();
    // The converted image takes the old one's place, so one unref after saving serves both paths.
    image = p3;
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  const int status =
      vips_webpsave_buffer(image, &buffer, &length, "lossless", lossless ? 1 : 0, nullptr);
  g_object_unref(image);
  if (status != 0) vips_failed();
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

std::string animated_webp(int width, int height, const std::vector<webp_frame>& frames,
                          int loop_count, bool lossless) {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("WebPAnimEncoderOptionsInit");
  options.anim_params.loop_count = loop_count;
  // Keeps each frame to the compression asked for, rather than letting the encoder choose per
  // frame.
  options.allow_mixed = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  if (encoder == nullptr) throw std::runtime_error("WebPAnimEncoderNew");
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossless ? 1 : 0;
  config.quality = 90;
  config.exact = 1;  // the colours under full transparency kept
  int timestamp = 0;
  for (const webp_frame& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Must come before the import, which would otherwise convert to YUV and lose exact colours.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPPictureImportRGBA(&picture, frame.rgba.data(), width * 4);
    // The timestamp is the frame's start: durations of 100 and 50 give starts 0 and 100.
    const int added = WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    if (!added) throw std::runtime_error("WebPAnimEncoderAdd");
    timestamp += frame.duration_ms;
  }
  // A null frame marks the end time, 150 in that example, which gives the last frame its duration.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(encoder, &data)) throw std::runtime_error("WebPAnimEncoderAssemble");
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}
