/*
 * Decodes only the first frame of a GIF, after a survey of the whole file has settled the canvas
 * size and whether alpha is wanted. Painting is done in RGBA in either case, and the alpha is
 * dropped afterwards when nothing calls for it.
 */
#include "pixshow/decoders/gif_decoder.hpp"

#include <string>

#include "pixshow/decoders/gif_stream.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/pixel_limit.hpp"

namespace {

// RGBA samples narrowed to RGB in place.
void drop_alpha(std::vector<std::uint8_t>& samples) {
  // Writing moves three bytes for each four read, so it never overtakes a sample still to be read.
  std::size_t out = 0;
  for (std::size_t in = 0; in < samples.size(); in += 4) {
    samples[out++] = samples[in];
    samples[out++] = samples[in + 1];
    samples[out++] = samples[in + 2];
  }
  samples.resize(out);
}

}  // namespace

decoded_picture decode_gif(const std::uint8_t* data, std::size_t size,
                           const decode_request& request) {
  // The first pass reads no pixel: it finds the canvas, and whether any
  // frame is transparent, which makes libvips give every frame an alpha.
  const gif_survey survey = survey_gif(data, size);
  check_pixel_limit(static_cast<std::uint64_t>(survey.canvas.width),
                    static_cast<std::uint64_t>(survey.canvas.height), request.max_pixels, "");
  decoded_picture picture;
  picture.width = survey.canvas.width;
  picture.height = survey.canvas.height;
  picture.full = survey.canvas;
  // Zero is transparent black, so uncovered pixels turn plain black once the alpha is dropped.
  picture.samples.assign(
      static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4, 0);

  gif_stream stream(data, size);
  gif_frame_header frame;
  std::string problem;
  if (!stream.next_frame(frame, problem))
    throw picture_error("GIF: its first frame cannot be read");
  bool cut_short = false;
  if (!stream.paint_frame(frame, picture.samples, survey.canvas, problem, cut_short)) {
    picture.warnings.push_back("GIF: frame 1: " + problem);
  }
  // A transparent colour in a later frame is enough to keep the alpha, even if the first has none.
  if (survey.transparency || cut_short) {
    picture.layout = sample_layout::rgba;
  } else {
    picture.layout = sample_layout::rgb;
    drop_alpha(picture.samples);
  }
  return picture;
}
