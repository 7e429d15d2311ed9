// The whole conversion into memory: reader, histogram, map and writers, with
// the options taken from the input's last byte (bit 0: raw, bit 1: margins,
// bit 2: 7-bit controls, whose stream must hold no C1 byte at all).
// The histogram is made again with each pixel's register, and must list the
// same colours and counts; the rows are written twice, from the map and from
// those registers, and must come out the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pixmap.hpp"
#include "sixel_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int raw_output = data[size - 1] & 1;
  const int use_margins = (data[size - 1] >> 1) & 1;
  const control_form controls =
      (data[size - 1] >> 2) & 1 ? control_form::seven_bit : control_form::eight_bit;
  try {
    pm_stream_ptr stream(pm_openmem(data, size - 1));
    int cols = 0, rows = 0;
    std::uint32_t maxval = 0;
    const pixel_image pixel_rows = ppm_readppm(stream.get(), &cols, &rows, &maxval);
    pm_close(stream.release());
    // A zero-wide image of 2^31 rows is valid and its stream is 4 GiB of
    // "$\n": correct, but no use to write into memory here.
    if (cols == 0 && rows > (1 << 20)) return 0;
    int ncolors = 0;
    const auto colorhist = ppm_computecolorhist(pixel_rows, cols, rows, color_limit, &ncolors);
    register_plane registers(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    int indexed_colors = 0;
    const auto indexed = ppm_computecolorhist_indexed(pixel_rows, cols, rows, color_limit,
                                                      &indexed_colors, registers.data());
    if (!colorhist) {
      if (indexed) __builtin_trap();
      return 0;
    }
    const auto map = ppm_colorhisttocolorhash(colorhist.get(), ncolors);
    std::string bytes;
    output_buffer out(bytes);
    write_sixel_header(out, use_margins, controls);
    write_sixel_palette(out, colorhist.get(), ncolors, maxval);
    if (raw_output) {
      write_sixel_rows_raw(out, *map, pixel_rows, rows, cols);
    } else {
      write_sixel_rows_compressed(out, *map, pixel_rows, rows, cols);
    }
    write_sixel_trailer(out, use_margins, controls);
    out.flush();
    // Every pixel's register is in the palette, so no "#-1" can appear (the
    // writers throw on a colour the map lacks, which would end the run here).
    if (bytes.find("#-") != std::string::npos) __builtin_trap();
    if (controls == control_form::seven_bit &&
        bytes.find_first_of("\x90\x9B\x9C") != std::string::npos) {
      __builtin_trap();
    }

    if (!indexed || indexed_colors != ncolors) __builtin_trap();
    for (int i = 0; i < ncolors; ++i) {
      if (!(indexed[i].color == colorhist[i].color) || indexed[i].count != colorhist[i].count) {
        __builtin_trap();
      }
    }
    std::string rows_from_map, rows_from_registers;
    output_buffer map_out(rows_from_map), register_out(rows_from_registers);
    if (raw_output) {
      write_sixel_rows_raw(map_out, *map, pixel_rows, rows, cols);
      write_sixel_rows_raw(register_out, registers, rows, cols);
    } else {
      write_sixel_rows_compressed(map_out, *map, pixel_rows, rows, cols);
      write_sixel_rows_compressed(register_out, registers, rows, cols);
    }
    map_out.flush();
    register_out.flush();
    if (rows_from_map != rows_from_registers) __builtin_trap();
  } catch (const pm_failure&) {
  }
  return 0;
}
