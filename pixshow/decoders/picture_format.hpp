// The formats that pixshow's own decoders read, told by the first bytes of
// the file, as libvips tells them.
#pragma once

#include <string_view>

enum class picture_format { pnm, jpeg, png, webp, gif, other };

inline picture_format sniff_format(std::string_view head) {
  // "P1" to "P6": PBM, PGM and PPM, plain and raw.
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
    return picture_format::pnm;
  }
  if (head.starts_with("\xFF\xD8\xFF")) return picture_format::jpeg;
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return picture_format::png;
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
    return picture_format::webp;
  }
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return picture_format::gif;
  return picture_format::other;
}

// "P1" to "P6" at the start.
inline bool starts_pnm(std::string_view head) {
  return sniff_format(head) == picture_format::pnm;
}
