// The whole conversion into memory: reader, histogram, map and writers, with
// the options taken from the input's last byte (bit 0: raw, bit 1: margins,
// bit 2: 7-bit controls, whose stream must hold no C1 byte at all).  The
// raster is also written in bands (-compact), from the map and from the
// registers alike, and where libsixel is at hand its decoder must read the
// same pixels from that stream as from the default one.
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
// The colour of every pixel that libsixel's decoder reads from `stream`, up
// to its ST, 3 bytes each, row after row; empty when it refuses the stream.
std::vector<unsigned char> decoded_colours(std::string stream) {
  stream.resize(stream.find('\x9C') + 1);
  sixel_allocator_t* allocator = nullptr;
  if (SIXEL_FAILED(
          sixel_allocator_new(&allocator, std::malloc, std::calloc, std::realloc, std::free))) {
    return {};
  }
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int width = 0, height = 0, ncolors = 0;
  std::vector<unsigned char> colours;
  if (SIXEL_SUCCEEDED(sixel_decode_raw(reinterpret_cast<unsigned char*>(stream.data()),
                                       static_cast<int>(stream.size()), &pixels, &width, &height,
                                       &palette, &ncolors, allocator))) {
    colours.push_back(static_cast<unsigned char>(width));
    colours.push_back(static_cast<unsigned char>(height));
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
      colours.insert(colours.end(), palette + 3 * pixels[i], palette + 3 * pixels[i] + 3);
    }
    sixel_allocator_free(allocator, pixels);
    sixel_allocator_free(allocator, palette);
  }
  sixel_allocator_unref(allocator);
  return colours;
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

    std::string bands_from_map, bands_from_registers;
    output_buffer bands_map_out(bands_from_map), bands_register_out(bands_from_registers);
    write_sixel_header(bands_map_out, 0);
    write_sixel_palette(bands_map_out, colorhist.get(), ncolors, maxval);
    write_sixel_bands(bands_map_out, *map, pixel_rows, rows, cols, raw_output);
    write_sixel_trailer(bands_map_out, 0);
    write_sixel_bands(bands_register_out, registers, rows, cols, raw_output);
    bands_map_out.flush();
    bands_register_out.flush();
    if (bands_from_map.find(bands_from_registers) == std::string::npos) __builtin_trap();
#if PIXSIX_HAVE_LIBSIXEL
    if (cols > 0 && rows > 0 && cols <= 4096 && rows <= 4096) {
      std::string plain;
      output_buffer plain_out(plain);
      write_sixel_header(plain_out, 0);
      write_sixel_palette(plain_out, colorhist.get(), ncolors, maxval);
      plain_out.append(rows_from_map);
      write_sixel_trailer(plain_out, 0);
      plain_out.flush();
      // Pixels of the image's own rows only: past them is the decoder's filling.
      std::vector<unsigned char> a = decoded_colours(plain);
      std::vector<unsigned char> b = decoded_colours(bands_from_map);
      const std::size_t drawn = 2 + 3 * static_cast<std::size_t>(cols) * rows;
      if (a.size() < drawn || b.size() < drawn || std::memcmp(a.data(), b.data(), drawn) != 0) {
        __builtin_trap();
      }
    }
#endif
  } catch (const pm_failure&) {
  }
  return 0;
}
