#include "pixshow/decoders/exif_orientation.hpp"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t short_type = 3;

struct tiff_reader {
  const std::uint8_t* bytes;
  std::size_t size;
  bool big_endian;

  bool has(std::size_t offset, std::size_t length) const {
    return offset <= size && length <= size - offset;
  }
  std::uint32_t read(std::size_t offset, int length) const {
    std::uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
      const std::uint32_t byte =
          bytes[offset + static_cast<std::size_t>(big_endian ? i : length - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
};

}  // namespace

int exif_orientation(const std::vector<std::uint8_t>& exif) {
  std::size_t start = 0;
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) start = 6;
  if (exif.size() < start + 8) return 1;
  const std::uint8_t* tiff = exif.data() + start;
  tiff_reader in{tiff, exif.size() - start, tiff[0] == 'M'};
  if (!(tiff[0] == tiff[1] && (tiff[0] == 'M' || tiff[0] == 'I')) || in.read(2, 2) != 42) return 1;
  const std::size_t ifd = in.read(4, 4);
  if (!in.has(ifd, 2)) return 1;
  const std::size_t entries = in.read(ifd, 2);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (!in.has(entry, 12)) return 1;
    if (in.read(entry, 2) != orientation_tag) continue;
    if (in.read(entry + 2, 2) != short_type) return 1;
    const std::uint32_t value = in.read(entry + 8, 2);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}
