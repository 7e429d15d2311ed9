// The reader's view of an input stream: a window of unread bytes over a
// buffer that is refilled from a file descriptor, or over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct pm_stream {
  int fd = -1;                          // -1 for a stream over memory
  std::string name;                     // for messages: the file name or "standard input"
  const unsigned char* next = nullptr;  // first unread byte
  const unsigned char* end = nullptr;   // one past the last buffered byte
  std::unique_ptr<unsigned char[]> buffer;
  bool at_end = false;  // the source has reported its end
  // A regular file gives back what was read ahead (pm_close seeks back); a
  // pipe, terminal or socket cannot, so there single-byte reads may read
  // no further than `image_bytes_ahead`.
  bool can_hand_back = true;
  // Bytes after `next` that are certain to belong to the image; set by the
  // reader while it knows a lower bound, else 0 (one byte at a time).
  std::uint64_t image_bytes_ahead = 0;

  std::size_t available() const { return static_cast<std::size_t>(end - next); }

  // Bytes that are certain to follow: those buffered, plus, for a regular
  // file, those between the file position and the file's end.
  std::uint64_t known_to_follow() const;

  // Next byte without consuming it, or -1 at the end of the data.
  int peek() {
    if (next == end && !refill()) return -1;
    return *next;
  }
  // Next byte, consumed, or -1 at the end of the data.
  int get() {
    if (next == end && !refill()) return -1;
    return *next++;
  }

  // Makes at least `count` bytes available (count is small: one pixel),
  // reading no more than `limit` bytes beyond those already buffered.
  // Returns false when the data ends first.
  bool fill_at_least(std::size_t count, std::uint64_t limit);

 private:
  // Reads new bytes into an empty window for get() and peek(): as many as
  // fit where read-ahead can be given back, otherwise only bytes of the
  // image (at least one).  False at the end.
  bool refill();
};
