// The whole conversion into memory: reader, histogram, map and writers, with
// the options taken from the input's last byte (bit 0: raw, bit 1: margins,
// bit 2: 7-bit controls, whose stream must hold no C1 byte at all).  The
// stream is also written as -compact writes it, from the map and from the
// registers alike: the two must be the same bytes, up to 16,384 columns no
// longer than the default stream, and where libsixel is at hand its
// decoder must read a picture of the same size and the same pixels from it
// as from the default stream.
// The histogram is made again with each pixel's register, and must list the
// same colours and counts; the rows are written twice, from the map and from
// those registers, and must come out the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if PIXSIX_HAVE_LIBSIXEL
#include <sixel/sixel.h>
#endif

#include "pixmap.hpp"
#include "sixel_writer.hpp"

namespace {

#if PIXSIX_HAVE_LIBSIXEL
// What libsixel's decoder reads from `stream`'s device control string,
// DCS to ST in either form: its size and the colour of every pixel, 3
// bytes each, row after row; empty when it refuses the stream.
struct picture {
  int width = 0, height = 0;
  std::vector<unsigned char> colours;
};

picture decoded(const std::string& written, control_form form) {
  const bool seven = form == control_form::seven_bit;
  const std::size_t start = written.find(seven ? "\x1BP" : "\x90");
  const std::string st = seven ? "\x1B\\" : "\x9C";
  const std::size_t end = written.find(st, start);
  if (start == std::string::npos || end == std::string::npos) __builtin_trap();
  std::string stream = written.substr(start, end + st.size() - start);
  picture seen;
  sixel_allocator_t* allocator = nullptr;
  if (SIXEL_FAILED(
          sixel_allocator_new(&allocator, std::malloc, std::calloc, std::realloc, std::free))) {
    __builtin_trap();
  }
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int ncolors = 0;
  if (SIXEL_SUCCEEDED(sixel_decode_raw(reinterpret_cast<unsigned char*>(stream.data()),
                                       static_cast<int>(stream.size()), &pixels, &seen.width,
                                       &seen.height, &palette, &ncolors, allocator))) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(seen.width) * seen.height; ++i) {
      seen.colours.insert(seen.colours.end(), palette + 3 * pixels[i], palette + 3 * pixels[i] + 3);
    }
    sixel_allocator_free(allocator, pixels);
    sixel_allocator_free(allocator, palette);
  }
  sixel_allocator_unref(allocator);
  return seen;
}
#endif

}  // namespace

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

    // As -compact writes it, from the map and from the registers.
    const percent_palette palette = make_percent_palette(colorhist.get(), ncolors, maxval);
    std::string compact_from_map, compact_from_registers;
    output_buffer compact_map_out(compact_from_map), compact_register_out(compact_from_registers);
    for (output_buffer* compact_out : {&compact_map_out, &compact_register_out}) {
      write_sixel_header(*compact_out, use_margins, controls);
      write_sixel_palette(*compact_out, palette);
      if (compact_out == &compact_map_out) {
        write_sixel_bands(*compact_out, *map, pixel_rows, palette, rows, cols, raw_output);
      } else {
        write_sixel_bands(*compact_out, registers, palette, rows, cols, raw_output);
      }
      write_sixel_trailer(*compact_out, use_margins, controls);
      compact_out->flush();
    }
    if (compact_from_map != compact_from_registers) __builtin_trap();
    if (cols <= 16384 && compact_from_map.size() > bytes.size()) __builtin_trap();
#if PIXSIX_HAVE_LIBSIXEL
    if (cols > 0 && rows > 0 && cols <= 4096 && rows <= 4096) {
      const picture a = decoded(bytes, controls);
      const picture b = decoded(compact_from_map, controls);
      if (a.width != cols || b.width != cols || a.height < rows || b.height != a.height) {
        __builtin_trap();
      }
      // Pixels of the image's own rows only: past them is the decoder's filling.
      const std::size_t drawn = 3 * static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
      if (std::memcmp(a.colours.data(), b.colours.data(), drawn) != 0) __builtin_trap();
    }
#endif
  } catch (const pm_failure&) {
  }
  return 0;
}
