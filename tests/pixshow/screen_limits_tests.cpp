// Where the picture's box comes from: the kernel's window size, the
// terminal's answers, the command line; and the parts of pixshow that read
// a file's first bytes.
#include <gtest/gtest.h>

#include <string>

#include "pixshow/pnm_header.hpp"
#include "pixshow/screen_limits.hpp"
#include "pixshow/svg_references.hpp"

namespace {

// One call of find_screen_limits and what it must give. The table fills the members by position,
// so their order matters; registers comes last with a default of 256, so a case gives it only when
// the terminal or --colors lowers it.
struct limits_case {
  std::string name;
  terminal_report report;
  std::optional<pixel_size> size = std::nullopt;
  std::optional<int> colours = std::nullopt;
  pixel_size box;
  int registers = 256;
};

// Rows come before columns here, while a pixel_size has the width first: 40, 160 beside {1920,
// 1080} makes cells 12 wide and 27 high. A null kernel size stands for a kernel that knows the
// rows and columns but no pixels.
terminal_report report(std::optional<pixel_size> kernel, int rows, int columns,
                       terminal_answers answers) {
  terminal_report r;
  r.window_pixels = kernel;
  r.rows = rows;
  r.columns = columns;
  r.parsed = answers;
  return r;
}

// Device attributes and sixel support are set in each report built with this, so those cases
// differ only in sizes and registers, and an answer left out stays null.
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
  // The boxes follow from the cells. 1080 / 40 rows is 27, 1080 - 27 = 1053, and whole bands of
  // six make 1050. With a border, 979 / 75 is 13 in whole pixels, 75 * 13 = 975, less 13 is 962,
  // so 960; across, 1204 / 200 is 6, so 1200. An answered cell of 12 x 24 gives 40 * 24 - 24 =
  // 936. The largest graphic is applied after the rounding: 1176 is cut to 1000, which is no
  // multiple of six. In the window one row high, 20 - 20 leaves 0, raised to 1.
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
  };
  for (const limits_case& c : cases) {
    const screen_limits limits = find_screen_limits(c.report, c.size, c.colours);
    EXPECT_EQ(limits.box, c.box) << c.name;
    EXPECT_EQ(limits.colour_registers, c.registers) << c.name;
  }
}

// The reference is expected as the file spells it, without its quotes and the blanks inside url(
// ), so a message can quote it.
TEST(SvgReferences, OutsideFilesFound) {
  struct svg_case {
    const char* svg;
    const char* found;  // null: nothing outside
  };
  // Fragments, data: URIs, link targets and the DOCTYPE's own DTD count as inside, since none of
  // them is a file the drawing needs. An entity declaration is reported whole, up to its closing
  // bracket. XInclude is reported for its namespace alone: the href in that case is only "#a",
  // which the first case accepts. Tag and attribute names match in either case, with blanks around
  // the equals sign and either kind of quote.
  const svg_case cases[] = {
      {R"x(<svg><rect fill="url(#g)"/><use xlink:href="#a"/></svg>)x", nullptr},
      {R"x(<svg><image href="data:image/png;base64,AAAA"/></svg>)x", nullptr},
      {R"x(<svg><a href="https://example.org/"><text>link</text></a></svg>)x", nullptr},
      {R"x(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd"><svg/>)x",
       nullptr},
      {R"x(<svg><image xlink:href="/etc/passwd"/></svg>)x", "/etc/passwd"},
      {R"x(<svg><IMAGE HREF = 'photo.jpg'/></svg>)x", "photo.jpg"},
      {R"x(<svg><use href="other.svg#shape"/></svg>)x", "other.svg#shape"},
      {R"x(<svg><rect style="fill: url( 'file:///tmp/x.svg#p')"/></svg>)x", "file:///tmp/x.svg#p"},
      {R"x(<svg><style>rect { fill: url(pattern.svg#p) }</style></svg>)x", "pattern.svg#p"},
      {R"x(<!DOCTYPE svg [<!ENTITY x SYSTEM "/etc/hostname">]><svg>&x;</svg>)x",
       R"x(<!ENTITY x SYSTEM "/etc/hostname">)x"},
      {R"x(<svg xmlns:xi="http://www.w3.org/2001/XInclude"><xi:include href="#a"/></svg>)x",
       "XInclude\"><xi:include href=\"#a\"/></svg>"},
  };
  for (const svg_case& c : cases) {
    const auto found = find_outside_reference(c.svg);
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.svg << " -> " << found.value_or("");
    } else {
      // value_or turns a missed reference into a readable mismatch; reading an empty optional
      // would be undefined.
      EXPECT_EQ(found.value_or("(nothing)"), c.found) << c.svg;
    }
  }
}

// Only the magic number and the two sizes are needed: the P1 and P4 cases have no maximum value,
// and no case carries pixels.
TEST(PnmHeader, SizeBeforeTheRaster) {
  struct header_case {
    std::string head;
    std::optional<std::uint64_t> width, height;
  };
  // Both sizes are given or both are null. 50000 x 50000 is 2.5 billion pixels, more than a signed
  // 32-bit product holds, yet the header must still be read. The twenty nines exceed the largest
  // 64-bit value, about 1.8 * 10^19, and must be refused, not wrapped to a small width.
  const header_case cases[] = {
      {"P6\n640 480\n255\n", 640, 480},
      {"P1 # bitmap\n# more\n 3\t2\n", 3, 2},
      {"P4\n50000 50000\n", 50000, 50000},
      {"P6\n640", std::nullopt, std::nullopt},  // cut short: no height yet
      {"P7\n1 1\n", std::nullopt, std::nullopt},
      {"P3\n99999999999999999999 1\n", std::nullopt, std::nullopt},
      {"GIF89a", std::nullopt, std::nullopt},
  };
  for (const header_case& c : cases) {
    const auto size = read_pnm_header(c.head);
    // Stops the test on a mismatch, because the lines below dereference both the result and the
    // expected sizes.
    ASSERT_EQ(size.has_value(), c.width.has_value()) << c.head;
    if (size) {
      EXPECT_EQ(size->width, *c.width) << c.head;
      EXPECT_EQ(size->height, *c.height) << c.head;
    }
  }
}

}  // namespace
