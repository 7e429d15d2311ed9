// Where the picture's box comes from: the kernel's window size, the
// terminal's answers, the command line.
#include <gtest/gtest.h>

#include <string>

#include "pixshow/screen_limits.hpp"

namespace {

// One row of the table below: what find_screen_limits is given and what it must return. Rows are
// filled by position, so the members' order matters: a row that gives registers or cells must
// write out everything before it, and a new member belongs at the end, with a default.
struct limits_case {
  std::string name;
  terminal_report report;
  // No value means that --size was not given, and likewise for --colors in the next member.
  std::optional<pixel_size> size = std::nullopt;
  std::optional<int> colours = std::nullopt;
  pixel_size box;
  // What is expected when neither the terminal nor --colors says otherwise; the --cells rows
  // repeat the 256 only to reach the member after it.
  int registers = 256;
  std::optional<text_cells> cells = std::nullopt;
};

// Builds a report from what the kernel and the terminal said. Rows come before columns, though a
// pixel_size is width first: 1920 x 1080 with 40 and 160 means cells of 1920 / 160 = 12 by 1080 /
// 40 = 27 pixels. The cases pass zeros for a window whose rows and columns are unknown.
terminal_report report(std::optional<pixel_size> kernel, int rows, int columns,
                       terminal_answers answers) {
  terminal_report r;
  r.window_pixels = kernel;
  r.rows = rows;
  r.columns = columns;
  r.parsed = answers;
  return r;
}

// Answers of a terminal that replied to DA1 and has sixels, so that rows vary only in sizes and
// registers. An argument left at nullopt is a question the terminal did not answer.
terminal_answers answers(std::optional<pixel_size> text_area, std::optional<pixel_size> cell,
                         std::optional<pixel_size> max_graphic = std::nullopt,
                         std::optional<int> registers = std::nullopt) {
  terminal_answers a;
  a.device_attributes = true;
  a.sixel = true;
  a.text_area = text_area;
  a.cell = cell;
  a.max_graphic = max_graphic;
  a.colour_registers = registers;
  return a;
}

TEST(ScreenLimits, BoxAndRegisters) {
  // The expected boxes can be worked out by hand. Kernel 1080 over 40 rows is 27 a row: 1080 - 27
  // = 1053, cut to 1050, which is 175 bands of six. The 979 over 75 rows is 13 whole pixels a row:
  // 75 x 13 - 13 = 962, cut to 960. With --cells no row is taken off: 10 x 17 = 170, cut to 168. A
  // largest graphic of 1000 stays 1000, though that is no multiple of six.
  const limits_case cases[] = {
      {"nothing known: the default box", terminal_report{}, std::nullopt, std::nullopt,
       default_box},
      {"kernel pixels, less one row of its own cell height, in whole bands of six",
       report(pixel_size{1920, 1080}, 40, 160, answers(std::nullopt, std::nullopt)), std::nullopt,
       std::nullopt, pixel_size{1920, 1050}},
      {"xterm's border beyond its cells is no room for the picture",
       report(pixel_size{1204, 979}, 75, 200, answers(std::nullopt, std::nullopt)), std::nullopt,
       std::nullopt, pixel_size{1200, 960}},
      {"kernel pixels first, bounded by the answered cells, less one row, whole bands",
       report(pixel_size{1920, 1080}, 40, 160, answers(pixel_size{1000, 500}, pixel_size{12, 24})),
       std::nullopt, std::nullopt, pixel_size{1920, 936}},
      {"no kernel pixels: the answered text area",
       report(std::nullopt, 24, 80, answers(pixel_size{640, 384}, pixel_size{8, 16})), std::nullopt,
       std::nullopt, pixel_size{640, 366}},
      {"no text area: cell times rows and columns",
       report(std::nullopt, 24, 80, answers(std::nullopt, pixel_size{9, 18})), std::nullopt,
       std::nullopt, pixel_size{720, 414}},
      {"cell but no rows known: the default box",
       report(std::nullopt, 0, 0, answers(std::nullopt, pixel_size{9, 18})), std::nullopt,
       std::nullopt, default_box},
      {"the largest graphic bounds the window",
       report(pixel_size{1600, 1200}, 50, 200,
              answers(std::nullopt, pixel_size{8, 24}, pixel_size{1000, 1000}, 16)),
       std::nullopt, std::nullopt, pixel_size{1000, 1000}, 16},
      {"--size replaces the window, the largest graphic still bounds it",
       report(pixel_size{1600, 1200}, 50, 200,
              answers(std::nullopt, std::nullopt, pixel_size{1000, 800})),
       pixel_size{3000, 300}, std::nullopt, pixel_size{1000, 300}},
      {"--colors below the registers",
       report(std::nullopt, 0, 0, answers(std::nullopt, std::nullopt, std::nullopt, 1024)),
       std::nullopt, 64, default_box, 64},
      {"--colors above the registers",
       report(std::nullopt, 0, 0, answers(std::nullopt, std::nullopt, std::nullopt, 16)),
       std::nullopt, 200, default_box, 16},
      {"a window one row high keeps a pixel",
       report(pixel_size{100, 20}, 1, 10, answers(std::nullopt, std::nullopt)), std::nullopt,
       std::nullopt, pixel_size{100, 1}},
      {"--cells by the answered cell, no row kept for the prompt, whole bands",
       report(pixel_size{1920, 1080}, 40, 160, answers(std::nullopt, pixel_size{9, 17})),
       std::nullopt, std::nullopt, pixel_size{360, 168}, 256, text_cells{40, 10}},
      {"--cells by the window's share of its cells",
       report(pixel_size{1280, 720}, 30, 80, answers(std::nullopt, std::nullopt)), std::nullopt,
       std::nullopt, pixel_size{640, 240}, 256, text_cells{40, 10}},
      {"--cells, the output captured: the answered cell without a window",
       report(std::nullopt, 0, 0, answers(std::nullopt, pixel_size{9, 17})), std::nullopt,
       std::nullopt, pixel_size{360, 168}, 256, text_cells{40, 10}},
      {"--cells, no cell known: 10 x 20 pixels a cell", terminal_report{}, std::nullopt,
       std::nullopt, pixel_size{400, 198}, 256, text_cells{40, 10}},
      {"--cells within the largest graphic",
       report(std::nullopt, 0, 0, answers(std::nullopt, pixel_size{20, 40}, pixel_size{1000, 300})),
       std::nullopt, std::nullopt, pixel_size{1000, 300}, 256, text_cells{100, 50}},
      {"--cells at their largest stay within the largest believed size", terminal_report{},
       std::nullopt, std::nullopt, pixel_size{65535, 65532}, 256, text_cells{10000, 10000}},
  };
  for (const limits_case& c : cases) {
    const screen_limits limits = find_screen_limits(c.report, c.size, c.colours, c.cells);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the name tells which
    // row failed.
    EXPECT_EQ(limits.box, c.box) << c.name;
    EXPECT_EQ(limits.colour_registers, c.registers) << c.name;
  }
}

}  // namespace
