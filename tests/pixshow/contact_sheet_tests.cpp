// --grid on a pseudo-terminal that answers like a sixel terminal with
// 10 x 20 pixel cells, 80 x 24 of them: what pixshow writes is read by a
// model of the screen (screen_model.hpp), each sixel string decoded by
// libsixel, and the sheet checked from the window's size alone: the
// pictures in the order given, each in its cell and at its size, the names
// under them, the cursor below the last row.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pty_terminal.hpp"
#include "screen_model.hpp"
#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

const std::string esc = "\x1b";
const std::string sixel_terminal = esc + "[6;20;10t" + esc + "[?62;4c";
constexpr int window_rows = 24, window_columns = 80;
constexpr int cell_width = 10, cell_height = 20;

// The model starts with the cursor on the window's last row, as after a
// shell's prompt at the bottom: every row of cells scrolls the screen.
constexpr int start_row = window_rows - 1;

struct sheet_picture {
  std::string name;  // as the label shows it
  int width = 0;     // as drawn; 0 for a file that cannot be shown
  int height = 0;
  std::string reason;  // for one that cannot
};

struct temporary_folder {
  std::string path;
  temporary_folder() {
    char pattern[] = "/tmp/pixshow-sheet-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~temporary_folder() { std::filesystem::remove_all(path); }
  std::string put(const std::string& name, const std::string& made) const {
    const std::string to = path + "/" + name;
    std::filesystem::rename(made, to);
    return to;
  }
};

pty_run run_sheet(std::vector<std::string> args, std::optional<std::string> input = {}) {
  pty_script script;
  script.args = std::move(args);
  script.answer = sixel_terminal;
  script.window = {window_rows, window_columns, 0, 0};
  script.standard_input = std::move(input);
  return run_on_pty(script);
}

// The columns that `text` takes: its UTF-8 code points.
int text_columns(const std::string& text) {
  int n = 0;
  for (char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Checks the sheet of `columns` cells across against `pictures`, in order.
void check_sheet(const pty_run& run, int columns, const std::vector<sheet_picture>& pictures,
                 const std::string& what) {
  SCOPED_TRACE(what);
  const std::size_t after_queries = run.output.find(pixshow_queries);
  ASSERT_NE(after_queries, std::string::npos) << "the terminal was not asked";
  const screen_record screen =
      read_screen(run.output.substr(after_queries + pixshow_queries.size()), window_rows,
                  window_columns, start_row);
  EXPECT_TRUE(screen.unknown.empty()) << "an unknown control: " << screen.unknown.front();

  // A cell: the window's columns shared out in whole text columns; its
  // picture no wider than the cell less one free column, no taller than
  // the cell's width in pixels; one row under it for the name.
  const int cell_columns = window_columns / columns;
  const int picture_width = (cell_columns - 1) * cell_width;
  const int picture_rows = picture_width / cell_height;
  const int cell_rows = picture_rows + 1;

  std::size_t next_string = 0;
  int row_top = 0, row_scrolled = 0;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const sheet_picture& p = pictures[k];
    SCOPED_TRACE("cell " + std::to_string(k) + " (" + p.name + ")");
    const int column = static_cast<int>(k) % columns * cell_columns;
    const bool row_begins = k % columns == 0;
    const int earliest = k == 0 ? start_row : row_top + cell_rows;
    if (p.width > 0) {
      ASSERT_LT(next_string, screen.strings.size()) << "too few pictures drawn";
      const drawn_string& s = screen.strings[next_string++];
      if (row_begins) {
        EXPECT_GE(s.row, earliest) << "rows of cells overlap";
        row_top = s.row;
        row_scrolled = s.scrolled;
      }
      EXPECT_EQ(s.row, row_top) << "not on its row of cells";
      EXPECT_EQ(s.scrolled, row_scrolled) << "the screen scrolled in the middle of a row";
      EXPECT_EQ(s.column, column) << "not in its cell";
      const decoded_sixel d = decode_sixel(s.stream);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, p.width);
      EXPECT_EQ(d.height, p.height);
      EXPECT_LE(d.width, picture_width);
      EXPECT_LE((d.height + 5) / 6 * 6, picture_rows * cell_height) << "its bands reach the label";
    } else if (row_begins) {
      // A row that begins with a failed cell: its top is where the name is.
      const auto name = std::find_if(screen.texts.begin(), screen.texts.end(), [&](auto& t) {
        return t.column == column && t.row >= earliest && t.text == p.name;
      });
      ASSERT_NE(name, screen.texts.end()) << "no name in the failed cell";
      row_top = name->row;
      row_scrolled = name->scrolled;
    }
    if (row_begins) {
      // The whole row of cells and the row below it are on the screen.
      EXPECT_LE(row_top + cell_rows, row_scrolled + window_rows - 1);
    }
    // The texts in this cell, top to bottom.
    std::vector<const written_text*> in_cell;
    for (const written_text& t : screen.texts) {
      if (t.column == column && t.row >= row_top && t.row < row_top + cell_rows) {
        in_cell.push_back(&t);
      }
    }
    if (p.width > 0) {
      ASSERT_EQ(in_cell.size(), 1u) << "one text in a picture's cell: its name";
      EXPECT_EQ(in_cell[0]->row, row_top + picture_rows) << "the name is not under the picture";
      EXPECT_EQ(in_cell[0]->text, p.name);
    } else {
      ASSERT_EQ(in_cell.size(), 2u) << "a failed cell holds its name and the reason";
      EXPECT_EQ(in_cell[0]->row, row_top);
      EXPECT_EQ(in_cell[0]->text, p.name);
      EXPECT_EQ(in_cell[1]->row, row_top + 1);
      EXPECT_EQ(in_cell[1]->text, p.reason);
    }
    for (const written_text* t : in_cell) {
      EXPECT_LE(text_columns(t->text), cell_columns - 1) << "the text runs out of its cell";
      EXPECT_EQ(t->scrolled, row_scrolled) << "the screen scrolled in the middle of a row";
    }
  }
  EXPECT_EQ(next_string, screen.strings.size()) << "more pictures drawn than shown files";
  for (const written_text& t : screen.texts) {
    EXPECT_LT(t.row, after_picture_row) << "text written where a picture left the cursor";
  }
  EXPECT_EQ(screen.row, row_top + cell_rows) << "the cursor is not below the last row";
  EXPECT_EQ(screen.column, 0);
}

// Six pictures of six sizes, the last larger than its cell.
struct six_pictures {
  temporary_folder folder;
  std::vector<std::string> paths;
  std::vector<sheet_picture> shown;
  six_pictures() {
    const char* names[] = {"10.png", "9.png", "B.png", "_x.png", "a.jpg", "z.png"};
    for (int i = 0; i < 6; ++i) {
      const bool large = i == 5;
      const int width = large ? 1000 : 40 + 20 * i, height = large ? 400 : 30 + 10 * i;
      const std::string suffix = std::string(names[i]).substr(std::string(names[i]).find('.'));
      paths.push_back(folder.put(names[i], write_picture({width, height}, suffix)));
      // Fitted into 250 pixels across, the cell of --grid 3.
      shown.push_back({names[i], large ? 250 : width, large ? 100 : height, ""});
    }
  }
};

TEST(ContactSheet, SixPicturesAsFilesFolderAndList) {
  const six_pictures six;
  std::string list;
  for (const std::string& p : six.paths) list += p + '\0';
  list.pop_back();  // the last name goes without its NUL
  // Not to be listed: a hidden file and a folder.
  std::filesystem::create_directory(six.folder.path + "/sub");
  std::filesystem::copy_file(six.paths[0], six.folder.path + "/.hidden.png");
  std::filesystem::copy_file(six.paths[0], six.folder.path + "/sub/in-sub.png");

  struct sheet_case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> input;
  };
  std::vector<std::string> as_files = {"--grid", "3"};
  as_files.insert(as_files.end(), six.paths.begin(), six.paths.end());
  const sheet_case cases[] = {
      {"as files", as_files, {}},
      // In byte order: "10" before "9", "B" before "_x" before "a".
      {"as a folder", {"--grid=3", six.folder.path}, {}},
      {"as a --files0 list on standard input", {"-g", "3", "--files0", "-"}, list},
  };
  for (const sheet_case& c : cases) {
    const pty_run run = run_sheet(c.args, c.input);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_TRUE(same_mode(run.before, run.after)) << c.name;
    check_sheet(run, 3, six.shown, c.name);
  }
}

TEST(ContactSheet, FileThatCannotBeShownLeavesItsReason) {
  const six_pictures six;
  const temporary_folder other;
  const std::string bad = other.path + "/broken.png";
  FILE* f = std::fopen(bad.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a picture", f);
  std::fclose(f);
  const std::string missing = other.path + "/missing.png";
  const pty_run run =
      run_sheet({"--grid", "3", six.paths[0], bad, six.paths[1], missing, six.paths[2]});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "pixshow: " + bad +
                         ": not a picture in a format pixshow reads\n"
                         "pixshow: " +
                         missing + ": No such file or directory\n");
  check_sheet(
      run, 3,
      {six.shown[0],
       {"broken.png", 0, 0, std::string("not a picture in a format pixshow reads").substr(0, 25)},
       six.shown[1],
       {"missing.png", 0, 0, "No such file or directory"},
       six.shown[2]},
      "a broken file, then a missing one at the start of a row");
}

}  // namespace

// Names with controls and invalid UTF-8 reach the terminal as "?", and a
// long name is cut to its cell, counted in characters.
TEST(ContactSheet, NamesShownHarmlessly) {
  const temporary_folder folder;
  const std::string evil =
      "a\x1b[2J\x07\x9b"
      "31m\xc2\x9b"
      "b.png";
  std::string long_name;
  for (int i = 0; i < 30; ++i) long_name += "\xc3\xa9";  // é
  long_name += ".png";
  const std::vector<std::string> paths = {folder.put(evil, write_picture({40, 30}, ".png")),
                                          folder.put(long_name, write_picture({50, 30}, ".png"))};
  const pty_run run = run_sheet({"--grid", "3", paths[0], paths[1]});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string cut;
  for (int i = 0; i < 25; ++i) cut += "\xc3\xa9";
  check_sheet(run, 3, {{"a?[2J??31m?b.png", 40, 30, ""}, {cut, 50, 30, ""}}, "hostile names");
}

// --no-labels: the pictures alone, in cells a row shorter.
TEST(ContactSheet, NoLabels) {
  const six_pictures six;
  const pty_run run = run_sheet({"--grid", "3", "--no-labels", six.paths[0], six.paths[1]});
  EXPECT_EQ(run.status, 0) << run.err;
  const screen_record screen =
      read_screen(run.output.substr(run.output.find(pixshow_queries) + pixshow_queries.size()),
                  window_rows, window_columns, start_row);
  EXPECT_TRUE(screen.unknown.empty());
  EXPECT_TRUE(screen.texts.empty()) << screen.texts.front().text;
  ASSERT_EQ(screen.strings.size(), 2u);
  EXPECT_EQ(screen.strings[1].column, 26);
  EXPECT_EQ(screen.row, screen.strings[0].row + 12) << "12 rows of picture, no label row";
}
