// pixshow on a pseudo-terminal that plays the terminal: it answers the
// queries as told (or not at all), and pixshow must size the picture by the
// answers, never wait past its timeout, and leave the terminal's mode as it
// found it, also when a signal ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gif_writer.hpp"
#include "images.hpp"
#include "process.hpp"
#include "pty_terminal.hpp"
#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

const std::string& queries = pixshow_queries;

const std::string esc = "\x1b";

TEST(PixshowOnATerminal, SizedAndColouredByTheAnswers) {
  const std::string path = write_picture({1600, 800, true}, ".png");
  struct answer_case {
    std::string name;
    std::string answer;
    winsize window;
    int width, height;
    unsigned char background;  // where the picture is transparent
    std::size_t registers;
  };
  const answer_case cases[] = {
      {"window from the kernel, cell height from the terminal, 16 registers, white background",
       esc + "[6;20;10t" + esc + "[?2;0;1000;1000S" + esc + "[?1;0;16S" + esc +
           "]11;rgb:ffff/ffff/ffff" + esc + "\\" + esc + "[?63;1;2;4;6;9;15;22c",
       winsize{24, 80, 800, 480}, 800, 400, 255, 16},
      {"the largest graphic bounds the window, keys typed meanwhile",
       "q" + esc + "[4;1200;2000tx" + esc + "[6;24;12t" + esc + "[?2;0;600;1000S" + esc + "[?62;4c",
       winsize{50, 160, 0, 0}, 600, 300, 0, 256},
      {"only DA1: the default box", esc + "[?62;4c", winsize{24, 80, 0, 0}, 1000, 500, 0, 256},
      {"absurd and cut-short answers are not believed",
       esc + "[4;1000000000;1000000000t" + esc + "[6;20" + esc + "]11;rgb:12" + esc + "[?62;4c",
       winsize{24, 80, 0, 0}, 1000, 500, 0, 256},
  };
  for (const answer_case& c : cases) {
    pty_script script;
    script.args = {path};
    script.answer = c.answer;
    script.window = c.window;
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_TRUE(same_mode(run.before, run.after)) << c.name;
    const decoded_sixel d = picture_of(run);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    EXPECT_LE(d.palette.size() / 3, c.registers) << c.name;
    const unsigned char* corner = d.rgb(1, 1);
    EXPECT_EQ(corner[0], c.background) << c.name;
    EXPECT_EQ(corner[2], c.background) << c.name;
  }
  unlink(path.c_str());
}

TEST(PixshowOnATerminal, TerminalWithoutSixels) {
  const std::string path = write_picture({40, 30}, ".png");
  pty_script script;
  script.args = {path};
  script.answer = esc + "[?65;1;9c";
  const pty_run refused = run_on_pty(script);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pixshow: this terminal draws no sixel graphics (--force draws anyway)\n");
  EXPECT_EQ(refused.output, queries) << "nothing but the queries";
  EXPECT_TRUE(same_mode(refused.before, refused.after));

  script.args = {"--force", path};
  const pty_run forced = run_on_pty(script);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(picture_of(forced).width, 40);
  unlink(path.c_str());
}

// Nothing answers: pixshow goes on after its timeout with the default box.
TEST(PixshowOnATerminal, SilentTerminal) {
  const std::string path = write_picture({1200, 600}, ".png");
  pty_script script;
  script.args = {"--timeout", "0.3", path};
  script.answers = false;
  const pty_run run = run_on_pty(script);
  unlink(path.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(same_mode(run.before, run.after));
  const decoded_sixel d = picture_of(run);
  EXPECT_EQ(d.width, 1000);
  EXPECT_EQ(d.height, 500);
}

// A signal while pixshow waits for the answers: the terminal's mode comes
// back, and the signal ends pixshow as it would any program.
TEST(PixshowOnATerminal, SignalsRestoreTheMode) {
  const std::string path = write_picture({40, 30}, ".png");
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU,
                     SIGXFSZ, SIGVTALRM, SIGPROF}) {
    pty_script script;
    script.args = {"--timeout", "20", path};
    script.signal_after_queries = signal;
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.signal, signal) << strsignal(signal);
    EXPECT_TRUE(same_mode(run.before, run.after)) << strsignal(signal);
    EXPECT_EQ(run.output, queries) << strsignal(signal);
  }
  unlink(path.c_str());
}

// Ctrl-C while a large picture goes out to a terminal that reads slowly:
// the sixel string is ended, so that the terminal does not take what
// follows for picture data, and the cursor is put below the picture.
TEST(PixshowOnATerminal, InterruptedDrawingEndsTheString) {
  const std::string path = write_picture({2000, 2000}, ".png");
  struct interrupted_case {
    std::string name;
    std::vector<std::string> options;
    std::string terminator;
  };
  const interrupted_case cases[] = {
      {"7-bit", {}, esc + "\\"},
      {"8-bit", {"-8"}, "\x9c"},
  };
  for (const interrupted_case& c : cases) {
    pty_script script;
    script.args = c.options;
    script.args.insert(script.args.end(), {"-s", "2000x2000", path});
    script.answer = esc + "[6;20;10t" + esc + "[?62;4c";
    script.window = {200, 250, 0, 0};  // 100 rows of 20 pixels fit
    script.signal_while_drawing = SIGINT;
    script.slow_chunk = 4096;
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.signal, SIGINT) << c.name;
    EXPECT_TRUE(same_mode(run.before, run.after)) << c.name;
    const std::string dcs = c.options.empty() ? esc + "P" : "\x90";
    const std::size_t start = run.output.rfind(dcs);
    ASSERT_NE(start, std::string::npos) << c.name;
    const std::string drawn = run.output.substr(start);
    EXPECT_LT(drawn.size(), 1000000u) << c.name << ": the picture was not cut short";
    const std::size_t end = drawn.find(c.terminator);
    ASSERT_NE(end, std::string::npos) << c.name << ": the sixel string is not ended";
    EXPECT_EQ(drawn.substr(end), c.terminator + esc + "8" + esc + "[100B")
        << c.name << ": the cursor goes below the picture's 100 rows";
  }
  unlink(path.c_str());
}

// Standard output on another terminal than the controlling one: that one
// is asked nothing, and the picture fits the window of the one it is
// drawn on.
TEST(PixshowOnATerminal, AsksOnlyTheTerminalItDrawsOn) {
  const std::string path = write_picture({1600, 800}, ".png");
  pty_script script;
  script.args = {path};
  script.answers = false;
  script.window = {24, 80, 800, 480};
  script.output_window = winsize{50, 100, 1200, 1000};
  const pty_run run = run_on_pty(script);
  unlink(path.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.output, "") << "the controlling terminal is sent nothing";
  for (const std::string& query : {esc + "[14t", esc + "[>0q", esc + "[c"}) {
    EXPECT_EQ(run.second_output.find(query), std::string::npos) << query << " was sent";
  }
  const decoded_sixel d = decode_sixel(run.second_output);
  ASSERT_TRUE(d.ok);
  // 1200 x 1000 less a row of 20 pixels.
  EXPECT_EQ(d.width, 1200);
  EXPECT_EQ(d.height, 600);
}

// --timeout 0: no queries at all; the picture fits the kernel's window.
TEST(PixshowOnATerminal, NoTimeoutNoQueries) {
  const std::string path = write_picture({1600, 800}, ".png");
  pty_script script;
  script.args = {"-t", "0", path};
  script.answers = false;
  script.window = {24, 80, 800, 480};
  const pty_run run = run_on_pty(script);
  unlink(path.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& query : {esc + "[14t", esc + "[>0q", esc + "[c"}) {
    EXPECT_EQ(run.output.find(query), std::string::npos) << query << " was sent";
  }
  const decoded_sixel d = decode_sixel(run.output);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 400);
}

// Answers that come after the timeout, while pixshow draws, are read and
// thrown away before the mode comes back: nothing of them is echoed or left
// for the shell to read.  Keys typed after answers that came in time are
// left for the shell, unechoed.
TEST(PixshowOnATerminal, LateAnswersNeverReachTheShell) {
  const std::string path = write_picture({2000, 2000}, ".png");
  struct late_case {
    std::string name;
    int answer_delay_ms;
    std::string typed;
    std::string input_left;
  };
  const late_case cases[] = {
      {"answered after the timeout", 600, "", ""},
      {"answered in time, keys typed while it draws", 0, "ls\n", "ls\n"},
  };
  for (const late_case& c : cases) {
    pty_script script;
    script.args = {"-t", "0.3", "-s", "2000x2000", path};
    script.answer = esc + "[6;20;10t" + esc + "[?62;4c";
    script.answer_delay_ms = c.answer_delay_ms;
    script.stalled_ms = 1000;  // the drawing still goes on when the answer comes
    script.typed_while_drawing = c.typed;
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_TRUE(same_mode(run.before, run.after)) << c.name;
    EXPECT_EQ(run.input_left, c.input_left) << c.name;
    EXPECT_EQ(run.output.find("62;4c"), std::string::npos) << c.name << ": the answer was echoed";
    if (!c.typed.empty()) {
      EXPECT_EQ(run.output.find(c.typed), std::string::npos) << c.name << ": keys were echoed";
    }
    EXPECT_TRUE(decode_sixel(run.output).ok) << c.name;
  }
  unlink(path.c_str());
}

// With TMUX set, the terminal's XTVERSION answer tells whether the picture
// goes through tmux, whose cap of 1 MiB on a sixel string makes it smaller,
// or to a terminal started from inside tmux.
TEST(PixshowOnATerminal, TmuxByItsVersionAnswer) {
  const std::string path = write_picture({2000, 2000}, ".png");
  struct tmux_case {
    std::string name;
    std::string version_answer;
    bool shrunk;
  };
  const tmux_case cases[] = {
      {"tmux answers", esc + "Ptmux" + esc + "\\" + esc + "P>|tmux 3.4" + esc + "\\", true},
      {"an xterm started in tmux answers", esc + "P>|XTerm(388)" + esc + "\\", false},
      {"no answer: TMUX decides", "", true},
  };
  for (const tmux_case& c : cases) {
    pty_script script;
    script.args = {"-s", "2000x2000", path};
    script.answer = c.version_answer + esc + "[?62;4c";
    script.tmux = "/tmp/tmux-0/default,1234,0";
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::size_t start = run.output.find(esc + "P");
    ASSERT_NE(start, std::string::npos) << c.name;
    const std::size_t bytes = run.output.size() - start;
    const decoded_sixel d = decode_sixel(run.output.substr(start));
    ASSERT_TRUE(d.ok) << c.name;
    if (c.shrunk) {
      EXPECT_LT(bytes, std::size_t{1} << 20) << c.name;
      EXPECT_LT(d.width, 2000) << c.name;
    } else {
      EXPECT_GT(bytes, std::size_t{1} << 20) << c.name;
      EXPECT_EQ(d.width, 2000) << c.name;
    }
  }
  unlink(path.c_str());
}

// An answer with the cell size, so that the rows a picture takes are known
// and animations are played in place.
const std::string cell_answer = esc + "[6;20;10t" + esc + "[?62;4c";
// The same from xterm, which names itself: it draws an update over the
// frame below.
const std::string xterm_cell_answer = esc + "P>|XTerm(388)" + esc + "\\" + cell_answer;

// A GIF of `frames` frames of 120 x 90, 100 ms each: a patterned
// background, and over it an 12 x 12 square that moves 10 pixels a frame.
std::string moving_square_gif(int frames, std::optional<int> loops) {
  gif_description gif;
  gif.width = 120;
  gif.height = 90;
  gif.global_palette = test_palette(64, 3);
  gif.loop_count = loops;
  gif_frame background = patterned_frame(0, 0, 120, 90, 48, 5);
  background.delay_cs = 10;
  background.disposal = 1;
  gif.frames.push_back(background);
  for (int f = 1; f < frames; ++f) {
    gif_frame square = patterned_frame(10 * f, 30, 12, 12, 64, f);
    for (std::uint8_t& index : square.indices) index = static_cast<std::uint8_t>(48 + index % 16);
    square.delay_cs = 10;
    square.disposal = 1;
    gif.frames.push_back(square);
  }
  return write_temp_file(write_gif(gif));
}

// The device control strings of the output, each from its introducer to
// its ST.
std::vector<std::string> strings_of(const std::string& output) {
  std::vector<std::string> strings;
  for (std::size_t at = output.find(esc + "P"); at != std::string::npos;
       at = output.find(esc + "P", at + 2)) {
    const std::size_t end = output.find(esc + "\\", at);
    strings.push_back(
        output.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at));
  }
  return strings;
}

// What the terminal shows once the picture is drawn.
sixel_screen screen_of(const decoded_sixel& picture) {
  sixel_screen screen{picture.width, picture.height, {}};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned char* p = picture.rgb(x, y);
      screen.rgb.insert(screen.rgb.end(), p, p + 3);
    }
  }
  return screen;
}

// Played once: six strings 100 ms apart, each later one a fraction of the
// first, the screen after each the frame it stands for, and every pixel
// that the square never covers the same colour throughout.
TEST(PixshowOnATerminal, AnimationPlayedInPlace) {
  const std::string path = moving_square_gif(6, 0);
  pty_script script;
  script.args = {"--loops", "1", path};
  script.answer = xterm_cell_answer;
  script.window = winsize{24, 80, 800, 480};
  const pty_run run = run_on_pty(script);
  unlink(path.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(same_mode(run.before, run.after));
  const std::vector<std::string> strings = strings_of(run.output);
  ASSERT_EQ(strings.size(), 6u);
  ASSERT_EQ(run.strings_at_ms.size(), 6u);
  for (std::size_t f = 1; f < 6; ++f) {
    const double gap = run.strings_at_ms[f] - run.strings_at_ms[f - 1];
    EXPECT_NEAR(gap, 100, 25) << "frame " << f;
    EXPECT_LE(strings[f].size() * 10, strings[0].size() * 3) << "frame " << f;
  }
  const decoded_sixel first = decode_sixel(strings[0]);
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(first.width, 120);
  ASSERT_EQ(first.height, 90);
  sixel_screen screen = screen_of(first);
  const sixel_screen start = screen;
  for (std::size_t f = 1; f < 6; ++f) {
    ASSERT_TRUE(draw_sixel_over(screen, strings[f])) << "frame " << f;
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 120; ++x) {
        const bool under_square = y >= 30 && y < 42 && x >= 10 && x < 62;
        if (under_square) continue;
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * 120 + x);
        ASSERT_TRUE(std::equal(&screen.rgb[i], &screen.rgb[i] + 3, &start.rgb[i]))
            << "still pixel " << x << "," << y << " changed in frame " << f;
      }
    }
  }
  // Each frame goes back to the picture's corner, and the cursor ends
  // below it.
  const std::string after_last = run.output.substr(run.output.rfind(esc + "\\") + 2);
  EXPECT_EQ(after_last.rfind(esc + "8" + esc + "[", 0), 0u);
  EXPECT_NE(after_last.find('B'), std::string::npos);
}

// Where updates would not be drawn over the frame below, every frame is
// sent whole: inside tmux, which draws each string again as an opaque
// picture of its own, and on a terminal that does not name itself as one
// that draws them (mlterm, xterm.js, konsole: docs/design.md).  Each
// string then shows, alone, what the screen shows.
TEST(PixshowOnATerminal, AnimationSentWholeWhereUpdatesAreNotDrawnOver) {
  struct whole_case {
    std::string name, answer, tmux;
  };
  const whole_case cases[] = {
      {"tmux", esc + "P>|tmux 3.4" + esc + "\\" + cell_answer, "/tmp/tmux-0/default,1234,0"},
      {"a terminal that does not name itself", cell_answer, ""},
      {"a terminal of another name", esc + "P>|xterm.js(5.3.0)" + esc + "\\" + cell_answer, ""},
  };
  for (const whole_case& c : cases) {
    const std::string path = moving_square_gif(4, 0);
    pty_script script;
    script.args = {"--loops", "1", path};
    script.answer = c.answer;
    script.window = winsize{24, 80, 800, 480};
    script.tmux = c.tmux;
    const pty_run run = run_on_pty(script);
    unlink(path.c_str());
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::vector<std::string> strings = strings_of(run.output);
    ASSERT_EQ(strings.size(), 4u) << c.name;
    const decoded_sixel first = decode_sixel(strings[0]);
    ASSERT_TRUE(first.ok) << c.name;
    sixel_screen screen = screen_of(first);
    for (std::size_t f = 1; f < strings.size(); ++f) {
      ASSERT_TRUE(draw_sixel_over(screen, strings[f])) << c.name << ", frame " << f;
      const decoded_sixel alone = decode_sixel(strings[f]);
      ASSERT_TRUE(alone.ok) << c.name << ", frame " << f;
      ASSERT_EQ(alone.width, first.width) << c.name << ", frame " << f;
      ASSERT_EQ(alone.height, first.height) << c.name << ", frame " << f;
      for (int y = 0; y < first.height; ++y) {
        for (int x = 0; x < first.width; ++x) {
          const std::size_t i = 3 * (static_cast<std::size_t>(y) * first.width + x);
          ASSERT_TRUE(std::equal(&screen.rgb[i], &screen.rgb[i] + 3, alone.rgb(x, y)))
              << c.name << ", frame " << f << " alone differs from the screen at " << x << "," << y;
        }
      }
    }
  }
}

// Ctrl-C while an endless animation plays ends it at once, every string
// closed, the mode as it was; written to a file the animation is its
// first frame alone.
TEST(PixshowOnATerminal, EndlessAnimationEndsOnCtrlC) {
  const std::string path = moving_square_gif(6, 0);
  pty_script script;
  script.args = {"--loops", "0", path};
  script.answer = cell_answer;
  script.window = winsize{24, 80, 800, 480};
  script.signal_after_strings = 9;
  const pty_run run = run_on_pty(script);
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_GE(run.ended_after_signal_ms, 0);
  EXPECT_LT(run.ended_after_signal_ms, 500);
  EXPECT_TRUE(same_mode(run.before, run.after));
  const std::string drawn = run.output.substr(run.output.find(esc + "P"));
  std::size_t introducers = 0, terminators = 0;
  for (std::size_t at = drawn.find(esc + "P"); at != std::string::npos;
       at = drawn.find(esc + "P", at + 2)) {
    ++introducers;
  }
  for (std::size_t at = drawn.find(esc + "\\"); at != std::string::npos;
       at = drawn.find(esc + "\\", at + 2)) {
    ++terminators;
  }
  EXPECT_GE(introducers, 9u);
  EXPECT_EQ(terminators, introducers);

  const process_result to_file = run_process({PIXSHOW_BUILT_AT, path});
  unlink(path.c_str());
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(strings_of(to_file.out).size(), 1u);
  const decoded_sixel d = decode_sixel(to_file.out);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.width, 120);
}

// Inside tmux every frame's string stays under its 1 MiB, for an animation
// of noise whose first frame alone would pass it at the box's size.
TEST(PixshowOnATerminal, AnimationInsideTmuxKeepsEveryStringUnderTheCap) {
  gif_description gif;
  gif.width = 1400;
  gif.height = 900;
  gif.global_palette = test_palette(256, 9);
  gif.loop_count = 0;
  std::uint32_t state = 12345;
  for (int f = 0; f < 3; ++f) {
    gif_frame frame{0, 0, gif.width, gif.height, {}, {}, false, -1, 1, 4, true};
    frame.indices.resize(static_cast<std::size_t>(gif.width) * gif.height);
    for (std::uint8_t& index : frame.indices) {
      state = state * 1664525u + 1013904223u;
      index = static_cast<std::uint8_t>(state >> 24);
    }
    gif.frames.push_back(frame);
  }
  const std::string path = write_temp_file(write_gif(gif));
  pty_script script;
  script.args = {"--loops", "1", "-s", "1400x900", path};
  script.answer = esc + "P>|tmux 3.4" + esc + "\\" + cell_answer;
  script.tmux = "/tmp/tmux-0/default,1234,0";
  script.window = winsize{60, 160, 1600, 1200};
  const pty_run run = run_on_pty(script);
  unlink(path.c_str());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> strings = strings_of(run.output);
  ASSERT_EQ(strings.size(), 3u);
  for (const std::string& string : strings) EXPECT_LT(string.size(), std::size_t{1} << 20);
  const decoded_sixel first = decode_sixel(strings[0]);
  ASSERT_TRUE(first.ok);
  EXPECT_LT(first.width, 1400) << "made smaller for tmux";
  EXPECT_GT(first.width, 300) << "not smaller than it needs";
}

}  // namespace
