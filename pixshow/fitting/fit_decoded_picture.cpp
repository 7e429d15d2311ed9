/*
 * Takes a decoded picture to its fitted form: the settings, the EXIF orientation and any colour
 * conversion go into a request, and fit_samples does the fitting. CMYK is converted to
 * three-channel sRGB beforehand, while other layouts that need converting pass their transform
 * along. The decoder's warnings are carried into the result.
 */
#include "pixshow/fitting/fit_decoded_picture.hpp"

#include <utility>

#include "pixshow/decoders/exif_orientation.hpp"
#include "pixshow/fitting/fit_samples.hpp"
#include "pixshow/fitting/lanczos_resize.hpp"
#include "pixshow/fitting/srgb_transform.hpp"

loaded_picture fit_decoded_picture(decoded_picture picture, const load_settings& settings) {
  fitting_request request;
  request.box = settings.box;
  request.enlarge = settings.enlarge;
  request.background = settings.background;
  request.max_pixels = settings.max_pixels;
  request.orientation = exif_orientation(picture.exif);
  const srgb_transform transform(picture.icc_profile, picture.layout, picture.adobe_inverted);

  // The samples are moved, not copied, so from here on picture.samples must not be read; its other
  // fields still are.
  sample_plane<std::uint8_t> samples{picture.width, picture.height, bytes_per_pixel(picture.layout),
                                     std::move(picture.samples)};
  if (picture.layout == sample_layout::cmyk) {
    // libvips turns CMYK into sRGB before it resamples, by the embedded
    // profile; the profile is then done with.
    sample_plane<std::uint8_t> rgb{
        samples.width, samples.height, 3,
        std::vector<std::uint8_t>(static_cast<std::size_t>(samples.width) * samples.height * 3)};
    for (int y = 0; y < samples.height; ++y) {
      transform.convert(samples.row(y), rgb.row(y), samples.width);
    }
    samples = std::move(rgb);
  } else if (transform.converts()) {
    // This points to a local object, so it must not be used after this function returns.
    request.to_srgb = &transform;
  }
  return loaded_picture{fit_samples(std::move(samples), request), std::move(picture.warnings)};
}
