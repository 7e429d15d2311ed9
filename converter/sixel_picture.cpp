// A whole picture: the stream's parts in order, each by its own writer.
#include "sixel_writer.hpp"

namespace {

// Header, palette, the raster that `write_raster` writes (given -compact's
// palette, or null for the default stream) and trailer.
template <typename raster_writer>
void write_picture(output_buffer& out, const sixel_picture_settings& settings,
                   const colorhist_entry* colorhist, int ncolors, std::uint32_t maxval, int rows,
                   int cols, raster_writer write_raster) {
  // The header and trailer test this for exactly 1, and both get the same value, so margins set
  // before the picture are reset after it.
  const int use_margins = settings.use_margins ? 1 : 0;
  const sixel_extent extent{cols, rows};
  // A null extent ends the raster attributes at "1;1"; with one, 80 columns by 24 rows give
  // "1;1;80;24".
  write_sixel_header(out, use_margins, settings.controls, settings.extent ? &extent : nullptr);
  if (settings.compact) {
    // The palette lives only in this block, so write_raster must finish with the pointer before it
    // returns.
    const percent_palette palette = make_percent_palette(colorhist, ncolors, maxval);
    // Registers are defined before the raster that selects them by number.
    write_sixel_palette(out, palette);
    write_raster(&palette);
  } else {
    write_sixel_palette(out, colorhist, ncolors, maxval);
    write_raster(nullptr);
  }
  write_sixel_trailer(out, use_margins, settings.controls, settings.end_line);
}

}  // namespace

// The row writers check the plane's size against rows x cols when they start, so a mismatch throws
// after the header and palette have gone to `out`.
void write_sixel_picture(output_buffer& out, const sixel_picture_settings& settings,
                         const colorhist_entry* colorhist, int ncolors, std::uint32_t maxval,
                         const register_plane& registers, int rows, int cols) {
  const int raw = settings.raw_output ? 1 : 0;
  write_picture(out, settings, colorhist, ncolors, maxval, rows, cols,
                [&](const percent_palette* palette) {
                  // The palette is tested first, so compact wins over raw, which then only goes
                  // along as a flag.
                  if (palette != nullptr) {
                    write_sixel_bands(out, registers, *palette, rows, cols, raw);
                  } else if (raw == 1) {
                    write_sixel_rows_raw(out, registers, rows, cols);
                  } else {
                    // Three pixels of register 5 become "#5!3" and one character here, but three
                    // "#5" tokens, each with its character, under raw.
                    write_sixel_rows_compressed(out, registers, rows, cols);
                  }
                });
}

void write_sixel_picture(output_buffer& out, const sixel_picture_settings& settings,
                         const colorhist_entry* colorhist, int ncolors, std::uint32_t maxval,
                         const colorhash_map& map, const pixel_image& pixel_rows, int rows,
                         int cols) {
  const int raw = settings.raw_output ? 1 : 0;
  write_picture(out, settings, colorhist, ncolors, maxval, rows, cols,
                [&](const percent_palette* palette) {
                  if (palette != nullptr) {
                    write_sixel_bands(out, map, pixel_rows, *palette, rows, cols, raw);
                  } else if (raw == 1) {
                    // Both row writers look a colour up only where a pixel differs from its left
                    // neighbour; a negative register throws.
                    write_sixel_rows_raw(out, map, pixel_rows, rows, cols);
                  } else {
                    write_sixel_rows_compressed(out, map, pixel_rows, rows, cols);
                  }
                });
}
