// pixshow as a file manager's or picker's previewer: a box in text cells
// (--cells), the controlling terminal asked while the output is captured
// (--probe tty), the picture centred (--center), and the cursor kept inside
// the box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pixshow/pixel_types.hpp"
#include "pixshow/text_cells.hpp"
#include "pty_terminal.hpp"
#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

const std::string esc = "\x1b";

// An answer with a cell of 9 x 17 pixels (no terminal's default, nor
// pixshow's) and sixel graphics.
const std::string nine_by_seventeen = esc + "[6;17;9t" + esc + "[?62;4c";

// The picture in captured output, whatever comes before its DCS.
decoded_sixel captured_picture(const pty_run& run) {
  const std::size_t start = run.captured.find(esc + "P");
  if (start == std::string::npos) return {};
  return decode_sixel(run.captured.substr(start));
}

const char* capture_name(captured_by capture) {
  return capture == captured_by::file ? "into a file" : "into a pipe";
}

// --probe tty with the output captured: the queries go to the controlling
// terminal and nothing else does; the picture fits 40 x 10 of its cells and
// fills one side of them (the height in whole bands of six pixel rows).
TEST(PixshowPreview, ProbedTerminalsCellsSizeTheBox) {
  struct fit_case {
    std::string name;
    picture_recipe picture;
    int width, height;
  };
  const fit_case cases[] = {
      {"a wide picture fills the 40 columns", {1600, 200}, 40 * 9, 45},
      {"a tall picture fills the 10 rows, less the part of a band", {200, 800}, 42, 168},
  };
  for (const fit_case& c : cases) {
    const std::string path = write_picture(c.picture, ".png");
    for (captured_by capture : {captured_by::file, captured_by::pipe}) {
      const std::string name = c.name + ", " + capture_name(capture);
      pty_script script;
      script.args = {"--probe", "tty", "--cells", "40x10", path};
      script.answer = nine_by_seventeen;
      script.capture = capture;
      const pty_run run = run_on_pty(script);
      EXPECT_EQ(run.status, 0) << name << ": " << run.err;
      EXPECT_EQ(run.output, pixshow_queries) << name << ": the terminal gets the queries alone";
      EXPECT_TRUE(same_mode(run.before, run.after)) << name;
      const decoded_sixel d = captured_picture(run);
      ASSERT_TRUE(d.ok) << name;
      EXPECT_EQ(d.width, c.width) << name;
      EXPECT_EQ(d.height, c.height) << name;
    }
    unlink(path.c_str());
  }
}

// Output captured without --probe tty, or --probe none on the terminal
// itself: not one byte goes to the terminal, and the cells are 10 x 20
// pixels.
TEST(PixshowPreview, UnprobedTerminalIsSentNothing) {
  const std::string path = write_picture({1600, 200}, ".png");
  struct quiet_case {
    std::string name;
    std::vector<std::string> options;
    captured_by capture;
  };
  const quiet_case cases[] = {
      {"no --probe, into a file", {}, captured_by::file},
      {"no --probe, into a pipe", {}, captured_by::pipe},
      {"--probe auto, into a pipe", {"--probe", "auto"}, captured_by::pipe},
      {"--probe none, into a pipe", {"--probe", "none"}, captured_by::pipe},
      {"--probe none, on the terminal", {"--probe=none"}, captured_by::nothing},
  };
  for (const quiet_case& c : cases) {
    pty_script script;
    script.args = c.options;
    script.args.insert(script.args.end(), {"--cells", "40x10", path});
    script.answer = nine_by_seventeen;
    script.capture = c.capture;
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_TRUE(same_mode(run.before, run.after)) << c.name;
    std::string drawn = run.captured;
    if (c.capture == captured_by::nothing) {
      EXPECT_EQ(run.output.find(esc + "[c"), std::string::npos) << c.name << ": queries were sent";
      drawn = run.output;
    } else {
      EXPECT_EQ(run.output, "") << c.name << ": the terminal was sent something";
    }
    const std::size_t start = drawn.find(esc + "P");
    ASSERT_NE(start, std::string::npos) << c.name;
    const decoded_sixel d = decode_sixel(drawn.substr(start));
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.width, 400) << c.name;
    EXPECT_EQ(d.height, 50) << c.name;
  }
  unlink(path.c_str());
}

// A background job (outside the terminal's foreground process group) with
// --probe tty asks nothing: it would be stopped, or read what the
// foreground job is given.  It still draws, by the default cell.
TEST(PixshowPreview, BackgroundJobAsksNothing) {
  const std::string path = write_picture({1600, 200}, ".png");
  pty_script script;
  script.args = {"--probe", "tty", "--cells", "40x10", path};
  script.answer = nine_by_seventeen;
  script.capture = captured_by::pipe;
  script.background = true;
  const pty_run run = run_on_pty(script);
  unlink(path.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.output, "") << "a background job sent the terminal something";
  EXPECT_TRUE(same_mode(run.before, run.after));
  const decoded_sixel d = captured_picture(run);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 400);
}

// A screen of text cells that follows the output's cursor moves, and where
// the picture lands.  The cursor is not known from a picture's DCS until
// DECRC puts it back; a move before that is a fault.
struct screen_model {
  pixel_size cell;
  int row = 0, column = 0;
  int saved_row = -1, saved_column = -1;
  bool known = true;
  // The picture's top left cell, and its size in pixels.
  int picture_row = -1, picture_column = -1;
  pixel_size picture;
  std::vector<std::string> faults;
  int lowest_row = 0, rightmost_column = 0;  // of the cursor, anywhere on the way
};

void note_position(screen_model& s) {
  s.lowest_row = std::max(s.lowest_row, s.row);
  s.rightmost_column = std::max(s.rightmost_column, s.column);
}

screen_model follow(const std::string& bytes, pixel_size cell) {
  screen_model s;
  s.cell = cell;
  std::size_t i = 0;
  const auto move = [&](const std::string& what) {
    if (!s.known) s.faults.push_back(what + " from an unknown cursor");
  };
  while (i < bytes.size()) {
    const char b = bytes[i];
    if (b == '\n') {
      move("line feed");
      ++s.row;
      ++i;
    } else if (b == '\r') {
      s.column = 0;
      ++i;
    } else if (bytes.compare(i, 2, esc + "7") == 0) {
      move("DECSC");
      s.saved_row = s.row;
      s.saved_column = s.column;
      i += 2;
    } else if (bytes.compare(i, 2, esc + "8") == 0) {
      if (s.saved_row < 0) s.faults.push_back("DECRC without DECSC");
      s.row = s.saved_row;
      s.column = s.saved_column;
      s.known = true;
      i += 2;
    } else if (bytes.compare(i, 2, esc + "[") == 0) {
      std::size_t end = i + 2;
      int n = 0;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
        n = n * 10 + (bytes[end++] - '0');
      }
      if (end >= bytes.size()) break;
      const char final_byte = bytes[end];
      move(std::string("CSI ") + final_byte);
      if (n == 0) n = 1;
      if (final_byte == 'A')
        s.row -= n;
      else if (final_byte == 'B')
        s.row += n;
      else if (final_byte == 'C')
        s.column += n;
      else if (final_byte == 'D')
        s.column -= n;
      else
        s.faults.push_back(std::string("unexpected CSI ") + final_byte);
      i = end + 1;
    } else if (bytes.compare(i, 2, esc + "P") == 0) {
      move("a picture");
      s.picture_row = s.row;
      s.picture_column = s.column;
      const std::size_t st = bytes.find(esc + "\\", i);
      if (st == std::string::npos) {
        s.faults.push_back("a picture not ended");
        break;
      }
      const decoded_sixel d = decode_sixel(bytes.substr(i, st + 2 - i));
      if (!d.ok) s.faults.push_back("a picture that does not decode");
      s.picture = {d.width, d.height};
      s.known = false;
      i = st + 2;
    } else {
      s.faults.push_back("text at byte " + std::to_string(i));
      ++i;
    }
    if (s.known) note_position(s);
  }
  if (!s.known) s.faults.push_back("the cursor is left where the terminal put it");
  return s;
}

// Centred pictures land in the middle of their box, within a cell, by
// cursor moves; centred or not, the picture and the cursor stay inside the
// box, and the cursor ends at the first column of the row after the
// picture (which may be the row just below the box).
TEST(PixshowPreview, CentredInTheBoxAndTheCursorNeverLeavesIt) {
  struct box_case {
    std::string name;
    std::vector<std::string> options;
    picture_recipe picture;
    bool probed;  // 9 x 17 cells answered, else 10 x 20 assumed
    text_cells box;
    bool centred;
  };
  const box_case cases[] = {
      {"a wide box, centred across",
       {"--cells", "80x10", "--center"},
       {300, 300},
       false,
       {80, 10},
       true},
      {"a tall box, centred down",
       {"--cells", "20x30", "--centre"},
       {400, 200},
       false,
       {20, 30},
       true},
      {"the answered cells, centred",
       {"--cells", "60x8", "--center"},
       {300, 300},
       true,
       {60, 8},
       true},
      {"a picture that fills the box",
       {"--cells", "40x10", "--center"},
       {400, 200},
       false,
       {40, 10},
       true},
      {"not centred: at the box's top left",
       {"--cells", "80x10"},
       {300, 300},
       false,
       {80, 10},
       false},
      // 1000 x 400 pixels are 111 x 23 cells and a little.
      {"--size, centred by the answered cells",
       {"--size", "1000x400", "--center"},
       {300, 300},
       true,
       {111, 23},
       true},
  };
  for (const box_case& c : cases) {
    const std::string path = write_picture(c.picture, ".png");
    pty_script script;
    script.args = c.options;
    if (c.probed) script.args.insert(script.args.end(), {"--probe", "tty"});
    script.args.push_back(path);
    script.answer = nine_by_seventeen;
    script.capture = captured_by::pipe;
    const pty_run run = run_on_pty(script);
    unlink(path.c_str());
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const pixel_size cell = c.probed ? pixel_size{9, 17} : pixel_size{10, 20};
    const screen_model s = follow(run.captured, cell);
    for (const std::string& fault : s.faults) ADD_FAILURE() << c.name << ": " << fault;
    ASSERT_GT(s.picture.width, 0) << c.name;
    const int picture_rows = (s.picture.height + cell.height - 1) / cell.height;
    const int picture_columns = (s.picture.width + cell.width - 1) / cell.width;
    EXPECT_LE(s.picture_row + picture_rows, c.box.rows) << c.name << ": below the box";
    EXPECT_LE(s.picture_column + picture_columns, c.box.columns) << c.name << ": right of it";
    EXPECT_LE(s.lowest_row, c.box.rows) << c.name << ": the cursor went below the box";
    EXPECT_LT(s.rightmost_column, c.box.columns) << c.name << ": the cursor left the box";
    EXPECT_EQ(s.row, s.picture_row + picture_rows) << c.name << ": not the row after it";
    EXPECT_EQ(s.column, 0) << c.name << ": not the first column";
    const int left = s.picture_column * cell.width, top = s.picture_row * cell.height;
    if (c.centred) {
      const int box_width = c.box.columns * cell.width, box_height = c.box.rows * cell.height;
      EXPECT_LE(std::abs(2 * left + s.picture.width - box_width), 2 * cell.width)
          << c.name << ": " << left << " from the left, " << s.picture.width << " wide";
      EXPECT_LE(std::abs(2 * top + s.picture.height - box_height), 2 * cell.height)
          << c.name << ": " << top << " from the top, " << s.picture.height << " high";
    } else {
      EXPECT_EQ(left, 0) << c.name;
      EXPECT_EQ(top, 0) << c.name;
    }
  }
}

}  // namespace
