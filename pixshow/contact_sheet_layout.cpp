/*
 * Sizes the cells of a sheet from the window, the requested grid and the picture box, and builds
 * the escape sequences that move the cursor among them. The three cursor functions keep no state
 * of their own and take each distance from the layout. The string from start_of_row must be
 * printed before the others, because to_cell and below_row both begin by restoring the corner it
 * saves.
 */
#include "pixshow/contact_sheet_layout.hpp"

#include <algorithm>
#include <cstdint>

namespace {

std::string csi(int count, char final) {
  return "\x1B[" + std::to_string(count) + final;
}

}  // namespace

sheet_screen screen_for_sheet(const screen_limits& limits) {
  return {
      limits.text_columns, limits.text_rows, {limits.cell_width, limits.cell_height}, limits.box};
}

sheet_layout lay_out_sheet(const grid_request& grid, const sheet_screen& screen, bool labels) {
  const pixel_size cell =
      screen.cell.width > 0 && screen.cell.height > 0 ? screen.cell : default_cell;
  const int window_columns = screen.text_columns > 0 ? screen.text_columns : default_text_columns;
  const int label_rows = labels ? 1 : 0;

  sheet_layout layout;
  layout.labels = labels;
  layout.columns = std::max(1, grid.columns);
  layout.cell_columns = std::max(1, window_columns / layout.columns);
  const int gap = layout.cell_columns > 2 ? 1 : 0;
  layout.text_columns = layout.cell_columns - gap;
  const std::int64_t width_pixels = std::int64_t{layout.text_columns} * cell.width;

  // The rows a cell may take at most: the window less the prompt's row.
  const int window_rows = screen.text_rows > 0 ? screen.text_rows : 0;
  const int most_rows = window_rows > 1 ? window_rows - 1 : INT32_MAX;
  int cell_rows = 0;
  if (grid.rows > 0) {
    const int rows = window_rows > 1 ? window_rows - 1 : default_text_rows - 1;
    cell_rows = rows / grid.rows;
  } else {
    cell_rows = static_cast<int>(std::min<std::int64_t>(width_pixels / cell.height, most_rows)) +
                label_rows;
  }
  // The upper bound is raised to the lower one because std::clamp needs low <= high: a window of 2
  // rows leaves most_rows at 1, while a labelled cell needs 2.
  cell_rows = std::clamp(cell_rows, 1 + label_rows, std::max(most_rows, 1 + label_rows));
  layout.cell_rows = cell_rows;
  layout.picture_rows = cell_rows - label_rows;

  const std::int64_t height_pixels = std::int64_t{layout.picture_rows} * cell.height;
  const auto width = static_cast<int>(std::min<std::int64_t>(width_pixels, screen.box.width));
  auto height = static_cast<int>(std::min<std::int64_t>(height_pixels, screen.box.height));
  // A height under six is kept as it is, since rounding down would make it 0; 100 becomes 96.
  if (height >= 6) height = height / 6 * 6;
  layout.picture_box = {std::max(1, width), std::max(1, height)};
  return layout;
}

std::string start_of_row(const sheet_layout& layout) {
  return '\r' + std::string(static_cast<std::size_t>(layout.cell_rows), '\n') +
         csi(layout.cell_rows, 'A') + "\x1B" + "7";
}

std::string to_cell(const sheet_layout& layout, int cell, int row) {
  std::string moves =
      "\x1B"
      "8";
  // A count of 0 is taken as 1 by terminals, so row 0 must send no move at all.
  if (row > 0) moves += csi(row, 'B');
  // CHA counts columns from 1: cell 2 of 20-column cells starts at column 41.
  return moves + csi(cell * layout.cell_columns + 1, 'G');
}

std::string below_row(const sheet_layout& layout) {
  return "\x1B"
         "8" +
         csi(layout.cell_rows, 'B');
}
