// JPEG and PNG files for the decoders' tests, written by libjpeg and libpng
// from our own generated pixels, with every variant the decoders handle.
#pragma once

#include <cstdint>
#include <vector>

using byte_string = std::vector<std::uint8_t>;

enum class jpeg_colours { ycc420, ycc444, ycc422, grey, rgb, cmyk, ycck };

struct jpeg_recipe {
  int width = 96;
  int height = 64;
  jpeg_colours colours = jpeg_colours::ycc420;
  bool progressive = false;
  bool arithmetic = false;
  bool adobe_marker = true;  // cmyk only: libjpeg writes APP14 unless told not to
  int quality = 90;
  byte_string icc_profile{};  // written as APP2 chunks when not empty
  byte_string exif{};         // written as APP1, "Exif\0\0" and this, when not empty
};

byte_string make_jpeg(const jpeg_recipe& recipe);

enum class png_colours { grey, grey_alpha, rgb, rgba, palette };

struct png_recipe {
  int width = 70;
  int height = 50;
  png_colours colours = png_colours::rgb;
  int bit_depth = 8;  // 1, 2, 4, 8 or 16, as the colour type allows
  bool interlaced = false;
  bool transparency = false;   // a tRNS chunk: palette alpha, or one grey/RGB colour clear
  bool colour_chunks = false;  // gAMA of 1.0 (linear) and cHRM of BT.2020's primaries
  byte_string icc_profile{};
  byte_string exif{};
  // The rows' filter: 0 lets libpng choose for each row, else one of its
  // PNG_FILTER_NONE ... PNG_FILTER_PAETH flags for every row.
  int filter = 0;
  // Noise in the low bits of every sample, so that the Paeth predictor
  // picks each of its three neighbours somewhere.
  bool noisy = false;
};

byte_string make_png(const png_recipe& recipe);

// A little-endian TIFF structure whose IFD0 holds only the orientation.
byte_string exif_with_orientation(int orientation);

// Bytes that change everywhere, for blocks carried but never read.
byte_string varied_bytes(std::size_t size, std::uint32_t seed);
