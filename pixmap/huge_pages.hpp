// Memory that is about to be written for the first time.  Each fresh page
// costs a fault at its first touch, so a large block asks for 2 MiB huge
// pages (the kernel's transparent ones, where it offers them on request),
// which take one fault where small pages take 512, and every block worth it
// is made present with one call (docs/design.md).
#pragma once

#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <vector>

// Asks for huge pages over the whole 2 MiB blocks that [p, p + bytes)
// covers, then makes its pages present and writable with one system call
// where the kernel offers it (Linux 5.14 and later); elsewhere the pages
// come by faults as usual.  Below 64 KiB it does nothing: a call costs more
// than the few faults it saves.  The bytes are left as they are.
void populate_pages(void* p, std::size_t bytes);

// `bytes` rounded up to whole 4 KiB pages.
std::size_t whole_pages(std::size_t bytes);

// A fresh anonymous mapping of `bytes` (a multiple of 4 KiB), its pages not
// yet present.  From 2 MiB on it starts on a 2 MiB boundary and asks for
// huge pages.  Returns null when the system refuses; free it with munmap.
void* map_huge_page_block(std::size_t bytes);

// Large arrays in mappings of their own, in 2 MiB huge pages, from this size
// on; smaller ones come from the heap.
inline constexpr std::size_t huge_page_mapping_from = std::size_t{512} << 10;

// The bytes of the mapping that holds `bytes` of a large array: whole huge
// pages, but for a tail of less than huge_page_mapping_from past the last
// whole one, which takes small pages.
std::size_t huge_page_mapping_size(std::size_t bytes);

// Gives back a block from map_huge_page_block() of `bytes`.
void unmap_huge_page_block(void* block, std::size_t bytes);

// An allocator that maps each array of huge_page_mapping_from bytes or more
// on its own (map_huge_page_block, of huge_page_mapping_size) and gives it
// back to the system when freed; smaller ones come from the heap.
template <class T>
struct huge_page_allocator {
  using value_type = T;

  huge_page_allocator() = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < huge_page_mapping_from) return std::allocator<T>().allocate(n);
    void* block = map_huge_page_block(huge_page_mapping_size(n * sizeof(T)));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < huge_page_mapping_from) {
      std::allocator<T>().deallocate(p, n);
    } else {
      unmap_huge_page_block(p, huge_page_mapping_size(n * sizeof(T)));
    }
  }
  friend bool operator==(const huge_page_allocator&, const huge_page_allocator&) { return true; }
};

template <class T>
using huge_page_vector = std::vector<T, huge_page_allocator<T>>;

// `n` elements of a trivial type, not initialised (a large array's fresh
// mapping reads as zeros), owned alone.
template <class T>
class huge_page_array {
 public:
  explicit huge_page_array(std::size_t n) : data_(huge_page_allocator<T>().allocate(n)), size_(n) {}
  ~huge_page_array() {
    if (data_ != nullptr) huge_page_allocator<T>().deallocate(data_, size_);
  }
  huge_page_array(const huge_page_array&) = delete;
  huge_page_array& operator=(const huge_page_array&) = delete;

  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  T* data_;
  std::size_t size_;
};

// Room in `v` for `n` elements, its storage made present first when it is
// new, before the elements it holds move there.
template <class T, class Allocator>
void reserve_populated(std::vector<T, Allocator>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T, Allocator> room;
  room.reserve(n);
  populate_pages(room.data(), n * sizeof(T));
  room.assign(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(room);
}

// `v` resized to `n` elements, the new ones `value`, its storage made
// present first when it is new.
template <class T, class Allocator>
void resize_populated(std::vector<T, Allocator>& v, std::size_t n, const T& value = T()) {
  reserve_populated(v, n);
  v.resize(n, value);
}
