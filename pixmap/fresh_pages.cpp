#include "fresh_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::uintptr_t page_size = 4096;
constexpr std::size_t least_bytes = std::size_t{64} << 10;

}  // namespace

void populate_pages(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (p == nullptr || bytes < least_bytes) return;
  // Every page that holds a byte of the range belongs to the mapping that
  // holds the range, so rounding outwards stays within it.
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page_size - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
  // Older kernels refuse the advice; the pages then come by faults.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}
