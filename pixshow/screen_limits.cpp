#include "pixshow/screen_limits.hpp"

#include <algorithm>
#include <cstdint>

#include "sixel_writer.hpp"

namespace {

// The text area in pixels, with the size of one character cell: from the
// kernel's pixel fields, else the terminal's own report, else its cell size
// times the rows and columns.
std::optional<pixel_size> window_size(const terminal_report& report, pixel_size& cell_size) {
  cell_size = {};
  const terminal_answers& a = report.parsed;
  const bool grid = report.rows > 0 && report.columns > 0;
  std::optional<pixel_size> window;
  if (report.window_pixels) {
    window = report.window_pixels;
  } else if (a.text_area) {
    window = a.text_area;
  } else if (a.cell && grid) {
    const std::int64_t w = std::int64_t{a.cell->width} * report.columns;
    const std::int64_t h = std::int64_t{a.cell->height} * report.rows;
    if (w <= max_answered_size && h <= max_answered_size) {
      window = pixel_size{static_cast<int>(w), static_cast<int>(h)};
    }
  }
  if (!window) return window;
  // The cell as the terminal tells it, else the window shared out among
  // the rows and columns.
  pixel_size cell = a.cell.value_or(pixel_size{});
  if (!a.cell && grid) cell = {window->width / report.columns, window->height / report.rows};
  // Some terminals count a border or margin in the pixel size
  // (docs/design.md, "The window as its cells"); a picture beyond the last
  // column is cut there, and one reaching into the last row leaves no row
  // below it.  So the window is taken as its cells.
  if (grid && cell.width > 0 && cell.height > 0) {
    window->width = static_cast<int>(
        std::min<std::int64_t>(window->width, std::int64_t{cell.width} * report.columns));
    window->height = static_cast<int>(
        std::min<std::int64_t>(window->height, std::int64_t{cell.height} * report.rows));
  }
  cell_size = cell;
  return window;
}

}  // namespace

screen_limits find_screen_limits(const terminal_report& report,
                                 std::optional<pixel_size> requested_box,
                                 std::optional<int> requested_colours) {
  screen_limits limits;
  const terminal_answers& a = report.parsed;
  pixel_size cell;
  const auto window = window_size(report, cell);
  const int cell_height = cell.height;
  limits.cell_height = cell.height;
  limits.cell_width = cell.width;
  limits.text_rows = report.rows;
  limits.text_columns = report.columns;
  if (requested_box) {
    limits.box = *requested_box;
  } else if (window) {
    // Less one text row for the prompt, and in whole bands of six pixel
    // rows: a terminal that counts the picture by its bands (konsole)
    // would otherwise reach into that row and scroll the screen.
    const int height = window->height - cell_height;
    limits.box = {window->width, height >= 6 ? height / 6 * 6 : std::max(1, height)};
  }
  if (a.max_graphic) {
    limits.box.width = std::min(limits.box.width, a.max_graphic->width);
    limits.box.height = std::min(limits.box.height, a.max_graphic->height);
  }
  limits.colour_registers = color_limit;
  if (a.colour_registers) {
    limits.colour_registers = std::clamp(*a.colour_registers, 1, color_limit);
  }
  if (requested_colours) {
    limits.colour_registers = std::min(limits.colour_registers, *requested_colours);
  }
  limits.background = a.background;
  return limits;
}
