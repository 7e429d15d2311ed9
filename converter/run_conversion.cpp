#include "run_conversion.hpp"

#include <unistd.h>

#include <cstring>
#include <optional>

#include "pixmap.hpp"
#include "sixel_writer.hpp"

namespace {

constexpr const char* synopsis = "[-raw] [-margin] [ppmfile]";

constexpr const char* help_text =
    "usage: pixsix [-raw] [-margin] [-7bit] [-compact] [ppmfile]\n"
    "Convert a PPM, PGM or PBM image of at most 256 colours to a DEC sixel stream.\n"
    "  -raw      write every pixel by itself, without repeat counts\n"
    "  -margin   set the terminal's margins to columns 14-72 around the image\n"
    "            (where its left/right margin mode is on)\n"
    "  -7bit     write the controls as ESC sequences, for UTF-8 terminals\n"
    "  -compact  the same pixels in a smaller stream: a pass per colour in each\n"
    "            band of six rows (for ssh, tmux, large pictures)\n"
    "  ppmfile   the image to read; standard input when absent or \"-\"\n";

// Images of up to this many pixels (4096 x 4096) get a register plane, a
// byte per pixel; larger ones look each run's colour up instead, so that
// the plane never adds more than 16 MiB (docs/design.md).
constexpr std::size_t register_plane_limit = std::size_t{1} << 24;

}  // namespace

int run_conversion(int argc, char** argv) {
  output_buffer out(STDOUT_FILENO);
  return run_conversion(argc, argv, out);
}

int run_conversion(int argc, char** argv, output_buffer& out) {
  ppm_init(&argc, argv);
  sixel_picture_settings settings;

  // Options come first; a lone "-" is a file name and ends them.
  int index = 1;
  for (; index < argc && argv[index][0] == '-' && argv[index][1] != '\0'; ++index) {
    const char* arg = argv[index];
    if (pm_help_or_version(arg, out, help_text, PIXSIX_VERSION)) return 0;
    if (pm_keymatch(arg, "-raw", 2)) {
      settings.raw_output = true;
    } else if (pm_keymatch(arg, "-margin", 2)) {
      settings.use_margins = true;
    } else if (pm_keymatch(arg, "-7bit", 2)) {
      settings.controls = control_form::seven_bit;
    } else if (pm_keymatch(arg, "-compact", 3)) {
      settings.compact = true;
    } else {
      pm_usage(synopsis);
    }
  }
  pm_stream_ptr input(index < argc ? pm_openr(argv[index++]) : pm_stdin());
  if (index != argc) pm_usage(synopsis);

  int cols = 0;
  int rows = 0;
  std::uint32_t maxval = 0;
  const pixel_image pixel_rows = ppm_readppm(input.get(), &cols, &rows, &maxval);
  pm_close(input.release());

  if (maxval > 100) pm_message("maxval is not %d - automatically rescaling colors", 100);
  pm_message("computing colormap...");
  // Each pixel's register, found once by the histogram, spares the writer a
  // look-up per run and a second pass over the 12-byte pixels; it costs a
  // byte per pixel, which the largest images do without.
  const std::size_t pixels = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  std::optional<register_plane> registers;
  if (pixels <= register_plane_limit) registers.emplace(pixels);
  int ncolors = 0;
  const auto colorhist = registers
                             ? ppm_computecolorhist_indexed(pixel_rows, cols, rows, color_limit,
                                                            &ncolors, registers->data())
                             : ppm_computecolorhist(pixel_rows, cols, rows, color_limit, &ncolors);
  if (!colorhist) pm_error("too many colors - try doing a 'palshrink %d'", color_limit);
  pm_message("%d colors found", ncolors);
  const auto map = ppm_colorhisttocolorhash(colorhist.get(), ncolors);

  // The stream takes a byte or more per pixel on most pictures: the
  // buffer's pages, up to its size, are readied at once.
  out.expect(pixels);
  if (registers) {
    write_sixel_picture(out, settings, colorhist.get(), ncolors, maxval, *registers, rows, cols);
  } else {
    write_sixel_picture(out, settings, colorhist.get(), ncolors, maxval, *map, pixel_rows, rows,
                        cols);
  }
  out.flush();
  return 0;
}
