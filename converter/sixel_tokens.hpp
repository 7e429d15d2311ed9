// The raster's small pieces, ready-made for the writers: "#k" for every
// register, "#k" and a sixel character, "!n" for small counts, and 8-byte
// loads and stores that copy them a word at a time.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "decimal.hpp"
#include "sixel_writer.hpp"

namespace sixel_tokens {

// "#k" followed by `ch`, for every register k below color_limit and every
// sixel character, ready to be copied 8 bytes at a time.
struct token {
  char text[8];
  std::uint32_t length;
};

constexpr std::uint32_t format_register(char* text, int k) {
  std::uint32_t n = 0;
  text[n++] = '#';
  if (k >= 100) text[n++] = static_cast<char>('0' + k / 100);
  if (k >= 10) text[n++] = static_cast<char>('0' + k / 10 % 10);
  text[n++] = static_cast<char>('0' + k % 10);
  return n;
}

// [bit][k]: "#k" and sixel_bit_chars[bit].
inline constexpr auto pixel_tokens = [] {
  std::array<std::array<token, color_limit>, 6> table{};
  for (int bit = 0; bit < 6; ++bit) {
    for (int k = 0; k < color_limit; ++k) {
      token& t = table[bit][k];
      t.length = format_register(t.text, k);
      t.text[t.length++] = sixel_bit_chars[bit];
    }
  }
  return table;
}();

// "#k" alone.
inline constexpr auto register_tokens = [] {
  std::array<token, color_limit> table{};
  for (int k = 0; k < color_limit; ++k) table[k].length = format_register(table[k].text, k);
  return table;
}();

[[noreturn]] inline void missing_colour() {
  throw std::logic_error("a colour of the image is missing from the colour map");
}

inline char* write_register(char* p, int k) {
  if (static_cast<unsigned>(k) < color_limit) {
    const token& t = register_tokens[static_cast<unsigned>(k)];
    std::memcpy(p, t.text, 4);
    return p + t.length;
  }
  // Registers beyond the palette only arise from a foreign map; a colour
  // that the map lacks is a fault of the caller, never a register "#-1".
  if (k < 0) missing_colour();
  *p++ = '#';
  return decimal::write(p, static_cast<std::uint32_t>(k));
}

// "!n" for a count n from 2 to 99; nothing for 1 (and 0).
inline constexpr auto count_tokens = [] {
  std::array<token, 100> table{};
  for (std::uint32_t n = 2; n < table.size(); ++n) {
    token& t = table[n];
    t.text[t.length++] = '!';
    if (n >= 10) t.text[t.length++] = static_cast<char>('0' + n / 10);
    t.text[t.length++] = static_cast<char>('0' + n % 10);
  }
  return table;
}();

// 8 bytes as a word whose byte i is bytes[i], whatever the machine's order.
inline std::uint64_t load_le64(const void* bytes) {
  std::uint64_t word;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, 8);
  } else {
    const auto* b = static_cast<const unsigned char*>(bytes);
    word = 0;
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{b[i]} << (8 * i);
  }
  return word;
}

// The reverse: byte i of `word` to p[i].
inline void store_le64(char* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &word, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(word >> (8 * i));
  }
}

// Bit 8i + 7 set for each byte i of `x` that is not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  return (((x & low7) + low7) | x) & ~low7;
}

}  // namespace sixel_tokens
