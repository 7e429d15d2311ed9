#include "pixshow/decoders/pnm_decoder.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "pixmap.hpp"
#include "pixshow/picture_error.hpp"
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

decoded_picture decode_pnm(picture_source& source, const decode_request& request) {
  decoded_picture picture;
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
                            static_cast<std::uint64_t>(header.rows), request.max_pixels, "");
          picture.width = header.cols;
          picture.height = header.rows;
          picture.full = {header.cols, header.rows};
          // Room for the whole picture, but only the rows that come are
          // written: a header that promises more than the file holds
          // costs no memory.
          picture.samples.reserve(static_cast<std::size_t>(header.cols) *
                                  static_cast<std::size_t>(header.rows) * 3);
          scale = scale_table(header.maxval);
        },
        [&](int first_row, int row_count, const pixel_triple* pixels) {
          const std::size_t row_samples = static_cast<std::size_t>(picture.width) * 3;
          const std::size_t count =
              static_cast<std::size_t>(row_count) * static_cast<std::size_t>(picture.width);
          const std::size_t start = static_cast<std::size_t>(first_row) * row_samples;
          picture.samples.resize(start + count * 3);
          std::uint8_t* out = picture.samples.data() + start;
          for (std::size_t i = 0; i < count; ++i, out += 3) {
            out[0] = scale[pixels[i].r];
            out[1] = scale[pixels[i].g];
            out[2] = scale[pixels[i].b];
          }
        });
  } catch (const pm_failure& failure) {
    throw picture_error(reader_message(failure));
  }
  return picture;
}
