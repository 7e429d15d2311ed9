// libvips, for the formats that pixshow's own decoders do not read (TIFF,
// HEIF and AVIF, JPEG XL, SVG and the rest), opened at run time from a
// module of pixshow's own that links it.  Linking libvips's hundred or so
// libraries into pixshow would cost every run their loading; opened only
// when a picture needs it, it costs only those runs.
#pragma once

#include <string>

#include "pixshow/picture_source.hpp"
#include "pixshow/picture_types.hpp"

// What the module does.  A picture that cannot be shown comes back as
// false and the reason, not as a picture_error: an exception's type, when
// the module and pixshow each have their own copy of it, is not matched
// across the two by every C++ library.
struct vips_reader_calls {
  // The picture in `source`, fitted to the box as load_picture() promises.
  bool (*load)(picture_source source, const load_settings& settings, loaded_picture& picture,
               std::string& why);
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
