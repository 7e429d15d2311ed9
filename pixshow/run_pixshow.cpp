#include "pixshow/run_pixshow.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "pixshow/load_picture.hpp"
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

// The stream for `picture`, and, when `limit` is set, for the picture made
// smaller until its stream fits.
std::string fitting_stream(const loaded_picture& picture, const stream_settings& settings,
                           std::size_t limit) {
  std::string stream = picture_stream(picture, settings);
  double scale = 1.0;
  for (int t = 0; limit > 0 && stream.size() > limit && t < shrink_tries; ++t) {
    scale *=
        std::sqrt(static_cast<double>(limit) / static_cast<double>(stream.size())) * shrink_margin;
    const pixel_size box{std::max(1, static_cast<int>(picture.width * scale)),
                         std::max(1, static_cast<int>(picture.height * scale))};
    stream = picture_stream(shrink_picture(picture, box), settings);
  }
  if (limit > 0 && stream.size() > limit) {
    throw picture_error("no size of it fits tmux's limit on a sixel picture");
  }
  return stream;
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
      const loaded_picture picture = load_picture(file, load);
      out.append(fitting_stream(picture, stream, limit));
      out.flush();
      for (const std::string& warning : picture.warnings) {
        pm_message("%s: damaged picture, shown as far as it could be read: %s", name.c_str(),
                   warning.c_str());
        status = 1;
        break;
      }
    } catch (const picture_error& failure) {
      pm_message("%s: %s", name.c_str(), failure.what());
      status = 1;
    }
  }
  return status;
}
