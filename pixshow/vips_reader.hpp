// libvips, for the formats that pixshow's own decoders do not read (TIFF,
// HEIF and AVIF, JPEG XL, SVG and the rest), opened at run time from a
// module of pixshow's own that links it.  Linking libvips's hundred or so
// libraries into pixshow would cost every run their loading; opened only
// when a picture needs it, it costs only those runs.
#pragma once

#include <string>

#include "pixshow/picture_source.hpp"
#include "pixshow/picture_types.hpp"

// What the module does.  Both throw picture_error when the picture cannot
// be shown.
struct vips_reader_calls {
  // The picture in `source`, fitted to the box as load_picture() promises.
  loaded_picture (*load)(picture_source source, const load_settings& settings);
  // The same picture fitted to a smaller box (lanczos3).
  loaded_picture (*shrink)(const loaded_picture& picture, pixel_size box);
};

// The module's file name, found in pixshow's own library folder (its
// run path), and the one name it exports.
inline constexpr const char* vips_reader_module = "pixshow-libvips.so";
inline constexpr const char* vips_reader_entry = "pixshow_vips_reader";

// The signature of that entry: starts libvips, or returns null and says why.
using vips_reader_start = const vips_reader_calls* (*)(const char* program, std::string* reason);

// The module's calls, opening it and starting libvips the first time; null
// when it cannot be opened or started, with the reason in `why`.
const vips_reader_calls* open_vips_reader(std::string& why);
