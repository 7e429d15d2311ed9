// Reading a picture with libvips, inside pixshow's libvips module: the
// bytes, once; the format, from them; the picture in the file checked
// against the pixel limit; decoded fitted to the box; the picture to be
// made checked too; its pixels made as 8-bit sRGB.
#pragma once

#include "pixshow/picture_source.hpp"
#include "pixshow/picture_types.hpp"

loaded_picture load_with_vips(picture_source source, const load_settings& settings);
