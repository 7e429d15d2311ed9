/*
 * Turns the command line into a show_options value, or throws on the first thing it cannot take.
 * getopt_long splits the arguments, a switch hands each value to a small converter, and each
 * converter checks syntax and range before narrowing to the stored type. All refusals pass through
 * usage_error, so they share one message form and one status. Rules about two options together
 * wait until the loop is over, and what is left in argv becomes the list of files. No file or
 * terminal is opened here.
 */
#include "pixshow/show_options.hpp"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "pixmap.hpp"
#include "pixshow/terminal_answers.hpp"

// Also the tail of the usage line that usage_error builds after the program's name.
const char* const pixshow_synopsis = "[options] FILE...";

// The ranges and defaults in this text are written by hand, not built from the constants the
// parser checks against, so a changed limit or default has to be changed here as well.
const char* const pixshow_help =
    "usage: pixshow [options] FILE...\n"
    "Show pictures (JPEG, PNG, WebP, GIF, TIFF, HEIF/AVIF, JPEG XL, SVG, PPM/PGM/PBM)\n"
    "as sixel graphics, fitted to the terminal's window; animated GIFs and WebPs\n"
    "play in place.  FILE \"-\" is standard input; a FOLDER stands for the pictures\n"
    "in it, in name order.\n"
    "  -s, --size=WxH         fit into W x H pixels instead of the window\n"
    "      --cells=COLSxROWS  fit into COLS x ROWS text cells from the cursor (a\n"
    "                         preview pane), the terminal's cell size in pixels,\n"
    "                         10x20 when it is not known\n"
    "      --center           centre the picture in its box, by whole text cells\n"
    "      --probe=WHEN       ask the terminal its size and graphics: auto (when\n"
    "                         standard output is the controlling terminal), tty\n"
    "                         (the controlling terminal, even when the output is\n"
    "                         captured), none\n"
    "  -e, --enlarge          enlarge pictures smaller than the window or box\n"
    "  -c, --colors=N         use at most N colours (1-256; default: the terminal's\n"
    "                         colour registers, 256 when it does not say)\n"
    "  -n, --no-dither        map each pixel to its nearest colour, without dithering\n"
    "  -F, --fast             choose the colours by the reducer's fast path (the\n"
    "                         default)\n"
    "      --best             choose the colours by the reducer's full path: the\n"
    "                         closest palette, in a few times the time\n"
    "  -r, --row-passes       one pass per row of pixels instead of per colour and band\n"
    "  -8, --8bit             8-bit controls, for terminals outside UTF-8 mode\n"
    "  -f, --force            draw even where the terminal says it has no sixel graphics\n"
    "  -t, --timeout=SECONDS  wait this long for the terminal's answers (default 1;\n"
    "                         0: ask the terminal nothing)\n"
    "  -m, --max-pixels=N     refuse pictures of more than N pixels, in the file or\n"
    "                         as shown (default 100000000)\n"
    "      --loops=N          play animations N times (0: until interrupted; default:\n"
    "                         as the file says)\n"
    "  -g, --grid=COLS[xROWS] a contact sheet: COLS pictures across the window, each\n"
    "                         with its file name under it (xROWS: ROWS rows of\n"
    "                         them fill the window's height)\n"
    "      --no-labels        no file names under the pictures of a sheet\n"
    "      --files0=FILE      also show the files named in FILE, each name ended by\n"
    "                         a NUL (as find -print0 writes them; \"-\": standard input)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n";

namespace {

// The 2 is the status that pm_failure carries. Because this cannot return, the converters can call
// it as their last statement without a return value after it.
[[noreturn]] void usage_error(const std::string& problem) {
  throw pm_failure(std::string(pm_program_name()) + ": " + problem +
                       "\nusage: " + pm_program_name() + " " + pixshow_synopsis,
                   2);
}

// A decimal number from `low` to `high`, all of `text`.
std::uint64_t whole_number(const char* text, std::uint64_t low, std::uint64_t high,
                           const char* option) {
  // An empty text fails at once, since the loop below would otherwise leave it as 0. Signs, blanks
  // and trailing letters fail in the loop; leading zeros pass, so "007" is 7.
  std::uint64_t value = 0;
  bool ok = *text != '\0';
  for (const char* p = text; ok && *p != '\0'; ++p) {
    // Testing the value before it grows keeps it from wrapping round on long input: it never
    // exceeds high * 10 + 9, which must fit in 64 bits. With `high` 256, "2569" reaches 2569 and
    // is refused after the loop, while "25690" stops at its last digit.
    ok = *p >= '0' && *p <= '9' && value <= high;
    if (ok) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (!ok || value < low || value > high) {
    usage_error(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

// WIDTHxHEIGHT, each from 1 to `high`.
pixel_size two_numbers(const char* text, std::uint64_t high, const char* option, const char* form) {
  // For "80x24" the x is at index 2, giving "80" and "24". Splitting at the first x leaves "20x30"
  // as the height of "10x20x30", and whole_number refuses it at the second x.
  const std::string s = text;
  const std::size_t x = s.find_first_of("xX");
  const auto bad = [&] {
    usage_error(std::string(option) + " takes " + form + ", not '" + text + "'");
  };
  // This has to throw before the split: without an x, x + 1 wraps to 0 and the height would become
  // the whole text.
  if (x == std::string::npos) bad();
  const std::string w = s.substr(0, x), h = s.substr(x + 1);
  if (w.empty() || h.empty()) bad();
  // The casts keep the value as long as `high` fits in int, which holds for both callers.
  return {static_cast<int>(whole_number(w.c_str(), 1, high, option)),
          static_cast<int>(whole_number(h.c_str(), 1, high, option))};
}

// The same ceiling as for sizes read from the terminal's answers.
pixel_size box_size(const char* text) {
  return two_numbers(text, max_answered_size, "--size", "WIDTHxHEIGHT in pixels");
}

// No window has more cells than this a side; with the largest cell a
// terminal tells, the box stays within int.
constexpr int max_cells = 10000;

// At the limit, 10000 cells of 65535 pixels make 655350000 pixels a side, below the 2147483647
// that a 32-bit int holds.
text_cells cell_box(const char* text) {
  const pixel_size n = two_numbers(text, max_cells, "--cells", "COLUMNSxROWS in text cells");
  return {n.width, n.height};
}

// The words must match exactly, in lower case and unabbreviated.
probe_policy probe_choice(const char* text) {
  const std::string s = text;
  if (s == "auto") return probe_policy::automatic;
  if (s == "tty") return probe_policy::controlling_terminal;
  if (s == "none") return probe_policy::none;
  usage_error(std::string("--probe takes auto, tty or none, not '") + text + "'");
}

// Long options without a letter of their own.
enum long_only_option : int {
  // Starts at 512, above the value of every option letter and of the '?' and ':' that getopt_long
  // returns for errors, so the switch can tell them all apart.
  cells_option = 0x200,
  best_option,
  loops_option,
  centre_option,
  probe_option,
  no_labels_option,
  files0_option,
};

// COLS or COLSxROWS, each from 1 to 1000.
grid_request grid_size(const char* text) {
  // "4" gives columns alone and leaves grid.rows at its default; "4x3" gives both. "4x" is
  // refused, so the test has to tell a missing x from an x with nothing after it.
  const std::string s = text;
  const std::size_t x = s.find_first_of("xX");
  const std::string cols = s.substr(0, x);
  const std::string rows = x == std::string::npos ? std::string() : s.substr(x + 1);
  if (cols.empty() || (x != std::string::npos && rows.empty())) {
    usage_error(std::string("--grid takes COLS or COLSxROWS, not '") + text + "'");
  }
  constexpr std::uint64_t most = 1000;
  grid_request grid;
  grid.columns = static_cast<int>(whole_number(cols.c_str(), 1, most, "--grid"));
  if (!rows.empty()) grid.rows = static_cast<int>(whole_number(rows.c_str(), 1, most, "--grid"));
  return grid;
}

// Fractions are accepted: "0.25" becomes 250 ms. Anything below half a millisecond rounds to 0,
// which terminal_owner takes as asking the terminal nothing.
std::chrono::milliseconds seconds(const char* text) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old error would
  // make a good number look bad.
  errno = 0;
  const double value = std::strtod(text, &end);
  // end == text means no number was found, and *end that something follows it. NaN needs the
  // isfinite test, because it compares false with both bounds.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0 ||
      value > 60) {
    usage_error(std::string("--timeout takes seconds from 0 to 60, not '") + text + "'");
  }
  return std::chrono::milliseconds(std::llround(value * 1000));
}

}  // namespace

show_options parse_show_options(int argc, char** argv) {
  // With a null flag, getopt_long returns the last field, so a long option and its letter reach
  // the same case. Unambiguous prefixes of these names work too, so a new name can make a prefix
  // ambiguous that worked before. The all-zero entry ends the table.
  static const option long_options[] = {{"size", required_argument, nullptr, 's'},
                                        {"cells", required_argument, nullptr, cells_option},
                                        {"center", no_argument, nullptr, centre_option},
                                        {"centre", no_argument, nullptr, centre_option},
                                        {"probe", required_argument, nullptr, probe_option},
                                        {"enlarge", no_argument, nullptr, 'e'},
                                        {"colors", required_argument, nullptr, 'c'},
                                        {"colours", required_argument, nullptr, 'c'},
                                        {"no-dither", no_argument, nullptr, 'n'},
                                        {"fast", no_argument, nullptr, 'F'},
                                        {"row-passes", no_argument, nullptr, 'r'},
                                        {"8bit", no_argument, nullptr, '8'},
                                        {"force", no_argument, nullptr, 'f'},
                                        {"timeout", required_argument, nullptr, 't'},
                                        {"max-pixels", required_argument, nullptr, 'm'},
                                        {"best", no_argument, nullptr, best_option},
                                        {"loops", required_argument, nullptr, loops_option},
                                        {"grid", required_argument, nullptr, 'g'},
                                        {"no-labels", no_argument, nullptr, no_labels_option},
                                        {"files0", required_argument, nullptr, files0_option},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  show_options options;
  // getopt keeps its state in globals: its own messages are turned off in favour of usage_error's,
  // and the scan starts at the first argument even after an earlier parse.
  opterr = 0;
  optind = 1;
  int c;
  // The leading ':' makes a missing value come back as ':' instead of '?', which gives it its own
  // message below. An option given twice keeps its last value.
  while ((c = getopt_long(argc, argv, ":s:ec:nFr8ft:m:g:hV", long_options, nullptr)) != -1) {
    switch (c) {
      case 's':
        options.size = box_size(optarg);
        break;
      case cells_option:
        options.cells = cell_box(optarg);
        break;
      case centre_option:
        options.centre = true;
        break;
      case probe_option:
        options.probe = probe_choice(optarg);
        break;
      case 'e':
        options.enlarge = true;
        break;
      case 'c':
        options.colours = static_cast<int>(whole_number(optarg, 1, color_limit, "--colors"));
        break;
      case 'n':
        options.dither = false;
        break;
      case 'F':
        options.fast = true;
        break;
      case 'r':
        options.compact = false;
        break;
      case '8':
        options.controls = control_form::eight_bit;
        break;
      case 'f':
        options.force = true;
        break;
      case 't':
        options.timeout = seconds(optarg);
        break;
      case 'm':
        options.max_pixels = whole_number(optarg, 1, std::uint64_t{1} << 40, "--max-pixels");
        break;
      case best_option:
        options.best = true;
        break;
      case loops_option:
        // 0 is a real value here, for ever, and differs from the unset optional, which leaves the
        // count to the file.
        options.loops = static_cast<int>(whole_number(optarg, 0, 1'000'000, "--loops"));
        break;
      case 'g':
        options.grid = grid_size(optarg);
        break;
      case no_labels_option:
        options.labels = false;
        break;
      case files0_option:
        options.files0 = optarg;
        break;
      case 'h':
        // Parsing goes on after --help and --version, so a mistake elsewhere on the line still
        // throws.
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case ':':
        usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: {
        // For an unknown letter optopt holds it; in "-ze" optind has not yet moved past the word,
        // so argv[optind - 1] would name the wrong one. For an unknown long name optopt is 0 and
        // the word itself is quoted.
        const std::string which = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                              : std::string(argv[optind - 1]);
        usage_error("unknown option '" + which + "'");
      }
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (options.fast && options.best) usage_error("--fast and --best exclude each other");
  if (options.size && options.cells) usage_error("--size and --cells both give the box: give one");
  // By default GNU getopt_long has moved the operands behind the options by now, so "a.png -e
  // b.png" yields both files, in their given order. The list may stay empty.
  for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  return options;
}
