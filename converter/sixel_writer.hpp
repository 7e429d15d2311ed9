// The sixel stream, byte for byte:
//
//   [CSI "14;72s"]           only with use_margins: left/right margins 14-72
//   DCS "0;0;8q"             sixel mode: aspect selector 0, background 0, grid 8
//   '"' "1;1\n"              raster attributes: aspect 1:1, no extent
//   "#i;2;r;g;b" ...  "\n"   one RGB-percent colour register per colorhist entry
//   rows                     one pass per image row, see below
//   ST                       end of the device control string
//   [CSI "1;80s"]            only with use_margins: margins back to 1-80
//   "\n"
//
// DCS, CSI and ST are the single 8-bit C1 bytes 0x90, 0x9B and 0x9C; with
// control_form::seven_bit they are ESC P, ESC [ and ESC \ instead (0x1B and
// the C1 byte less 0x40), for terminals that decode UTF-8 and so cannot
// take C1 bytes, and every other byte stays the same.  The rest of the
// stream is printable ASCII and LF.  No byte 0x0D is ever written.  The margin reset
// stands after ST, outside the device control string: xterm cancels a
// string that a CSI interrupts and throws the picture away.
//
// Raster: image row r is drawn in sixel band r / 6 with only bit r % 6 set,
// by the character sixel_bit_chars[r % 6] (bit 0 is the top pixel of the
// six).  Each row is one pass ending in "$\n" (back to the band's left edge);
// after the sixth row of a band comes "-\n" (down to the next band), but not
// after a band the image leaves unfilled.  Every run starts with its own
// "#k" colour selection; the compressed writer joins a run of n > 1 equal
// registers as "#k!n" + char, the raw writer writes "#k" + char per pixel.
//
// -compact, the same pixels in fewer bytes:
//
// Palette: registers whose colours are equal in RGB percent would draw the
// same pixels, so each percent colour is defined once, "#i;2;r;g;b" as
// above, registers numbered from 0 in the order of the first colorhist
// entry of each colour (never above that entry's own register).
//
// Raster in bands: each band of six rows, the last perhaps fewer, is drawn
// by passes over its columns, 16,384 at a time (one window for narrower
// pictures): a window's passes draw only its columns, and the windows
// follow one another from the left.  Passes are separated by "$"; each
// starts at the band's first column and moves rightwards through pieces:
//
//   "#k"  "?" run  sixels ...   "#k" only where the pass changes colour;
//                               the "?" run carries it to the piece
//
// A piece is one colour's columns up to a gap that takes more bytes than
// its "#k", each column the sixel char 0x3F + mask (bit i for the band's
// row i that has colour k; "?", the empty sixel, in the shorter gaps).
// Each window is written in the shortest of three layouts (the earlier on
// a tie): one pass per colour, in ascending order, through all its pieces;
// the pieces chained into passes that go on from colour to colour (see
// band_plan.hpp for the rules); or one pass per row, "#k" and the row's
// character for each run of one colour, as the default stream draws a row.
// A run of n >= 4 equal characters, gaps included, is "!n" + char, with
// n at most 65,535 (a longer run is several), shorter ones are written
// out; the raw form writes every character.  A full band ends with "-\n",
// the image's last band, when it has fewer than six rows, with "$\n".  A
// window is never longer than the default stream's rows for it, so the
// stream of a picture up to 16,384 columns wide is never longer than the
// default stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "huge_pages.hpp"
#include "output_buffer.hpp"
#include "pixmap.hpp"

inline constexpr char sixel_bit_chars[] = "@ACGO_";

inline constexpr int color_limit = 256;

// A sample of 0..maxval in percent, rounded to nearest with halves upward.
inline constexpr std::uint32_t scale_component(std::uint32_t sample, std::uint32_t maxval) {
  return (sample * 100 + maxval / 2) / maxval;
}

// How the three controls DCS, CSI and ST are written.
enum class control_form { eight_bit, seven_bit };

// The picture's size in pixels, for the raster attributes.
struct sixel_extent {
  int cols = 0;
  int rows = 0;
};

// With `extent`, the raster attributes give it: '"' "1;1;W;H\n".
void write_sixel_header(output_buffer& out, int use_margins,
                        control_form form = control_form::eight_bit,
                        const sixel_extent* extent = nullptr);

// DCS, CSI or ST (`c1`, the 8-bit byte) in the form chosen, at p; returns
// the byte after it.
char* write_sixel_control(char* p, char c1, control_form form);

void write_sixel_palette(output_buffer& out, const colorhist_entry* colorhist, int ncolors,
                         std::uint32_t maxval);

void write_sixel_rows_compressed(output_buffer& out, const colorhash_map& map,
                                 const pixel_image& pixel_rows, int rows, int cols);

void write_sixel_rows_raw(output_buffer& out, const colorhash_map& map,
                          const pixel_image& pixel_rows, int rows, int cols);

// Every pixel's colour register, one byte per pixel, row after row, as
// ppm_computecolorhist_indexed() fills it in; 8 spare bytes follow, so that
// the writers may read 8 registers at a time.
class register_plane {
 public:
  explicit register_plane(std::size_t pixels) : bytes_(pixels + spare), pixels_(pixels) {
    populate_pages(bytes_.get(), pixels + spare);  // all written next
    for (std::size_t i = 0; i < spare; ++i) bytes_[pixels + i] = 0;
  }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }

  // Throws std::logic_error unless the plane holds exactly rows x cols
  // registers: a mismatch would read outside it.
  void check_size(int rows, int cols) const;

 private:
  static constexpr std::size_t spare = 8;
  huge_page_array<std::uint8_t> bytes_;
  std::size_t pixels_;
};

// The same rows from registers already known, without looking colours up:
// the bytes are those that the writers above give for the map the registers
// come from.
void write_sixel_rows_compressed(output_buffer& out, const register_plane& registers, int rows,
                                 int cols);

void write_sixel_rows_raw(output_buffer& out, const register_plane& registers, int rows, int cols);

// -compact's palette: one register for each colour in RGB percent.
struct percent_palette {
  int ncolors = 0;
  std::array<pixel_triple, color_limit> colours{};  // by register, in percent
  // For each colorhist entry, the register that draws it.
  std::array<std::uint8_t, color_limit> register_of{};
};

// At most color_limit entries.
percent_palette make_percent_palette(const colorhist_entry* colorhist, int ncolors,
                                     std::uint32_t maxval);

void write_sixel_palette(output_buffer& out, const percent_palette& palette);

// "#k;2;r;g;b" for each of the `count` registers k listed, in that order,
// with its colour in percent from percent_colours[k], then "\n".
void write_sixel_registers(output_buffer& out, const pixel_triple* percent_colours,
                           const std::uint8_t* registers, int count);

// The raster in bands, each register drawn as the register `palette` gives
// it, or as itself where no palette is given; `raw_output` 1 writes runs
// character by character.  Registers must lie below color_limit.
void write_sixel_bands(output_buffer& out, const register_plane& registers, int rows, int cols,
                       int raw_output);
void write_sixel_bands(output_buffer& out, const colorhash_map& map, const pixel_image& pixel_rows,
                       int rows, int cols, int raw_output);
void write_sixel_bands(output_buffer& out, const register_plane& registers,
                       const percent_palette& palette, int rows, int cols, int raw_output);
void write_sixel_bands(output_buffer& out, const colorhash_map& map, const pixel_image& pixel_rows,
                       const percent_palette& palette, int rows, int cols, int raw_output);

// `end_line`: false leaves out the closing line feed, for a caller that
// writes what follows the picture itself.
void write_sixel_trailer(output_buffer& out, int use_margins,
                         control_form form = control_form::eight_bit, bool end_line = true);

// ---- A whole picture ------------------------------------------------------

// How write_sixel_picture writes a picture: the default stream or -compact's,
// rows compressed or raw, with or without the margins, in either control form.
struct sixel_picture_settings {
  bool use_margins = false;
  bool raw_output = false;
  bool compact = false;
  control_form controls = control_form::eight_bit;
  bool end_line = true;  // the closing line feed
  // The picture's width and height in the raster attributes ('"1;1;W;H'),
  // which pixsix's stream leaves out.  mlterm, given no width, draws a run
  // in the first band only up to column 512 (docs/design.md).
  bool extent = false;
};

// The whole stream of a picture whose colours are `colorhist` (registers
// numbered as its entries): header, palette (-compact's percent palette
// when `compact`), raster and trailer, as laid out at the top of this file.
// The raster comes from each pixel's register, or from the pixel rows and
// the map from colour to register; both give the same bytes.
void write_sixel_picture(output_buffer& out, const sixel_picture_settings& settings,
                         const colorhist_entry* colorhist, int ncolors, std::uint32_t maxval,
                         const register_plane& registers, int rows, int cols);
void write_sixel_picture(output_buffer& out, const sixel_picture_settings& settings,
                         const colorhist_entry* colorhist, int ncolors, std::uint32_t maxval,
                         const colorhash_map& map, const pixel_image& pixel_rows, int rows,
                         int cols);
