#include "pixshow/load_with_vips.hpp"

#include "pixshow/decoder_warnings.hpp"
#include "pixshow/fit_picture.hpp"
#include "pixshow/picture_library.hpp"
#include "pixshow/pnm_bridge.hpp"
#include "pixshow/srgb_pixels.hpp"

loaded_picture load_with_vips(picture_source source, const load_settings& settings) {
  decoder_warnings warnings;
  image_ptr fitted;
  if (starts_pnm(source.view())) {
    image_ptr whole = read_pnm(source, settings.max_pixels);
    source = picture_source();  // its bytes are all in the picture now
    fitted = fit_decoded(std::move(whole), settings);
  } else {
    // libvips reads the bytes as it makes the picture, at the end.
    fitted = decode_fitted(source, loader_for(source), settings);
  }
  check_made_size(fitted.get(), settings.max_pixels);
  loaded_picture picture = flatten_to_rgb(std::move(fitted), settings.background);
  picture.warnings = warnings.take();
  return picture;
}
