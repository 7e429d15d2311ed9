// Pictures for pixshow's tests, written by libvips into temporary files.
#pragma once

#include <string>
#include <vector>

struct picture_recipe {
  int width = 64;
  int height = 48;
  bool alpha = false;   // the left half fully transparent
  int orientation = 0;  // EXIF orientation tag, 0 for none
  bool sixteen_bit = false;
  bool grey = false;
  bool display_p3 = false;    // its colours stored in Display P3, the profile embedded
  bool srgb_profile = false;  // an sRGB profile embedded, as photographs often carry
};

// A smooth colour picture (gradients and a few discs, many colours) saved
// as `suffix` (".png", ".jpg", ".webp", ".gif", ".tif"); returns its path.
std::string write_picture(const picture_recipe& recipe, const std::string& suffix);

// Pixel (x, y) of the picture that `recipe` describes, before saving, 8 bits.
std::vector<unsigned char> picture_pixel(const picture_recipe& recipe, int x, int y);

// The picture in `path` saved again by libvips as `suffix`; returns the new
// file's path.
std::string convert_picture(const std::string& path, const std::string& suffix);

// The bytes of a file.
std::string read_file(const std::string& path);
