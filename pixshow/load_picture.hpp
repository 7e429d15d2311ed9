// Reading a picture of any common format, fitted to a box on the way.
// Reads top to bottom: the bytes, once; the format, from them; the picture
// in the file checked against the pixel limit; decoded fitted to the box;
// the picture to be made checked too; its pixels made as 8-bit sRGB.
#pragma once

#include <string>

#include "pixshow/picture_error.hpp"
#include "pixshow/picture_source.hpp"
#include "pixshow/picture_types.hpp"

// The picture that the bytes hold; they are freed as soon as nothing needs
// them any more.  Throws picture_error when it cannot be shown; what the
// decoders could not read of a damaged picture comes back in its warnings.
loaded_picture load_picture(picture_source source, const load_settings& settings);

// The same for the file at `path` ("-": standard input), read once.
loaded_picture load_picture_file(const std::string& path, const load_settings& settings);
