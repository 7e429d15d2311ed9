// Decimal digits without printf: two digits at a time from a table.
#pragma once

#include <cstdint>
#include <cstring>

namespace decimal {

inline constexpr char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int count_digits(std::uint32_t v) {
  int n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// Writes `v` at `out` and returns the end.
inline char* write(char* out, std::uint32_t v) {
  const int n = count_digits(v);
  char* p = out + n;
  while (v >= 100) {
    const unsigned pair = (v % 100) * 2;
    v /= 100;
    p -= 2;
    std::memcpy(p, digit_pairs + pair, 2);
  }
  if (v >= 10) {
    std::memcpy(p - 2, digit_pairs + v * 2, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return out + n;
}

}  // namespace decimal
