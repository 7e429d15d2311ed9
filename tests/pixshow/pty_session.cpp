/*
 * Forks pixshow onto a new pseudo-terminal, plays the terminal's side by a script, and returns
 * what was written and how the child ended. One loop does the playing: each pass reads output,
 * looks in it for the queries and the start of a picture, and sends the answer, signal or keys
 * that are due, until waitpid reports the child gone or a minute has passed. What is left in the
 * buffers is collected after that. The final mode is recorded before the input queue is drained,
 * since draining changes the mode.
 */
#include "pty_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>

bool same_mode(const termios& a, const termios& b) {
  // Compared field by field, as two equal structs may still differ in padding bytes; the speeds go
  // through their accessors because POSIX does not say where a termios holds them.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool has_dcs(const std::string& output) {
  // ESC P is the seven-bit form of the introducer, 0x90 the eight-bit one.
  return output.find("\x1bP") != std::string::npos || output.find('\x90') != std::string::npos;
}

namespace {

// Reads at most `most` bytes of what is there within `ms` milliseconds;
// false at the end of output.
bool read_some(int fd, std::string& into, int ms, std::size_t most = 65536) {
  pollfd p{fd, POLLIN, 0};
  // Silence for the whole wait also returns true, so true does not mean that bytes were added.
  if (poll(&p, 1, ms) <= 0) return true;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, std::min(most, sizeof buffer));
  if (n <= 0) return false;  // EIO once the child has closed its side
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Whatever can be read without waiting.
void read_rest(int fd, std::string& into) {
  while (into.size() < (64u << 20)) {
    // Polled here as well, because read_some's result does not tell silence from data; 20 ms
    // without a byte ends the loop.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0 || !read_some(fd, into, 0)) break;
  }
}

}  // namespace

pty_run run_on_pty(const pty_script& script) {
  pty_run run;
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return run;
  int second_master = -1, second_slave = -1;
  if (script.output_window) {
    winsize second = *script.output_window;
    if (openpty(&second_master, &second_slave, nullptr, nullptr, &second) != 0) return run;
  }
  int input_pipe[2] = {-1, -1};
  if (script.standard_input) {
    if (pipe(input_pipe) != 0) return run;
    // Small enough for the pipe's buffer: written whole before pixshow starts.
    const std::string& bytes = *script.standard_input;
    if (write(input_pipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return run;
    }
    // Closed before the fork, so that no copy of the write end survives and pixshow meets the end
    // of input after these bytes.
    close(input_pipe[1]);
  }
  int master = -1;
  winsize window = script.window;
  const pid_t child = forkpty(&master, nullptr, nullptr, &window);
  if (child == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    if (second_slave >= 0) dup2(second_slave, STDOUT_FILENO);
    if (input_pipe[0] >= 0) {
      dup2(input_pipe[0], STDIN_FILENO);
      close(input_pipe[0]);
    }
    close(err_pipe[0]);
    close(err_pipe[1]);
    const rlimit no_core{0, 0};  // SIGQUIT, SIGXCPU and SIGXFSZ would dump one
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    const char* path = PIXSHOW_BUILT_AT;
    argv.push_back(const_cast<char*>(path));
    for (const std::string& a : script.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (script.tmux.empty()) {
      unsetenv("TMUX");
    } else {
      setenv("TMUX", script.tmux.c_str(), 1);
    }
    execv(path, argv.data());
    // Reached only if execv fails; _exit keeps the forked copy from flushing the test program's
    // buffers a second time.
    _exit(127);
  }
  // With this copy left open, the reading of err_pipe at the end would never see the end of file.
  close(err_pipe[1]);
  if (input_pipe[0] >= 0) close(input_pipe[0]);
  if (second_slave >= 0) close(second_slave);
  // The terminal's own side, kept open to look at its input queue at the end.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  tcgetattr(master, &run.before);
  using clock = std::chrono::steady_clock;
  // max() means that the queries have not been seen; it is tested before a delay is added, which
  // would overflow it.
  auto queried = clock::time_point::max();
  bool answered = false, signalled = false, typed = false;
  bool open = true;
  int wstatus = 0;
  bool ended = false;
  const auto give_up = clock::now() + std::chrono::seconds(60);
  while (!ended && clock::now() < give_up) {
    // Judged by what earlier passes read, so a signal or keys go out in the pass after the one
    // that read the DCS.
    const bool drawing = has_dcs(run.output) || has_dcs(run.second_output);
    const bool slow = script.slow_chunk > 0 && !signalled;
    const bool stalled = queried != clock::time_point::max() &&
                         clock::now() < queried + std::chrono::milliseconds(script.stalled_ms);
    if (second_master >= 0) {
      read_some(second_master, run.second_output, slow ? 10 : 0, slow ? script.slow_chunk : 65536);
    }
    if (stalled) {
      usleep(20000);
    } else if (open) {
      open = read_some(master, run.output, slow ? 10 : 20, slow ? script.slow_chunk : 65536);
    } else {
      usleep(5000);
    }
    if (queried == clock::time_point::max() && run.output.find(queries) != std::string::npos) {
      queried = clock::now();
      if (script.signal_after_queries != 0) {
        usleep(100000);  // pixshow is waiting in raw mode
        termios raw{};
        tcgetattr(master, &raw);
        EXPECT_FALSE(same_mode(run.before, raw)) << "the terminal is raw while it waits";
        kill(child, script.signal_after_queries);
        answered = true;
      }
    }
    // With a delay of 200, the answer goes out in the first pass at least 200 ms after the queries
    // were seen; with 0, in the same pass.
    if (!answered && script.answers && queried != clock::time_point::max() &&
        clock::now() >= queried + std::chrono::milliseconds(script.answer_delay_ms)) {
      answered = true;
      if (write(master, script.answer.data(), script.answer.size()) < 0) open = false;
    }
    if (drawing && script.signal_while_drawing != 0 && !signalled) {
      signalled = true;
      kill(child, script.signal_while_drawing);
    }
    if (drawing && !script.typed_while_drawing.empty() && !typed) {
      typed = true;
      if (write(master, script.typed_while_drawing.data(), script.typed_while_drawing.size()) < 0) {
        open = false;
      }
    }
    ended = waitpid(child, &wstatus, WNOHANG) == child;
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &wstatus, 0);
    ADD_FAILURE() << "pixshow did not finish";
  }
  // Output still in the terminals' buffers after pixshow ended.
  if (open) read_rest(master, run.output);
  if (second_master >= 0) read_rest(second_master, run.second_output);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  tcgetattr(master, &run.after);
  if (slave >= 0) {
    // Without line editing, a line not yet ended can be read too.
    termios plain = run.after;
    plain.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // TCSANOW leaves the queue alone; TCSAFLUSH would discard the very input that is to be read.
    tcsetattr(slave, TCSANOW, &plain);
    char buffer[4096];
    ssize_t n;
    while ((n = read(slave, buffer, sizeof buffer)) > 0) {
      run.input_left.append(buffer, static_cast<std::size_t>(n));
    }
    close(slave);
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) {
    run.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err_pipe[0]);
  close(master);
  if (second_master >= 0) close(second_master);
  std::erase(run.output, '\r');  // the terminal's output processing, not pixshow's
  std::erase(run.second_output, '\r');
  return run;
}
