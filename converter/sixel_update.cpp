// An animation's frames as strings over the screen: the whole frame, or the
// pixels that changed (sixel_update.hpp).
#include "sixel_update.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "decimal.hpp"
#include "literal.hpp"
#include "sixel_runs.hpp"
#include "sixel_tokens.hpp"

namespace {

constexpr int band_rows = 6;
constexpr char empty_sixel = '?';

void check_palette(const register_colours& palette) {
  if (palette.count < 0 || palette.count > color_limit || palette.colours == nullptr) {
    throw std::logic_error("an animation's palette of no or more than 256 registers");
  }
}

// DCS "0;1;8q" and the raster attributes with the frame's extent.
void write_frame_header(output_buffer& out, int rows, int cols, control_form form) {
  char* p = out.room(out.cursor());
  p = write_sixel_control(p, '\x90', form);
  p = literal::write(p, "0;1;8q\"1;1;");
  p = decimal::write(p, static_cast<std::uint32_t>(cols));
  *p++ = ';';
  p = decimal::write(p, static_cast<std::uint32_t>(rows));
  *p++ = '\n';
  out.commit(p);
}

// The registers set in `used` (color_limit flags), in ascending order,
// each checked against the palette.
std::vector<std::uint8_t> listed_registers(const std::array<bool, color_limit>& used,
                                           const register_colours& palette) {
  std::vector<std::uint8_t> registers;
  for (int k = 0; k < color_limit; ++k) {
    if (!used[static_cast<std::size_t>(k)]) continue;
    if (k >= palette.count) throw std::logic_error("a register beyond the animation's palette");
    registers.push_back(static_cast<std::uint8_t>(k));
  }
  return registers;
}

// One column of a register's pass: the rows of the band it sets there.
struct column_rows {
  std::uint32_t column;
  std::uint32_t mask;
};

// A band's changed pixels, gathered by register in column order.
class changed_band {
 public:
  explicit changed_band(std::size_t cols) : cols_(cols), changed_(cols) {}

  // Reads the band of `height` rows whose row i is now[i * cols ..] on the
  // frame and shown[i * cols ..] on the screen.  Returns the pixels changed.
  std::size_t gather(const std::uint8_t* now, const std::uint8_t* shown, int height) {
    for (const std::uint32_t k : used_) by_register_[k].clear();
    used_.clear();
    std::fill(changed_.begin(), changed_.end(), std::uint8_t{0});
    std::size_t count = 0;
    // Each column's changed rows first, a row at a time, 8 pixels at a
    // time where none changed.
    for (int i = 0; i < height; ++i) {
      const std::uint8_t* a = now + static_cast<std::size_t>(i) * cols_;
      const std::uint8_t* b = shown + static_cast<std::size_t>(i) * cols_;
      std::size_t c = 0;
      for (; c + 8 <= cols_; c += 8) {
        if (sixel_tokens::load_le64(a + c) == sixel_tokens::load_le64(b + c)) continue;
        for (std::size_t j = c; j < c + 8; ++j) {
          if (a[j] != b[j]) changed_[j] |= static_cast<std::uint8_t>(1u << i);
        }
      }
      for (; c < cols_; ++c) {
        if (a[c] != b[c]) changed_[c] |= static_cast<std::uint8_t>(1u << i);
      }
    }
    // Then each changed pixel to its register's pass, column by column.
    for (std::size_t c = 0; c < cols_; ++c) {
      std::uint32_t rows = changed_[c];
      while (rows != 0) {
        const int i = std::countr_zero(rows);
        rows &= rows - 1;
        const std::uint8_t k = now[static_cast<std::size_t>(i) * cols_ + c];
        std::vector<column_rows>& pass = by_register_[k];
        if (pass.empty()) used_.push_back(k);
        if (!pass.empty() && pass.back().column == c) {
          pass.back().mask |= 1u << i;
        } else {
          pass.push_back({static_cast<std::uint32_t>(c), 1u << i});
        }
        ++count;
      }
    }
    std::sort(used_.begin(), used_.end());
    return count;
  }

  const std::vector<std::uint32_t>& used() const { return used_; }

  // The band's passes, "$" between them.
  char* write(output_buffer& out, char* p) const {
    bool first = true;
    for (const std::uint32_t k : used_) {
      p = out.room(p);
      if (!first) *p++ = '$';
      first = false;
      p = sixel_tokens::write_register(p, static_cast<int>(k));
      const std::vector<column_rows>& pass = by_register_[k];
      std::uint32_t column = 0;
      for (std::size_t i = 0; i < pass.size();) {
        // A run: adjacent columns with the same rows.
        std::size_t j = i + 1;
        while (j < pass.size() && pass[j].column == pass[j - 1].column + 1 &&
               pass[j].mask == pass[i].mask) {
          ++j;
        }
        const auto width = static_cast<std::uint32_t>(j - i);
        p = sixel_runs::write(out, p, empty_sixel, pass[i].column - column, false);
        p = sixel_runs::write(out, p, static_cast<char>(empty_sixel + pass[i].mask), width, false);
        column = pass[i].column + width;
        i = j;
      }
    }
    return p;
  }

 private:
  std::size_t cols_;
  std::vector<std::uint8_t> changed_;  // per column, bit i for row i
  std::array<std::vector<column_rows>, color_limit> by_register_;
  std::vector<std::uint32_t> used_;
};

// The registers that the frame draws with.
std::array<bool, color_limit> registers_used(const register_plane& registers, int rows, int cols) {
  std::array<bool, color_limit> used{};
  const std::uint8_t* plane = registers.data();
  const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  for (std::size_t i = 0; i < pixels; ++i) used[plane[i]] = true;
  return used;
}

}  // namespace

std::size_t sixel_whole_frame_least_bytes(const register_plane& registers,
                                          const register_colours& palette, int rows, int cols,
                                          control_form form) {
  check_palette(palette);
  registers.check_size(rows, cols);
  // Written into a string, not counted by hand: the same writers as the
  // frame's, so the count cannot drift from them.
  std::string head;
  {
    output_buffer out(head);
    const std::vector<std::uint8_t> listed =
        listed_registers(registers_used(registers, rows, cols), palette);
    write_frame_header(out, rows, cols, form);
    write_sixel_registers(out, palette.colours, listed.data(), static_cast<int>(listed.size()));
    write_sixel_trailer(out, 0, form, false);
    out.flush();
  }
  const std::size_t bands = static_cast<std::size_t>((rows + band_rows - 1) / band_rows);
  return head.size() + bands;
}

void write_sixel_whole_frame(output_buffer& out, const register_plane& registers,
                             const register_colours& palette, int rows, int cols,
                             control_form form) {
  check_palette(palette);
  registers.check_size(rows, cols);
  const std::vector<std::uint8_t> listed =
      listed_registers(registers_used(registers, rows, cols), palette);
  write_frame_header(out, rows, cols, form);
  write_sixel_registers(out, palette.colours, listed.data(), static_cast<int>(listed.size()));
  write_sixel_bands(out, registers, rows, cols, 0);
  write_sixel_trailer(out, 0, form, false);
}

std::size_t write_sixel_update(output_buffer& out, const register_plane& registers,
                               const register_plane& shown, const register_colours& palette,
                               int rows, int cols, control_form form) {
  check_palette(palette);
  registers.check_size(rows, cols);
  shown.check_size(rows, cols);
  const auto width = static_cast<std::size_t>(cols);
  changed_band band(width);
  // The registers that the changed pixels take, defined before the raster.
  std::array<bool, color_limit> used{};
  std::size_t changed = 0;
  const std::uint8_t* now = registers.data();
  const std::uint8_t* before = shown.data();
  const std::size_t pixels = static_cast<std::size_t>(rows) * width;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (now[i] == before[i]) continue;
    used[now[i]] = true;
    ++changed;
  }
  const auto band_at = [&](int top, const register_plane& plane) {
    return plane.data() + static_cast<std::size_t>(top) * width;
  };
  const std::vector<std::uint8_t> listed = listed_registers(used, palette);
  write_frame_header(out, rows, cols, form);
  write_sixel_registers(out, palette.colours, listed.data(), static_cast<int>(listed.size()));
  char* p = out.cursor();
  int pending_bands = 0;  // the "-" owed before the next band with changes
  for (int top = 0; top < rows; top += band_rows) {
    const int height = std::min(band_rows, rows - top);
    if (changed != 0 && band.gather(band_at(top, registers), band_at(top, shown), height) != 0) {
      for (; pending_bands > 0; --pending_bands) {
        p = out.room(p);
        *p++ = '-';
      }
      p = band.write(out, p);
      p = out.room(p);
      *p++ = '\n';
    }
    ++pending_bands;
  }
  out.commit(p);
  write_sixel_trailer(out, 0, form, false);
  return changed;
}
