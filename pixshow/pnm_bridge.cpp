#include "pixshow/pnm_bridge.hpp"

#include <array>
#include <vector>

#include "pixmap.hpp"
#include "pixshow/pixel_limit.hpp"

namespace {

// Rows handed over at a time: a few, so that the reader's wide samples
// take little beside the picture.
constexpr int strip_rows = 16;

// The reader's message, without the program's name before it.
std::string reader_message(const pm_failure& failure) {
  std::string text = failure.what();
  const std::string prefix = std::string(pm_program_name()) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

// Each sample 0..maxval scaled to 0..255, rounded to nearest.
std::vector<std::uint8_t> scale_table(std::uint32_t maxval) {
  std::vector<std::uint8_t> table(std::size_t{maxval} + 1);
  for (std::uint32_t v = 0; v <= maxval; ++v) {
    table[v] = static_cast<std::uint8_t>((std::uint64_t{v} * 255 + maxval / 2) / maxval);
  }
  return table;
}

}  // namespace

image_ptr read_pnm(picture_source& source, std::uint64_t max_pixels) {
  image_ptr image;
  std::vector<std::uint8_t> scale;
  try {
    pm_stream_ptr input(
        source.has_rest() ? pm_openfd(source.take_rest(), "the file", source.data(), source.size())
                          : pm_openmem(source.data(), source.size()));
    ppm_readppm_strips(
        input.get(), strip_rows,
        [&](const pm_image_header& header) {
          if (header.cols == 0 || header.rows == 0) {
            throw picture_error("the picture has no pixels");
          }
          check_pixel_limit(static_cast<std::uint64_t>(header.cols),
                            static_cast<std::uint64_t>(header.rows), max_pixels, "");
          image.reset(vips_image_new_memory());
          vips_image_init_fields(image.get(), header.cols, header.rows, 3, VIPS_FORMAT_UCHAR,
                                 VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
          // The pixels' memory, from libvips, which gives it back when the
          // image goes.
          if (vips_image_write_prepare(image.get()) != 0) throw picture_error(vips_reason());
          scale = scale_table(header.maxval);
        },
        [&](int first_row, int row_count, const pixel_triple* pixels) {
          const std::size_t count =
              static_cast<std::size_t>(row_count) * static_cast<std::size_t>(image->Xsize);
          std::uint8_t* out = VIPS_IMAGE_ADDR(image.get(), 0, first_row);
          for (std::size_t i = 0; i < count; ++i, out += 3) {
            out[0] = scale[pixels[i].r];
            out[1] = scale[pixels[i].g];
            out[2] = scale[pixels[i].b];
          }
        });
  } catch (const pm_failure& failure) {
    throw picture_error(reader_message(failure));
  }
  return image;
}
