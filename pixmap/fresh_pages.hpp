// Memory that is about to be written for the first time.  Each 4 KiB page
// of a fresh allocation costs a page fault at its first touch, and under a
// hypervisor a fault costs about 11 us: zeroing a 2 MiB array took 5.7 ms
// that way, against 0.4 ms when the pages were made present beforehand with
// one system call.
#pragma once

#include <cstddef>
#include <vector>

// Makes the pages holding [p, p + bytes) present and writable, with one
// system call where the kernel offers it (Linux 5.14 and later); elsewhere
// they come by faults as usual.  Below 64 KiB it does nothing: a call costs
// more than the few faults it saves.  The bytes are left as they are.
void populate_pages(void* p, std::size_t bytes);

// `v` resized to `n` value-initialised elements, its storage made present
// first when it is new.
template <class T>
void resize_populated(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) {
    v.reserve(n);
    populate_pages(v.data(), n * sizeof(T));
  }
  v.resize(n);
}
