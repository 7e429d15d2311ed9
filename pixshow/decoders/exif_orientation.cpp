#include "pixshow/decoders/exif_orientation.hpp"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t short_type = 3;

// Reads the TIFF structure's numbers in its byte order, never past its end.
struct tiff_reader {
  const std::uint8_t* data;
  std::size_t size;
  bool big_endian;

  bool u16(std::size_t at, std::uint16_t& out) const {
    if (at > size || size - at < 2) return false;
    out = big_endian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                     : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& out) const {
    std::uint16_t first = 0, second = 0;
    if (!u16(at, first) || !u16(at + 2, second)) return false;
    out =
        big_endian ? (std::uint32_t{first} << 16 | second) : (std::uint32_t{second} << 16 | first);
    return true;
  }
};

}  // namespace

int exif_orientation(const std::vector<std::uint8_t>& exif) {
  const std::uint8_t* data = exif.data();
  std::size_t size = exif.size();
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (size < 8) return 1;
  const bool big_endian = data[0] == 'M' && data[1] == 'M';
  if (!big_endian && !(data[0] == 'I' && data[1] == 'I')) return 1;
  const tiff_reader tiff{data, size, big_endian};
  std::uint16_t magic = 0, entries = 0;
  std::uint32_t first_directory = 0;
  if (!tiff.u16(2, magic) || magic != 42 || !tiff.u32(4, first_directory)) return 1;
  if (!tiff.u16(first_directory, entries)) return 1;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = std::size_t{first_directory} + 2 + 12 * i;
    std::uint16_t tag = 0, type = 0, value = 0;
    if (!tiff.u16(entry, tag) || !tiff.u16(entry + 2, type)) return 1;
    if (tag != orientation_tag) continue;
    if (type != short_type || !tiff.u16(entry + 8, value)) return 1;
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}
