// ppm_readppm_strips: the image reader with a sink that holds one strip of
// rows and hands it over when full.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "pixel_sink.hpp"
#include "pixmap.hpp"

namespace {

using header_callback = std::function<void(const pm_image_header&)>;
using strip_callback = std::function<void(int, int, const pixel_triple*)>;

// The strip's block grows as the data arrives, as the whole image's would,
// up to one strip: a header that promises huge rows costs little until
// their bytes are there.  From the second strip on the block is reused.
class strip_sink final : public pixel_sink {
 public:
  strip_sink(int strip_rows, const header_callback& header, const strip_callback& strip)
      : strip_rows_(strip_rows), header_(header), strip_(strip) {}

  void start(const pm_image_header& header, std::size_t pixels) override {
    header_(header);
    image_ = header;
    pixels_ = pixels;
    const std::size_t rows_held =
        std::min(static_cast<std::size_t>(strip_rows_), static_cast<std::size_t>(header.rows));
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(rows_held, static_cast<std::size_t>(header.cols), &strip_pixels_) ||
        __builtin_mul_overflow(strip_pixels_, sizeof(pixel_triple), &bytes)) {
      pm_error("a strip of %zu rows of %d pixels is too large", rows_held, header.cols);
    }
    storage_ = pixel_storage(strip_pixels_);
    strip_end_ = std::min(strip_pixels_, pixels_);
  }

  void expect(std::size_t pixels) override { reserve(std::min(pixels, strip_pixels_)); }

  pixel_triple* room(std::size_t first, std::size_t proved, std::size_t& granted) override {
    const std::size_t offset = first - strip_first_;
    const std::size_t strip_size = strip_end_ - strip_first_;
    const std::size_t wanted = std::min(offset + proved, strip_size);
    pixel_triple* block = reserve(wanted);
    // Pages are readied only on the first strip; later strips find them.
    if (wanted > prepared_) {
      storage_.prepare(std::max(offset, prepared_), wanted);
      prepared_ = wanted;
    }
    granted = strip_size - offset;
    return block + offset;
  }

  void written(std::size_t end) override {
    if (end != strip_end_) return;
    const std::size_t cols = static_cast<std::size_t>(image_.cols);
    const int first_row = static_cast<int>(strip_first_ / cols);
    const int row_count = static_cast<int>((strip_end_ - strip_first_) / cols);
    strip_(first_row, row_count, storage_.data());
    strip_first_ = strip_end_;
    strip_end_ = std::min(strip_end_ + strip_pixels_, pixels_);
  }

 private:
  pixel_triple* reserve(std::size_t pixels) {
    try {
      return storage_.reserve(pixels);
    } catch (const std::bad_alloc&) {
      pm_out_of_memory_for(image_);
    }
  }

  const int strip_rows_;
  const header_callback& header_;
  const strip_callback& strip_;
  pm_image_header image_;
  std::size_t pixels_ = 0;        // in the image
  std::size_t strip_pixels_ = 0;  // in a full strip
  std::size_t strip_first_ = 0;   // the current strip's first pixel in the image
  std::size_t strip_end_ = 0;     // and one past its last
  std::size_t prepared_ = 0;      // records of the block whose pages are ready
  pixel_storage storage_;
};

}  // namespace

void ppm_readppm_strips(pm_stream* stream, int strip_rows, const header_callback& header,
                        const strip_callback& strip) {
  if (strip_rows < 1) throw std::invalid_argument("strips must have at least one row");
  strip_sink sink(strip_rows, header, strip);
  read_image(*stream, sink);
}
