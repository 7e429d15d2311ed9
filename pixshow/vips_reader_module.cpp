// The one entry of pixshow's libvips module (vips_reader.hpp).  The module
// has its own copy of the pixmap library, whose messages need the
// program's name too.
#include <string>

#include "pixmap.hpp"
#include "pixshow/fit_picture.hpp"
#include "pixshow/load_with_vips.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/picture_library.hpp"
#include "pixshow/vips_reader.hpp"

namespace {

bool load(picture_source source, const load_settings& settings, loaded_picture& picture,
          std::string& why) {
  try {
    picture = load_with_vips(std::move(source), settings);
    return true;
  } catch (const picture_error& failure) {
    why = failure.what();
    return false;
  }
}

bool shrink(const loaded_picture& picture, pixel_size box, loaded_picture& smaller,
            std::string& why) {
  try {
    smaller = shrink_picture(picture, box);
    return true;
  } catch (const picture_error& failure) {
    why = failure.what();
    return false;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const vips_reader_calls* pixshow_vips_reader(
    const char* program, std::string* reason) {
  pm_set_program_name(program);
  if (!start_picture_library(program, *reason)) return nullptr;
  static const vips_reader_calls calls{&load, &shrink};
  return &calls;
}
