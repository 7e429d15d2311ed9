/*
 * Spells out the expected sixel stream of an image as plain strings, in a row layout and a band
 * layout. Both encoders start from number_colours, which yields the framing and palette text along
 * with a register per pixel, and end with the trailer. The row layout draws straight from those
 * registers. The band layout first merges registers by percent colour, then cuts each band of up
 * to six rows into windows of 16384 columns and keeps the shortest of three candidate texts for
 * each. The 7-bit conversion works on a finished stream.
 */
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
    // emplace leaves a known colour's entry alone, so the number stored is the palette's size at
    // first appearance, which is also the colour's index there.
    if (registers.emplace(std::make_tuple(p.r, p.g, p.b), static_cast<int>(palette.size()))
            .second) {
      palette.push_back(p);
    }
  }
  // With maxval 255, sample 1 gives 0.39 + 0.5, floored to 0, and sample 2 gives 0.78 + 0.5,
  // floored to 1. maxval must not be zero.
  auto percent = [&](std::uint32_t v) {
    // Round half up, computed in floating point rather than integers.
    return std::to_string(
        static_cast<long>(std::floor(static_cast<long double>(v) * 100 / image.maxval + 0.5L)));
  };
  std::string s;
  // The literal is split because a hex escape takes in every hex digit after it: the "14" would
  // become part of the \x9B.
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
  // reference_sixel_bands reads the definitions back out of this text and stops at this newline.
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
    // Each character is 63 plus one bit, the row's place in its band: row 0 gives 64 "@", row 2
    // gives 67 "C", row 5 gives 95 "_".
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
      // A run of two already gets a count here, unlike in copies().
      if (n > 1) s.append("!").append(std::to_string(n));
      s.push_back(ch);
      c = end;
    }
    s += "$\n";
    // "$" only returns to the left edge, so the next row overlays the same band. "-" moves down
    // after a sixth row, so seven rows have one "-" and a short last band has none.
    if (r % 6 == 5) s += "-\n";
  }
  return s + trailer(margins);
}

namespace {

// n copies of `ch` in the banded raster: written out below four and under
// -raw, else "!n" and `ch`, at most 65535 to a repeat.
std::string copies(char ch, long n, bool raw) {
  std::string s;
  if (raw) return std::string(static_cast<std::size_t>(n), ch);
  // Exactly 65535 stays a single repeat; 65536 becomes "!65535" and the character, then one more
  // written out. A count of zero gives an empty string, which callers rely on for absent gaps.
  for (; n > 65535; n -= 65535) s.append("!65535").push_back(ch);
  if (n < 4) return s.append(static_cast<std::size_t>(n), ch);
  return s.append("!").append(std::to_string(n)).append(1, ch);
}

// One colour's run of equal sixels in a window, and a piece of its runs.
struct ref_run {
  // Columns count from the image's left edge, not the window's. Bit i of the mask is row i of the
  // band.
  long column, width;
  int mask;
};
struct ref_piece {
  int colour;
  std::vector<ref_run> runs;
  // start() and end() need at least one run; window_text adds one right after creating a piece.
  long start() const { return runs.front().column; }
  long end() const { return runs.back().column + runs.back().width; }
  // Its sixels, from its first column on.
  std::string text(bool raw) const {
    std::string s;
    long at = start();
    for (const ref_run& r : runs) {
      // "?" is the sixel with no bits set, so it moves right without drawing.
      s += copies('?', r.column - at, raw);
      s += copies(static_cast<char>(63 + r.mask), r.width, raw);
      at = r.column + r.width;
    }
    return s;
  }
};

// "#k".
std::string select(int k) {
  std::string s = "#";
  return s.append(std::to_string(k));
}

std::string joined(const std::vector<std::string>& passes, bool after_pass) {
  std::string s;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    // A later window of a band follows text that left the position further right, so even its
    // first pass needs the "$".
    if (i > 0 || after_pass) s += "$";
    s += passes[i];
  }
  return s;
}

// The window's columns [origin, origin + width) of the band's rows `regs`
// in each of the three layouts; the shortest, the earlier on a tie.
std::string window_text(const std::vector<const std::vector<int>*>& regs, long origin, long width,
                        bool raw, bool after_pass) {
  const int height = static_cast<int>(regs.size());
  // Each colour's runs, column by column.
  std::map<int, std::vector<ref_run>> runs;
  for (long c = origin; c < origin + width; ++c) {
    std::map<int, int> masks;
    for (int i = 0; i < height; ++i)
      masks[(*regs[static_cast<std::size_t>(i)])[static_cast<std::size_t>(c)]] |= 1 << i;
    for (const auto& [k, mask] : masks) {
      std::vector<ref_run>& list = runs[k];
      // A run grows only while the colour is in the very next column with the same rows set;
      // otherwise a new run starts, perhaps with a gap of zero.
      if (!list.empty() && list.back().column + list.back().width == c &&
          list.back().mask == mask) {
        ++list.back().width;
      } else {
        list.push_back({c, 1, mask});
      }
    }
  }
  // Pieces: a gap that takes more bytes than "#k" ends one.
  std::vector<ref_piece> pieces;
  for (const auto& [k, list] : runs) {
    const std::size_t selection = select(k).size();
    for (std::size_t r = 0; r < list.size(); ++r) {
      const long gap = r == 0 ? 0 : list[r].column - (list[r - 1].column + list[r - 1].width);
      if (r == 0 || copies('?', gap, raw).size() > selection) pieces.push_back({k, {}});
      pieces.back().runs.push_back(list[r]);
    }
  }
  // One pass per colour.
  std::vector<std::string> per_colour;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const ref_piece& p = pieces[i];
    // The map walk left a colour's pieces next to each other, so comparing with the previous piece
    // finds where a colour begins. Gaps between its pieces are filled again here.
    if (i == 0 || pieces[i - 1].colour != p.colour) {
      per_colour.push_back(select(p.colour) + copies('?', p.start(), raw));
    } else {
      per_colour.back() += copies('?', p.start() - pieces[i - 1].end(), raw);
    }
    per_colour.back() += p.text(raw);
  }
  // Chained: the pieces by first column, colours ascending among equals.
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Pieces already stand in ascending colour order, and the stable sort keeps that order for equal
  // starts.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return pieces[a].start() < pieces[b].start();
  });
  struct ref_pass {
    std::string text;
    long end;
    int colour;
    std::size_t last;  // the place of its last piece in `order`
  };
  std::vector<ref_pass> chained;
  std::map<int, std::size_t> holder;  // the pass of each colour's latest piece
  for (std::size_t place = 0; place < order.size(); ++place) {
    const ref_piece& p = pieces[order[place]];
    std::size_t q = chained.size();
    auto held = holder.find(p.colour);
    // If the pass still has this colour selected, its last piece is the colour's previous one,
    // which ends before this one starts. The piece can go on there without a new selection.
    if (held != holder.end() && chained[held->second].colour == p.colour) {
      q = held->second;
    } else {
      for (std::size_t c = 0; c < chained.size(); ++c) {
        // A pass that has gone beyond the start cannot take the piece. Of the others the one
        // ending furthest right wins, as it leaves the smallest gap; q equal to the size means
        // none was found.
        if (chained[c].end > p.start()) continue;
        if (q == chained.size() || chained[c].end > chained[q].end ||
            (chained[c].end == chained[q].end && chained[c].last < chained[q].last)) {
          q = c;
        }
      }
    }
    if (q == chained.size()) {
      // The end of 0 is a placeholder, set with the other fields once the piece is appended.
      chained.push_back({select(p.colour) + copies('?', p.start(), raw), 0, p.colour, place});
    } else {
      if (chained[q].colour != p.colour) chained[q].text += select(p.colour);
      chained[q].text += copies('?', p.start() - chained[q].end, raw);
    }
    chained[q].text += p.text(raw);
    chained[q].end = p.end();
    chained[q].colour = p.colour;
    chained[q].last = place;
    holder[p.colour] = q;
  }
  std::vector<std::string> chained_texts;
  for (const ref_pass& pass : chained) chained_texts.push_back(pass.text);
  // One pass per row, as the default stream draws a row.
  std::vector<std::string> by_row;
  const std::string chars = "@ACGO_";
  for (int i = 0; i < height; ++i) {
    const std::vector<int>& row = *regs[static_cast<std::size_t>(i)];
    std::string pass;
    for (long c = origin; c < origin + width;) {
      long end = c + 1;
      while (end < origin + width &&
             row[static_cast<std::size_t>(end)] == row[static_cast<std::size_t>(c)])
        ++end;
      pass += select(row[static_cast<std::size_t>(c)]);
      // Passes start at column 0 of the image, so the first run is carried to the window; later
      // runs begin where the one before ended.
      if (c == origin) pass += copies('?', origin, raw);
      pass += copies(chars[static_cast<std::size_t>(i)], end - c, raw);
      c = end;
    }
    by_row.push_back(pass);
  }
  std::string best = joined(per_colour, after_pass);
  for (const std::string& other : {joined(chained_texts, after_pass), joined(by_row, after_pass)}) {
    if (other.size() < best.size()) best = other;
  }
  return best;
}

}  // namespace

std::string reference_sixel_bands(const test_image& image, bool raw, bool margins) {
  numbered n = number_colours(image, margins);
  // Colours equal in percent share the register of the first of them.
  const std::size_t palette_start = n.head.find('#');
  std::string head = n.head.substr(0, palette_start);
  std::map<std::string, int> shared;
  std::vector<int> register_of;
  std::size_t at = palette_start;
  while (at != std::string::npos && n.head[at] == '#') {
    const std::size_t next = n.head.find_first_of("#\n", at + 1);
    const std::string definition = n.head.substr(at, next - at);
    // Dropping "#k" leaves ";2;r;g;b" as the key. Of maxval 255, reds 1 and 0 both give
    // ";2;0;0;0", so the second colour reuses the first one's register.
    const std::string colour = definition.substr(definition.find(';'));
    auto [it, added] = shared.emplace(colour, static_cast<int>(shared.size()));
    if (added) head += select(it->second) + colour;
    register_of.push_back(it->second);
    at = next;
  }
  head += "\n";
  // This must come before the bands are drawn: neighbouring pixels whose registers merge here then
  // form one run.
  for (std::vector<int>& row : n.regs) {
    for (int& k : row) k = register_of[static_cast<std::size_t>(k)];
  }
  std::string s = head;
  for (int top = 0; top < image.rows; top += 6) {
    const int height = std::min(6, image.rows - top);
    std::vector<const std::vector<int>*> band;
    for (int i = 0; i < height; ++i) band.push_back(&n.regs[static_cast<std::size_t>(top + i)]);
    // A width of 40000 gives windows of 16384, 16384 and 7232 columns. A width of zero gives none,
    // leaving just the band's line end.
    for (long origin = 0; origin < image.cols; origin += 16384) {
      s += window_text(band, origin, std::min<long>(16384, image.cols - origin), raw, origin > 0);
    }
    s += height == 6 ? "-\n" : "$\n";
  }
  return s + trailer(margins);
}

std::string with_7bit_controls(const std::string& stream) {
  std::string s;
  // Replaces these bytes wherever they occur, which suits sixel text since its other bytes are
  // ASCII.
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
