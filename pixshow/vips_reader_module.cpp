// The one entry of pixshow's libvips module (vips_reader.hpp).
#include <string>

#include "pixshow/load_with_vips.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/picture_library.hpp"
#include "pixshow/vips_reader.hpp"

namespace {

bool load(picture_source source, const load_settings& settings, loaded_picture& picture,
          std::string& why) {
  try {
    // Assigned only after load_with_vips() returns, so a picture_error thrown by it leaves the
    // caller's `picture` as it was.
    picture = load_with_vips(std::move(source), settings);
    return true;
  } catch (const picture_error& failure) {
    why = failure.what();
    return false;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const vips_reader_calls* pixshow_vips_reader(
    const char* program, std::string* reason) {
  if (!start_picture_library(program, *reason)) return nullptr;
  // Static because open_vips_reader() keeps the returned pointer for the rest of the run, long
  // after this call has ended.
  static const vips_reader_calls calls{&load};
  return &calls;
}
