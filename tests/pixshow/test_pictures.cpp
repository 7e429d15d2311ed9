/*
 * Builds test pictures from a recipe and hands them to tests as files on disk. picture_pixel
 * computes a pixel from its position alone, so a test can ask for an expected colour without
 * reading a file; write_picture calls it for each position, gives the samples to libvips and saves
 * the result. convert_picture reopens such a file and saves it again under another suffix. libvips
 * failures are thrown as std::runtime_error, and the written files stay on disk for the caller to
 * remove.
 */
#include "test_pictures.hpp"

#include <unistd.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The static's initialiser runs once however many pictures are made; if it throws, the next call
// tries again.
void start_vips() {
  static const bool started = [] {
    if (VIPS_INIT("pixshow-tests") != 0) throw std::runtime_error(vips_error_buffer());
    return true;
  }();
  (void)started;
}

unsigned char channel(double v) {
  return static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

}  // namespace

// At (32, 24) of a 64 x 48 picture fx and fy are 0.5, which is 0.1 from the disc's centre and
// inside its radius of 0.2, so 60 is added: r 128, g 162, b 223. With grey set these become 159
// three times.
std::vector<unsigned char> picture_pixel(const picture_recipe& recipe, int x, int y) {
  const double fx = static_cast<double>(x) / recipe.width;
  const double fy = static_cast<double>(y) / recipe.height;
  const double dx = fx - 0.6, dy = fy - 0.5;
  const double disc = dx * dx + dy * dy < 0.04 ? 60.0 : 0.0;
  unsigned char r = channel(255 * fx);
  unsigned char g = channel(255 * fy * 0.8 + disc);
  unsigned char b = channel(200 - 150 * fx * fy + disc);
  if (recipe.grey) r = g = b = channel(0.3 * r + 0.59 * g + 0.11 * b);
  return {r, g, b};
}

std::string write_picture(const picture_recipe& recipe, const std::string& suffix) {
  start_vips();
  const int bands = (recipe.grey ? 1 : 3) + (recipe.alpha ? 1 : 0);
  // 257 spreads 8 bits over the full 16: 255 * 257 = 65535.
  const int scale = recipe.sixteen_bit ? 257 : 1;
  std::vector<unsigned short> wide;
  std::vector<unsigned char> narrow;
  const std::size_t count = static_cast<std::size_t>(recipe.width) * recipe.height * bands;
  if (recipe.sixteen_bit) {
    wide.resize(count);
  } else {
    narrow.resize(count);
  }
  std::size_t i = 0;
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      const auto p = picture_pixel(recipe, x, y);
      std::vector<int> values(p.begin(), p.begin() + (recipe.grey ? 1 : 3));
      // The division rounds down: at width 5 columns 0 and 1 are transparent. Their colour samples
      // are still stored.
      if (recipe.alpha) values.push_back(x < recipe.width / 2 ? 0 : 255);
      for (int v : values) {
        if (recipe.sixteen_bit) {
          wide[i++] = static_cast<unsigned short>(v * scale);
        } else {
          narrow[i++] = static_cast<unsigned char>(v);
        }
      }
    }
  }
  // count is in samples, so the 16-bit buffer has count * 2 bytes.
  VipsImage* image = recipe.sixteen_bit
                         ? vips_image_new_from_memory_copy(wide.data(), count * 2, recipe.width,
                                                           recipe.height, bands, VIPS_FORMAT_USHORT)
                         : vips_image_new_from_memory_copy(narrow.data(), count, recipe.width,
                                                           recipe.height, bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) throw std::runtime_error(vips_error_buffer());
  image->Type = recipe.grey
                    ? (recipe.sixteen_bit ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                    : (recipe.sixteen_bit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  if (recipe.orientation != 0) vips_image_set_int(image, "orientation", recipe.orientation);
  if (recipe.display_p3 || recipe.srgb_profile) {
    VipsImage* p3 = nullptr;
    const int converted = vips_icc_transform(image, &p3, recipe.display_p3 ? "p3" : "srgb",
                                             "input_profile", "srgb", nullptr);
    // The transform gave a separate image, so the old one is released before the check and does
    // not leak when this throws.
    g_object_unref(image);
    if (converted != 0) throw std::runtime_error(vips_error_buffer());
    image = p3;
  }
  // mkstemp overwrites the X's, which must end the name; hence a writable array, and the suffix
  // added afterwards.
  char name[] = "/tmp/pixshow-test-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  unlink(name);
  const std::string path = std::string(name) + suffix;
  const int status = suffix == ".jpg" ? vips_jpegsave(image, path.c_str(), "Q", 95, nullptr)
                                      : vips_image_write_to_file(image, path.c_str(), nullptr);
  // Released before the status check, so both outcomes free the image.
  g_object_unref(image);
  if (status != 0) throw std::runtime_error(vips_error_buffer());
  return path;
}

std::string convert_picture(const std::string& path, const std::string& suffix) {
  start_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) throw std::runtime_error(vips_error_buffer());
  // The suffix is appended, not swapped: a.png with ".webp" becomes a.png.webp, and the source
  // file is kept.
  const std::string out = path + suffix;
  const int status = vips_image_write_to_file(image, out.c_str(), nullptr);
  g_object_unref(image);
  if (status != 0) throw std::runtime_error(vips_error_buffer());
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
