#include "pixshow/load_with_vips.hpp"

#include <mutex>

#include "pixshow/decoder_warnings.hpp"
#include "pixshow/fit_picture.hpp"
#include "pixshow/picture_library.hpp"
#include "pixshow/srgb_pixels.hpp"

namespace {

// The decoders' warnings are taken by a log handler for the whole process,
// which cannot tell whose picture a warning is about: one picture is read at
// a time, and the threads that read several take turns here.
std::mutex one_at_a_time;

}  // namespace

loaded_picture load_with_vips(picture_source source, const load_settings& settings) {
  const std::lock_guard turn(one_at_a_time);
  decoder_warnings warnings;
  // libvips reads the bytes as it makes the picture, at the end.
  image_ptr fitted = decode_fitted(source, loader_for(source), settings);
  check_made_size(fitted.get(), settings.max_pixels);
  loaded_picture picture = flatten_to_rgb(std::move(fitted), settings.background);
  picture.warnings = warnings.take();
  return picture;
}
