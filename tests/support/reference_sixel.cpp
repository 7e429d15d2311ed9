#include "reference_sixel.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace {

// Registers in order of first appearance, the palette and header lines, and
// each pixel's register.
struct numbered {
  std::string head;
  std::vector<std::vector<int>> regs;
};

numbered number_colours(const test_image& image, bool margins) {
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
  numbered n{s, {}};
  for (int r = 0; r < image.rows; ++r) {
    std::vector<int> regs;
    for (int c = 0; c < image.cols; ++c) {
      const pixel_triple& p = image.at(r, c);
      regs.push_back(registers.at(std::make_tuple(p.r, p.g, p.b)));
    }
    n.regs.push_back(regs);
  }
  return n;
}

std::string trailer(bool margins) {
  std::string s = "\x9C";
  if (margins)
    s += "\x9B"
         "1;80s";
  return s + "\n";
}

}  // namespace

std::string reference_sixel(const test_image& image, bool raw, bool margins) {
  const numbered n = number_colours(image, margins);
  std::string s = n.head;
  const std::string chars = "@ACGO_";
  for (int r = 0; r < image.rows; ++r) {
    const char ch = chars[static_cast<std::size_t>(r % 6)];
    const std::vector<int>& regs = n.regs[static_cast<std::size_t>(r)];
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
  return s + trailer(margins);
}

std::string reference_sixel_bands(const test_image& image, bool raw, bool margins) {
  const numbered n = number_colours(image, margins);
  std::string s = n.head;
  for (int top = 0; top < image.rows; top += 6) {
    const int height = std::min(6, image.rows - top);
    std::map<int, std::string> passes;  // register -> its sixels, column by column
    for (int c = 0; c < image.cols; ++c) {
      for (int i = 0; i < height; ++i) {
        const int k = n.regs[static_cast<std::size_t>(top + i)][static_cast<std::size_t>(c)];
        std::string& pass = passes[k];
        pass.resize(static_cast<std::size_t>(c) + 1, '?');
        pass[static_cast<std::size_t>(c)] =
            static_cast<char>(pass[static_cast<std::size_t>(c)] + (1 << i));
      }
    }
    bool first = true;
    for (const auto& [k, sixels] : passes) {
      if (!first) s += "$";
      first = false;
      s.append("#").append(std::to_string(k));
      for (std::size_t c = 0; c < sixels.size();) {
        std::size_t end = c + 1;
        while (end < sixels.size() && sixels[end] == sixels[c]) ++end;
        const std::size_t run = end - c;
        if (raw || run < 4) {
          s.append(run, sixels[c]);
        } else {
          s.append("!").append(std::to_string(run)).push_back(sixels[c]);
        }
        c = end;
      }
    }
    s += height == 6 ? "-\n" : "$\n";
  }
  return s + trailer(margins);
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
