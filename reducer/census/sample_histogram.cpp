#include "census/sample_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace {

// A sample's colours, keyed by their three 16-bit samples in one word, in
// an open-addressed table at most half full, sized once for the sample:
// nearly every pixel of a photograph's sample is a colour not seen before,
// and a map that grows as they come rehashes them again and again.
class sample_colours {
 public:
  explicit sample_colours(std::size_t pixels)
      : bits_(std::max(4, static_cast<int>(std::bit_width(2 * pixels)))),
        keys_(std::size_t{1} << bits_, empty),
        places_(std::size_t{1} << bits_) {
    entries_.reserve(pixels);
  }

  // `count` more of `colour`; a colour new to the table is listed after
  // those before it.
  void add(const pixel_triple& colour, std::int32_t count) {
    const std::uint64_t key =
        std::uint64_t{colour.r} << 32 | std::uint64_t{colour.g} << 16 | colour.b;
    const std::size_t mask = keys_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - bits_));
    while (keys_[slot] != key) {
      if (keys_[slot] == empty) {
        keys_[slot] = key;
        places_[slot] = entries_.size();
        entries_.push_back({colour, 0});
        break;
      }
      slot = (slot + 1) & mask;
    }
    std::int32_t& total = entries_[places_[slot]].count;
    total = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::int64_t{total} + count, std::numeric_limits<std::int32_t>::max()));
  }

  std::vector<colorhist_entry> take() { return std::move(entries_); }

 private:
  static constexpr std::uint64_t empty = std::numeric_limits<std::uint64_t>::max();
  int bits_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> places_;
  std::vector<colorhist_entry> entries_;
};

}  // namespace

std::vector<colorhist_entry> sample_histogram(const pixel_image& image, std::size_t most_pixels) {
  const auto cols = static_cast<std::size_t>(image.cols());
  const auto rows = static_cast<std::size_t>(image.rows());
  if (cols == 0 || rows == 0) return {};
  std::size_t step = 1;
  while (((cols + step - 1) / step) * ((rows + step - 1) / step) > most_pixels) ++step;
  const std::size_t sample_cols = (cols + step - 1) / step, sample_rows = (rows + step - 1) / step;
  // The colours in the order the sample's rows first show them, a run of
  // one colour along a row counted at once.
  sample_colours colours(sample_cols * sample_rows);
  for (std::size_t r = 0; r < sample_rows; ++r) {
    const pixel_triple* row = image[r * step];
    std::size_t c = 0;
    while (c < sample_cols) {
      const pixel_triple colour = row[c * step];
      std::size_t end = c + 1;
      while (end < sample_cols && row[end * step] == colour) ++end;
      colours.add(colour, static_cast<std::int32_t>(end - c));
      c = end;
    }
  }
  return colours.take();
}
