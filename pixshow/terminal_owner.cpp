#include "pixshow/terminal_owner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

// The signals whose default action ends the process.  Their handler puts
// the terminal right and takes the signal again with its default action.
constexpr std::array<int, 12> ending_signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,
                                                SIGALRM, SIGUSR1, SIGUSR2,   SIGPIPE,
                                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// What the handler needs, set before it can be needed.
// The terminal whose mode was changed, and its mode before.
volatile sig_atomic_t changed_fd = -1;
termios saved_mode;
// The terminal's input is thrown away before the mode comes back: DA1's
// answer has not come, and what is there may be answers.
volatile sig_atomic_t discard_input = 0;
// While a picture is drawn: the bytes that end it, for standard output.
char finish_bytes[64];
volatile sig_atomic_t finish_length = 0;

// Writes all of `bytes` to `fd`, waiting for a terminal that reads slowly;
// false when it cannot.  Async-signal-safe.
bool write_fully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = poll(&p, 1, 5000);
      if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
    } else {
      return false;
    }
  }
  return true;
}

extern "C" void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  const auto finish = static_cast<std::size_t>(finish_length);
  finish_length = 0;
  if (finish > 0) write_fully(STDOUT_FILENO, finish_bytes, finish);
  const int fd = changed_fd;
  if (fd >= 0) {
    if (discard_input) tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &saved_mode);
    changed_fd = -1;
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  // Delivered, with its default action, once the handler returns.
  kill(getpid(), signal_number);
  errno = saved_errno;
}

// The actions the handlers replaced, and the signal mask before Ctrl-Z was
// held back.
std::array<struct sigaction, ending_signals.size()> old_actions;
sigset_t old_mask;

void take_ending_signals() {
  struct sigaction handler {};
  handler.sa_handler = end_by_signal;
  sigemptyset(&handler.sa_mask);
  for (int s : ending_signals) sigaddset(&handler.sa_mask, s);
  for (std::size_t k = 0; k < ending_signals.size(); ++k) {
    sigaction(ending_signals[k], nullptr, &old_actions[k]);
    // A signal the parent chose to ignore stays ignored.
    if (old_actions[k].sa_handler != SIG_IGN) sigaction(ending_signals[k], &handler, nullptr);
  }
}

void give_back_ending_signals() {
  for (std::size_t k = 0; k < ending_signals.size(); ++k) {
    sigaction(ending_signals[k], &old_actions[k], nullptr);
  }
}

// Reads until DA1's answer is in, the buffer is full or `timeout` has passed.
void read_answers(int fd, std::chrono::milliseconds timeout, terminal_report& report) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  char chunk[512];
  while (report.answer.size() < max_answer_bytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((p.revents & POLLIN) == 0) break;  // hung up or in error
    const std::size_t room = std::min(sizeof chunk, max_answer_bytes - report.answer.size());
    const ssize_t n = read(fd, chunk, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    report.answer.append(chunk, static_cast<std::size_t>(n));
    report.parsed = parse_terminal_answers(report.answer);
    if (report.parsed.device_attributes) break;
  }
  report.parsed = parse_terminal_answers(report.answer);
}

// Standard output is this process's controlling terminal, the one that
// /dev/tty opens.  (/dev/tty's own device number is that of /dev/tty, not of
// the terminal behind it.)  The kernel tells a terminal's session only to a
// process whose controlling terminal it is.
bool output_is_controlling_terminal() {
  const pid_t session = tcgetsid(STDOUT_FILENO);
  return session != -1 && session == getsid(0);
}

// The controlling terminal, open, when `probe` has it asked; else -1.
int terminal_to_ask(probe_policy probe, bool output_is_terminal) {
  const bool ask =
      probe == probe_policy::controlling_terminal ||
      (probe == probe_policy::automatic && output_is_terminal && output_is_controlling_terminal());
  return ask ? open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
}

void take_window_size(int fd, terminal_report& report) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return;
  report.rows = size.ws_row;
  report.columns = size.ws_col;
  if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
    report.window_pixels = pixel_size{size.ws_xpixel, size.ws_ypixel};
  }
}

}  // namespace

terminal_owner::terminal_owner(std::chrono::milliseconds timeout, probe_policy probe) {
  take_ending_signals();
  const bool output_is_terminal = isatty(STDOUT_FILENO) != 0;
  const int tty = timeout.count() > 0 ? terminal_to_ask(probe, output_is_terminal) : -1;
  if (output_is_terminal) {
    take_window_size(STDOUT_FILENO, report_);
  } else if (tty >= 0) {
    take_window_size(tty, report_);
  } else {
    return;
  }
  const char* tmux = std::getenv("TMUX");
  inside_tmux_ = tmux != nullptr && *tmux != '\0';
  if (tty >= 0) {
    try {
      ask(tty, timeout);
    } catch (...) {
      release();
      throw;
    }
  }
  if (report_.parsed.version && !names_tmux(*report_.parsed.version)) inside_tmux_ = false;
}

// Raw-ish mode for the run: no echo, no line editing, reads that return
// what is there.  Keys that send signals still do; Ctrl-Z is held back
// until the mode is restored, so that a job stopped meanwhile does not
// leave the shell such a terminal.  A background job (which SIGTTOU would
// stop) asks nothing.
void terminal_owner::ask(int tty, std::chrono::milliseconds timeout) {
  termios mode{};
  if (tcgetpgrp(tty) != getpgrp() || tcgetattr(tty, &mode) != 0) {
    close(tty);
    return;
  }
  termios raw = mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, &old_mask);
  saved_mode = mode;
  discard_input = 0;
  changed_fd = tty;
  tty_ = tty;
  mode_changed_ = true;
  if (tcsetattr(tty, TCSANOW, &raw) != 0) return;

  discard_input = 1;
  const std::string_view queries = terminal_queries;
  if (!write_fully(tty, queries.data(), queries.size())) {
    discard_input = 0;
    return;
  }
  report_.asked = true;
  read_answers(tty, timeout, report_);
  // A late answer is waited for as long again, drawing included.
  grace_end_ = std::chrono::steady_clock::now() + timeout;
  late_ = !report_.parsed.device_attributes;
  if (!late_) discard_input = 0;
}

// Reads and drops what comes until DA1's answer or the end of the grace
// period, then throws away all input: answers, and keys typed meanwhile
// with them.
void terminal_owner::throw_away_late_answers() {
  constexpr std::size_t kept = 256;  // longer than DA1's answer
  std::string tail =
      report_.answer.substr(report_.answer.size() - std::min(kept, report_.answer.size()));
  char chunk[512];
  while (!parse_terminal_answers(tail).device_attributes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          grace_end_ - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{tty_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) break;
    const ssize_t n = read(tty_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    tail.append(chunk, static_cast<std::size_t>(n));
    if (tail.size() > 2 * kept) tail.erase(0, tail.size() - kept);
  }
  tcflush(tty_, TCIFLUSH);
}

terminal_owner::~terminal_owner() {
  release();
}

void terminal_owner::release() {
  finish_length = 0;
  if (mode_changed_) {
    if (late_) throw_away_late_answers();
    tcsetattr(tty_, TCSANOW, &saved_mode);
    changed_fd = -1;
    discard_input = 0;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    mode_changed_ = false;
  }
  if (tty_ >= 0) close(tty_);
  tty_ = -1;
  give_back_ending_signals();
}

void terminal_owner::draw(output_buffer& out, const placed_picture& picture,
                          const std::function<void(output_buffer&)>& write_stream) {
  // The room and the saved cursor reach the terminal before the picture, so
  // that the finish's cursor restore has a saved cursor to go back to.
  out.append(picture.before);
  out.flush();
  finish_length = 0;
  const std::size_t size = std::min(picture.finish.size(), sizeof finish_bytes);
  std::copy_n(picture.finish.data(), size, finish_bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  finish_length = static_cast<sig_atomic_t>(size);
  struct drawn {
    ~drawn() { finish_length = 0; }
  } mark_cleared_after;
  write_stream(out);
  out.append(picture.after);
  out.flush();
}
