/*
 * Turns a command line into one reduction: options are read first, then the colour count, then the
 * whole image, which is reduced in memory and written as raw PPM. Arguments are checked before the
 * input is opened, so a bad count fails without reading anything. Progress messages go through
 * pm_message, apart from the image bytes, which go only to the output buffer. One entry point
 * supplies a buffer on standard output and hands over to the other, which does the work.
 */
#include "run_palshrink.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pixmap.hpp"
#include "reduce_image.hpp"
#include "write_reduced.hpp"

namespace {

constexpr const char* synopsis = "[-fast] [-dither] [-perceptual] ncolors [ppmfile]";
constexpr int largest_ncolors = 65536;

constexpr const char* help_text =
    "usage: palshrink [-fast] [-dither] [-perceptual] ncolors [ppmfile]\n"
    "Reduce a PPM, PGM or PBM image to at most ncolors colours (1 to 65536), written as raw PPM.\n"
    "  -fast        choose and map the colours in a fraction of the time, a little less closely\n"
    "  -dither      diffuse each pixel's error to its neighbours (Floyd-Steinberg)\n"
    "  -perceptual  choose and match colours as the eye sees them, not by plain RGB\n"
    "  ncolors      the largest number of colours in the result\n"
    "  ppmfile      the image to read; standard input when absent or \"-\"\n";

// ncolors: a plain decimal number from 1 to 65536, else a usage error that
// names the argument.
int parse_ncolors(const char* text) {
  long value = 0;
  bool ok = *text != '\0';
  for (const char* p = text; ok && *p != '\0'; ++p) {
    ok = *p >= '0' && *p <= '9';
    if (ok) value = value * 10 + (*p - '0');
    // Checked after every digit, so value is at most 65536 before the next multiplication and a
    // long string of digits cannot overflow it: "65537" goes from 6553 to 65537 and stops the
    // loop.
    ok = ok && value <= largest_ncolors;
  }
  // An empty argument leaves ok false from the start; "0" passes the loop and is caught by the
  // lower bound.
  if (!ok || value < 1) {
    throw pm_failure(std::string(pm_program_name()) + ": ncolors must be a number from 1 to " +
                         std::to_string(largest_ncolors) + ", not '" + text +
                         "'\nusage: " + pm_program_name() + " " + synopsis,
                     2);
  }
  return static_cast<int>(value);
}

void report_found(const reduce_result& report) {
  if (report.too_many) {
    pm_message("more than %d colors found", report.found);
  } else {
    pm_message("%d colors found", report.found);
  }
}

}  // namespace

int run_palshrink(int argc, char** argv) {
  output_buffer out(STDOUT_FILENO);
  return run_palshrink(argc, argv, out);
}

int run_palshrink(int argc, char** argv, output_buffer& out) {
  ppm_init(&argc, argv);
  int dither = 0;
  int perceptual = 0;
  int fast = 0;
  int index = 1;
  // Options end at the first argument without a dash or at a lone "-", so in "8 -dither" the
  // second word is taken as the file name.
  for (; index < argc && argv[index][0] == '-' && argv[index][1] != '\0'; ++index) {
    const char* arg = argv[index];
    if (pm_help_or_version(arg, out, help_text, PIXSIX_VERSION)) return 0;
    if (pm_keymatch(arg, "-dither", 2)) {
      dither = 1;
    } else if (pm_keymatch(arg, "-perceptual", 2)) {
      perceptual = 1;
    } else if (pm_keymatch(arg, "-fast", 2)) {
      fast = 1;
    } else {
      pm_usage(synopsis);
    }
  }
  if (index >= argc) pm_usage(synopsis);
  if (argc - index > 2) pm_usage(synopsis);
  const int ncolors = parse_ncolors(argv[index++]);
  pm_stream_ptr input(index < argc ? pm_openr(argv[index]) : pm_stdin());

  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  const pixel_image image = ppm_readppm(input.get(), &cols, &rows, &maxval);
  // release() gives up ownership first, so that the smart pointer does not close the stream a
  // second time; if reading throws, the pointer still owns it.
  pm_close(input.release());

  reduce_options options;
  options.ncolors = ncolors;
  options.dither = dither != 0;
  options.perceptual = perceptual != 0;
  options.fast = fast != 0;
  const reduce_result result = reduce_image(image, maxval, options, report_found);
  // The count is of the colours the written image shows.
  if (result.unchanged) {
    pm_message("%d colors chosen: the image is unchanged", result.chosen);
    write_unchanged(out, image, maxval);
  } else {
    pm_message("%d colors chosen%s", result.chosen, options.dither ? " (dithered)" : "");
    write_indexed(out, image, maxval, result.pixels, result.palette);
  }
  out.flush();
  return 0;
}
