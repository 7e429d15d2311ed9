/*
 * Scans the header once from left to right: both numbers are read through one shared position, so
 * the search for the height starts where the width ended.
 */
#include "pixshow/pnm_header.hpp"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space and comments, then reads a decimal number.
std::optional<std::uint64_t> header_number(std::string_view head, std::size_t& at) {
  for (;;) {
    while (at < head.size() && is_space(head[at])) ++at;
    if (at < head.size() && head[at] == '#') {
      while (at < head.size() && head[at] != '\n' && head[at] != '\r') ++at;
      continue;
    }
    break;
  }
  std::uint64_t value = 0;
  const std::size_t start = at;
  for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at) {
    value = value * 10 + static_cast<std::uint64_t>(head[at] - '0');
    // Stopping here keeps the next multiplication by ten far below 64-bit overflow, however many
    // digits follow.
    if (value > (std::uint64_t{1} << 40)) return std::nullopt;
  }
  // Digits that touch the end of the head may be cut short ("12" of "1200"), so a number counts
  // only when another byte follows it.
  if (at == start || at == head.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<pnm_size> read_pnm_header(std::string_view head) {
  if (head.size() < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '6') return std::nullopt;
  std::size_t at = 2;
  const auto width = header_number(head, at);
  if (!width) return std::nullopt;
  const auto height = header_number(head, at);
  if (!height) return std::nullopt;
  return pnm_size{*width, *height};
}
