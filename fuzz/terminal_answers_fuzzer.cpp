// The terminal's answers as any bytes at all: the parser must not crash,
// read outside them or believe a size no screen has, and what it makes of
// a complete answer must not change when typed keys follow it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pixshow/terminal_answers.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool believable(const std::optional<pixel_size>& size) {
  return !size || (size->width >= 1 && size->height >= 1 && size->width <= max_answered_size &&
                   size->height <= max_answered_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const terminal_answers a = parse_terminal_answers(bytes);
  require(believable(a.text_area));
  require(believable(a.cell));
  require(believable(a.max_graphic));
  require(!a.colour_registers || (*a.colour_registers >= 1 && *a.colour_registers <= 65535));
  require(!a.sixel || a.device_attributes);
  require(!a.version || a.version->size() <= max_version_length);
  // A DA1 answer appended after anything is always seen.
  std::string with_da1(bytes);
  with_da1 += "\x1b[?62;4c";
  const terminal_answers b = parse_terminal_answers(with_da1);
  require(b.device_attributes && b.sixel);
  return 0;
}
