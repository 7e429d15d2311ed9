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
  // A reader that goes away (`| head`) ends the run at once and quietly,
  // killed by SIGPIPE as any filter is, even when the parent left the
  // signal ignored.
  std::signal(SIGPIPE, SIG_DFL);
}

void pm_end_on_closed_pipe() {
  // Only reached when the signal did not end the process at the write,
  // because it was blocked: unblock it and take it now.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  std::raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

void pm_write_diagnostic(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to complain to
    p += n;
    left -= static_cast<std::size_t>(n);
  }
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
