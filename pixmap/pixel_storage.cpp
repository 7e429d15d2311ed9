#include "pixel_storage.hpp"

#include <sys/mman.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "huge_pages.hpp"
#include "pixmap.hpp"
#include "platform.hpp"

namespace {

// The first step: 64 Ki records (768 KiB), so that small images take one
// mapping and large ones few remaps.
constexpr std::size_t first_step = std::size_t{1} << 16;

}  // namespace

pixel_storage::pixel_storage(pixel_storage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      bytes_(std::exchange(other.bytes_, 0)),
      limit_(other.limit_) {}

pixel_storage& pixel_storage::operator=(pixel_storage&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
    limit_ = other.limit_;
  }
  return *this;
}

pixel_storage::~pixel_storage() {
  release();
}

void pixel_storage::release() noexcept {
  if (data_ != nullptr) munmap(data_, bytes_);
  data_ = nullptr;
  capacity_ = bytes_ = 0;
}

pixel_triple* pixel_storage::reserve(std::size_t pixels) {
  if (pixels <= capacity_) return data_;
  if (pixels > limit_) throw std::bad_alloc();
  // Grow geometrically, but never past the image's own size.  The caller
  // proves `pixels` by data already read, so the block stays within twice
  // the data plus the first step.
  std::size_t want = capacity_ * 2;
  if (want < first_step) want = first_step;
  if (want < pixels) want = pixels;
  if (want > limit_) want = limit_;
  // limit_ * sizeof(pixel_triple) was checked for overflow by the reader.
  std::size_t bytes = whole_pages(want * sizeof(pixel_triple));
  void* block = map_huge_page_block(bytes);
  if (block == nullptr) throw std::bad_alloc();
  if (data_ != nullptr) {
    // Move the filled pages to the front of the new block: where the
    // kernel can, it remaps them and nothing is copied.
    if (!platform::move_pages(data_, bytes_, block)) {
      munmap(block, bytes);
      throw std::bad_alloc();
    }
  }
  data_ = static_cast<pixel_triple*>(block);
  bytes_ = bytes;
  capacity_ = bytes / sizeof(pixel_triple);
  if (capacity_ > limit_) capacity_ = limit_;
  return data_;
}

void pixel_storage::prepare(std::size_t begin, std::size_t end) const {
  if (begin >= end || end > capacity_) return;
  // Whole pages only; a page shared with records already written is
  // already there.
  const std::size_t first = whole_pages(begin * sizeof(pixel_triple));
  const std::size_t last = whole_pages(end * sizeof(pixel_triple));
  if (first < last)
    platform::populate_for_write(reinterpret_cast<char*>(data_) + first, last - first);
}

void pixel_image::check_size(int rows, int cols) const {
  if (rows != rows_ || cols != cols_) {
    throw std::logic_error("image of " + std::to_string(cols_) + " x " + std::to_string(rows_) +
                           " pixels passed as " + std::to_string(cols) + " x " +
                           std::to_string(rows));
  }
}
