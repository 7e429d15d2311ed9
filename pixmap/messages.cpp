// Diagnostics: every line goes to standard error with one write call, so that
// lines from several processes sharing the channel do not interleave.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "pixmap.hpp"

namespace {

const char* program_name = "pixsix";

std::string format_message(const char* format, std::va_list args) {
  char small[256];
  std::va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (length < 0) {
    text = format;
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

std::string prefixed(const std::string& text) {
  return std::string(program_name) + ": " + text;
}

// Writes all of `text` to `fd`; false, with errno set, when a write fails.
bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Whether SIGPIPE is pending for this thread or the process.
bool pipe_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

void pm_set_program_name(const char* name) {
  program_name = name;
}

const char* pm_program_name() {
  return program_name;
}

void ppm_init(int* argc, char** argv) {
  (void)argc;
  (void)argv;
}

void pm_end_on_closed_pipe_by_default() {
  struct sigaction action;
  if (sigaction(SIGPIPE, nullptr, &action) != 0) return;
  if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) return;
  // The signal did not end the process at the write, so it was blocked:
  // unblock it and take it now.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  std::raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

void pm_write_diagnostic(const std::string& line) {
  // Best effort: a standard error that nobody reads must neither end the
  // run by SIGPIPE, whose default action the programs restore, nor fail
  // it.  SIGPIPE is blocked on this thread around the write, and the one a
  // broken pipe raises is taken back before the thread's own mask returns:
  // the POSIX way for a write that must not raise it, which leaves the
  // process's setting of the signal alone.  A signal pending before stays.
  sigset_t pipe_only, own_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &own_mask);
  const bool was_pending = pipe_signal_pending();
  const std::string text = line + "\n";
  if (!write_all(STDERR_FILENO, text) && errno == EPIPE && !was_pending && pipe_signal_pending()) {
    int taken = 0;
    sigwait(&pipe_only, &taken);
  }
  pthread_sigmask(SIG_SETMASK, &own_mask, nullptr);
}

int pm_run_main(int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const pm_failure& failure) {
    pm_write_diagnostic(failure.what());
    return failure.status();
  } catch (const std::bad_alloc&) {
    pm_write_diagnostic(prefixed("out of memory"));
    return 1;
  } catch (const std::exception& e) {
    pm_write_diagnostic(prefixed(std::string("internal error: ") + e.what()));
    return 1;
  }
}

void pm_usage(const char* synopsis) {
  throw pm_failure(std::string("usage: ") + program_name + " " + synopsis, 2);
}

void pm_message(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = format_message(format, args);
  va_end(args);
  pm_write_diagnostic(prefixed(text));
}

void pm_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = format_message(format, args);
  va_end(args);
  throw pm_failure(prefixed(text), 1);
}
