#include "pixshow/screen_limits.hpp"

#include <algorithm>
#include <cstdint>

#include "sixel_writer.hpp"

namespace {

// The text area in pixels, with the size of one character cell: from the
// kernel's pixel fields, else the terminal's own report, else its cell size
// times the rows and columns.
std::optional<pixel_size> window_size(const terminal_report& report, pixel_size& known_cell) {
  known_cell = {};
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
  known_cell = cell;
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
  return window;
}

// Whole bands of six pixel rows: a terminal that counts the picture by its
// bands (konsole) would otherwise reach into the row below the box.
int in_whole_bands(int height) {
  return height >= 6 ? height / 6 * 6 : std::max(1, height);
}

// The told cell, else the window shared among its cells, when the window
// is known at all.  Without a window the terminal's cell answer alone.
pixel_size told_cell(const terminal_report& report, const std::optional<pixel_size>& window,
                     pixel_size window_cell) {
  if (window) return window_cell;
  return report.parsed.cell.value_or(pixel_size{});
}

}  // namespace

pixel_size layout_cell(const screen_limits& limits) {
  return {limits.cell_width > 0 ? limits.cell_width : default_cell.width,
          limits.cell_height > 0 ? limits.cell_height : default_cell.height};
}

screen_limits find_screen_limits(const terminal_report& report,
                                 std::optional<pixel_size> requested_box,
                                 std::optional<int> requested_colours,
                                 std::optional<text_cells> requested_cells) {
  screen_limits limits;
  const terminal_answers& a = report.parsed;
  pixel_size window_cell;
  const auto window = window_size(report, window_cell);
  const pixel_size cell = told_cell(report, window, window_cell);
  limits.cell_height = cell.height;
  limits.cell_width = cell.width;
  limits.text_rows = report.rows;
  limits.text_columns = report.columns;
  if (requested_cells) {
    // At most 10000 cells of at most 65535 pixels: within int64, then
    // bounded by the largest size believed anywhere.
    const pixel_size c = layout_cell(limits);
    const auto side = [](int cells, int pixels) {
      return static_cast<int>(
          std::min<std::int64_t>(std::int64_t{cells} * pixels, std::int64_t{max_answered_size}));
    };
    limits.box = {side(requested_cells->columns, c.width),
                  in_whole_bands(side(requested_cells->rows, c.height))};
    limits.box_cells = requested_cells;
  } else if (requested_box) {
    limits.box = *requested_box;
  } else if (window) {
    // Less one text row for the prompt, in whole bands.
    limits.box = {window->width, in_whole_bands(window->height - cell.height)};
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
