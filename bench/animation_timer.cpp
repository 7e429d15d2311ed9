// Bytes and time per frame of an animation's strings: a picture like a
// photograph, 640 x 360 by default, with a small square moving over it
// ("moving") or scrolling under it so that every pixel changes
// ("everything"); FAST=1 in the environment for the reducer's fast path.
// animation_timer moving|everything [frames [cols rows]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pixshow/animation/animation_frames.hpp"
#include "pixshow/animation/frame_registers.hpp"

namespace {

// A picture like tests/support/make_photo_like.py's, its grain a hash of
// the place rather than a sequence, so that the whole picture moves
// `shift` columns to the left.
pixel_image photo_like(int cols, int rows, int shift) {
  const std::size_t count = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  pixel_storage storage(count);
  pixel_triple* to = storage.reserve(count);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const int u = x + shift;
      std::uint32_t h =
          static_cast<std::uint32_t>(u) * 2654435761u ^ static_cast<std::uint32_t>(y) * 2246822519u;
      h ^= h >> 15;
      h *= 2654435761u;
      const int grain = static_cast<int>((h >> 16) % 9);
      const int wave = static_cast<int>(100 * std::sin((u + y) / 40.0));
      to[static_cast<std::size_t>(y) * cols + x] = {
          static_cast<std::uint32_t>((u * 255 / cols + grain) % 256),
          static_cast<std::uint32_t>((y * 255 / rows + 2 * grain) % 256),
          static_cast<std::uint32_t>((128 + wave + grain) % 256)};
    }
  }
  return pixel_image(std::move(storage), cols, rows);
}

class synthetic_source : public frame_source {
 public:
  synthetic_source(bool everything, int frames, int cols, int rows)
      : everything_(everything), frames_(frames), cols_(cols), rows_(rows) {}
  bool next(shown_frame& frame) override {
    if (at_ == frames_) return false;
    frame.pixels = photo_like(cols_, rows_, everything_ ? 3 * at_ : 0);
    if (!everything_) {
      // A 32 x 32 square, 5 pixels further right and 2 down each frame.
      for (int r = 40 + 2 * at_; r < std::min(rows_, 72 + 2 * at_); ++r) {
        for (int c = 30 + 5 * at_; c < std::min(cols_, 62 + 5 * at_); ++c) {
          frame.pixels[static_cast<std::size_t>(r)][c] = {250, 30, 20};
        }
      }
    }
    frame.delay_ms = 50;
    ++at_;
    return true;
  }
  void rewind() override { at_ = 0; }

 private:
  bool everything_;
  int frames_, cols_, rows_;
  int at_ = 0;
};

// The bytes of the string's register definitions: its second line.
std::size_t definition_bytes(const std::string& s) {
  const std::size_t first = s.find('\n');
  const std::size_t second = s.find('\n', first + 1);
  return second - first - 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 ||
      (std::strcmp(argv[1], "moving") != 0 && std::strcmp(argv[1], "everything") != 0)) {
    std::fprintf(stderr, "usage: animation_timer moving|everything [frames [cols rows]]\n");
    return 2;
  }
  const bool everything = std::strcmp(argv[1], "everything") == 0;
  const int count = argc > 2 ? std::atoi(argv[2]) : 20;
  const int cols = argc > 4 ? std::atoi(argv[3]) : 640;
  const int rows = argc > 4 ? std::atoi(argv[4]) : 360;
  synthetic_source source(everything, count, cols, rows);
  const auto t0 = std::chrono::steady_clock::now();
  stream_settings settings;
  settings.fast = std::getenv("FAST") != nullptr && std::strcmp(std::getenv("FAST"), "1") == 0;
  animation_frames frames(source, settings);
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("palette: %zu registers, %.1f ms (frames read ahead included)\n",
              frames.palette().percent.size(),
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  std::size_t changed = 0, later_bytes = 0, later_definitions = 0, wholes = 0, most = 0;
  double later_ms = 0;
  for (int i = 0; frames.advance(); ++i) {
    const auto a = std::chrono::steady_clock::now();
    const std::string s = frames.draw();
    const auto b = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(b - a).count();
    if (i == 0) {
      std::printf("frame 0: %zu bytes, %.2f ms\n", s.size(), ms);
      continue;
    }
    changed += frames.last_drawn().changed;
    later_bytes += s.size();
    later_definitions += definition_bytes(s);
    later_ms += ms;
    most = std::max(most, s.size());
    wholes += frames.last_drawn().whole ? 1 : 0;
  }
  // Frame 1 dithered afresh against frame 1 with frame 0's registers kept
  // where its colours are frame 0's: the still pixels that would flicker.
  if (count > 1) {
    synthetic_source again(everything, 2, cols, rows);
    shown_frame zero, one;
    again.next(zero);
    again.next(one);
    const std::size_t pixels = zero.pixels.pixels();
    register_plane zero_registers(pixels), fresh(pixels), kept(pixels);
    map_frame(zero.pixels, frames.palette(), settings, nullptr, nullptr, zero_registers);
    map_frame(one.pixels, frames.palette(), settings, nullptr, nullptr, fresh);
    map_frame(one.pixels, frames.palette(), settings, &zero.pixels, &zero_registers, kept);
    std::size_t still = 0, flicker = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      if (!(zero.pixels[0][i] == one.pixels[0][i])) continue;
      ++still;
      flicker += fresh.data()[i] != kept.data()[i] ? 1 : 0;
    }
    std::printf("frame 1 dithered afresh: %zu of its %zu still pixels change register\n", flicker,
                still);
  }
  const double n = count > 1 ? count - 1 : 1;
  std::printf(
      "later frames: %.0f bytes mean, %zu most, %.0f of them register definitions, "
      "%zu whole of %d, %.2f ms mean, %.1f %% of the pixels changed\n",
      static_cast<double>(later_bytes) / n, most, static_cast<double>(later_definitions) / n,
      wholes, count - 1, later_ms / n,
      100.0 * static_cast<double>(changed) / n / (static_cast<double>(cols) * rows));
  return 0;
}
