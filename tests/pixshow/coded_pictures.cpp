/*
 * Builds small JPEG and PNG files in memory, the same bytes for the same recipe, library and
 * settings. Both encoders draw their pixels from one function of position and band, so nothing is
 * read from disk. Each sets up its library from the recipe, writes metadata ahead of the pixels,
 * and copies or appends the coded bytes into the returned vector. Library errors end the process,
 * so neither encoder has an error path to unwind. The two helpers at the end make EXIF and filler
 * blocks that can be put into a recipe.
 */
#include "coded_pictures.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// A smooth picture with edges, so that every scale and the chroma
// subsampling show: gradients, a disc and a checker of fine squares.
int sample(int x, int y, int band, int width, int height) {
  // The gradients run from 0 to 255 across the whole picture: at width 96, x = 95 gives 95 * 255 /
  // 95 = 255. The guard keeps a picture one pixel wide or high from dividing by zero.
  const int fx = x * 255 / (width > 1 ? width - 1 : 1);
  const int fy = y * 255 / (height > 1 ? height - 1 : 1);
  const int dx = x - width / 2, dy = y - height / 3;
  // The radius is a quarter of the width: at width 96 the limit is 576, or 24 squared.
  const bool disc = dx * dx + dy * dy < width * width / 16;
  const bool check = ((x / 3) + (y / 3)) % 2 == 0 && x > width * 3 / 4;
  switch (band) {
    case 0:
      return disc ? 230 : fx;
    case 1:
      return check ? 20 : fy;
    case 2:
      return disc ? 40 : (fx + fy) / 2;
    default:
      // The fourth band, used for the K of CMYK and for PNG alpha. It wraps: fx = 100 and fy = 0
      // give 300 % 256 = 44.
      return (fx * 3 + fy) % 256;
  }
}

// libjpeg requires that error_exit does not return to it.
[[noreturn]] void stop_jpeg(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  // Only a fault in the test's own writing reaches this; nothing may be
  // thrown through libjpeg's C frames.
  std::fprintf(stderr, "libjpeg: %s\n", text);
  std::abort();
}

}  // namespace

byte_string make_jpeg(const jpeg_recipe& recipe) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = stop_jpeg;
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // With out null, libjpeg allocates the buffer itself and may replace it as it grows, so out and
  // out_size hold the final result only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = static_cast<JDIMENSION>(recipe.width);
  info.image_height = static_cast<JDIMENSION>(recipe.height);
  int bands = 3;
  switch (recipe.colours) {
    case jpeg_colours::grey:
      bands = 1;
      info.in_color_space = JCS_GRAYSCALE;
      break;
    case jpeg_colours::cmyk:
    case jpeg_colours::ycck:
      bands = 4;
      info.in_color_space = JCS_CMYK;
      break;
    default:
      info.in_color_space = JCS_RGB;
  }
  info.input_components = bands;
  // Needs in_color_space and picks the file's colour space from it: RGB input becomes YCbCr with
  // luma sampled 2x2, which is why ycc420 needs no case below. It resets the settings that follow,
  // so they must stay after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, recipe.quality, TRUE);
  switch (recipe.colours) {
    case jpeg_colours::rgb:
      jpeg_set_colorspace(&info, JCS_RGB);
      break;
    case jpeg_colours::cmyk:
      jpeg_set_colorspace(&info, JCS_CMYK);
      break;
    case jpeg_colours::ycck:
      jpeg_set_colorspace(&info, JCS_YCCK);
      break;
    case jpeg_colours::ycc444:
      // Chroma stays at 1x1, so the luma factors alone set the subsampling: 1x1 is 4:4:4, 2x1 is
      // 4:2:2.
      info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
      break;
    case jpeg_colours::ycc422:
      info.comp_info[0].h_samp_factor = 2;
      info.comp_info[0].v_samp_factor = 1;
      break;
    default:
      break;
  }
  // jpeg_set_colorspace turns this flag on for CMYK, so it can be cleared only after that call.
  if (recipe.colours == jpeg_colours::cmyk && !recipe.adobe_marker) info.write_Adobe_marker = FALSE;
  // The scan script depends on the components and colour space, so this comes after they are
  // settled.
  if (recipe.progressive) jpeg_simple_progression(&info);
  info.arith_code = recipe.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  // Extra markers are accepted only between jpeg_start_compress and the first scanline. The EXIF
  // block goes into a single marker, whose data can be at most 65533 bytes including the six-byte
  // prefix; the ICC call splits its data over several markers.
  if (!recipe.exif.empty()) {
    byte_string app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), recipe.exif.begin(), recipe.exif.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!recipe.icc_profile.empty()) {
    jpeg_write_icc_profile(&info, recipe.icc_profile.data(),
                           static_cast<unsigned>(recipe.icc_profile.size()));
  }
  std::vector<JSAMPLE> row(static_cast<std::size_t>(recipe.width) * bands);
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      for (int b = 0; b < bands; ++b) {
        row[static_cast<std::size_t>(x) * bands + b] =
            static_cast<JSAMPLE>(sample(x, y, b, recipe.width, recipe.height));
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Destroying the compressor does not release the output buffer, so it is copied and then freed
  // here.
  byte_string bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

namespace {

// libpng calls this with successive pieces of the file; the io pointer is the vector that make_png
// registered.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* into = static_cast<byte_string*>(png_get_io_ptr(png));
  into->insert(into->end(), data, data + length);
}

[[noreturn]] void stop_png(png_structp, png_const_charp message) {
  std::fprintf(stderr, "libpng: %s\n", message);  // as for libjpeg above
  std::abort();
}

}  // namespace

byte_string make_png(const png_recipe& recipe) {
  byte_string bytes;
  // stop_png never returns, so no setjmp is needed around the calls below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, stop_png, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, append_bytes, nullptr);
  int type = PNG_COLOR_TYPE_RGB, bands = 3;
  switch (recipe.colours) {
    case png_colours::grey:
      type = PNG_COLOR_TYPE_GRAY, bands = 1;
      break;
    case png_colours::grey_alpha:
      type = PNG_COLOR_TYPE_GRAY_ALPHA, bands = 2;
      break;
    case png_colours::rgba:
      type = PNG_COLOR_TYPE_RGB_ALPHA, bands = 4;
      break;
    case png_colours::palette:
      type = PNG_COLOR_TYPE_PALETTE, bands = 1;
      break;
    default:
      break;
  }
  const int depth = recipe.bit_depth;
  png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width),
               static_cast<png_uint_32>(recipe.height), depth, type,
               recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Number of palette entries, capped at 256: depth 2 gives 4, depths 8 and 16 give 256.
  const int levels = 1 << (depth > 8 ? 8 : depth);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(static_cast<std::size_t>(levels));
    std::vector<png_byte> alpha(static_cast<std::size_t>(levels));
    for (int i = 0; i < levels; ++i) {
      // Green differs in every entry, so no two indexes share a colour; entry 1 is (37, 254, 11).
      palette[i] = {static_cast<png_byte>(i * 37 % 256), static_cast<png_byte>(255 - i),
                    static_cast<png_byte>(i * 11 % 256)};
      // Alpha rises from clear to opaque: at depth 2 the entries are 0, 85, 170, 255.
      alpha[i] = static_cast<png_byte>(i * 255 / (levels - 1));
    }
    png_set_PLTE(png, info, palette.data(), levels);
    if (recipe.transparency) png_set_tRNS(png, info, alpha.data(), levels, nullptr);
  } else if (recipe.transparency) {
    // libpng takes gray for greyscale pictures and the three colours for RGB, so both are filled
    // in.
    png_color_16 clear{};
    clear.gray = static_cast<png_uint_16>(levels / 2);
    clear.red = 255, clear.green = 128, clear.blue = 0;
    png_set_tRNS(png, info, nullptr, 0, &clear);
  }
  if (recipe.colour_chunks) {
    png_set_gAMA_fixed(png, info, PNG_FP_1);
    // Chromaticities times 100000, as x, y pairs in the order white, red, green, blue; 31270 is
    // 0.3127.
    png_set_cHRM_fixed(png, info, 31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600);
  }
  if (!recipe.icc_profile.empty()) {
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, recipe.icc_profile.data(),
                 static_cast<png_uint_32>(recipe.icc_profile.size()));
  }
  if (!recipe.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(recipe.exif.size()),
                   const_cast<png_bytep>(recipe.exif.data()));
  }
  if (recipe.filter != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, recipe.filter);
  png_write_info(png, info);
  // Samples made at 16 bits; narrower depths keep their top bits, packed.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  // Starts zeroed, which the packing below relies on, since it ORs pixels into shared bytes.
  std::vector<png_byte> storage(row_bytes * recipe.height);
  std::vector<png_bytep> rows(static_cast<std::size_t>(recipe.height));
  for (int y = 0; y < recipe.height; ++y) {
    png_bytep row = storage.data() + row_bytes * y;
    rows[y] = row;
    for (int x = 0; x < recipe.width; ++x) {
      for (int b = 0; b < bands; ++b) {
        // With two or four bands the last one is alpha and takes band 3 of the picture.
        // Multiplying by 257 repeats the byte, so 200 becomes 0xC8C8; the small second term makes
        // the low byte differ from the high one. The noise hashes the position in wrapping
        // unsigned arithmetic and keeps five bits, adding 0 to 31 steps of an 8-bit sample, the
        // same on each run.
        const int wide =
            sample(x, y, b == bands - 1 && bands % 2 == 0 ? 3 : b, recipe.width, recipe.height) *
                257 +
            (x * 7 + y) % 251 +
            (recipe.noisy
                 ? static_cast<int>((x * 2654435761u + y * 40503u + b * 977u) >> 7 & 0x1F) * 257
                 : 0);
        const std::size_t index = static_cast<std::size_t>(x) * bands + b;
        if (depth == 16) {
          // PNG stores 16-bit samples high byte first.
          row[index * 2] = static_cast<png_byte>(wide >> 8);
          row[index * 2 + 1] = static_cast<png_byte>(wide & 0xFF);
        } else if (depth == 8) {
          row[index] = static_cast<png_byte>(wide >> 8);
        } else {
          const int value =
              (type == PNG_COLOR_TYPE_PALETTE ? (x + y) % levels : wide >> (16 - depth));
          // Pixels fill each byte from its high bits: at depth 2, index 5 starts at bit 10, so it
          // goes into byte 1 shifted left by 8 - 2 - 2 = 4.
          const std::size_t bit = index * depth;
          row[bit / 8] |= static_cast<png_byte>(value << (8 - depth - bit % 8));
        }
      }
    }
  }
  // The depth 8 branch above stored picture samples for palette images too; these diagonal indexes
  // replace them.
  if (depth == 8 && type == PNG_COLOR_TYPE_PALETTE) {
    for (int y = 0; y < recipe.height; ++y) {
      for (int x = 0; x < recipe.width; ++x)
        rows[y][x] = static_cast<png_byte>((x + 3 * y) % levels);
    }
  }
  // Takes whole rows even when interlaced and makes the Adam7 passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// The 26 bytes carry no "Exif" prefix, because make_jpeg adds it and PNG's eXIf chunk has none.
// Only the low byte of the orientation is kept; the SHORT sits at the start of its four-byte value
// field, padded with zeros.
byte_string exif_with_orientation(int orientation) {
  // "II", 42, IFD0 at 8; one entry: tag 0x0112, SHORT, count 1, value; no next IFD.
  return {'I',
          'I',
          42,
          0,
          8,
          0,
          0,
          0,
          1,
          0,
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,
          static_cast<std::uint8_t>(orientation),
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

byte_string varied_bytes(std::size_t size, std::uint32_t seed) {
  byte_string bytes(size);
  for (auto& b : bytes) {
    // A linear congruential step that wraps at 32 bits, so a seed always gives the same bytes. The
    // output comes from bits 16 to 23 because the lowest bits of such a generator repeat after
    // short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}
