// A still picture as one of pixshow's own decoders gives it: 8-bit samples
// in the order the file stores them, not yet turned upright, not yet in
// sRGB, not yet fitted to the box.  The fitting step (pixshow/fitting/)
// does those, in the order libvips's thumbnail does them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixshow/pixel_types.hpp"

enum class sample_layout {
  rgb,   // 3 bytes a pixel
  rgba,  // 4 bytes a pixel, alpha not premultiplied
  cmyk,  // 4 bytes a pixel, as libjpeg gives it (Adobe's files store it inverted)
};

inline int bytes_per_pixel(sample_layout layout) {
  return layout == sample_layout::rgb ? 3 : 4;
}

struct decoded_picture {
  int width = 0;  // as stored, after any reduction on load
  int height = 0;
  sample_layout layout = sample_layout::rgb;
  bool adobe_inverted = false;        // cmyk only: the samples are 255 - ink
  std::vector<std::uint8_t> samples;  // height rows of width * bytes_per_pixel(layout)
  // The picture's size in the file, before any reduction on load: the
  // fitting's scale is reckoned from it, as libvips's is.
  pixel_size full;
  std::vector<std::uint8_t> icc_profile;  // the embedded profile, empty when none
  // The EXIF block as the file stores it (a TIFF structure, with or
  // without the "Exif\0\0" that JPEG's APP1 puts before it), empty when
  // none: the fitting reads the orientation from it.
  std::vector<std::uint8_t> exif;
  std::vector<std::string> warnings;  // what could not be read of a damaged file
};

// What a decoder is asked: the box the picture will be fitted into (the
// upright picture's box), so that a format that can decode at a reduced
// scale does, and the largest picture it may decode.
struct decode_request {
  pixel_size box;
  bool enlarge = false;
  std::uint64_t max_pixels = 0;
};
