#include "pixshow/srgb_pixels.hpp"

#include <cstdint>
#include <limits>

namespace {

// Where the strips that libvips computes go: row after row of the image.
struct widening {
  const pixel_storage* storage;
  std::size_t width;
};

// Called for each strip of whole rows, in order from the top, while
// libvips computes the next one on its worker threads.
int widen_strip(VipsRegion* region, VipsRect* area, void* target) {
  const auto* into = static_cast<const widening*>(target);
  const std::size_t first = static_cast<std::size_t>(area->top) * into->width;
  into->storage->prepare(first, first + static_cast<std::size_t>(area->height) * into->width);
  for (int y = area->top; y < area->top + area->height; ++y) {
    const auto* rgb =
        reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y));
    pixel_triple* p = into->storage->data() + static_cast<std::size_t>(y) * into->width;
    for (std::size_t x = 0; x < into->width; ++x, rgb += 3) p[x] = {rgb[0], rgb[1], rgb[2]};
  }
  return 0;
}

// Runs the pipeline of `image` (8-bit, three bands) straight into pixel
// records: each strip is widened as it is made, so no block of the
// 3-byte pixels is ever held whole.
pixel_image widened_pixels(VipsImage* image) {
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (pixels > std::numeric_limits<std::size_t>::max() / sizeof(pixel_triple)) {
    throw picture_error("it has too many pixels for this machine's memory");
  }
  pixel_storage storage(pixels);
  try {
    storage.reserve(pixels);
  } catch (const std::bad_alloc&) {
    throw picture_error("there is not enough memory for its pixels");
  }
  widening into{&storage, static_cast<std::size_t>(width)};
  if (vips_sink_disc(image, widen_strip, &into) != 0) throw picture_error(vips_reason());
  return pixel_image(std::move(storage), width, height);
}

}  // namespace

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
  return loaded_picture{widened_pixels(image.get()), {}};
}
