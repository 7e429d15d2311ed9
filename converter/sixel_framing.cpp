// Everything of the stream but the raster rows.
#include "decimal.hpp"
#include "literal.hpp"
#include "sixel_writer.hpp"

namespace {

constexpr char dcs = '\x90';
constexpr char csi = '\x9B';
constexpr char st = '\x9C';

// "#i;2;r;g;b": register i defined in RGB percent.
char* write_definition(char* p, int i, const pixel_triple& c) {
  *p++ = '#';
  p = decimal::write(p, static_cast<std::uint32_t>(i));
  p = literal::write(p, ";2;");
  p = decimal::write(p, c.r);
  *p++ = ';';
  p = decimal::write(p, c.g);
  *p++ = ';';
  return decimal::write(p, c.b);
}

}  // namespace

// Each control in the form chosen: the single C1 byte, or ESC and the
// byte 0x40 below it (ECMA-48's 7-bit code extension).
char* write_sixel_control(char* p, char c1, control_form form) {
  if (form == control_form::seven_bit) {
    *p++ = '\x1B';
    *p++ = static_cast<char>(c1 - 0x40);
  } else {
    *p++ = c1;
  }
  return p;
}

void write_sixel_header(output_buffer& out, int use_margins, control_form form,
                        const sixel_extent* extent) {
  char* p = out.room(out.cursor());
  if (use_margins == 1) {
    p = write_sixel_control(p, csi, form);
    p = literal::write(p, "14;72s");
  }
  p = write_sixel_control(p, dcs, form);
  p = literal::write(p, "0;0;8q\"1;1");
  if (extent != nullptr) {
    *p++ = ';';
    p = decimal::write(p, static_cast<std::uint32_t>(extent->cols));
    *p++ = ';';
    p = decimal::write(p, static_cast<std::uint32_t>(extent->rows));
  }
  *p++ = '\n';
  out.commit(p);
}

void write_sixel_palette(output_buffer& out, const colorhist_entry* colorhist, int ncolors,
                         std::uint32_t maxval) {
  char* p = out.cursor();
  for (int i = 0; i < ncolors; ++i) {
    pixel_triple c = colorhist[i].color;
    if (maxval != 100) {
      c = {scale_component(c.r, maxval), scale_component(c.g, maxval),
           scale_component(c.b, maxval)};
    }
    p = write_definition(out.room(p), i, c);
  }
  p = out.room(p);
  *p++ = '\n';
  out.commit(p);
}

void write_sixel_palette(output_buffer& out, const percent_palette& palette) {
  char* p = out.cursor();
  for (int i = 0; i < palette.ncolors; ++i) {
    p = write_definition(out.room(p), i, palette.colours[static_cast<std::size_t>(i)]);
  }
  p = out.room(p);
  *p++ = '\n';
  out.commit(p);
}

void write_sixel_registers(output_buffer& out, const pixel_triple* percent_colours,
                           const std::uint8_t* registers, int count) {
  char* p = out.cursor();
  for (int i = 0; i < count; ++i) {
    const int k = registers[i];
    p = write_definition(out.room(p), k, percent_colours[k]);
  }
  p = out.room(p);
  *p++ = '\n';
  out.commit(p);
}

void write_sixel_trailer(output_buffer& out, int use_margins, control_form form, bool end_line) {
  // The margin reset follows ST: a CSI inside the device control string
  // makes xterm cancel the string and drop the whole picture, and mlterm
  // drops the CSI.  A terminal that draws as it parses ends in the same
  // state either way: the picture, then margins 1 to 80.
  char* p = out.room(out.cursor());
  p = write_sixel_control(p, st, form);
  if (use_margins == 1) {
    p = write_sixel_control(p, csi, form);
    p = literal::write(p, "1;80s");
  }
  if (end_line) *p++ = '\n';
  out.commit(p);
}
