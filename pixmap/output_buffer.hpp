// The stream's bytes gather in one large buffer that is handed to its sink a
// MiB at a time, so a whole conversion costs few write calls.  Writers fill
// the buffer through a raw cursor and call room() before each token; no
// token is longer than max_token bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "huge_pages.hpp"

class output_buffer {
 public:
  static constexpr std::size_t max_token = 64;
  static constexpr std::size_t flush_size = std::size_t{1} << 20;

  // Writes to a file descriptor; a failed write is reported as
  // "error writing standard output: <system error text>", but for a reader
  // that went away, which ends the process quietly by SIGPIPE unless the
  // process ignores or handles that signal.
  explicit output_buffer(int fd);
  // Appends to `capture` instead, for tests and fuzzing.
  explicit output_buffer(std::string& capture);
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;

  // The cursor: the next byte to write.
  char* cursor() const { return cursor_; }

  // Takes back the cursor; when fewer than max_token bytes are left after
  // it, hands the full part on and returns a cursor at the start.
  char* room(char* cursor) {
    if (cursor < limit_) return cursor;
    cursor_ = cursor;
    flush();
    return cursor_;
  }

  // Takes back the cursor after the last token.
  void commit(char* cursor) { cursor_ = cursor; }

  // Readies the buffer for about `bytes` more bytes: its pages are made
  // present now rather than faulted in one by one (huge_pages.hpp).
  void expect(std::size_t bytes);

  // Appends text of any length.
  void append(std::string_view text);

  // Hands everything buffered on to the sink.
  void flush();

 private:
  huge_page_array<char> storage_;
  char* cursor_;
  char* limit_;
  int fd_ = -1;
  std::string* capture_ = nullptr;
};

// The whole arguments "--help" and "--version": writes `help`, or the
// program's name, a space and `version`, to `out` and flushes it.  Returns
// true when `arg` was one of them.
bool pm_help_or_version(const char* arg, output_buffer& out, const char* help, const char* version);
