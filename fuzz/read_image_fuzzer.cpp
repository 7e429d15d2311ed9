// The reader on arbitrary bytes: every input either reads or ends in a
// pm_failure, within memory proportional to the input.
#include <cstddef>
#include <cstdint>

#include "pixmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    pm_stream_ptr stream(pm_openmem(data, size));
    int cols = 0, rows = 0;
    std::uint32_t maxval = 0;
    const pixel_image image = ppm_readppm(stream.get(), &cols, &rows, &maxval);
    // Every pixel lies within the block and within 0..maxval.  (A zero-wide
    // image may have 2^31 empty rows: nothing to visit.)
    for (int r = 0; cols > 0 && r < rows; ++r) {
      const pixel_triple* row = image[static_cast<std::size_t>(r)];
      for (int c = 0; c < cols; ++c) {
        if (row[c].r > maxval || row[c].g > maxval || row[c].b > maxval) __builtin_trap();
      }
    }
  } catch (const pm_failure&) {
  }
  return 0;
}
