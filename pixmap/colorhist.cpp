#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "huge_pages.hpp"
#include "pixmap.hpp"

namespace {

// The end of the run of pixels equal to row[start].  Past its first 8
// pixels a run is followed 4 pixels (48 bytes) at a time, compared word by
// word with its colour repeated.
std::size_t run_end(const pixel_triple* row, std::size_t start, std::size_t width) {
  const pixel_triple color = row[start];
  std::size_t end = start + 1;
  const std::size_t short_end = std::min(width, start + 8);
  while (end < short_end && row[end] == color) ++end;
  if (end < short_end || end + 4 > width) {
    while (end < width && row[end] == color) ++end;
    return end;
  }
  std::uint64_t pattern[6];
  const pixel_triple four[4] = {color, color, color, color};
  static_assert(sizeof four == sizeof pattern);
  std::memcpy(pattern, four, sizeof pattern);
  for (; end + 4 <= width; end += 4) {
    __builtin_prefetch(row + end + 128);
    std::uint64_t words[6];
    std::memcpy(words, row + end, sizeof words);
    std::uint64_t differ = 0;
    for (int i = 0; i < 6; ++i) differ |= words[i] ^ pattern[i];
    if (differ != 0) break;
  }
  while (end < width && row[end] == color) ++end;
  return end;
}

std::unique_ptr<colorhist_entry[]> compute_histogram(const pixel_image& pixel_rows, int cols,
                                                     int rows, int maxcolors, int* ncolors) {
  pixel_rows.check_size(rows, cols);
  std::vector<colorhist_entry> colours;
  // Room for a modest number of colours at first: the map grows as they
  // come, so a small or few-coloured image touches little memory.
  colorhash_map index(static_cast<std::size_t>(std::clamp(maxcolors, 1, 1024)));
  const std::size_t width = static_cast<std::size_t>(cols);
  for (int r = 0; r < rows; ++r) {
    const pixel_triple* row = pixel_rows[static_cast<std::size_t>(r)];
    std::size_t c = 0;
    while (c < width) {
      // Count a run of equal pixels with a single look-up.
      const pixel_triple color = row[c];
      const std::size_t end = run_end(row, c, width);
      const std::int64_t run = static_cast<std::int64_t>(end - c);
      c = end;
      // Nearly every colour has been seen before: the inline look-up first.
      int i = index.find(color);
      if (i < 0) {
        if (static_cast<int>(colours.size()) >= maxcolors) return nullptr;
        i = static_cast<int>(colours.size());
        index.find_or_insert(color, i);
        // Grown as a vector grows, but each new block made present at once.
        if (colours.size() == colours.capacity()) {
          reserve_populated(colours,
                            std::min(2 * colours.size() + 64, static_cast<std::size_t>(maxcolors)));
        }
        colours.push_back({color, 0});
      }
      std::int32_t& count = colours[static_cast<std::size_t>(i)].count;
      count = static_cast<std::int32_t>(std::min<std::int64_t>(count + run, INT32_MAX));
    }
  }
  *ncolors = static_cast<int>(colours.size());
  auto histogram = std::make_unique<colorhist_entry[]>(colours.size() + 1);
  std::copy(colours.begin(), colours.end(), histogram.get());
  return histogram;
}

// Colour to register for at most 256 colours, by the colour-to-index map's
// keys (colorhash_map::pack).  With 2048 home slots the table is at most an
// eighth full, so nearly every colour sits in its home slot or the next one,
// and a look-up checks both without a branch.  Probes run on past the last
// home slot instead of wrapping: 256 colours never need more than 256 slots
// beyond it.
class register_table {
 public:
  register_table() {
    keys_.fill(empty);
    registers_.fill(0);
  }

  static std::size_t home(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - home_bits));
  }

  // The register of `key` when it sits in slot `slot` or the next; else -1.
  int find_near(std::size_t slot, std::uint64_t key) const {
    const bool first = keys_[slot] == key;
    const bool second = keys_[slot + 1] == key;
    const int found = first ? registers_[slot] : registers_[slot + 1];
    return first || second ? found : -1;
  }

  // The register of `key`, or -1 when it is not there.
  int find(std::uint64_t key) const {
    for (std::size_t slot = home(key);; ++slot) {
      if (keys_[slot] == key) return registers_[slot];
      if (keys_[slot] == empty) return -1;
    }
  }

  // Enters a key that is not there.
  void insert(std::uint64_t key, int reg) {
    std::size_t slot = home(key);
    while (keys_[slot] != empty) ++slot;
    keys_[slot] = key;
    registers_[slot] = static_cast<std::uint8_t>(reg);
  }

  // Takes out the key entered last, leaving the table as it was before.
  void remove_last(std::uint64_t key) {
    std::size_t slot = home(key);
    while (keys_[slot] != key) ++slot;
    keys_[slot] = empty;
  }

 private:
  static constexpr unsigned home_bits = 11;
  static constexpr std::size_t slots = (std::size_t{1} << home_bits) + 256 + 1;
  // No packed colour has bits 48-63 set.
  static constexpr std::uint64_t empty = ~std::uint64_t{0};
  std::array<std::uint64_t, slots> keys_;
  std::array<std::uint8_t, slots> registers_;
};

// The histogram with a register per pixel.  A row is read one of two ways,
// each chosen by how the row before it went: where runs are long, a run of
// equal pixels costs one look-up; where they are short (dithered or busy
// pictures), every pixel is looked up on its own, without the branch on
// "same as the left neighbour" that such rows would mispredict half the
// time.  Both ways enter new colours in order of first appearance.
class indexed_histogram {
 public:
  explicit indexed_histogram(int maxcolors) : maxcolors_(maxcolors) { colours_.reserve(256); }

  // False when the image has more than `maxcolors` colours.
  bool count(const pixel_image& pixel_rows, std::size_t width, std::size_t height,
             std::uint8_t* indices) {
    bool pixel_by_pixel = false;
    for (std::size_t r = 0; r < height; ++r) {
      const pixel_triple* row = pixel_rows[r];
      std::uint8_t* out = indices + r * width;
      std::size_t runs = 0;
      bool fits = true;
      if (pixel_by_pixel) {
        if (!pixel_row(row, width, out, runs, fits)) return false;
      }
      if ((!pixel_by_pixel || !fits) && !run_row(row, width, out, runs)) return false;
      // Runs shorter than 4 pixels on average.
      pixel_by_pixel = runs * 4 > width;
    }
    return true;
  }

  std::unique_ptr<colorhist_entry[]> result(int* ncolors) const {
    *ncolors = static_cast<int>(colours_.size());
    auto histogram = std::make_unique<colorhist_entry[]>(colours_.size() + 1);
    for (std::size_t i = 0; i < colours_.size(); ++i) {
      const std::int64_t n = counts_[0][i] + counts_[1][i] + counts_[2][i] + counts_[3][i];
      histogram[i] = {colours_[i], static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX))};
    }
    return histogram;
  }

 private:
  // The register of a colour that the table lacks, now entered; -1 when
  // the histogram is full.
  int enter(const pixel_triple& color) {
    if (static_cast<int>(colours_.size()) >= maxcolors_) return -1;
    colorhash_map::require_key(color);
    const int reg = static_cast<int>(colours_.size());
    table_.insert(colorhash_map::pack(color), reg);
    colours_.push_back(color);
    return reg;
  }

  bool run_row(const pixel_triple* row, std::size_t width, std::uint8_t* out, std::size_t& runs) {
    std::size_t c = 0;
    while (c < width) {
      __builtin_prefetch(row + c + 128);
      const pixel_triple color = row[c];
      const std::size_t end = run_end(row, c, width);
      int reg = colorhash_map::has_key(color) ? table_.find(colorhash_map::pack(color)) : -1;
      if (reg < 0 && (reg = enter(color)) < 0) return false;
      // Runs are mostly short: 8 bytes stored at once, of which those past
      // the run are overwritten by the next run (or land in the 8 spare
      // bytes after the last pixel); a library call only for long runs.
      if (end - c <= 8) {
        const std::uint64_t eight = static_cast<std::uint64_t>(reg) * 0x0101010101010101u;
        std::memcpy(out + c, &eight, 8);
      } else {
        std::memset(out + c, reg, end - c);
      }
      counts_[0][static_cast<std::size_t>(reg)] += static_cast<std::int64_t>(end - c);
      c = end;
      ++runs;
    }
    return true;
  }

  // A row pixel by pixel.  Where a sample does not fit in 16 bits (no image
  // read from a file has one), packing may have confused two colours: the
  // row's new colours are taken out again and `fits` is cleared, for the
  // caller to read the row by runs instead.
  bool pixel_row(const pixel_triple* row, std::size_t width, std::uint8_t* out, std::size_t& runs,
                 bool& fits) {
    const std::size_t known = colours_.size();
    std::uint64_t previous = ~std::uint64_t{0};
    std::size_t changes = 0;
    std::uint32_t samples = 0;
    for (std::size_t c = 0; c < width; ++c) {
      __builtin_prefetch(row + c + 128);
      samples |= row[c].r | row[c].g | row[c].b;
      const std::uint64_t key = colorhash_map::pack(row[c]);
      int reg = table_.find_near(register_table::home(key), key);
      if (reg < 0) [[unlikely]] {
        // Not before every sample so far is known to fit: the row may end
        // otherwise where a key was confused.
        if (samples > 0xFFFF) break;
        if ((reg = table_.find(key)) < 0 && (reg = enter(row[c])) < 0) return false;
      }
      out[c] = static_cast<std::uint8_t>(reg);
      changes += key != previous;
      previous = key;
    }
    if (samples > 0xFFFF) {
      while (colours_.size() > known) {
        table_.remove_last(colorhash_map::pack(colours_.back()));
        colours_.pop_back();
      }
      fits = false;
      return true;
    }
    runs = changes;
    // Counted from the row's registers, four tables in turn, so that equal
    // neighbours do not wait on each other's increments.
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
      ++counts_[0][out[c]];
      ++counts_[1][out[c + 1]];
      ++counts_[2][out[c + 2]];
      ++counts_[3][out[c + 3]];
    }
    for (; c < width; ++c) ++counts_[0][out[c]];
    return true;
  }

  int maxcolors_;
  register_table table_;
  std::vector<pixel_triple> colours_;
  std::array<std::array<std::int64_t, 256>, 4> counts_{};
};

}  // namespace

std::unique_ptr<colorhist_entry[]> ppm_computecolorhist(const pixel_image& pixel_rows, int cols,
                                                        int rows, int maxcolors, int* ncolors) {
  return compute_histogram(pixel_rows, cols, rows, maxcolors, ncolors);
}

std::unique_ptr<colorhist_entry[]> ppm_computecolorhist_indexed(const pixel_image& pixel_rows,
                                                                int cols, int rows, int maxcolors,
                                                                int* ncolors,
                                                                std::uint8_t* indices) {
  if (maxcolors > 256) throw std::invalid_argument("byte indices for more than 256 colours");
  pixel_rows.check_size(rows, cols);
  auto histogram = std::make_unique<indexed_histogram>(maxcolors);
  if (!histogram->count(pixel_rows, static_cast<std::size_t>(cols), static_cast<std::size_t>(rows),
                        indices)) {
    return nullptr;
  }
  return histogram->result(ncolors);
}
