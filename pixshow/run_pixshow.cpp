#include "pixshow/run_pixshow.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "pixshow/fit_picture.hpp"
#include "pixshow/load_picture.hpp"
#include "pixshow/picture_library.hpp"
#include "pixshow/picture_stream.hpp"
#include "pixshow/screen_limits.hpp"
#include "pixshow/show_options.hpp"
#include "pixshow/terminal_session.hpp"

namespace {

// tmux drops a sixel string longer than 1 MiB without a word; a little is
// kept free for the bytes around the string.
constexpr std::size_t tmux_stream_limit = (std::size_t{1} << 20) - 1024;

// Each try at a smaller size aims this far under the limit, since the stream
// does not shrink exactly with the pixels.
constexpr double shrink_margin = 0.95;
constexpr int shrink_tries = 12;

std::string display_name(const std::string& file) {
  return file == "-" ? "standard input" : file;
}

struct shown_stream {
  std::string stream;
  int height = 0;  // of the picture it draws
};

// The stream for `picture`, and, when `limit` is set, for the picture made
// smaller until its stream fits.
shown_stream fitting_stream(const loaded_picture& picture, const stream_settings& settings,
                            std::size_t limit) {
  std::string stream = picture_stream(picture, settings);
  int height = picture.height;
  double scale = 1.0;
  for (int t = 0; limit > 0 && stream.size() > limit && t < shrink_tries; ++t) {
    scale *=
        std::sqrt(static_cast<double>(limit) / static_cast<double>(stream.size())) * shrink_margin;
    const pixel_size box{std::max(1, static_cast<int>(picture.width * scale)),
                         std::max(1, static_cast<int>(picture.height * scale))};
    const loaded_picture smaller = shrink_picture(picture, box);
    stream = picture_stream(smaller, settings);
    height = smaller.height;
  }
  if (limit > 0 && stream.size() > limit) {
    throw picture_error("no size of it fits tmux's limit on a sixel picture");
  }
  return {std::move(stream), height};
}

// Terminals leave the cursor in different places after a sixel picture:
// xterm on the text row that holds the picture's last row of pixels;
// mlterm, foot and tmux on the row below it; konsole on the row below the
// picture's last band of six pixel rows, which may be one row further.  So
// the cursor is taken below the picture from where the picture began: room
// is made first for the rows that the picture's bands cover and the one
// below (line feeds, which scroll at the bottom of the screen, and as many
// rows back up), the cursor is saved (DECSC), the picture drawn, the
// cursor restored (DECRC) and moved down past the picture's pixels (CUD).
// The room made first keeps a picture drawn near the bottom from scrolling
// the screen under the saved cursor.
// The moves are written with 7-bit controls even after an 8-bit stream:
// mlterm in an 8-bit session takes 8-bit DCS and ST, but prints an 8-bit
// CSI's parameters as text.  The picture starts at the start of the row,
// as the box of the window's width needs.  Without the cell height the
// rows are not known, and a picture taller than the window (--size) scrolls
// the screen as it is drawn: the stream ends with its own line feed then,
// as pixsix's does.
std::string placed_on_screen(const shown_stream& shown, const screen_limits& limits) {
  const int cell_height = limits.cell_height;
  if (cell_height <= 0 || shown.stream.empty() || shown.stream.back() != '\n') {
    return shown.stream;
  }
  const int banded = (shown.height + 5) / 6 * 6;
  const int room = (banded + cell_height - 1) / cell_height;
  if (limits.text_rows > 0 && room >= limits.text_rows) return shown.stream;
  const int rows = (shown.height + cell_height - 1) / cell_height;
  const std::string csi = "\x1B[";
  std::string placed;
  placed.reserve(shown.stream.size() + static_cast<std::size_t>(room) + 32);
  placed += '\r';
  placed.append(static_cast<std::size_t>(room), '\n');
  placed += csi + std::to_string(room) + 'A';
  placed += {'\x1B', '7'};  // DECSC
  placed.append(shown.stream, 0, shown.stream.size() - 1);
  placed += {'\x1B', '8'};  // DECRC
  placed += csi + std::to_string(rows) + 'B';
  return placed;
}

}  // namespace

int run_pixshow(int argc, char** argv) {
  show_options options = parse_show_options(argc, argv);
  if (options.help || options.version) {
    output_buffer out(STDOUT_FILENO);
    out.append(options.help ? std::string(pixshow_help)
                            : std::string("pixshow ") + PIXSIX_VERSION + "\n");
    out.flush();
    return 0;
  }
  if (options.files.empty()) {
    if (isatty(STDIN_FILENO)) pm_usage(pixshow_synopsis);
    options.files.emplace_back("-");
  }

  std::string reason;
  if (!start_picture_library(pm_program_name(), reason)) {
    pm_error("cannot start libvips: %s", reason.c_str());
  }

  terminal_report report;
  if (isatty(STDOUT_FILENO)) {
    report = ask_terminal(options.timeout);
    if (report.parsed.device_attributes && !report.parsed.sixel && !options.force) {
      pm_error("this terminal draws no sixel graphics (--force draws anyway)");
    }
  }
  const screen_limits limits = find_screen_limits(report, options.size, options.colours);

  load_settings load;
  load.box = limits.box;
  load.enlarge = options.enlarge;
  load.background = limits.background.value_or(rgb8{});
  load.max_pixels = options.max_pixels;

  stream_settings stream;
  stream.colours = limits.colour_registers;
  stream.dither = options.dither;
  stream.compact = options.compact;
  stream.controls = options.controls;

  const char* tmux = std::getenv("TMUX");
  const std::size_t limit = tmux != nullptr && *tmux != '\0' ? tmux_stream_limit : 0;

  output_buffer out(STDOUT_FILENO);
  int status = 0;
  for (const std::string& file : options.files) {
    const std::string name = display_name(file);
    try {
      const loaded_picture picture = load_picture_file(file, load);
      out.append(placed_on_screen(fitting_stream(picture, stream, limit), limits));
      out.flush();
      for (const std::string& warning : picture.warnings) {
        pm_message("%s: damaged picture, shown as far as it could be read: %s", name.c_str(),
                   warning.c_str());
        status = 1;
      }
    } catch (const picture_error& failure) {
      pm_message("%s: %s", name.c_str(), failure.what());
      status = 1;
    }
  }
  return status;
}
