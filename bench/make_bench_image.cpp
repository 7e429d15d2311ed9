// Writes a deterministic benchmark image as raw PPM (P6, maxval 255) on
// standard output: make_bench_image KIND SIZE, where KIND is
//   smooth  256 colours in long runs, like a smooth picture reduced without dithering
//   dither  256 colours in short runs, like a dithered picture
//   noise   256 colours of random noise
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t state = 0x12345678;
std::uint32_t next_random() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// 256 distinct colours along a hue wheel with varying lightness.
void palette(unsigned char (&colours)[256][3]) {
  for (int i = 0; i < 256; ++i) {
    colours[i][0] = static_cast<unsigned char>(i);
    colours[i][1] = static_cast<unsigned char>((i * 7 + 40) & 0xFF);
    colours[i][2] = static_cast<unsigned char>(255 - i / 2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bench_image smooth|dither|noise SIZE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const long size = std::strtol(argv[2], nullptr, 10);
  if (size <= 0 || size > 65536 || (kind != "smooth" && kind != "dither" && kind != "noise")) {
    std::fprintf(stderr, "make_bench_image: bad arguments\n");
    return 2;
  }
  unsigned char colours[256][3];
  palette(colours);
  std::string header = "P6\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n";
  std::fwrite(header.data(), 1, header.size(), stdout);
  std::vector<unsigned char> row(static_cast<std::size_t>(size) * 3);
  for (long y = 0; y < size; ++y) {
    for (long x = 0; x < size; ++x) {
      int k;
      if (kind == "smooth") {
        // Diagonal bands of a gradient: runs of size/256 pixels and more.
        k = static_cast<int>(((x + y / 2) * 256 / (size + size / 2)) & 0xFF);
      } else if (kind == "dither") {
        // A gradient with ordered-dither jitter: runs of 1 to 4 pixels.
        const int base = static_cast<int>((x * 255) / size);
        k = std::min(255, base + static_cast<int>(((x ^ y) & 3) == 0));
        if ((next_random() & 7) == 0) k = (k + 1) & 0xFF;
      } else {
        k = static_cast<int>(next_random() >> 24);
      }
      std::memcpy(&row[static_cast<std::size_t>(x) * 3], colours[k], 3);
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
