// Fixed text of the stream, copied without a library call per byte.
#pragma once

#include <cstddef>
#include <cstring>

namespace literal {

// Writes the bytes of `text` (a string literal, without its NUL) at `out`
// and returns the end.
template <std::size_t N>
inline char* write(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

}  // namespace literal
