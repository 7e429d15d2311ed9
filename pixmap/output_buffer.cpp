/*
 * Collects output in one block and passes it to a descriptor or a string. The block has max_token
 * spare bytes past limit_, so a cursor below limit_ has room for a whole token. Raw writers must
 * commit() their cursor before append() or flush(), which work from cursor_.
 */
#include "output_buffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "huge_pages.hpp"
#include "pixmap.hpp"

output_buffer::output_buffer(int fd)
    : storage_(flush_size + max_token),
      cursor_(storage_.get()),
      limit_(storage_.get() + flush_size),
      fd_(fd) {}

output_buffer::output_buffer(std::string& capture) : output_buffer(-1) {
  capture_ = &capture;
}

void output_buffer::flush() {
  const char* p = storage_.get();
  std::size_t left = static_cast<std::size_t>(cursor_ - p);
  // Reset before writing, so the buffer is already empty if pm_error() throws.
  cursor_ = storage_.get();
  if (capture_ != nullptr) {
    capture_->append(p, left);
    return;
  }
  while (left > 0) {
    ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Returns when SIGPIPE is ignored or handled; the error is then reported as usual.
      if (errno == EPIPE) pm_end_on_closed_pipe_by_default();
      pm_error("error writing standard output: %s", std::strerror(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void output_buffer::expect(std::size_t bytes) {
  const auto room_left = static_cast<std::size_t>(limit_ + max_token - cursor_);
  populate_pages(cursor_, bytes < room_left ? bytes : room_left);
}

void output_buffer::append(std::string_view text) {
  while (!text.empty()) {
    // Text may fill the spare bytes too; the next room() then sees a cursor past limit_ and
    // flushes.
    std::size_t room_left = static_cast<std::size_t>(limit_ + max_token - cursor_);
    if (room_left == 0) {
      flush();
      continue;
    }
    std::size_t n = text.size() < room_left ? text.size() : room_left;
    std::memcpy(cursor_, text.data(), n);
    cursor_ += n;
    text.remove_prefix(n);
  }
}

bool pm_help_or_version(const char* arg, output_buffer& out, const char* help,
                        const char* version) {
  if (std::strcmp(arg, "--help") == 0) {
    out.append(help);
  } else if (std::strcmp(arg, "--version") == 0) {
    out.append(std::string(pm_program_name()) + " " + version + "\n");
  } else {
    return false;
  }
  out.flush();
  return true;
}
