#include "pixshow/vips_objects.hpp"

std::string vips_reason() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Several lines name the same failure from the inside out: the first says it best.
  if (const std::size_t line = text.find('\n'); line != std::string::npos) text.resize(line);
  return text.empty() ? "libvips could not read it" : text;
}
