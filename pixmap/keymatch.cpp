/*
 * Tests whether an argument abbreviates a keyword, ignoring ASCII case.
 */
#include <cstring>

#include "pixmap.hpp"

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

int pm_keymatch(const char* arg, const char* keyword, int minchars) {
  // "--raw" is read as "-raw".
  if (arg[0] == '-' && arg[1] == '-') ++arg;
  std::size_t length = std::strlen(arg);
  // The dash counts: for "-raw" with minchars 2, "-r" and "--RA" match, "-" does not.
  if (length < static_cast<std::size_t>(minchars < 0 ? 0 : minchars)) return 0;
  if (length > std::strlen(keyword)) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (lower(arg[i]) != lower(keyword[i])) return 0;
  }
  return 1;
}
