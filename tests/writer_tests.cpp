// The sixel writers, byte for byte: the stream's worked examples, and a table
// of image shapes checked against the plain reference encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "images.hpp"
#include "reference_sixel.hpp"
#include "sixel_writer.hpp"

namespace {

// Where the writers take each pixel's register from: a look-up in the
// colour map, or the bytes the histogram recorded.
enum class source { map, registers };

struct loaded {
  pixel_image pixels;
  std::unique_ptr<colorhist_entry[]> colorhist;
  int ncolors = 0;
  std::unique_ptr<colorhash_map> map;
  std::unique_ptr<register_plane> registers;
};

loaded load(const test_image& image) {
  const std::string bytes = encode_p6(image);
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  loaded l;
  l.pixels = ppm_readppm(stream.get(), &cols, &rows, &maxval);
  l.registers = std::make_unique<register_plane>(static_cast<std::size_t>(cols) *
                                                 static_cast<std::size_t>(rows));
  l.colorhist = ppm_computecolorhist_indexed(l.pixels, cols, rows, color_limit, &l.ncolors,
                                             l.registers->data());
  if (l.colorhist) l.map = ppm_colorhisttocolorhash(l.colorhist.get(), l.ncolors);
  return l;
}

void write_rows(output_buffer& out, const loaded& l, const test_image& image, bool raw,
                source from) {
  if (from == source::registers) {
    if (raw) {
      write_sixel_rows_raw(out, *l.registers, image.rows, image.cols);
    } else {
      write_sixel_rows_compressed(out, *l.registers, image.rows, image.cols);
    }
  } else if (raw) {
    write_sixel_rows_raw(out, *l.map, l.pixels, image.rows, image.cols);
  } else {
    write_sixel_rows_compressed(out, *l.map, l.pixels, image.rows, image.cols);
  }
}

std::string raster(const test_image& image, bool raw, source from = source::map) {
  loaded l = load(image);
  std::string bytes;
  output_buffer out(bytes);
  write_rows(out, l, image, raw, from);
  out.flush();
  return bytes;
}

std::string bands(const test_image& image, bool raw, source from = source::map) {
  loaded l = load(image);
  std::string bytes;
  output_buffer out(bytes);
  if (from == source::registers) {
    write_sixel_bands(out, *l.registers, image.rows, image.cols, raw);
  } else {
    write_sixel_bands(out, *l.map, l.pixels, image.rows, image.cols, raw);
  }
  out.flush();
  return bytes;
}

// The whole stream as -compact writes it: the palette of percent colours
// and the raster in bands.
std::string compact_stream(const test_image& image, bool raw, bool margins, source from) {
  loaded l = load(image);
  std::string bytes;
  output_buffer out(bytes);
  write_sixel_header(out, margins);
  const percent_palette palette = make_percent_palette(l.colorhist.get(), l.ncolors, image.maxval);
  write_sixel_palette(out, palette);
  if (from == source::registers) {
    write_sixel_bands(out, *l.registers, palette, image.rows, image.cols, raw);
  } else {
    write_sixel_bands(out, *l.map, l.pixels, palette, image.rows, image.cols, raw);
  }
  write_sixel_trailer(out, margins);
  out.flush();
  return bytes;
}

std::string whole_stream(const test_image& image, bool raw, bool margins,
                         source from = source::map) {
  loaded l = load(image);
  std::string bytes;
  output_buffer out(bytes);
  write_sixel_header(out, margins);
  write_sixel_palette(out, l.colorhist.get(), l.ncolors, image.maxval);
  write_rows(out, l, image, raw, from);
  write_sixel_trailer(out, margins);
  out.flush();
  return bytes;
}

// An image whose pixels carry the given palette registers: register k is the
// k-th colour of first appearance, so a prefix row introduces them in order.
test_image image_of_rows(const std::vector<std::vector<int>>& registers) {
  test_image image;
  image.rows = static_cast<int>(registers.size());
  image.cols = image.rows ? static_cast<int>(registers[0].size()) : 0;
  for (const auto& row : registers) {
    for (int k : row) image.pixels.push_back({static_cast<std::uint32_t>(k), 7, 9});
  }
  return image;
}

std::string nth_line(const std::string& text, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) + 1 - start);
}

TEST(Raster, OnePixelIsTheSameInBothModes) {
  const test_image one = image_of_rows({{0}});
  EXPECT_EQ(raster(one, false), "#0@$\n");
  EXPECT_EQ(raster(one, true), "#0@$\n");
}

TEST(Raster, RunOfFiveInRegisterThree) {
  // Row 0 brings in registers 0..3; row 6 (bit 0 again, "@") is the run.
  std::vector<std::vector<int>> rows(7, std::vector<int>(5, 0));
  rows[0] = {0, 1, 2, 3, 3};
  rows[6] = {3, 3, 3, 3, 3};
  const test_image image = image_of_rows(rows);
  EXPECT_EQ(nth_line(raster(image, false), 7), "#3!5@$\n");
  EXPECT_EQ(nth_line(raster(image, true), 7), "#3@#3@#3@#3@#3@$\n");
}

TEST(Raster, RunOfTwoCarriesACount) {
  const test_image image = image_of_rows({{0, 1, 2}, {0, 1, 2}, {1, 1, 2}});
  EXPECT_EQ(nth_line(raster(image, false), 2), "#1!2C#2C$\n");
}

TEST(Raster, AlternatingRegistersAreTheSameInBothModes) {
  const test_image image = image_of_rows({{0, 1, 2}, {1, 2, 1}});
  EXPECT_EQ(raster(image, false), raster(image, true));
  EXPECT_EQ(nth_line(raster(image, false), 1), "#1A#2A#1A$\n");
}

TEST(Raster, BandEndsOnlyAfterFullBands) {
  const std::string six = raster(image_of_rows(std::vector<std::vector<int>>(6, {0})), false);
  EXPECT_EQ(six, "#0@$\n#0A$\n#0C$\n#0G$\n#0O$\n#0_$\n-\n");
  const std::string seven = raster(image_of_rows(std::vector<std::vector<int>>(7, {0})), false);
  EXPECT_EQ(seven, "#0@$\n#0A$\n#0C$\n#0G$\n#0O$\n#0_$\n-\n#0@$\n");
}

TEST(Raster, LongRunIsOneCount) {
  test_image image = image_of_rows({std::vector<int>(100000, 4)});
  EXPECT_EQ(raster(image, false), "#0!100000@$\n");
  EXPECT_EQ(raster(image, false, source::registers), "#0!100000@$\n");
}

TEST(Raster, EmptyRowsAndEmptyImages) {
  test_image no_columns;
  no_columns.rows = 7;
  EXPECT_EQ(raster(no_columns, false), "$\n$\n$\n$\n$\n$\n-\n$\n");
  EXPECT_EQ(raster(no_columns, true), "$\n$\n$\n$\n$\n$\n-\n$\n");
  test_image no_rows;
  no_rows.cols = 5;
  EXPECT_EQ(raster(no_rows, false), "");
  for (bool raw : {false, true}) {
    EXPECT_EQ(raster(no_columns, raw, source::registers), "$\n$\n$\n$\n$\n$\n-\n$\n");
    EXPECT_EQ(raster(no_rows, raw, source::registers), "");
  }
}

TEST(Framing, HeaderAndTrailerWithAndWithoutMargins) {
  const test_image image = image_of_rows({{0}});
  const std::string plain = whole_stream(image, false, false);
  EXPECT_EQ(plain.substr(0, 12),
            "\x90"
            "0;0;8q\"1;1\n");
  EXPECT_EQ(plain.substr(plain.size() - 2), "\x9C\n");
  const std::string framed = whole_stream(image, false, true);
  EXPECT_EQ(framed.substr(0, 19),
            "\x9B"
            "14;72s\x90"
            "0;0;8q\"1;1\n");
  // ST first, then the margin reset outside the device control string.
  EXPECT_EQ(framed.substr(framed.size() - 8),
            "\x9C\x9B"
            "1;80s\n");
  EXPECT_EQ(framed.find('\r'), std::string::npos);
}

TEST(Framing, PaletteOfOneRedColour) {
  test_image red{1, 1, 255, {{255, 0, 0}}};
  EXPECT_EQ(whole_stream(red, false, false),
            "\x90"
            "0;0;8q\"1;1\n#0;2;100;0;0\n#0@$\n\x9C\n");
}

TEST(Framing, ScaleComponentWorkedValues) {
  struct row {
    std::uint32_t maxval, sample, percent;
  };
  const row rows[] = {{255, 0, 0},        {255, 1, 0},     {255, 2, 1},     {255, 127, 50},
                      {255, 128, 50},     {255, 254, 100}, {255, 255, 100}, {15, 1, 7},
                      {15, 2, 13},        {15, 7, 47},     {15, 8, 53},     {15, 14, 93},
                      {15, 15, 100},      {1, 0, 0},       {1, 1, 100},     {65535, 32767, 50},
                      {65535, 65535, 100}};
  for (const row& r : rows) {
    EXPECT_EQ(scale_component(r.sample, r.maxval), r.percent) << r.sample << "/" << r.maxval;
  }
}

TEST(Framing, MaxvalOneHundredIsWrittenUnchanged) {
  test_image image{2, 1, 100, {{100, 37, 0}, {1, 99, 50}}};
  EXPECT_EQ(nth_line(whole_stream(image, false, false), 1), "#0;2;100;37;0#1;2;1;99;50\n");
}

// Every shape of band against the reference encoder, in both modes and with
// both framings, including a stream far longer than the output buffer.
TEST(Stream, MatchesReferenceOverShapes) {
  for (int cols : {1, 2, 5, 64, 301}) {
    for (int rows : {1, 5, 6, 7, 13}) {
      for (std::uint32_t maxval : {255u, 15u, 100u, 1000u}) {
        const int colours = std::min(cols * rows, maxval == 15 ? 200 : 256);
        const test_image image = make_test_image(cols, rows, maxval, colours, cols * 31 + rows);
        for (source from : {source::map, source::registers}) {
          for (bool raw : {false, true}) {
            for (bool margins : {false, true}) {
              ASSERT_EQ(whole_stream(image, raw, margins, from),
                        reference_sixel(image, raw, margins))
                  << cols << "x" << rows << " maxval " << maxval << (raw ? " raw" : "")
                  << (margins ? " margins" : "") << (from == source::registers ? " registers" : "");
            }
          }
        }
      }
    }
  }
  const test_image big = make_test_image(2000, 601, 255, 256, 7);
  for (source from : {source::map, source::registers}) {
    EXPECT_EQ(whole_stream(big, true, false, from), reference_sixel(big, true, false));
    EXPECT_EQ(whole_stream(big, false, true, from), reference_sixel(big, false, true));
  }
}

// Runs of every length around the 8-register steps in which run ends are
// found, around the 99 / 100 boundary of the packed counts, and ending at
// the last column or one before it, at every alignment to a row's start.
TEST(Stream, RunLengthsAgainstReference) {
  const std::vector<int> lengths = {1,  2,  3,  5,  7,  8,   9,   15,  16,  17,
                                    63, 64, 65, 98, 99, 100, 101, 255, 1000};
  for (int width : {1, 7, 8, 9, 16, 17, 130, 1001}) {
    std::vector<std::vector<int>> rows;
    // Registers 0..2 in order first, then runs of each length from each
    // offset, alternating between two registers and sometimes repeating
    // one across the step.
    std::vector<int> flat = {0, 1, 2};
    int k = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      for (int offset = 0; offset < 9; ++offset) {
        for (int n = 0; n < offset; ++n) flat.push_back(2);
        for (int n = 0; n < lengths[i]; ++n) flat.push_back(k);
        k = (k + 1 + static_cast<int>(i) % 2) % 3;
      }
    }
    while (flat.size() % static_cast<std::size_t>(width) != 0) flat.push_back(1);
    for (std::size_t start = 0; start < flat.size(); start += static_cast<std::size_t>(width)) {
      rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(start),
                        flat.begin() + static_cast<std::ptrdiff_t>(start) + width);
    }
    const test_image image = image_of_rows(rows);
    for (bool raw : {false, true}) {
      ASSERT_EQ(whole_stream(image, raw, false, source::registers),
                reference_sixel(image, raw, false))
          << "width " << width << (raw ? " raw" : "");
    }
  }
}

TEST(Bands, WorkedExamples) {
  // Register 0 in row 0 of column 0; register 1 below it and in both rows
  // of column 1: "@" (bit 0), "A" (bit 1), "B" (bits 0 and 1).  Both start
  // in column 0, so each has a pass.
  EXPECT_EQ(bands(image_of_rows({{0, 1}, {1, 1}}), false), "#0@$#1AB$\n");
  // A pass goes on to another colour further right instead of a second
  // pass carried there by "?".
  EXPECT_EQ(bands(image_of_rows({{0, 0, 0, 0, 0, 1}}), false), "#0!5@#1@$\n");
  // Runs under four are written out, under -raw every run.
  EXPECT_EQ(bands(image_of_rows({{0, 0, 0, 1}}), false), "#0@@@#1@$\n");
  EXPECT_EQ(bands(image_of_rows({{0, 0, 0, 0, 1}}), true), "#0@@@@#1@$\n");
  // A gap of 19 columns ("!19?") takes more bytes than "#0": the pass
  // draws colour 1 there and selects colour 0 again.
  std::vector<int> around(21, 1);
  around.front() = around.back() = 0;
  EXPECT_EQ(bands(image_of_rows({around}), false), "#0@#1!19@#0@$\n");
  // Where that is shortest, a pass per row: "#0@#1@@" and "#2AA#0A" take
  // 15 bytes, a pass per colour "#0@?A", "#1?@@" and "#2AA" 16.
  EXPECT_EQ(bands(image_of_rows({{0, 1, 1}, {2, 2, 0}}), false), "#0@#1@@$#2AA#0A$\n");
  // Six rows of one colour are one "~" a column, and the full band ends
  // with "-"; a seventh row starts the next band.
  const std::vector<std::vector<int>> seven(7, std::vector<int>(9, 0));
  EXPECT_EQ(bands(image_of_rows(seven), false), "#0!9~-\n#0!9@$\n");
  for (bool raw : {false, true}) {
    EXPECT_EQ(bands(image_of_rows({}), raw), "");
    test_image no_columns;
    no_columns.rows = 7;
    EXPECT_EQ(bands(no_columns, raw), "-\n$\n");
    EXPECT_EQ(bands(no_columns, raw, source::registers), "-\n$\n");
  }
}

// Colours equal in RGB percent share a register in -compact: 0 and 1 of
// 255 are both 0 %, 254 and 255 both 100 %.
TEST(Bands, ColoursEqualInPercentShareARegister) {
  test_image image{4, 1, 255, {{1, 0, 0}, {0, 0, 0}, {255, 0, 0}, {254, 0, 0}}};
  for (source from : {source::map, source::registers}) {
    EXPECT_EQ(compact_stream(image, false, false, from),
              "\x90"
              "0;0;8q\"1;1\n#0;2;0;0;0#1;2;100;0;0\n#0@@#1@@$\n\x9C\n");
  }
  loaded l = load(image);
  const percent_palette palette = make_percent_palette(l.colorhist.get(), l.ncolors, 255);
  EXPECT_EQ(palette.ncolors, 2);
  EXPECT_EQ(std::vector<int>(palette.register_of.begin(), palette.register_of.begin() + 4),
            (std::vector<int>{0, 0, 1, 1}));
}

// The band writers against the plain reference, from both sources, over
// widths, every height of a last band, one and many colours, a
// checkerboard (two colours in every column of every band), colours that
// share a percent colour, stripes and patches of one colour (passes that go
// on from colour to colour), and a picture wider than a window whose gaps
// need more than one repeat.
TEST(Bands, MatchReferenceOverShapes) {
  std::vector<test_image> images;
  for (int cols : {1, 2, 5, 64, 301}) {
    for (int rows = 1; rows <= 13; ++rows) {
      images.push_back(make_test_image(cols, rows, 255, std::min(cols * rows, 256), cols + rows));
    }
  }
  images.push_back(make_test_image(40, 19, 65535, 256, 3));
  images.push_back(image_of_rows(std::vector<std::vector<int>>(11, std::vector<int>(70, 0))));
  std::vector<std::vector<int>> checkers(13, std::vector<int>(33));
  for (int r = 0; r < 13; ++r) {
    for (int c = 0; c < 33; ++c) checkers[r][c] = (r + c) % 2;
  }
  images.push_back(image_of_rows(checkers));
  images.push_back(make_test_image(2000, 61, 255, 256, 7));  // past the output buffer
  // Large enough for the registers' bands to be written in runs, side by
  // side, and joined.
  images.push_back(make_test_image(700, 301, 255, 256, 11));
  for (const test_image& image : band_test_shapes()) images.push_back(image);
  for (const test_image& image : images) {
    for (source from : {source::map, source::registers}) {
      for (bool raw : {false, true}) {
        for (bool margins : {false, true}) {
          ASSERT_EQ(compact_stream(image, raw, margins, from),
                    reference_sixel_bands(image, raw, margins))
              << image.cols << "x" << image.rows << (raw ? " raw" : "")
              << (margins ? " margins" : "") << (from == source::registers ? " registers" : "");
        }
      }
    }
  }
}

}  // namespace

// Faults of the caller end the run loudly instead of writing a broken
// stream: a colour the map lacks (once written as register "#-1") and a
// size that is not the image's or the register plane's own (once read
// outside the pixels).
TEST(Writers, RefuseCallerFaults) {
  const test_image two = image_of_rows({{0, 1}, {1, 0}});
  loaded l = load(two);
  const test_image other = image_of_rows({{0}});
  loaded foreign = load(other);  // knows only the first colour of `two`
  for (bool raw : {false, true}) {
    std::string bytes;
    output_buffer out(bytes);
    auto write = [&](const colorhash_map& map, int rows, int cols) {
      if (raw) {
        write_sixel_rows_raw(out, map, l.pixels, rows, cols);
      } else {
        write_sixel_rows_compressed(out, map, l.pixels, rows, cols);
      }
    };
    EXPECT_THROW(write(*foreign.map, 2, 2), std::logic_error) << raw;
    EXPECT_THROW(write(*l.map, 3, 2), std::logic_error) << raw;
    EXPECT_THROW(write(*l.map, 2, 3), std::logic_error) << raw;
    for (auto [rows, cols] : {std::pair{3, 2}, std::pair{2, 3}, std::pair{1, 3}}) {
      if (raw) {
        EXPECT_THROW(write_sixel_rows_raw(out, *l.registers, rows, cols), std::logic_error);
      } else {
        EXPECT_THROW(write_sixel_rows_compressed(out, *l.registers, rows, cols), std::logic_error);
      }
    }
    out.flush();
    EXPECT_EQ(bytes.find("#-"), std::string::npos);
  }
  int ncolors = 0;
  EXPECT_THROW(ppm_computecolorhist(l.pixels, 2, 3, color_limit, &ncolors), std::logic_error);
}
