#include "huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform.hpp"

namespace {

constexpr std::uintptr_t page_size = 4096;
constexpr std::uintptr_t huge_page_size = std::uintptr_t{2} << 20;
constexpr std::size_t least_bytes = std::size_t{64} << 10;

std::uintptr_t round_down(std::uintptr_t a, std::uintptr_t to) {
  return a & ~(to - 1);
}
std::uintptr_t round_up(std::uintptr_t a, std::uintptr_t to) {
  return (a + to - 1) & ~(to - 1);
}

// Huge pages for the whole 2 MiB blocks within [begin, end).
void ask_for_huge_pages(std::uintptr_t begin, std::uintptr_t end) {
  const std::uintptr_t first = round_up(begin, huge_page_size);
  const std::uintptr_t last = round_down(end, huge_page_size);
  if (first < last) platform::advise_huge_pages(reinterpret_cast<void*>(first), last - first);
}

}  // namespace

void populate_pages(void* p, std::size_t bytes) {
  if (p == nullptr || bytes < least_bytes) return;
  // Every page that holds a byte of the range belongs to the mapping that
  // holds the range, so rounding outwards to small pages stays within it;
  // huge pages are asked for only within the range itself.
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const auto end = begin + bytes;
  ask_for_huge_pages(begin, end);
  const std::uintptr_t first = round_down(begin, page_size);
  platform::populate_for_write(reinterpret_cast<void*>(first), end - first);
}

std::size_t whole_pages(std::size_t bytes) {
  return round_up(bytes, page_size);
}

void* map_huge_page_block(std::size_t bytes) {
  if (bytes < huge_page_size) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // Map a huge page's worth more and give back what lies outside the
  // aligned block.
  const std::size_t spread = bytes + huge_page_size - page_size;
  void* wide = mmap(nullptr, spread, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(wide);
  const std::uintptr_t aligned = round_up(start, huge_page_size);
  if (aligned > start) munmap(wide, aligned - start);
  const std::uintptr_t tail = start + spread - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  ask_for_huge_pages(aligned, aligned + bytes);
  return reinterpret_cast<void*>(aligned);
}

std::size_t huge_page_mapping_size(std::size_t bytes) {
  if (bytes > SIZE_MAX - huge_page_size) throw std::bad_alloc();
  // A short tail past the last whole huge page takes small pages: a huge
  // page for the 8 spare bytes after 16 MiB of registers would be 2 MiB
  // more in memory for nothing.
  if (bytes >= huge_page_size && bytes % huge_page_size < huge_page_mapping_from) {
    return whole_pages(bytes);
  }
  return round_up(bytes, huge_page_size);
}

void unmap_huge_page_block(void* block, std::size_t bytes) {
  munmap(block, bytes);
}
