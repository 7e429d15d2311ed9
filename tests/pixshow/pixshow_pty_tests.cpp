// pixshow on a pseudo-terminal that plays the terminal: it answers the
// queries as told (or not at all), and pixshow must size the picture by the
// answers, never wait past its timeout, and leave the terminal's mode as it
// found it, also when a signal ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

const std::string queries = "\x1b[14t\x1b[16t\x1b[?2;1;0S\x1b[?1;1;0S\x1b]11;?\x1b\\\x1b[c";

struct pty_run {
  std::string output;  // everything pixshow wrote to the terminal, CR removed
  std::string err;
  int status = -1;
  int signal = 0;
  termios before{};
  termios after{};
};

struct pty_script {
  std::vector<std::string> args;
  std::string answer;  // sent once the queries have arrived
  bool answers = true;
  int signal_after_queries = 0;  // sent instead of an answer
  winsize window{24, 80, 0, 0};
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Reads what is there within `ms` milliseconds; false at the end of output.
bool read_some(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the child has closed its side
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

pty_run run_on_pty(const pty_script& script) {
  pty_run run;
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return run;
  int master = -1;
  winsize window = script.window;
  const pid_t child = forkpty(&master, nullptr, nullptr, &window);
  if (child == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[0]);
    close(err_pipe[1]);
    std::vector<char*> argv;
    const char* path = PIXSHOW_BUILT_AT;
    argv.push_back(const_cast<char*>(path));
    for (const std::string& a : script.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    unsetenv("TMUX");
    execv(path, argv.data());
    _exit(127);
  }
  close(err_pipe[1]);
  tcgetattr(master, &run.before);
  bool answered = false;
  bool open = true;
  int wstatus = 0;
  bool ended = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    if (open) open = read_some(master, run.output, 20);
    if (!answered && run.output.find(queries) != std::string::npos) {
      answered = true;
      if (script.signal_after_queries != 0) {
        usleep(100000);  // pixshow is waiting in raw mode
        termios raw{};
        tcgetattr(master, &raw);
        EXPECT_FALSE(same_mode(run.before, raw)) << "the terminal is raw while it waits";
        kill(child, script.signal_after_queries);
      } else if (script.answers) {
        if (write(master, script.answer.data(), script.answer.size()) < 0) open = false;
      }
    }
    ended = waitpid(child, &wstatus, open ? WNOHANG : 0) == child;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ADD_FAILURE() << "pixshow did not finish";
  }
  // Output still in the terminal's buffer after pixshow ended.
  while (open && read_some(master, run.output, 20) && run.output.size() < (64u << 20)) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  tcgetattr(master, &run.after);
  char buffer[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
    run.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err_pipe[0]);
  close(master);
  std::erase(run.output, '\r');  // the terminal's output processing, not pixshow's
  return run;
}

// The stream after the queries.
decoded_sixel picture_of(const pty_run& run) {
  const std::size_t start = run.output.find("\x1bP");
  if (start == std::string::npos) return {};
  return decode_sixel(run.output.substr(start));
}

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

// A signal while the terminal is raw: its mode comes back, and the signal
// ends pixshow as it would any program.
TEST(PixshowOnATerminal, SignalsRestoreTheMode) {
  const std::string path = write_picture({40, 30}, ".png");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    pty_script script;
    script.args = {"--timeout", "20", path};
    script.signal_after_queries = signal;
    const pty_run run = run_on_pty(script);
    EXPECT_EQ(run.signal, signal);
    EXPECT_TRUE(same_mode(run.before, run.after)) << strsignal(signal);
    EXPECT_EQ(run.output, queries) << strsignal(signal);
  }
  unlink(path.c_str());
}

}  // namespace
