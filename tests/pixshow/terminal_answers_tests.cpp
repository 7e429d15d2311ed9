// The terminal's answers, as terminals send them and as they arrive when
// something goes wrong: cut short, mixed with typed keys, garbled or absurd.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "pixshow/terminal_answers.hpp"

namespace {

// One row: the bytes and everything that must be read from them. A member left at its default is
// checked too, and says that the answer must be absent; this is how the cut and garbled rows state
// that a faulty answer is dropped, not half believed. Rows are filled by position, so new members
// go last.
struct answer_case {
  std::string name;
  std::string bytes;
  bool device_attributes = false;
  bool sixel = false;
  std::optional<pixel_size> text_area = std::nullopt;
  std::optional<pixel_size> cell = std::nullopt;
  std::optional<pixel_size> max_graphic = std::nullopt;
  std::optional<int> registers = std::nullopt;
  std::optional<rgb8> background = std::nullopt;
  // An empty string is an answer with an empty name, nullopt is no answer; the two must stay
  // apart.
  std::optional<std::string> version = std::nullopt;
};

// Compares every answer, so a row also fails when the parser finds something it should not. The
// row's bytes are not looked at, which lets RealTerminals leave them empty and read a file
// instead.
void check(const answer_case& c, const terminal_answers& a) {
  EXPECT_EQ(a.device_attributes, c.device_attributes) << c.name;
  EXPECT_EQ(a.sixel, c.sixel) << c.name;
  EXPECT_EQ(a.text_area, c.text_area) << c.name;
  EXPECT_EQ(a.cell, c.cell) << c.name;
  EXPECT_EQ(a.max_graphic, c.max_graphic) << c.name;
  EXPECT_EQ(a.colour_registers, c.registers) << c.name;
  EXPECT_EQ(a.background, c.background) << c.name;
  EXPECT_EQ(a.version, c.version) << c.name;
}

// A std::string, so that + can join it to literals. It also keeps the escape apart from the text
// after it: a hex escape takes every hex digit that follows, which is why the 8-bit row below
// splits its literal between 9b and the 4.
const std::string esc = "\x1b";

TEST(TerminalAnswers, FormsAndFaults) {
  // Window and cell sizes arrive height first: 4;600;800 is a text area 800 wide and 600 high,
  // 6;16;8 a cell 8 wide and 16 high. Colour parts are scaled by the largest value their digits
  // can hold: 8000 is 32768 x 255 / 65535, just over 127.5, so 128 is expected. In DA1 the 63 is
  // the class, and the 4 after it means sixels.
  const std::string full = esc + "[4;600;800t" + esc + "[6;16;8t" + esc + "[?2;0;1000;1000S" + esc +
                           "[?1;0;256S" + esc + "]11;rgb:ffff/8000/0000" + esc + "\\" + esc +
                           "[?63;1;2;4;6;9;15;22c";
  // Many faulty rows end in a sound DA1, to show that the parser finds its footing again after the
  // fault. In the row with the huge number, the 4 stands behind 100 semicolons, as the 101st
  // parameter: DA1 is still seen, but sixels are not.
  const answer_case cases[] = {
      {"every answer, 7-bit", full, true, true, pixel_size{800, 600}, pixel_size{8, 16},
       pixel_size{1000, 1000}, 256, rgb8{255, 128, 0}},
      {"8-bit CSI, OSC and ST",
       "\x9b"
       "4;480;640t\x9d"
       "11;rgb:00/80/ff\x9c\x9b?62;4c",
       true, true, pixel_size{640, 480}, std::nullopt, std::nullopt, std::nullopt,
       rgb8{0, 128, 255}},
      {"OSC ended by BEL, one and three hex digits", esc + "]11;rgb:f/800/0\x07", false, false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, rgb8{255, 128, 0}},
      {"rgba background", esc + "]11;rgba:0000/0000/0000/ffff" + esc + "\\", false, false,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, rgb8{0, 0, 0}},
      {"DA1 without sixels", esc + "[?65;1;9c", true, false},
      {"DA1 with attribute 4 only in the class position is not sixel", esc + "[?4;1c", true, false},
      {"DA2 is not DA1", esc + "[>41;379;0c", false, false},
      {"only DA1", esc + "[?64;4c", true, true},
      {"nothing", "", false, false},
      {"cut short before DA1 ends", esc + "[4;600;800t" + esc + "[?63;1;", false, false,
       pixel_size{800, 600}},
      {"cut short inside a size: the unfinished answer is dropped",
       esc + "[4;600;8" + esc + "[?62;4c", true, true},
      {"typed keys around and between answers",
       "ls -l\r" + esc + "[6;20;10tq" + esc + "[Ax" + esc + "[?62;4c" + "more", true, true,
       std::nullopt, pixel_size{10, 20}},
      {"a typed key inside an answer drops that answer", esc + "[4;6x00;800t" + esc + "[?62;4c",
       true, true},
      {"a window of 10^9 pixels is not believed",
       esc + "[4;1000000000;1000000000t" + esc + "[?2;0;999999999999;5S" + esc + "[?62;4c", true,
       true},
      {"zero sizes are not believed", esc + "[4;0;0t" + esc + "[6;0;8t" + esc + "[?62;4c", true,
       true},
      {"XTSMGRAPHICS failure status", esc + "[?2;3;0;0S" + esc + "[?1;3;0S" + esc + "[?62;4c", true,
       true},
      {"registers beyond any terminal", esc + "[?1;0;2147483648S", false, false},
      {"garbled background",
       esc + "]11;rgb:zz/00/00" + esc + "\\" + esc + "]11;rgb:1/2" + esc + "\\" + esc +
           "]11;foo\x07",
       false, false},
      {"an OSC without end swallows nothing after its length limit",
       esc + "]11;" + std::string(300, 'a') + esc + "[?62;4c", true, true},
      {"a huge number and parameters past the sixteenth are dropped",
       esc + "[?" + std::string(200, '1') + std::string(100, ';') + "4c", true, false},
      {"lone ESC and C1 bytes", esc + esc + "\x9b\x9d\x90" + esc + "[" + esc + "]" + esc + "P",
       false, false},
      {"XTVERSION, 7-bit, before DA1", esc + "P>|tmux 3.4" + esc + "\\" + esc + "[?62;4c", true,
       true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "tmux 3.4"},
      {"XTVERSION, 8-bit, with typed keys around it", "q\x90>|XTerm(388)\x9cls" + esc + "[?62;4c",
       true, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "XTerm(388)"},
      {"XTVERSION cut short by DA1 is dropped", esc + "P>|tmux 3." + esc + "[?62;4c", true, true},
      {"XTVERSION with a control inside is dropped", esc + "P>|tm\x01ux" + esc + "\\", false,
       false},
      {"another DCS is not XTVERSION", esc + "P1$r0m" + esc + "\\" + esc + "P>" + esc + "\\", false,
       false},
      {"an empty name", esc + "P>|" + esc + "\\", false, false, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, ""},
      {"a name beyond any terminal's swallows nothing after it",
       esc + "P>|" + std::string(200, 'a') + esc + "\\" + esc + "[?62;4c", true, true},
  };
  for (const answer_case& c : cases) check(c, parse_terminal_answers(c.bytes));
}

// Every prefix of a complete answer parses, and only the whole of it has
// DA1: a reader that stops early never mistakes a part for the end.
TEST(TerminalAnswers, EveryPrefixOfAnAnswer) {
  // DA1 stands last and its c is the very last byte, so every shorter prefix lacks it. Any answer
  // added to this string must go before DA1.
  const std::string full = esc + "[4;600;800t" + esc + "]11;rgb:ffff/ffff/ffff" + esc + "\\" + esc +
                           "P>|tmux 3.4" + esc + "\\" + esc + "[?63;1;2;4;6;9;15;22c";
  // Starts at the empty prefix and stops one byte short of the whole, which is checked after the
  // loop.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const terminal_answers a = parse_terminal_answers(full.substr(0, n));
    EXPECT_FALSE(a.device_attributes) << n;
  }
  EXPECT_TRUE(parse_terminal_answers(full).device_attributes);
}

// tmux by its XTVERSION name, and not the terminals named otherwise.
TEST(TerminalAnswers, NamesTmux) {
  // The name must have tmux as its whole first word: "tmuxinator" runs on and " tmux 3.4" begins
  // with a space, so both are refused, while a bare "tmux" without a version counts.
  const std::pair<std::string, bool> cases[] = {
      {"tmux 3.4", true},    {"tmux next-3.6", true}, {"tmux", true},       {"tmuxinator", false},
      {"XTerm(388)", false}, {"foot(1.13.1)", false}, {" tmux 3.4", false}, {"", false},
  };
  for (const auto& [name, tmux] : cases) EXPECT_EQ(names_tmux(name), tmux) << name;
}

// The terminals that draw an animation's updates over the frame below.
TEST(TerminalAnswers, DrawsUpdatesOver) {
  // The name alone is not enough: XTerm(388) counts but a bare XTerm does not. Nor does
  // xterm.js(5.3.0), which differs in case and runs on before its bracket.
  const std::pair<std::string, bool> cases[] = {
      {"XTerm(388)", true},
      {"foot(1.13.1)", true},
      {"tmux 3.4", false},
      {"xterm.js(5.3.0)", false},
      {"WezTerm 2024", false},
      {"XTerm", false},
      {"", false},
  };
  for (const auto& [name, over] : cases) EXPECT_EQ(draws_updates_over(name), over) << name;
}

// Reads a captured answer in binary mode, so that no byte is translated. ASSERT cannot be used in
// a function that returns a value, so a file that does not open is reported here, an empty string
// comes back, and the caller stops on it.
std::string read_answer(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/terminal_answers/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The answers of the terminals in the real-terminal matrix, as captured
// there, each read whole and also with keys typed before and among them.
TEST(TerminalAnswers, RealTerminals) {
  const rgb8 white{255, 255, 255};
  // Here the name is also the fixture's file name. No row expects a version, so a capture from
  // which an XTVERSION name was read would fail in check.
  const answer_case cases[] = {
      {"xterm_7bit.bin", "", true, true, std::nullopt, std::nullopt, pixel_size{1200, 975}, 256,
       white},
      {"xterm_8bit.bin", "", true, true, std::nullopt, std::nullopt, pixel_size{1200, 975}, 256,
       white},
      {"xterm_1000.bin", "", true, true, std::nullopt, std::nullopt, pixel_size{1000, 975}, 256,
       white},
      // mlterm fails the largest-graphic query naming the wrong item.
      {"mlterm_7bit.bin", "", true, true, pixel_size{1250, 988}, pixel_size{10, 19}, std::nullopt,
       1024, white},
      {"mlterm_8bit.bin", "", true, true, pixel_size{1248, 988}, pixel_size{12, 19}, std::nullopt,
       1024, white},
      {"konsole_7bit.bin", "", true, true, pixel_size{1256, 986}, pixel_size{8, 17},
       pixel_size{16384, 16384}, 256, rgb8{0x23, 0x26, 0x27}},
      {"konsole_8bit.bin", "", true, true, pixel_size{1256, 986}, pixel_size{8, 17},
       pixel_size{16384, 16384}, 256, rgb8{0x23, 0x26, 0x27}},
      {"foot.bin", "", true, true, pixel_size{1274, 1008}, pixel_size{7, 14},
       pixel_size{1274, 1008}, 1024, rgb8{0x11, 0x11, 0x11}},
      {"tmux.bin", "", true, true, pixel_size{1260, 1008}, pixel_size{6, 12}, std::nullopt, 1024,
       white},
      {"xtermjs.bin", "", true, true, pixel_size{1279, 1022}, pixel_size{7, 14},
       pixel_size{1279, 1022}, 256, white},
  };
  for (const answer_case& c : cases) {
    const std::string bytes = read_answer(c.name);
    // Ends the test at an empty capture; going on would only pile up mismatches.
    ASSERT_FALSE(bytes.empty()) << c.name;
    check(c, parse_terminal_answers(bytes));
    // Keys typed meanwhile: before the answers and between two of them.
    const std::size_t second = std::min(bytes.find(esc, 1), bytes.size());
    // The split is at the first ESC after the first byte. Where there is none, min has turned npos
    // into the length, since substr from npos would throw, and the q then follows the whole
    // answer.
    const std::string typed = "ls\r" + bytes.substr(0, second) + "q" + bytes.substr(second);
    check(c, parse_terminal_answers(typed));
    // Cut short before DA1 has ended: never the end of the answers.
    EXPECT_FALSE(parse_terminal_answers(bytes.substr(0, bytes.size() - 1)).device_attributes)
        << c.name;
  }
}

}  // namespace
