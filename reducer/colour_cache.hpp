// A direct-mapped cache from an exact colour to the palette entry found for
// it: photographs repeat each colour many times, so most pixels skip the
// search.  Valid for one palette only.  Its 1 MiB of slots is allocated at
// the first put, so a cache that is never used costs nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "pixmap.hpp"

class colour_cache {
 public:
  // The entry cached for `c`, or -1.
  int get(const pixel_triple& c) const {
    if (slots_.empty()) return -1;
    const slot& s = slots_[index(c)];
    return s.key == key(c) ? s.value : -1;
  }
  void put(const pixel_triple& c, int value) {
    if (slots_.empty()) slots_.resize(std::size_t{1} << bits);
    slots_[index(c)] = {key(c), value};
  }

 private:
  static constexpr unsigned bits = 16;
  struct slot {
    std::uint64_t key = 0;  // 0: empty (a real key has bit 63 set)
    int value = -1;
  };
  static std::uint64_t key(const pixel_triple& c) {
    return (std::uint64_t{1} << 63) | (std::uint64_t{c.r} & 0xFFFFF) |
           ((std::uint64_t{c.g} & 0xFFFFF) << 20) | ((std::uint64_t{c.b} & 0xFFFFF) << 40);
  }
  static std::size_t index(const pixel_triple& c) {
    return static_cast<std::size_t>((key(c) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }
  std::vector<slot> slots_;
};
