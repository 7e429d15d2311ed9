#include "pixshow/run_pixshow.hpp"

#include <unistd.h>

#include <cmath>
#include <string>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "pixshow/animation_source.hpp"
#include "pixshow/contact_sheet.hpp"
#include "pixshow/decoders/picture_format.hpp"
#include "pixshow/fitting/shrink_loaded_picture.hpp"
#include "pixshow/load_picture.hpp"
#include "pixshow/picture_list.hpp"
#include "pixshow/picture_stream.hpp"
#include "pixshow/play_animation.hpp"
#include "pixshow/screen_limits.hpp"
#include "pixshow/screen_placement.hpp"
#include "pixshow/show_options.hpp"
#include "pixshow/terminal_owner.hpp"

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
  pixel_size size;  // of the picture it draws
};

// The stream for `picture`, made smaller until its stream fits under
// `byte_cap`.
shown_stream stream_under_tmux_cap(const loaded_picture& picture, const stream_settings& settings,
                                   std::size_t byte_cap) {
  std::string stream = picture_stream(picture.pixels, settings);
  pixel_size size{picture.pixels.cols(), picture.pixels.rows()};
  double scale = 1.0;
  for (int t = 0; stream.size() > byte_cap && t < shrink_tries; ++t) {
    scale *= std::sqrt(static_cast<double>(byte_cap) / static_cast<double>(stream.size())) *
             shrink_margin;
    const pixel_size box{std::max(1, static_cast<int>(picture.pixels.cols() * scale)),
                         std::max(1, static_cast<int>(picture.pixels.rows() * scale))};
    const loaded_picture smaller = shrink_loaded_picture(picture, box);
    stream = picture_stream(smaller.pixels, settings);
    size = {smaller.pixels.cols(), smaller.pixels.rows()};
  }
  if (stream.size() > byte_cap) {
    throw picture_error("no size of it fits tmux's limit on a sixel picture");
  }
  return {std::move(stream), size};
}

// The box for an animation inside tmux: its first frame's whole string
// under the cap, with room for later frames, which may take more.
pixel_size animation_box_under_cap(const picture_source& bytes, load_settings load,
                                   const stream_settings& settings, std::size_t byte_cap) {
  const std::size_t aim = byte_cap / 10 * 9;
  for (int t = 0; t < shrink_tries; ++t) {
    animation_source frames(bytes, load);
    shown_frame first;
    if (!frames.next(first)) break;
    const std::size_t size = picture_stream(first.pixels, settings).size();
    if (size <= aim) break;
    const double scale =
        std::sqrt(static_cast<double>(aim) / static_cast<double>(size)) * shrink_margin;
    load.box = {std::max(1, static_cast<int>(first.pixels.cols() * scale)),
                std::max(1, static_cast<int>(first.pixels.rows() * scale))};
  }
  return load.box;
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

  terminal_owner terminal(options.timeout, options.probe);
  const terminal_report& report = terminal.report();
  if (report.parsed.device_attributes && !report.parsed.sixel && !options.force) {
    pm_error("this terminal draws no sixel graphics (--force draws anyway)");
  }
  const screen_limits limits =
      find_screen_limits(report, options.size, options.colours, options.cells);

  load_settings load;
  load.box = limits.box;
  load.enlarge = options.enlarge;
  load.background = limits.background.value_or(rgb8{});
  load.max_pixels = options.max_pixels;

  stream_settings stream;
  stream.colours = limits.colour_registers;
  stream.dither = options.dither;
  // The fast path by default: as close as the full path on photographs
  // (docs/design.md), in a fraction of the time.
  stream.fast = !options.best;
  stream.compact = options.compact;
  stream.controls = options.controls;

  const std::size_t tmux_cap = terminal.inside_tmux() ? tmux_byte_cap : 0;

  const bool plays_animations = isatty(STDOUT_FILENO) == 1 && limits.cell_height > 0;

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
      picture_source source = read_picture_source(file, starts_pnm);
      // An animation is played where it can be drawn in place: on the
      // terminal, with the rows it takes known.  Elsewhere its first frame
      // is the picture.
      if (plays_animations && is_animation(source, load.max_pixels)) {
        load_settings frames_load = load;
        if (tmux_cap > 0) {
          frames_load.box = animation_box_under_cap(source, load, stream, tmux_cap);
        }
        animation_source frames(source, frames_load);
        play_animation(terminal, out, frames, stream, limits,
                       options.loops.value_or(frames.loop_count()), options.centre);
        continue;
      }
      loaded_picture picture = load_picture(std::move(source), load);
      if (tmux_cap > 0) {
        const shown_stream shown = stream_under_tmux_cap(picture, stream, tmux_cap);
        terminal.draw(out, place_on_screen(shown.size, limits, options.controls, options.centre),
                      [&](output_buffer& to) { to.append(shown.stream); });
      } else {
        // The common case: the stream is written once, into the buffer
        // that goes to standard output.
        const pixel_size size{picture.pixels.cols(), picture.pixels.rows()};
        const reduced_picture reduced = reduce_for_terminal(std::move(picture.pixels), stream);
        terminal.draw(out, place_on_screen(size, limits, options.controls, options.centre),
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
