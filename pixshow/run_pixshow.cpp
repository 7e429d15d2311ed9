#include "pixshow/run_pixshow.hpp"

#include <unistd.h>

#include <cmath>
#include <string>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "pixshow/contact_sheet.hpp"
#include "pixshow/load_picture.hpp"
#include "pixshow/picture_list.hpp"
#include "pixshow/picture_stream.hpp"
#include "pixshow/screen_limits.hpp"
#include "pixshow/screen_placement.hpp"
#include "pixshow/show_options.hpp"
#include "pixshow/terminal_owner.hpp"
#include "pixshow/vips_reader.hpp"

namespace {

// tmux drops a sixel string longer than 1 MiB without a word; a little is
// kept free for the bytes around the string.
constexpr std::size_t tmux_byte_cap = (std::size_t{1} << 20) - 1024;

// Each try at a smaller size aims this far under the cap, since the stream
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

// The stream for `picture`, made smaller until its stream fits under
// `byte_cap`.
shown_stream stream_under_tmux_cap(const loaded_picture& picture, const stream_settings& settings,
                                   std::size_t byte_cap) {
  std::string stream = picture_stream(picture.pixels, settings);
  int height = picture.pixels.rows();
  double scale = 1.0;
  for (int t = 0; stream.size() > byte_cap && t < shrink_tries; ++t) {
    scale *= std::sqrt(static_cast<double>(byte_cap) / static_cast<double>(stream.size())) *
             shrink_margin;
    const pixel_size box{std::max(1, static_cast<int>(picture.pixels.cols() * scale)),
                         std::max(1, static_cast<int>(picture.pixels.rows() * scale))};
    const loaded_picture smaller = vips_reader().shrink(picture, box);
    stream = picture_stream(smaller.pixels, settings);
    height = smaller.pixels.rows();
  }
  if (stream.size() > byte_cap) {
    throw picture_error("no size of it fits tmux's limit on a sixel picture");
  }
  return {std::move(stream), height};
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
  if (options.files.empty() && options.files0.empty()) {
    if (isatty(STDIN_FILENO)) pm_usage(pixshow_synopsis);
    options.files.emplace_back("-");
  }
  const std::vector<listed_file> files = files_to_show(options.files, options.files0);

  terminal_owner terminal(options.timeout);
  const terminal_report& report = terminal.report();
  if (report.parsed.device_attributes && !report.parsed.sixel && !options.force) {
    pm_error("this terminal draws no sixel graphics (--force draws anyway)");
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
  stream.fast = options.fast;
  stream.compact = options.compact;
  stream.controls = options.controls;

  const std::size_t tmux_cap = terminal.inside_tmux() ? tmux_byte_cap : 0;

  output_buffer out(STDOUT_FILENO);
  if (options.grid) {
    const sheet_layout layout =
        lay_out_sheet(*options.grid, screen_for_sheet(limits), options.labels);
    return show_contact_sheet(terminal, out, files, {layout, load, stream});
  }
  int status = 0;
  for (const auto& [file, failure] : files) {
    const std::string name = display_name(file);
    if (!failure.empty()) {
      pm_message("%s: %s", name.c_str(), failure.c_str());
      status = 1;
      continue;
    }
    try {
      loaded_picture picture = load_picture_file(file, load);
      if (tmux_cap > 0) {
        const shown_stream shown = stream_under_tmux_cap(picture, stream, tmux_cap);
        terminal.draw(out, place_on_screen(shown.height, limits, options.controls),
                      [&](output_buffer& to) { to.append(shown.stream); });
      } else {
        // The common case: the stream is written once, into the buffer
        // that goes to standard output.
        const int height = picture.pixels.rows();
        const reduced_picture reduced = reduce_for_terminal(std::move(picture.pixels), stream);
        terminal.draw(out, place_on_screen(height, limits, options.controls),
                      [&](output_buffer& to) { write_picture_stream(to, reduced, stream); });
      }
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
