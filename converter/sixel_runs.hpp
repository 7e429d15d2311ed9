// Runs of one sixel character in the banded raster (-compact): what they
// cost in bytes and how they are written.  n copies of a character are
// written out below repeat_from and under -raw, else as "!n" and the
// character, at most repeat_limit to one repeat (libsixel's decoder refuses
// larger counts), so a run is never longer than its copies.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "decimal.hpp"
#include "output_buffer.hpp"
#include "sixel_tokens.hpp"

namespace sixel_runs {

inline constexpr std::uint32_t repeat_from = 4;
inline constexpr std::uint32_t repeat_limit = 65535;

// A run of n characters, n below 1000, as "!n" (empty below repeat_from) and
// how many copies of the character follow it: n below repeat_from, else 1.
struct run_token {
  char count[4];
  std::uint8_t count_length;
  std::uint8_t copies;
};

inline constexpr auto run_tokens = [] {
  std::array<run_token, 1000> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    run_token& t = table[n];
    if (n < repeat_from) {
      t.copies = static_cast<std::uint8_t>(n);
      continue;
    }
    t.copies = 1;
    t.count[t.count_length++] = '!';
    if (n >= 100) t.count[t.count_length++] = static_cast<char>('0' + n / 100);
    if (n >= 10) t.count[t.count_length++] = static_cast<char>('0' + n / 10 % 10);
    t.count[t.count_length++] = static_cast<char>('0' + n % 10);
  }
  return table;
}();

// The bytes of a run of n characters (n under -raw).
inline std::uint32_t cost(std::uint32_t n, bool raw) {
  if (raw) return n;
  if (n < run_tokens.size())
    return run_tokens[n].count_length + std::uint32_t{run_tokens[n].copies};
  // "!65535" and the character for each full repeat, then the rest.
  const std::uint32_t rest = n % repeat_limit;
  const std::uint32_t tail =
      rest < repeat_from ? rest : 2 + static_cast<std::uint32_t>(decimal::count_digits(rest));
  return n / repeat_limit * 7 + tail;
}

// A run of n characters, n below 256, as one 8-byte word: the bytes of
// "!n", or none, and 0x01 in each byte where the character goes, so that
// `count | places * ch` is the run.
struct run_word {
  std::uint64_t count;
  std::uint64_t places;
  std::uint32_t length;
};

inline constexpr std::uint32_t short_run_limit = 256;

inline constexpr auto run_words = [] {
  std::array<run_word, short_run_limit> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    const run_token& t = run_tokens[n];
    run_word& w = table[n];
    for (std::uint32_t i = 0; i < t.count_length; ++i) {
      w.count |= std::uint64_t{static_cast<unsigned char>(t.count[i])} << (8 * i);
    }
    for (std::uint32_t i = 0; i < t.copies; ++i)
      w.places |= std::uint64_t{1} << (8 * (t.count_length + i));
    w.length = t.count_length + std::uint32_t{t.copies};
  }
  return table;
}();

// Writes a run of `n` copies of `ch`, n below short_run_limit, with one
// 8-byte store; p must have room for 8 bytes.
inline char* write_short(char* p, char ch, std::uint32_t n) {
  const run_word& w = run_words[n];
  sixel_tokens::store_le64(p, w.count | w.places * static_cast<unsigned char>(ch));
  return p + w.length;
}

// Writes a run of `n` copies of `ch` of any length, taking room as it goes.
inline char* write(output_buffer& out, char* p, char ch, std::uint32_t n, bool raw) {
  if (raw) {
    while (n > 0) {
      p = out.room(p);
      const std::uint32_t chunk = n < output_buffer::max_token ? n : output_buffer::max_token;
      std::memset(p, ch, chunk);
      p += chunk;
      n -= chunk;
    }
    return p;
  }
  p = out.room(p);
  if (n < short_run_limit) return write_short(p, ch, n);
  for (; n > repeat_limit; n -= repeat_limit) {
    std::memcpy(p, "!65535", 6);
    p[6] = ch;
    p = out.room(p + 7);
  }
  if (n < repeat_from) {
    for (; n > 0; --n) *p++ = ch;
    return p;
  }
  *p++ = '!';
  p = decimal::write(p, n);
  *p++ = ch;
  return p;
}

}  // namespace sixel_runs
