/*
 * Makes synthetic pictures and writes them out as Netpbm bytes for the tests to feed to the
 * converter. The generators fill a test_image row by row from fixed or caller-given seeds, so the
 * same arguments give the same pixels on each run. The encoders take such an image and append its
 * samples to a shared text header. The grey and bitmap encoders read just the red sample, so a
 * test must build its expected image from red as well.
 */
#include "images.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The bitmap formats P1 and P4 have no maxval line, so their encoders pass false; a number there
// would be read as pixel data.
std::string header(const char* magic, const test_image& image, bool with_maxval) {
  std::string text = std::string(magic) + "\n" + std::to_string(image.cols) + " " +
                     std::to_string(image.rows) + "\n";
  if (with_maxval) text += std::to_string(image.maxval) + "\n";
  return text;
}

// Binary Netpbm samples take two bytes, high byte first, once maxval exceeds 255: 0x1234 goes out
// as 12 34.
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

// Packs each row separately, leftmost pixel in the highest bit. A set bit is black, here a red
// sample of 0; any other red value becomes white.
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

// Red climbs from left to right, green from top to bottom and blue follows a diagonal sine wave,
// all sharing one noise value per pixel.
test_image make_photo_like(int cols, int rows) {
  test_image image{cols, rows, 255, {}};
  image.pixels.reserve(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  std::uint32_t state = 1;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // The mask keeps the generator's state to 31 bits; grain comes from its upper bits and lies
      // in 0 to 8.
      state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
      const int grain = static_cast<int>((state >> 16) % 9);
      const int wave = static_cast<int>(100 * std::sin((x + y) / 40.0));
      // Grain can push red and green past 255, where they wrap: 254 + 8 gives 6. Blue stays within
      // 28 to 236.
      image.pixels.push_back(
          {static_cast<std::uint32_t>((x * 255 / cols + grain) % 256),
           static_cast<std::uint32_t>((y * 255 / rows + 2 * grain) % 256),
           static_cast<std::uint32_t>(((128 + wave + grain) % 256 + 256) % 256)});
    }
  }
  return image;
}

test_image make_test_image(int cols, int rows, std::uint32_t maxval, int colours,
                           std::uint32_t seed) {
  // The xorshift below maps zero to zero, so adding 1 lets seed 0 start from a usable state.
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
  // Green and blue together give span * span distinct pairs. The product needs 64 bits: for maxval
  // 65535 it is 2^32.
  if (static_cast<std::uint64_t>(colours) > span * span) {
    throw std::invalid_argument("too many colours for maxval");
  }
  std::vector<pixel_triple> palette;
  for (int i = 0; i < colours; ++i) {
    const auto v = static_cast<std::uint64_t>(i);
    // With maxval 15, span is 16 and index 200 gets green 12 and blue 8.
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
    // Runs last 1 to 5 pixels and carry on across row ends. A picture with fewer pixels than
    // colours ends before the palette is used up.
    std::size_t run = first_use ? 1 : 1 + next() % 5;
    while (run-- > 0 && image.pixels.size() < total) image.pixels.push_back(palette[k]);
  }
  return image;
}

// Returns the path of a new file holding the bytes; deleting it is left to the caller.
std::string write_temp_file(const std::string& bytes) {
  char path[] = "/tmp/pixsix-test-XXXXXX";
  // mkstemp writes the chosen name into path, which is why path is a writable array.
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  // The stream is a temporary, so it is flushed and closed before the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::vector<test_image> band_test_shapes() {
  std::vector<test_image> shapes;
  std::uint32_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Blue is k itself, so different k below 256 give different colours.
  auto colour = [](std::uint32_t k) { return pixel_triple{k * 7 % 256, k * 13 % 256, k}; };
  // Stripes 1 to 8 columns wide of 200 colours, now and then one row apart.
  test_image stripes{500, 20, 255, {}};
  std::vector<std::uint32_t> by_column;
  while (by_column.size() < 500) {
    const std::uint32_t k = next() % 200;
    for (std::uint32_t n = 1 + next() % 8; n > 0 && by_column.size() < 500; --n)
      by_column.push_back(k);
  }
  for (int r = 0; r < stripes.rows; ++r) {
    for (int c = 0; c < stripes.cols; ++c) {
      // About one pixel in sixteen draws its own colour; the rest take their column's, so stripes
      // run down the picture with breaks.
      const std::uint32_t k =
          next() % 16 == 0 ? next() % 200 : by_column[static_cast<std::size_t>(c)];
      stripes.pixels.push_back(colour(k));
    }
  }
  shapes.push_back(stripes);
  // Patches of 40 colours on a background.
  test_image patches{400, 30, 255, std::vector<pixel_triple>(12000, colour(255))};
  for (int i = 0; i < 60; ++i) {
    // The corner always lies inside the picture, but the patch may reach beyond it: left 389 plus
    // width 40 is cut at column 400. Later patches cover earlier ones.
    const int left = static_cast<int>(next() % 390), top = static_cast<int>(next() % 28);
    const int width = 1 + static_cast<int>(next() % 40), height = 1 + static_cast<int>(next() % 9);
    const pixel_triple p = colour(next() % 40);
    for (int r = top; r < std::min(top + height, patches.rows); ++r) {
      for (int c = left; c < std::min(left + width, patches.cols); ++c) {
        patches.pixels[static_cast<std::size_t>(r) * 400 + static_cast<std::size_t>(c)] = p;
      }
    }
  }
  shapes.push_back(patches);
  // Every grey from left to right, one column each, with rows shifted.
  test_image ramp{256, 9, 255, {}};
  for (int r = 0; r < ramp.rows; ++r) {
    for (int c = 0; c < ramp.cols; ++c) {
      // Each row holds all 256 greys once, starting 5 higher than the row above and wrapping to 0.
      const auto g = static_cast<std::uint32_t>((c + r * 5) % 256);
      ramp.pixels.push_back({g, g, g});
    }
  }
  shapes.push_back(ramp);
  // 70,000 columns: a background, a colour at both ends and in the middle,
  // and a second colour in the last row now and then.
  test_image wide{70000, 7, 255, std::vector<pixel_triple>(490000, colour(1))};
  // Rows 0 to 5 fill the first six-row sixel band, leaving row 6 alone in the second.
  for (int r = 0; r < 6; ++r) {
    for (int c : {0, 1, 35000, 69998, 69999}) {
      wide.pixels[static_cast<std::size_t>(r) * 70000 + static_cast<std::size_t>(c)] = colour(2);
    }
  }
  // Starts at column 0 and steps 1 to 20,000 columns, so at least four pixels are set.
  for (int c = 0; c < 70000; c += 1 + static_cast<int>(next() % 20000)) {
    wide.pixels[6 * 70000 + static_cast<std::size_t>(c)] = colour(3);
  }
  shapes.push_back(wide);
  return shapes;
}
