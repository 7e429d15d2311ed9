#include "run_palshrink.hpp"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "exact_cut.hpp"
#include "nearest_colour.hpp"
#include "pixmap.hpp"
#include "refine_palette.hpp"
#include "remap_image.hpp"
#include "variance_cut.hpp"

namespace {

constexpr const char* synopsis = "[-dither] ncolors [ppmfile]";
constexpr int largest_ncolors = 65536;
// Lloyd rounds: the error falls fast at first and the loop stops once a
// round gains less than 0.01 %.
constexpr int refine_rounds = 24;
// Histograms up to this size get the first palette from their exact colours.
constexpr int exact_cut_limit = 1 << 16;

constexpr const char* help_text =
    "usage: palshrink [-dither] ncolors [ppmfile]\n"
    "Reduce a PPM, PGM or PBM image to at most ncolors colours (1 to 65536), written as raw PPM.\n"
    "  -dither   diffuse each pixel's error to its neighbours (Floyd-Steinberg)\n"
    "  ncolors   the largest number of colours in the result\n"
    "  ppmfile   the image to read; standard input when absent or \"-\"\n";

// ncolors: a plain decimal number from 1 to 65536, else a usage error that
// names the argument.
int parse_ncolors(const char* text) {
  long value = 0;
  bool ok = *text != '\0';
  for (const char* p = text; ok && *p != '\0'; ++p) {
    ok = *p >= '0' && *p <= '9';
    if (ok) value = value * 10 + (*p - '0');
    ok = ok && value <= largest_ncolors;
  }
  if (!ok || value < 1) {
    throw pm_failure(std::string(pm_program_name()) + ": ncolors must be a number from 1 to " +
                         std::to_string(largest_ncolors) + ", not '" + text +
                         "'\nusage: " + pm_program_name() + " " + synopsis,
                     2);
  }
  return static_cast<int>(value);
}

}  // namespace

int run_palshrink(int argc, char** argv) {
  output_buffer out(STDOUT_FILENO);
  return run_palshrink(argc, argv, out);
}

int run_palshrink(int argc, char** argv, output_buffer& out) {
  ppm_init(&argc, argv);
  int dither = 0;
  int index = 1;
  for (; index < argc && argv[index][0] == '-' && argv[index][1] != '\0'; ++index) {
    const char* arg = argv[index];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0) {
      out.append(arg[2] == 'h' ? help_text : "palshrink " PIXSIX_VERSION "\n");
      out.flush();
      return 0;
    }
    if (pm_keymatch(arg, "-dither", 2)) {
      dither = 1;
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
  pm_close(input.release());

  int found = 0;
  const auto colours = ppm_computecolorhist(image, cols, rows, INT_MAX, &found);
  pm_message("%d colors found", found);
  if (found <= ncolors) {
    pm_message("%d colors chosen: the image is unchanged", found);
    write_unchanged(out, image, maxval);
    out.flush();
    return 0;
  }

  // Exact colours while they are few enough to sort quickly; a grid beyond.
  std::vector<colour_point> palette =
      found <= exact_cut_limit ? exact_cut_palette(colours.get(), found, ncolors)
                               : variance_cut_palette(colours.get(), found, maxval, ncolors);
  refine_palette(palette, colours.get(), found, refine_rounds);
  const std::vector<pixel_triple> rounded = round_palette(palette, maxval);

  // Each colour of the image to its nearest entry of the rounded palette.
  std::vector<colour_point> points;
  for (const pixel_triple& p : rounded) points.push_back(to_point(p));
  const nearest_colour search(points);
  colorhash_map choice(static_cast<std::size_t>(found));
  std::vector<bool> used(rounded.size(), false);
  for (int i = 0; i < found; ++i) {
    const int k = search.find(to_point(colours[i].color));
    choice.find_or_insert(colours[i].color, k);
    used[static_cast<std::size_t>(k)] = true;
  }
  int chosen = 0;
  for (bool u : used) chosen += u;
  pm_message("%d colors chosen%s", dither ? static_cast<int>(rounded.size()) : chosen,
             dither ? " (dithered)" : "");

  if (dither) {
    write_dithered(out, image, maxval, choice, rounded);
  } else {
    write_remapped(out, image, maxval, choice, rounded);
  }
  out.flush();
  return 0;
}
