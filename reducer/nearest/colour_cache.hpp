// A direct-mapped cache from an exact colour to the palette entry found for
// it: photographs repeat each colour many times, so most pixels skip the
// search.  Valid for one palette only.  Its slots are allocated at the first
// put, so a cache that is never used costs nothing, and there are about as
// many as the pixels it will see, up to 64 Ki (1 MiB): a round over a
// photograph's rows makes a cache per row, and a small one is cleared far
// sooner than a full one.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "huge_pages.hpp"
#include "pixmap.hpp"

class colour_cache {
 public:
  // `lookups`: about how many colours it will be asked for.
  explicit colour_cache(std::size_t lookups)
      : bits_(static_cast<unsigned>(
            std::clamp<std::size_t>(std::bit_width(lookups), least_bits, most_bits))) {}

  // The entry cached for `c`, or -1.
  int get(const pixel_triple& c) const {
    if (slots_.empty()) return -1;
    const slot& s = slots_[index(c)];
    return s.key == key(c) ? s.value : -1;
  }
  void put(const pixel_triple& c, int value) {
    if (slots_.empty()) resize_populated(slots_, std::size_t{1} << bits_);
    slots_[index(c)] = {key(c), value};
  }
  // The entry cached for `c`, else the one `find()` returns, kept for next
  // time.
  template <class Find>
  int get_or_find(const pixel_triple& c, Find find) {
    int k = get(c);
    if (k < 0) {
      k = find();
      put(c, k);
    }
    return k;
  }

 private:
  static constexpr std::size_t least_bits = 8, most_bits = 16;
  struct slot {
    std::uint64_t key = 0;  // 0: empty (a real key has bit 63 set)
    int value = -1;
  };
  static std::uint64_t key(const pixel_triple& c) {
    return (std::uint64_t{1} << 63) | (std::uint64_t{c.r} & 0xFFFFF) |
           ((std::uint64_t{c.g} & 0xFFFFF) << 20) | ((std::uint64_t{c.b} & 0xFFFFF) << 40);
  }
  std::size_t index(const pixel_triple& c) const {
    return static_cast<std::size_t>((key(c) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  unsigned bits_;
  std::vector<slot> slots_;
};
