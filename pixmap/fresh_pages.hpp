// Memory that is about to be written for the first time.  Each 4 KiB page
// of a fresh allocation costs a page fault at its first touch, and under a
// hypervisor a fault is dear: on the machine we measure on, writing a fresh
// 12 MiB block took 33 ms in small pages, 17 ms when they were made present
// first with one system call, and 1-4 ms in 2 MiB pages, of which the
// kernel hands out one per fault.  So a large block asks for huge pages
// (the kernel's transparent ones, where it offers them on request), and
// every block worth it is made present with one call.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

// Asks for huge pages over the whole 2 MiB blocks that [p, p + bytes)
// covers, then makes its pages present and writable with one system call
// where the kernel offers it (Linux 5.14 and later); elsewhere the pages
// come by faults as usual.  Below 64 KiB it does nothing: a call costs more
// than the few faults it saves.  The bytes are left as they are.
void populate_pages(void* p, std::size_t bytes);

// A fresh anonymous mapping of `bytes` (a multiple of 4 KiB), its pages not
// yet present.  From 2 MiB on it starts on a 2 MiB boundary and asks for
// huge pages.  Returns null when the system refuses; free it with munmap.
void* map_fresh_block(std::size_t bytes);

// Room in `v` for `n` elements, its storage made present first when it is
// new, before the elements it holds move there.
template <class T>
void reserve_populated(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T> room;
  room.reserve(n);
  populate_pages(room.data(), n * sizeof(T));
  room.assign(std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(room);
}

// `v` resized to `n` elements, the new ones `value`, its storage made
// present first when it is new.
template <class T>
void resize_populated(std::vector<T>& v, std::size_t n, const T& value = T()) {
  reserve_populated(v, n);
  v.resize(n, value);
}
