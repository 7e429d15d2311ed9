// pixshow's loading path from any bytes: recognising the format, the
// header's pixel limit, its own decoders, SVG drawn from the bytes alone by
// libvips, the picture fitted and made; then the same bytes read as an
// animation, frame by frame.  It must not crash, and what it gives back must
// fit the box and the limit, three bytes a pixel.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "pixmap.hpp"
#include "pixshow/decoders/animation_decoder.hpp"
#include "pixshow/load_picture.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool started = [] {
  pm_set_program_name("load_picture_fuzzer");
  // One worker for libvips: each input's run the same from one time to
  // the next.
  setenv("VIPS_CONCURRENCY", "1", 1);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  require(started);
  char* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  require(bytes != nullptr);
  if (size > 0) std::memcpy(bytes, data, size);
  picture_source source(bytes, size);

  load_settings settings;
  settings.box = {48, 32};
  settings.enlarge = size % 2 == 1;  // both ways of fitting, by the input
  settings.max_pixels = 1 << 20;
  try {
    const loaded_picture picture = load_picture(std::move(source), settings);
    const pixel_image& pixels = picture.pixels;
    require(pixels.cols() >= 1 && pixels.cols() <= settings.box.width);
    require(pixels.rows() >= 1 && pixels.rows() <= settings.box.height);
    for (std::size_t i = 0; i < pixels.pixels(); ++i) {
      const pixel_triple& p = pixels[0][i];
      require(p.r <= 255 && p.g <= 255 && p.b <= 255);
    }
  } catch (const picture_error&) {
    // A picture refused, with its reason: what the input may well deserve.
  }

  // The same bytes as an animation: every frame the canvas's size.
  try {
    const std::unique_ptr<animation_decoder> frames =
        animation_decoder::open(data, size, settings.max_pixels);
    const pixel_size canvas = frames->canvas();
    decoded_picture frame;
    int delay_ms = 0;
    for (int f = 0; f < 8 && frames->next(frame, delay_ms); ++f) {
      require(frame.width == canvas.width && frame.height == canvas.height);
      require(frame.layout == sample_layout::rgba);
      require(frame.samples.size() ==
              static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height) * 4);
      require(delay_ms >= 0);
    }
  } catch (const picture_error&) {
  }
  return 0;
}
