/*
 * Shortens paths to names and cuts text to a cell's width, walking it one UTF-8 character at a
 * time and replacing what must not reach the terminal.
 */
#include "pixshow/cell_label.hpp"

#include <cstdint>

namespace {

// The length of the valid UTF-8 character at the start of `text` and its
// code point, or 0 when it does not start with one (overlong forms and
// surrogates are not valid).
std::size_t utf8_character(std::string_view text, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The text must not be empty here; the loop in cell_text() checks that before each call.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes E9.
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // The bytes E0 80 AF decode to 2F, below the 800 that three bytes need, and are refused as
  // overlong.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_control(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

}  // namespace

std::string shown_name(const std::string& path) {
  if (path == "-") return "standard input";
  const std::size_t slash = path.find_last_of('/');
  // A path ending in a slash is returned whole, as the part after it would be empty.
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

std::string cell_text(std::string_view text, int columns) {
  std::string shown;
  for (int count = 0; !text.empty() && count < columns; ++count) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_character(text, code);
    if (length == 0 || is_control(code)) {
      shown.push_back('?');
      // An invalid byte is dropped alone, so the next byte is tried as a fresh start.
      text.remove_prefix(length == 0 ? 1 : length);
    } else {
      shown.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return shown;
}
