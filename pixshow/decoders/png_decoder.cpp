#include "pixshow/decoders/png_decoder.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "pixshow/decoders/png_plain_rows.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/pixel_limit.hpp"

namespace {

// libpng's state, the bytes it reads, where an error jumps to and what it
// said, and how far the rows got.  Plain data only: libpng, which is C,
// leaves its own frames by longjmp on an error.
struct png_reading {
  png_structp png;
  png_infop info;
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  std::jmp_buf jump;
  char message[256];
  int pass;  // the pass and row being read when an error came
  int row;
};

png_reading& reading_of(png_structp png) {
  return *static_cast<png_reading*>(png_get_error_ptr(png));
}

void jump_out(png_structp png, png_const_charp message) {
  png_reading& reading = reading_of(png);
  std::snprintf(reading.message, sizeof reading.message, "%s", message);
  std::longjmp(reading.jump, 1);
}

// libpng's warnings are of chunks it reads past (a duplicate gAMA, a gamma
// out of range, a profile it does not like): they spoil nothing of the
// picture, and libvips does not fail on them either.
void ignore_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep into, png_size_t length) {
  png_reading& reading = *static_cast<png_reading*>(png_get_io_ptr(png));
  if (reading.size - reading.position < length) png_error(png, "the file ends too soon");
  std::memcpy(into, reading.data + reading.position, length);
  reading.position += length;
}

// The steps that call libpng.  Each catches its errors with setjmp and
// returns false for them; no object with a destructor lives in these
// frames, so the longjmp skips nothing that must be undone.

bool read_info(png_reading& reading) {
  if (setjmp(reading.jump) != 0) return false;
  png_set_read_fn(reading.png, &reading, read_bytes);
  // As libvips reads with fail_on none: profiles that libpng thinks
  // wrong, bad CRCs of ancillary chunks and Adler-32 errors are passed
  // over.  A bad CRC of a critical chunk is an error: before the pixels
  // it refuses the file, within them it ends the rows there.
  png_set_option(reading.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_crc_action(reading.png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
  png_set_option(reading.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  // The size is held to --max-pixels instead of libpng's million a side.
  png_set_user_limits(reading.png, 0x7fffffff, 0x7fffffff);
  png_read_info(reading.png, reading.info);
  return true;
}

// 8-bit RGB or RGBA, whatever the file stores; returns the number of
// passes (7 when interlaced) through `passes`.
bool set_output(png_reading& reading, int* passes) {
  if (setjmp(reading.jump) != 0) return false;
  png_structp png = reading.png;
  const int colour = png_get_color_type(png, reading.info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, reading.info) < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, reading.info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  // The high byte, as libvips keeps of 16-bit samples.
  png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, reading.info);
  return true;
}

// Each pass over all the rows, each row into its place in `pixels`: libpng
// adds an interlaced pass's pixels to the row already there.
bool read_rows(png_reading& reading, std::uint8_t* pixels, std::size_t stride, int height,
               int passes) {
  if (setjmp(reading.jump) != 0) return false;
  for (reading.pass = 0; reading.pass < passes; ++reading.pass) {
    for (reading.row = 0; reading.row < height; ++reading.row) {
      png_read_row(reading.png, pixels + static_cast<std::size_t>(reading.row) * stride, nullptr);
    }
  }
  return true;
}

struct reading_owner {
  png_reading* reading;
  ~reading_owner() { png_destroy_read_struct(&reading->png, &reading->info, nullptr); }
};

[[noreturn]] void fail(const png_reading& reading) {
  throw picture_error(std::string("PNG: ") + reading.message);
}

// Reads the file with libpng into `picture`.  With `plain`, a plain file's
// rows are read by read_plain_png_rows instead of libpng's; returns false
// when that refuses the file, which must then be read again without it.
bool read_png(const std::uint8_t* data, std::size_t size, const decode_request& request, bool plain,
              decoded_picture& picture) {
  png_reading reading{};
  reading.data = data;
  reading.size = size;
  reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, jump_out, ignore_warning);
  if (reading.png == nullptr) throw picture_error("PNG: there is not enough memory to read it");
  const reading_owner owner{&reading};
  reading.info = png_create_info_struct(reading.png);
  if (reading.info == nullptr) throw picture_error("PNG: there is not enough memory to read it");

  if (!read_info(reading)) fail(reading);
  const png_uint_32 width = png_get_image_width(reading.png, reading.info);
  const png_uint_32 height = png_get_image_height(reading.png, reading.info);
  check_pixel_limit(width, height, request.max_pixels, "");

  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.full = {picture.width, picture.height};
  png_charp profile_name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_length = 0;
  if (png_get_iCCP(reading.png, reading.info, &profile_name, &compression, &profile,
                   &profile_length) != 0 &&
      profile != nullptr) {
    picture.icc_profile.assign(profile, profile + profile_length);
  }
  png_bytep exif = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(reading.png, reading.info, &exif_length, &exif) != 0 && exif != nullptr) {
    picture.exif.assign(exif, exif + exif_length);
  }
  // 8-bit RGB or RGBA, not interlaced and without a tRNS colour, is stored
  // as libpng would give it.  png_read_info has read as far as the first
  // IDAT chunk's length and type.
  const int colour = png_get_color_type(reading.png, reading.info);
  plain = plain && png_get_bit_depth(reading.png, reading.info) == 8 &&
          (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGB_ALPHA) &&
          png_get_interlace_type(reading.png, reading.info) == PNG_INTERLACE_NONE &&
          png_get_valid(reading.png, reading.info, PNG_INFO_tRNS) == 0 && reading.position >= 8;

  int passes = 1;
  if (!set_output(reading, &passes)) fail(reading);
  const int channels = png_get_channels(reading.png, reading.info);
  if (channels != 3 && channels != 4) throw picture_error("PNG: its samples cannot be made RGB");
  picture.layout = channels == 4 ? sample_layout::rgba : sample_layout::rgb;
  // The width is below 2^31 and there are 4 channels at most: the row's
  // size fits.
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (png_get_rowbytes(reading.png, reading.info) != stride) {
    throw picture_error("PNG: its rows are not of 8-bit samples");
  }
  // --max-pixels may be set high enough for the product to overflow.
  if (height != 0 && stride > std::numeric_limits<std::size_t>::max() / height) {
    throw picture_error("it has too many pixels for this machine's memory");
  }
  try {
    picture.samples.resize(stride * height);  // zero: what a row cut off shows
  } catch (const std::bad_alloc&) {
    throw picture_error("there is not enough memory for its pixels");
  }
  if (plain) {
    return read_plain_png_rows(data, size, reading.position - 8, {width, height, channels},
                               picture.samples.data());
  }
  if (!read_rows(reading, picture.samples.data(), stride, picture.height, passes)) {
    std::string where = "PNG: row " + std::to_string(reading.row);
    if (passes > 1) where += " of pass " + std::to_string(reading.pass + 1);
    picture.warnings.push_back(where + ": " + reading.message);
  }
  return true;
}

}  // namespace

decoded_picture decode_png(const std::uint8_t* data, std::size_t size,
                           const decode_request& request) {
  if (size == 0) throw picture_error("PNG: the file is empty");
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) throw picture_error("PNG: not a PNG file");
  decoded_picture picture;
  if (read_png(data, size, request, true, picture)) return picture;
  // Not a perfect file: libpng reads it again from the start, and decides
  // what of it is shown.
  picture = decoded_picture{};
  read_png(data, size, request, false, picture);
  return picture;
}
