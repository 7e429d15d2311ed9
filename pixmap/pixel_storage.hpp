// The block that holds an image's pixel records.  It holds only pixels whose
// bytes the reader has proved to exist: for a raw raster from a regular file
// the reader reserves at once what the rest of the file can hold (at most
// 1 GiB of records, since a sparse file may claim more than it has); on any
// other input, and past that first block, it grows geometrically by at least
// 64 Ki records, to at most twice the pixels read.  The block never exceeds
// the image's own size, so a header that promises a huge image costs little
// until the data arrives.  The block lives in its own mapping (in huge pages
// from 2 MiB on: see huge_pages.hpp), moved by the kernel without copying
// when it grows.
#pragma once

#include <cstddef>

struct pixel_triple;

class pixel_storage {
 public:
  pixel_storage() = default;
  // `limit`: the number of pixels the image holds; capacity never exceeds it.
  explicit pixel_storage(std::size_t limit) : limit_(limit) {}
  pixel_storage(pixel_storage&& other) noexcept;
  pixel_storage& operator=(pixel_storage&& other) noexcept;
  pixel_storage(const pixel_storage&) = delete;
  pixel_storage& operator=(const pixel_storage&) = delete;
  ~pixel_storage();

  // Makes room for at least `pixels` records (at most `limit`); returns the
  // block, which may have moved.  Throws std::bad_alloc when memory runs out.
  pixel_triple* reserve(std::size_t pixels);

  // Makes the pages of records [begin, end), which must lie within the
  // capacity, ready to be written, with one system call where the kernel
  // offers it rather than a page fault for every 4 KiB.  The caller writes
  // them next, while the freshly zeroed lines are still in cache.
  void prepare(std::size_t begin, std::size_t end) const;

  pixel_triple* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void release() noexcept;

  pixel_triple* data_ = nullptr;
  std::size_t capacity_ = 0;  // records
  std::size_t bytes_ = 0;     // size of the mapping
  std::size_t limit_ = 0;
};
