#include "reference_sixel.hpp"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

std::string reference_sixel(const test_image& image, bool raw, bool margins) {
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, int> registers;
  std::vector<pixel_triple> palette;
  for (const pixel_triple& p : image.pixels) {
    if (registers.emplace(std::make_tuple(p.r, p.g, p.b), static_cast<int>(palette.size()))
            .second) {
      palette.push_back(p);
    }
  }
  auto percent = [&](std::uint32_t v) {
    // Round half up, computed in floating point rather than integers.
    return std::to_string(
        static_cast<long>(std::floor(static_cast<long double>(v) * 100 / image.maxval + 0.5L)));
  };
  std::string s;
  if (margins)
    s += "\x9B"
         "14;72s";
  s += "\x90"
       "0;0;8q\"1;1\n";
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const pixel_triple& p = palette[i];
    s.append("#").append(std::to_string(i)).append(";2;").append(percent(p.r));
    s.append(";").append(percent(p.g)).append(";").append(percent(p.b));
  }
  s += "\n";
  const std::string chars = "@ACGO_";
  for (int r = 0; r < image.rows; ++r) {
    const char ch = chars[static_cast<std::size_t>(r % 6)];
    std::vector<int> regs;
    for (int c = 0; c < image.cols; ++c) {
      const pixel_triple& p = image.at(r, c);
      regs.push_back(registers.at(std::make_tuple(p.r, p.g, p.b)));
    }
    std::size_t c = 0;
    while (c < regs.size()) {
      std::size_t end = c + 1;
      if (!raw) {
        while (end < regs.size() && regs[end] == regs[c]) ++end;
      }
      const std::size_t n = end - c;
      s.append("#").append(std::to_string(regs[c]));
      if (n > 1) s.append("!").append(std::to_string(n));
      s.push_back(ch);
      c = end;
    }
    s += "$\n";
    if (r % 6 == 5) s += "-\n";
  }
  s += "\x9C";
  if (margins)
    s += "\x9B"
         "1;80s";
  s += "\n";
  return s;
}

std::string with_7bit_controls(const std::string& stream) {
  std::string s;
  for (char c : stream) {
    switch (c) {
      case '\x90':
        s += "\x1BP";
        break;
      case '\x9B':
        s += "\x1B[";
        break;
      case '\x9C':
        s += "\x1B\\";
        break;
      default:
        s.push_back(c);
    }
  }
  return s;
}
