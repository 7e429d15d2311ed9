#include "sixel_decoding.hpp"

#include <sixel.h>

#include <algorithm>
#include <cstdlib>

decoded_sixel decode_sixel(std::string stream) {
  decoded_sixel d;
  // libsixel's decoder takes any bytes, none at all among them, for a
  // picture: a stream is only one when it opens a device control string.
  if (std::min(stream.find('\x90'), stream.find("\x1BP")) == std::string::npos) return d;
  // libsixel's decoder reads on past the string terminator, and would take
  // what follows for sixel data: the device control string ends at ST.
  const std::size_t st = std::min(stream.find('\x9C'), stream.find("\x1B\\"));
  if (st != std::string::npos) stream.resize(st + (stream[st] == '\x1B' ? 2 : 1));
  sixel_allocator_t* allocator = nullptr;
  if (!SIXEL_SUCCEEDED(
          sixel_allocator_new(&allocator, std::malloc, std::calloc, std::realloc, std::free))) {
    return d;
  }
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int ncolors = 0;
  const SIXELSTATUS status = sixel_decode_raw(reinterpret_cast<unsigned char*>(stream.data()),
                                              static_cast<int>(stream.size()), &pixels, &d.width,
                                              &d.height, &palette, &ncolors, allocator);
  if (SIXEL_SUCCEEDED(status)) {
    d.ok = true;
    d.indices.assign(pixels, pixels + static_cast<std::size_t>(d.width) * d.height);
    d.palette.assign(palette, palette + 3 * static_cast<std::size_t>(ncolors));
    sixel_allocator_free(allocator, pixels);
    sixel_allocator_free(allocator, palette);
  }
  sixel_allocator_unref(allocator);
  return d;
}

bool draw_sixel_over(sixel_screen& screen, const std::string& stream) {
  const decoded_sixel d = decode_sixel(stream);
  if (!d.ok || d.width != screen.width || d.height != screen.height) return false;
  constexpr unsigned char unset = 255;
  for (std::size_t i = 0; i < d.indices.size(); ++i) {
    const unsigned char k = d.indices[i];
    if (k == unset) continue;
    for (int j = 0; j < 3; ++j) screen.rgb[3 * i + j] = d.palette[3 * std::size_t{k} + j];
  }
  return true;
}
