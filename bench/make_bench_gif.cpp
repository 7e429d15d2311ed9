// Writes bench/show's animation as a GIF file: make_bench_gif OUT.gif
// [WIDTH HEIGHT FRAMES DELAY_CS].  Defaults: 640 x 360, 50 frames, 4 cs
// each (25 frames per second), looping forever as animations on the web do.
//
// Each frame is a picture like a photograph (gradients, a wave and a grain
// hashed from the place) scrolled 3 columns further left than the frame
// before, ordered-dithered into one 256-colour palette (3 bits of red and
// green, 2 of blue).  Every pixel's index differs from the frame before:
// where the scrolled picture lands on the same index it takes its
// neighbour in blue, so that no pixel stands still and a player cannot
// skip any of them.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tests/pixshow/gif_writer.hpp"

namespace {

struct rgb {
  int r, g, b;
};

rgb photo_like(int x, int y, int width, int height) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 2246822519u;
  h ^= h >> 15;
  h *= 2654435761u;
  const int grain = static_cast<int>((h >> 16) % 13) - 6;
  const int wave = static_cast<int>(90 * std::sin((x + y) / 37.0) * std::cos(y / 53.0));
  return {x * 255 / (2 * width) + 60 + grain, y * 200 / height + 30 + grain, 128 + wave + grain};
}

// The 3-3-2 palette: index = r << 5 | g << 2 | b.
std::vector<gif_colour> cube_palette() {
  std::vector<gif_colour> palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back({static_cast<std::uint8_t>((i >> 5) * 255 / 7),
                       static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7),
                       static_cast<std::uint8_t>((i & 3) * 255 / 3)});
  }
  return palette;
}

int dithered(int value, int levels, int threshold) {
  // threshold in 0 .. 15, a 4 x 4 Bayer matrix's entry.
  const int step = 255 / (levels - 1);
  const int v = value + (threshold - 8) * step / 16;
  const int level = (v + step / 2) / step;
  return level < 0 ? 0 : level >= levels ? levels - 1 : level;
}

std::vector<std::uint8_t> frame_indices(int width, int height, int shift) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<std::uint8_t> indices;
  indices.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const rgb c = photo_like(x + shift, y, width, height);
      const int t = bayer[y & 3][x & 3];
      indices.push_back(static_cast<std::uint8_t>(dithered(c.r, 8, t) << 5 |
                                                  dithered(c.g, 8, t) << 2 | dithered(c.b, 4, t)));
    }
  }
  return indices;
}

int number(const char* text, int low, int high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
    std::fprintf(stderr, "make_bench_gif: %s: %s is not in %d..%d\n", what, text, low, high);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: make_bench_gif OUT.gif [WIDTH HEIGHT FRAMES DELAY_CS]\n");
    return 2;
  }
  const bool sized = argc == 6;
  const int width = sized ? number(argv[2], 1, 4096, "width") : 640;
  const int height = sized ? number(argv[3], 1, 4096, "height") : 360;
  const int frames = sized ? number(argv[4], 1, 1000, "frames") : 50;
  const int delay_cs = sized ? number(argv[5], 0, 65535, "delay") : 4;

  gif_description gif;
  gif.width = width;
  gif.height = height;
  gif.global_palette = cube_palette();
  gif.loop_count = 0;
  std::vector<std::uint8_t> previous;
  for (int f = 0; f < frames; ++f) {
    gif_frame frame;
    frame.width = width;
    frame.height = height;
    frame.delay_cs = delay_cs;
    frame.disposal = 1;  // leave the frame in place: the next covers it whole
    frame.indices = frame_indices(width, height, 3 * f);
    for (std::size_t i = 0; i < previous.size(); ++i) {
      if (frame.indices[i] == previous[i]) frame.indices[i] ^= 1;
    }
    previous = frame.indices;
    gif.frames.push_back(std::move(frame));
  }

  std::string bytes;
  try {
    bytes = write_gif(gif);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_gif: %s\n", e.what());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "make_bench_gif: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  return 0;
}
