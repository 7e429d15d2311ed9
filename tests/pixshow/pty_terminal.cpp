/*
 * Runs pixshow under a scripted pseudo-terminal, with its standard output optionally sent to a
 * second terminal, a file or a pipe. The child arranges its descriptors and perhaps a process
 * group of its own before the exec, while the parent loops over reading, timing device control
 * strings, answering and signalling until the child ends. The stages share a few flags and time
 * points, which keep the answer, the keys and the signal from being sent twice. A captured pipe is
 * drained during the loop and after it, a captured file is read once pixshow is gone, and
 * picture_of decodes the terminal's copy of the output.
 */
#include "pty_terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

namespace {

// Reads at most `most` bytes of what is there within `ms` milliseconds;
// false at the end of output.
bool read_some(int fd, std::string& into, int ms, std::size_t most = 65536) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return true;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, std::min(most, sizeof buffer));
  if (n <= 0) return false;  // EIO once the child has closed its side
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// A device control string has begun, in either form.
bool has_dcs(const std::string& output) {
  return output.find("\x1bP") != std::string::npos || output.find('\x90') != std::string::npos;
}

// Whatever can be read without waiting.
void read_rest(int fd, std::string& into) {
  while (into.size() < (64u << 20)) {
    // A separate wait, since read_some returns true for silence too; the size limit is tested
    // between reads, so the last one may pass it by up to 65536 bytes.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0 || !read_some(fd, into, 0)) break;
  }
}

// Runs pixshow in its own process group, which the terminal does not
// have in its foreground, and ends as it ended.
void run_as_background_job() {
  // Only the new process returns from here, to go on to the exec; the calling one stays as the
  // terminal's foreground group, waits, and never returns.
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    return;
  }
  int status = 0;
  while (job > 0 && waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit status of 3 stays 3, and death by SIGTERM (15) becomes 143, as a shell reports it; so
  // for a background job a fatal signal shows in run.status and not in run.signal.
  _exit(job < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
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
  // Captured output: a temporary file, or a pipe read as pixshow writes.
  char captured_path[] = "/tmp/pixshow-captured-XXXXXX";
  // For a pipe this is the same descriptor as captured_pipe[1], not a duplicate, so it is closed
  // once, through the pipe; only a file's is closed under this name.
  int captured_fd = -1;
  int captured_pipe[2] = {-1, -1};
  if (script.capture == captured_by::file) {
    // mkstemp writes the chosen name into captured_path, which is used again to read and remove
    // the file.
    captured_fd = mkstemp(captured_path);
    if (captured_fd < 0) return run;
  } else if (script.capture == captured_by::pipe) {
    if (pipe(captured_pipe) != 0) return run;
    captured_fd = captured_pipe[1];
  }
  int input_pipe[2] = {-1, -1};
  if (script.standard_input) {
    if (pipe(input_pipe) != 0) return run;
    // Small enough for the pipe's buffer: written whole before pixshow starts.
    const std::string& bytes = *script.standard_input;
    if (write(input_pipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return run;
    }
    // The child must not inherit this end, or pixshow would hold its own standard input open and
    // never reach its end.
    close(input_pipe[1]);
  }
  int master = -1;
  winsize window = script.window;
  const pid_t child = forkpty(&master, nullptr, nullptr, &window);
  if (child == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    if (input_pipe[0] >= 0) {
      dup2(input_pipe[0], STDIN_FILENO);
      close(input_pipe[0]);
    }
    if (second_slave >= 0) dup2(second_slave, STDOUT_FILENO);
    // After the second terminal's dup2, so that capturing wins if a script asks for both.
    if (captured_fd >= 0) dup2(captured_fd, STDOUT_FILENO);
    if (captured_pipe[0] >= 0) close(captured_pipe[0]);
    // Called once the standard descriptors are in place, so the job inherits them.
    if (script.background) run_as_background_job();
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (input_pipe[0] >= 0) close(input_pipe[0]);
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
    _exit(127);
  }
  close(err_pipe[1]);
  if (second_slave >= 0) close(second_slave);
  // Leaves the write end to the child's side alone, so that the reader meets the end of file when
  // pixshow is done.
  if (captured_pipe[1] >= 0) close(captured_pipe[1]);
  // The terminal's own side, kept open to look at its input queue at the end.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  tcgetattr(master, &run.before);
  using clock = std::chrono::steady_clock;
  auto queried = clock::time_point::max();
  bool answered = false, signalled = false, typed = false;
  std::size_t seen_from = 0;
  auto first_string = clock::now();
  auto signalled_at = clock::time_point::max();
  bool open = true;
  int wstatus = 0;
  bool ended = false;
  const auto give_up = clock::now() + std::chrono::seconds(60);
  while (!ended && clock::now() < give_up) {
    const bool drawing = has_dcs(run.output) || has_dcs(run.second_output);
    const bool slow = script.slow_chunk > 0 && !signalled;
    const bool stalled = queried != clock::time_point::max() &&
                         clock::now() < queried + std::chrono::milliseconds(script.stalled_ms);
    if (second_master >= 0) {
      read_some(second_master, run.second_output, slow ? 10 : 0, slow ? script.slow_chunk : 65536);
    }
    // Read in each pass without waiting, because a full pipe would block pixshow; at the end of
    // file the descriptor becomes -1 and later passes skip it.
    if (captured_pipe[0] >= 0 && !read_some(captured_pipe[0], run.captured, 0)) {
      close(captured_pipe[0]);
      captured_pipe[0] = -1;
    }
    if (stalled) {
      usleep(20000);
    } else if (open) {
      open = read_some(master, run.output, slow ? 10 : 20, slow ? script.slow_chunk : 65536);
    } else {
      usleep(5000);
    }
    // The search resumes just after the last match and not at the end of the output, so an ESC and
    // a P that arrive in separate reads are still found. Strings first seen 5 ms and 45 ms into
    // the run are recorded as 0 and 40.
    for (std::size_t at = run.output.find("\x1bP", seen_from); at != std::string::npos;
         at = run.output.find("\x1bP", seen_from)) {
      const auto now = clock::now();
      if (run.strings_at_ms.empty()) first_string = now;
      run.strings_at_ms.push_back(
          std::chrono::duration<double, std::milli>(now - first_string).count());
      seen_from = at + 2;
    }
    // Shares its flag with signal_while_drawing, so one run sends at most one of the two; sending
    // it also ends the slow reading.
    if (script.signal_after_strings > 0 && !signalled &&
        static_cast<int>(run.strings_at_ms.size()) >= script.signal_after_strings) {
      signalled = true;
      signalled_at = clock::now();
      kill(child, script.signal_after_strings_number);
    }
    // The whole batch must have arrived, in however many reads; it holds no line feed, so the
    // terminal's output processing leaves it as it was written.
    if (queried == clock::time_point::max() &&
        run.output.find(pixshow_queries) != std::string::npos) {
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
    // Taken when the child is reaped, so the figure includes whatever was left of that pass's
    // waits; without a signal after strings it stays -1.
    if (ended && signalled_at != clock::time_point::max()) {
      run.ended_after_signal_ms =
          std::chrono::duration<double, std::milli>(clock::now() - signalled_at).count();
    }
  }
  if (!ended) {
    // The child is still reaped, so run.signal becomes SIGKILL and run.status stays -1.
    kill(child, SIGKILL);
    waitpid(child, &wstatus, 0);
    ADD_FAILURE() << "pixshow did not finish";
  }
  // Output still in the terminals' buffers after pixshow ended.
  if (open) read_rest(master, run.output);
  if (second_master >= 0) read_rest(second_master, run.second_output);
  if (captured_pipe[0] >= 0) {
    read_rest(captured_pipe[0], run.captured);
    close(captured_pipe[0]);
  }
  if (script.capture == captured_by::file) {
    // Opened anew by name: captured_fd shares its file offset with pixshow's standard output, and
    // reading through it would start where the writing stopped.
    std::ifstream file(captured_path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    run.captured = bytes.str();
    close(captured_fd);
    unlink(captured_path);
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  tcgetattr(master, &run.after);
  if (slave >= 0) {
    // Without line editing, a line not yet ended can be read too.
    termios plain = run.after;
    plain.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(slave, TCSANOW, &plain);
    char buffer[4096];
    ssize_t n;
    // The descriptor is non-blocking, so an empty queue fails the read and ends the loop instead
    // of waiting for keys.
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
  // A line feed arrives as CR LF, so "a\r\nb" becomes "a\nb". run.captured passed through no
  // terminal and keeps its CRs, which the preview tests follow as moves to the first column.
  std::erase(run.output, '\r');  // the terminal's output processing, not pixshow's
  std::erase(run.second_output, '\r');
  return run;
}

// The stream after the queries.
decoded_sixel picture_of(const pty_run& run) {
  // The queries contain no ESC P, so the first one found begins what was drawn.
  const std::size_t start = run.output.find("\x1bP");
  if (start == std::string::npos) return {};
  return decode_sixel(run.output.substr(start));
}
