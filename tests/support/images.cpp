#include "images.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

std::string header(const char* magic, const test_image& image, bool with_maxval) {
  std::string text = std::string(magic) + "\n" + std::to_string(image.cols) + " " +
                     std::to_string(image.rows) + "\n";
  if (with_maxval) text += std::to_string(image.maxval) + "\n";
  return text;
}

void put_sample(std::string& out, std::uint32_t v, std::uint32_t maxval) {
  if (maxval > 255) out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

}  // namespace

std::string encode_p6(const test_image& image) {
  std::string out = header("P6", image, true);
  for (const pixel_triple& p : image.pixels) {
    put_sample(out, p.r, image.maxval);
    put_sample(out, p.g, image.maxval);
    put_sample(out, p.b, image.maxval);
  }
  return out;
}

std::string encode_p3(const test_image& image) {
  std::string out = header("P3", image, true);
  for (const pixel_triple& p : image.pixels) {
    out += std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + "\n";
  }
  return out;
}

std::string encode_p5(const test_image& image) {
  std::string out = header("P5", image, true);
  for (const pixel_triple& p : image.pixels) put_sample(out, p.r, image.maxval);
  return out;
}

std::string encode_p2(const test_image& image) {
  std::string out = header("P2", image, true);
  for (const pixel_triple& p : image.pixels) out += std::to_string(p.r) + "\t";
  return out;
}

std::string encode_p4(const test_image& image) {
  std::string out = header("P4", image, false);
  for (int r = 0; r < image.rows; ++r) {
    unsigned byte = 0;
    int bits = 0;
    for (int c = 0; c < image.cols; ++c) {
      byte = (byte << 1) | (image.at(r, c).r == 0 ? 1u : 0u);
      if (++bits == 8) {
        out += static_cast<char>(byte);
        byte = 0;
        bits = 0;
      }
    }
    // Pad with ones, which the reader must ignore.
    if (bits > 0) out += static_cast<char>((byte << (8 - bits)) | ((1u << (8 - bits)) - 1));
  }
  return out;
}

std::string encode_p1(const test_image& image) {
  std::string out = header("P1", image, false);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) out += image.at(r, c).r == 0 ? "1" : "0";
    out += "\n";
  }
  return out;
}

test_image make_test_image(int cols, int rows, std::uint32_t maxval, int colours,
                           std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Distinct by construction: the index spreads over blue and green; red
  // is noise.
  const std::uint64_t span = std::uint64_t{maxval} + 1;
  if (static_cast<std::uint64_t>(colours) > span * span) {
    throw std::invalid_argument("too many colours for maxval");
  }
  std::vector<pixel_triple> palette;
  for (int i = 0; i < colours; ++i) {
    const auto v = static_cast<std::uint64_t>(i);
    palette.push_back({static_cast<std::uint32_t>(next() % span),
                       static_cast<std::uint32_t>(v / span % span),
                       static_cast<std::uint32_t>(v % span)});
  }
  test_image image{cols, rows, maxval, {}};
  image.pixels.reserve(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  std::size_t total = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  std::size_t used = 0;
  while (image.pixels.size() < total) {
    // Every colour appears once, in order, before the runs begin.
    const bool first_use = used < palette.size();
    const std::size_t k = first_use ? used++ : next() % palette.size();
    std::size_t run = first_use ? 1 : 1 + next() % 5;
    while (run-- > 0 && image.pixels.size() < total) image.pixels.push_back(palette[k]);
  }
  return image;
}

std::string write_temp_file(const std::string& bytes) {
  char path[] = "/tmp/pixsix-test-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}
