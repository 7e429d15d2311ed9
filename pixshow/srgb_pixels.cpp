#include "pixshow/srgb_pixels.hpp"

loaded_picture flatten_to_rgb(image_ptr image, const rgb8& background) {
  if (image->Type != VIPS_INTERPRETATION_sRGB || image->BandFmt != VIPS_FORMAT_UCHAR) {
    image = made([&](VipsImage** out) {
      return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
  }
  if (vips_image_hasalpha(image.get())) {
    VipsArrayDouble* colour = vips_array_double_newv(3, static_cast<double>(background.r),
                                                     static_cast<double>(background.g),
                                                     static_cast<double>(background.b));
    image_ptr flat = made([&](VipsImage** out) {
      const int status = vips_flatten(image.get(), out, "background", colour, nullptr);
      vips_area_unref(VIPS_AREA(colour));
      return status;
    });
    image = std::move(flat);
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR) {
    image = made([&](VipsImage** out) { return vips_cast_uchar(image.get(), out, nullptr); });
  }
  if (image->Bands > 3) {
    image = made(
        [&](VipsImage** out) { return vips_extract_band(image.get(), out, 0, "n", 3, nullptr); });
  } else if (image->Bands < 3) {
    throw picture_error("its colours could not be turned into RGB");
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (memory == nullptr) throw picture_error(vips_reason());
  loaded_picture picture;
  picture.width = vips_image_get_width(image.get());
  picture.height = vips_image_get_height(image.get());
  picture.rgb = rgb_pixels(memory, size);
  return picture;
}
