#include "pixshow/fit_picture.hpp"

#include <algorithm>
#include <cstdint>

#include "pixshow/picture_library.hpp"
#include "pixshow/pixel_limit.hpp"
#include "pixshow/srgb_pixels.hpp"

namespace {

VipsSize fitting(const load_settings& settings) {
  return settings.enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN;
}

// libvips's SVG loader draws at no less than this scale; asked for less, it
// draws at its declared size.
constexpr double least_vector_scale = 0.001;

}  // namespace

image_ptr decode_fitted(const picture_source& source, const std::string& loader,
                        const load_settings& settings) {
  // The header alone, read from the same bytes: no pixel is decoded yet.
  const image_ptr header = made([&](VipsImage** out) {
    *out = vips_image_new_from_buffer(source.data(), source.size(), "", nullptr);
    return 0;
  });
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(header.get()));
  // A vector picture is drawn at the box's size, but for one that would
  // have to be drawn at less than libvips's least scale: its loader then
  // draws it at its declared size, and that is the picture to check.
  const double scale =
      std::min(static_cast<double>(settings.box.width) / static_cast<double>(width),
               static_cast<double>(settings.box.height) / static_cast<double>(height));
  if (!draws_vectors(loader) || scale < least_vector_scale) {
    check_pixel_limit(width, height, settings.max_pixels, "");
  }
  // libvips's thumbnail imports an embedded ICC profile but exports to sRGB
  // only when told to.  Pictures without one are taken as sRGB and left as
  // they are.
  const bool profiled = vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) != 0;
  return made([&](VipsImage** out) {
    return vips_thumbnail_buffer(const_cast<char*>(source.data()), source.size(), out,
                                 settings.box.width, "height", settings.box.height, "size",
                                 fitting(settings), "fail_on", VIPS_FAIL_ON_NONE, "export_profile",
                                 profiled ? "srgb" : nullptr, nullptr);
  });
}

void check_made_size(const VipsImage* fitted, std::uint64_t max_pixels) {
  check_pixel_limit(static_cast<std::uint64_t>(fitted->Xsize),
                    static_cast<std::uint64_t>(fitted->Ysize), max_pixels, " as shown");
}
