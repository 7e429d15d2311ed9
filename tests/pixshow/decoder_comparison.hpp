// What the decoders' tests compare: libvips's pictures, and pictures and
// files made for the tests from our own pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixshow/decoders/decoded_picture.hpp"

struct vips_pixels {
  int width = 0, height = 0, bands = 0;
  std::vector<std::uint8_t> samples;
};

// The bytes of a libvips loader's or operation's picture, 8-bit.
// `options` is a string of libvips options for the buffer loader, such
// as "[n=-1]".
vips_pixels vips_load(const std::string& bytes, const std::string& options = "");
// libvips's thumbnail of the file, as pixshow asks for it.
vips_pixels vips_thumbnail(const std::string& bytes, pixel_size box, bool enlarge);
// The same thumbnail made from a decoder's picture (its EXIF orientation
// applied as libvips applies it), so that the two can be compared.
vips_pixels vips_thumbnail_of(const decoded_picture& picture, pixel_size box, bool enlarge);

// The largest difference between two pictures' samples; -1 when their
// sizes or bands differ.
int largest_difference(const vips_pixels& a, const vips_pixels& b);
vips_pixels as_vips_pixels(const decoded_picture& picture);

// A picture of smooth gradients and edges, `bands` 3 or 4 (the alpha
// falling off to the right).
std::vector<std::uint8_t> test_samples(int width, int height, int bands, int seed = 0);
// WebP made by libvips from `samples`; `orientation` 0 for none.
std::string vips_webp(const std::vector<std::uint8_t>& samples, int width, int height, int bands,
                      bool lossless, int orientation = 0, bool display_p3 = false);

struct webp_frame {
  std::vector<std::uint8_t> rgba;  // the whole canvas
  int duration_ms = 0;
};
// An animated WebP made with libwebp's WebPAnimEncoder.
std::string animated_webp(int width, int height, const std::vector<webp_frame>& frames,
                          int loop_count, bool lossless);
