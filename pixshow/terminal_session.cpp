#include "pixshow/terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace {

// The signals that end a process while the terminal is raw.  Their handler
// puts the mode back and takes the signal again with its default action.
constexpr std::array<int, 5> ending_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The one terminal in raw mode, for the signal handler.
volatile sig_atomic_t raw_fd = -1;
termios saved_mode;

void restore_and_reraise(int signal_number) {
  if (raw_fd >= 0) tcsetattr(raw_fd, TCSANOW, &saved_mode);
  raw_fd = -1;
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  // Delivered as soon as the handler returns and the signal is unmasked.
  kill(getpid(), signal_number);
}

// Raw mode for the time of the query: no echo, no line editing, reads that
// return what is there.  Signals from the keyboard still arrive as signals.
// Ctrl-Z is held back until the mode is restored, so that a job stopped
// meanwhile does not leave the shell a raw terminal.
class raw_mode {
 public:
  explicit raw_mode(int fd) : fd_(fd) {
    if (tcgetattr(fd, &saved_mode) != 0) return;
    termios raw = saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, &old_mask_);

    struct sigaction handler {};
    handler.sa_handler = restore_and_reraise;
    sigemptyset(&handler.sa_mask);
    for (int s : ending_signals) sigaddset(&handler.sa_mask, s);
    for (std::size_t k = 0; k < ending_signals.size(); ++k) {
      sigaction(ending_signals[k], nullptr, &old_actions_[k]);
      // A signal the parent chose to ignore stays ignored.
      if (old_actions_[k].sa_handler != SIG_IGN) {
        sigaction(ending_signals[k], &handler, nullptr);
      }
    }
    raw_fd = fd;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      restore();
      return;
    }
    active_ = true;
  }
  raw_mode(const raw_mode&) = delete;
  raw_mode& operator=(const raw_mode&) = delete;
  ~raw_mode() { restore(); }

  bool active() const { return active_; }

 private:
  void restore() {
    if (restored_) return;
    restored_ = true;
    if (raw_fd >= 0) tcsetattr(fd_, TCSANOW, &saved_mode);
    raw_fd = -1;
    for (std::size_t k = 0; k < ending_signals.size(); ++k) {
      sigaction(ending_signals[k], &old_actions_[k], nullptr);
    }
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    active_ = false;
  }

  int fd_;
  bool active_ = false;
  bool restored_ = false;
  sigset_t old_mask_{};
  std::array<struct sigaction, ending_signals.size()> old_actions_{};
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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

}  // namespace

terminal_report ask_terminal(int fd, std::chrono::milliseconds timeout) {
  terminal_report report;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
    report.rows = size.ws_row;
    report.columns = size.ws_col;
    if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
      report.window_pixels = pixel_size{size.ws_xpixel, size.ws_ypixel};
    }
  }
  if (tcgetpgrp(fd) != getpgrp()) return report;
  raw_mode mode(fd);
  if (!mode.active()) return report;
  if (!write_all(fd, terminal_queries)) return report;
  report.asked = true;
  read_answers(fd, timeout, report);
  return report;
}

terminal_report ask_terminal(std::chrono::milliseconds timeout) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return terminal_report{};
  terminal_report report = ask_terminal(fd, timeout);
  close(fd);
  return report;
}
