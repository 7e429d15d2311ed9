#include "run_palshrink.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "colour_grid.hpp"
#include "exact_cut.hpp"
#include "nearest_colour.hpp"
#include "palette_choice.hpp"
#include "pixmap.hpp"
#include "refine_palette.hpp"
#include "remap_image.hpp"

namespace {

constexpr const char* synopsis = "[-dither] ncolors [ppmfile]";
constexpr int largest_ncolors = 65536;
// Lloyd rounds: the error falls fast at first and the loop stops once a
// round gains less than 0.01 %.
constexpr int refine_rounds = 24;
// Rounds over the pixels themselves after refining on grid cells.
constexpr int pixel_rounds = 2;
// Images with up to this many colours have them listed one by one, and the
// first palette comes from the exact colours; more are counted on a grid,
// which keeps memory within a fixed bound and loses little: on photographs
// a few hundredths of a dB.
constexpr int listed_limit = 1 << 16;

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
    if (pm_help_or_version(arg, out, help_text, PIXSIX_VERSION)) return 0;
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

  // Colours one by one while there are few enough to list; else on a grid.
  int found = 0;
  const auto colours =
      ppm_computecolorhist(image, cols, rows, std::max(ncolors, listed_limit), &found);
  if (colours) {
    pm_message("%d colors found", found);
  } else {
    pm_message("more than %d colors found", std::max(ncolors, listed_limit));
  }
  if (colours && found <= ncolors) {
    pm_message("%d colors chosen: the image is unchanged", found);
    write_unchanged(out, image, maxval);
    out.flush();
    return 0;
  }

  std::unique_ptr<colour_grid> grid;
  const colorhist_entry* entries = colours.get();
  int nentries = found;
  if (!colours) {
    grid = std::make_unique<colour_grid>(image, maxval);
    entries = grid->cells().data();
    nentries = static_cast<int>(grid->cells().size());
  }
  std::vector<colour_point> palette = exact_cut_palette(entries, nentries, ncolors);
  refine_palette(palette, entries, nentries, refine_rounds);
  if (grid) refine_palette_on_pixels(palette, image, pixel_rounds);
  const std::vector<pixel_triple> rounded = round_palette(palette, maxval);

  // Each entry to its nearest colour of the rounded palette.
  std::vector<colour_point> points;
  for (const pixel_triple& p : rounded) points.push_back(to_point(p));
  const nearest_colour search(points);
  std::vector<int> entry_choice(static_cast<std::size_t>(nentries));
  for (int i = 0; i < nentries; ++i) {
    entry_choice[static_cast<std::size_t>(i)] = search.find(to_point(entries[i].color));
  }
  std::unique_ptr<palette_choice> choice;
  if (colours) {
    auto listed = std::make_unique<listed_choice>(static_cast<std::size_t>(found));
    for (int i = 0; i < found; ++i)
      listed->add(colours[i].color, entry_choice[static_cast<std::size_t>(i)]);
    choice = std::move(listed);
  } else {
    choice = std::make_unique<searched_choice>(*grid, std::move(entry_choice), search);
  }
  // Rounding may have made two entries one colour.
  std::vector<pixel_triple> distinct = rounded;
  const auto before = [](const pixel_triple& a, const pixel_triple& b) {
    return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
  };
  std::sort(distinct.begin(), distinct.end(), before);
  const auto chosen = std::unique(distinct.begin(), distinct.end()) - distinct.begin();
  pm_message("%d colors chosen%s", static_cast<int>(chosen), dither ? " (dithered)" : "");

  if (dither) {
    write_dithered(out, image, maxval, *choice, rounded);
  } else {
    write_remapped(out, image, maxval, *choice, rounded);
  }
  out.flush();
  return 0;
}
