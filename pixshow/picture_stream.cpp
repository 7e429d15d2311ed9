#include "pixshow/picture_stream.hpp"

#include "pixmap.hpp"
#include "reduce_image.hpp"

namespace {

pixel_image image_from_rgb(const loaded_picture& picture) {
  const std::size_t pixels =
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  pixel_storage storage(pixels);
  pixel_triple* p = storage.reserve(pixels);
  const std::uint8_t* rgb = picture.rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) p[i] = {rgb[0], rgb[1], rgb[2]};
  return pixel_image(std::move(storage), picture.width, picture.height);
}

// The reduced picture as palshrink writes it: each pixel its palette colour.
pixel_image reduced_image(const pixel_image& image, const stream_settings& settings) {
  reduce_options options;
  options.ncolors = settings.colours;
  options.dither = settings.dither;
  options.perceptual = settings.perceptual;
  reduce_result result = reduce_image(image, 255, options, [](const reduce_result&) {});
  if (result.unchanged) return pixel_image();
  pixel_storage storage(image.pixels());
  pixel_triple* p = storage.reserve(image.pixels());
  for (std::size_t i = 0; i < image.pixels(); ++i) p[i] = result.palette[result.pixels[i]];
  return pixel_image(std::move(storage), image.cols(), image.rows());
}

}  // namespace

std::string picture_stream(const loaded_picture& picture, const stream_settings& settings) {
  const pixel_image original = image_from_rgb(picture);
  pixel_image reduced = reduced_image(original, settings);
  const pixel_image& shown = reduced.pixels() > 0 ? reduced : original;
  const int cols = shown.cols();
  const int rows = shown.rows();

  register_plane registers(shown.pixels());
  int ncolors = 0;
  const auto colorhist =
      ppm_computecolorhist_indexed(shown, cols, rows, color_limit, &ncolors, registers.data());
  if (!colorhist) throw std::logic_error("more colours than registers after reduction");

  std::string stream;
  output_buffer out(stream);
  write_sixel_header(out, 0, settings.controls);
  write_sixel_palette(out, colorhist.get(), ncolors, 255);
  if (settings.compact) {
    write_sixel_bands(out, registers, rows, cols, 0);
  } else {
    write_sixel_rows_compressed(out, registers, rows, cols);
  }
  write_sixel_trailer(out, 0, settings.controls);
  out.flush();
  return stream;
}
