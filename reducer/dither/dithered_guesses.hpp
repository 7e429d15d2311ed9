// Where the search for a dithered colour starts: the answer last given for
// a colour in the same small box of the working space.  A pixel's own
// colour points to the entry of its undithered colour, but the carried
// error often takes the colour into a neighbouring entry's cell, and a
// search from the wrong entry scans a list.  Neighbouring pixels of a
// dithered picture ask for much the same few colours, so the box's last
// answer is most often the right one, which find_dithered() then proves in
// a few float operations.  Only a starting point: the answers are the
// same from any guess.  One per band of rows, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/colour_point.hpp"

class dithered_guesses {
 public:
  // Boxes over the range low..high of each lane.
  dithered_guesses(colour_lanes low, colour_lanes high)
      : low_(low), scale_(scale_for(low, high)), slots_(std::size_t{1} << (3 * bits), none) {}

  // The box of `x`, which lies within low..high.
  std::size_t box_of(colour_lanes x) const {
    const colour_lanes at = (x - low_) * scale_;
    return static_cast<std::size_t>(at[0]) << (2 * bits) | static_cast<std::size_t>(at[1]) << bits |
           static_cast<std::size_t>(at[2]);
  }
  // The entry last found in `box`, or `otherwise` when none has been.
  std::size_t guess(std::size_t box, std::size_t otherwise) const {
    const std::uint32_t k = slots_[box];
    return k == none ? otherwise : k;
  }
  void remember(std::size_t box, int entry) { slots_[box] = static_cast<std::uint32_t>(entry); }

 private:
  // 32 boxes a lane: 128 KiB, which stays in the core's own cache.
  static constexpr unsigned bits = 5;
  static constexpr std::uint32_t none = UINT32_MAX;
  static colour_lanes scale_for(colour_lanes low, colour_lanes high) {
    // Just under 32 boxes a lane, so that `high` falls in the last.
    const float boxes = static_cast<float>(1u << bits) * (1 - 1e-5f);
    colour_lanes scale{};
    for (int i = 0; i < 3; ++i) scale[i] = high[i] > low[i] ? boxes / (high[i] - low[i]) : 0;
    return scale;
  }
  colour_lanes low_, scale_;
  std::vector<std::uint32_t> slots_;
};
