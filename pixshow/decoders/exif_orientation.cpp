/*
 * Finds the orientation by walking the first directory of a TIFF structure, in whichever byte
 * order its opening mark names. A block that is too short, malformed or without the tag yields 1,
 * so callers get a value from 1 to 8 and no error.
 */
#include "pixshow/decoders/exif_orientation.hpp"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t short_type = 3;

struct tiff_reader {
  const std::uint8_t* data;
  std::size_t size;
  bool big_endian;

  bool has(std::size_t offset, std::size_t length) const {
    // Subtracting from size, after offset is known to fit, keeps a huge length from wrapping
    // round.
    return offset <= size && length <= size - offset;
  }
  std::uint16_t u16(std::size_t at) const {
    return big_endian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                      : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t high = u16(big_endian ? at : at + 2);
    const std::uint32_t low = u16(big_endian ? at + 2 : at);
    return high << 16 | low;
  }
};

}  // namespace

int exif_orientation(const std::vector<std::uint8_t>& exif) {
  const std::uint8_t* data = exif.data();
  std::size_t size = exif.size();
  // Offsets inside the block count from the byte-order mark, so the prefix has to go before any is
  // used.
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (size < 8) return 1;
  tiff_reader tiff{data, size, false};
  if (data[0] == 'M' && data[1] == 'M') {
    tiff.big_endian = true;
  } else if (!(data[0] == 'I' && data[1] == 'I')) {
    return 1;
  }
  if (tiff.u16(2) != 42) return 1;
  // The orientation belongs in the first IFD, the main picture's; the
  // later ones describe the thumbnail.
  const std::size_t ifd = tiff.u32(4);
  if (!tiff.has(ifd, 2)) return 1;
  const std::size_t entries = tiff.u16(ifd);
  // This one check covers the reads of every entry in the loop.
  if (!tiff.has(ifd + 2, entries * 12)) return 1;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if (tiff.u16(entry) != orientation_tag) continue;
    if (tiff.u16(entry + 2) != short_type || tiff.u32(entry + 4) != 1) return 1;
    // A single SHORT fills the first two bytes of the four-byte value field in either byte order.
    const int orientation = tiff.u16(entry + 8);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}
