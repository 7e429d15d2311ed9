// terminal_view [ppmfile]: writes, as raw PPM with maxval 255, the picture a
// terminal draws from pixsix's stream of the image.  pixsix gives each colour
// register its samples in whole percent (scale_component, or the sample as it
// is at maxval 100); a terminal turns each percent p back into 8 bits as
// (p * 255 + 50) / 100, rounded to nearest with halves upward, as libsixel's
// decoder does (test RoundTrip.TerminalViewIsWhatTheDecoderDraws).  Scoring
// this picture against the original measures what the user sees rather than
// the file palshrink wrote.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "sixel_writer.hpp"

namespace {

// A sample of 0..maxval as the terminal shows it, 0..255.
std::uint32_t as_shown(std::uint32_t sample, std::uint32_t maxval) {
  const std::uint32_t percent = maxval == 100 ? sample : scale_component(sample, maxval);
  return (percent * 255 + 50) / 100;
}

int run(int argc, char** argv) {
  if (argc > 2) pm_usage("[ppmfile]");
  pm_stream_ptr input(argc == 2 ? pm_openr(argv[1]) : pm_stdin());
  int cols = 0;
  int rows = 0;
  std::uint32_t maxval = 0;
  const pixel_image image = ppm_readppm(input.get(), &cols, &rows, &maxval);
  pm_close(input.release());

  output_buffer out(STDOUT_FILENO);
  out.append("P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n");
  char* p = out.cursor();
  for (int r = 0; r < rows; ++r) {
    const pixel_triple* row = image[static_cast<std::size_t>(r)];
    for (int c = 0; c < cols; ++c) {
      p = out.room(p);
      *p++ = static_cast<char>(as_shown(row[c].r, maxval));
      *p++ = static_cast<char>(as_shown(row[c].g, maxval));
      *p++ = static_cast<char>(as_shown(row[c].b, maxval));
    }
  }
  out.commit(p);
  out.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pm_set_program_name("terminal_view");
  ppm_init(&argc, argv);
  return pm_run_main(run, argc, argv);
}
