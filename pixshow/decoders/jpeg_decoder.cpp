#include "pixshow/decoders/jpeg_decoder.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
// After <cstdio>: jpeglib.h uses FILE and size_t without including their
// headers.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "pixshow/decoders/exif_orientation.hpp"
#include "pixshow/decoders/jpeg_shrink.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/pixel_limit.hpp"

namespace {

// Distinct warnings kept of a damaged file; a corrupt scan can give
// thousands of the same few.
constexpr int kept_warnings = 8;

// libjpeg's error manager with where a fatal error jumps to and what it
// said.  Plain data only: libjpeg, which is C, writes into it while its
// own frames are on the stack, and a fatal error leaves them by longjmp.
struct jpeg_failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char fatal[JMSG_LENGTH_MAX];
  char warnings[kept_warnings][JMSG_LENGTH_MAX];
  int warning_count;
};

// A progressive file may repeat its scans without end, each one decoded
// over the whole picture: more than this many is refused.  Real files have
// about ten.
constexpr int max_scans = 1000;

struct jpeg_reading {
  jpeg_decompress_struct info;
  jpeg_failure failure;
  jpeg_progress_mgr progress;
};

jpeg_failure& failure_of(j_common_ptr info) {
  // The manager is the first member, so its address is the whole's.
  return *reinterpret_cast<jpeg_failure*>(info->err);
}

void jump_out(j_common_ptr info) {
  jpeg_failure& failure = failure_of(info);
  (*info->err->format_message)(info, failure.fatal);
  std::longjmp(failure.jump, 1);
}

// Called by libjpeg as it reads each scan, among other times.
void count_scans(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= max_scans) return;
  jpeg_failure& failure = failure_of(info);
  std::snprintf(failure.fatal, sizeof failure.fatal, "more than %d scans", max_scans);
  std::longjmp(failure.jump, 1);
}

// Level -1 is a warning: data that could not be read, which libjpeg
// fills in and goes on.  Higher levels are trace messages, never wanted.
void note_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  jpeg_failure& failure = failure_of(info);
  ++info->err->num_warnings;
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  for (int i = 0; i < failure.warning_count; ++i) {
    if (std::strcmp(failure.warnings[i], text) == 0) return;
  }
  if (failure.warning_count < kept_warnings) {
    std::memcpy(failure.warnings[failure.warning_count++], text, sizeof text);
  }
}

// The steps that call libjpeg.  Each catches its fatal errors with
// setjmp and returns false for them; no object with a destructor lives in
// these frames, so the longjmp skips nothing that must be undone.

bool read_header(jpeg_reading& reading, const std::uint8_t* data, std::size_t size) {
  if (setjmp(reading.failure.jump) != 0) return false;
  jpeg_create_decompress(&reading.info);
  reading.info.progress = &reading.progress;  // creating cleared it
  jpeg_mem_src(&reading.info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&reading.info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(&reading.info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
  jpeg_read_header(&reading.info, TRUE);
  return true;
}

// The profile's chunks, put together in their order; *profile is null
// when there are none or they do not fit together (libjpeg warns).
bool read_profile(jpeg_reading& reading, JOCTET** profile, unsigned int* length) {
  if (setjmp(reading.failure.jump) != 0) return false;
  if (!jpeg_read_icc_profile(&reading.info, profile, length)) *profile = nullptr;
  return true;
}

bool reckon_output(jpeg_reading& reading, int shrink, J_COLOR_SPACE colours) {
  if (setjmp(reading.failure.jump) != 0) return false;
  reading.info.scale_num = 1;
  reading.info.scale_denom = static_cast<unsigned int>(shrink);
  reading.info.out_color_space = colours;
  jpeg_calc_output_dimensions(&reading.info);
  return true;
}

// The first `height` rows into `pixels`, top first, a few a call.
bool read_rows(jpeg_reading& reading, std::uint8_t* pixels, std::size_t stride, JDIMENSION height) {
  if (setjmp(reading.failure.jump) != 0) return false;
  jpeg_start_decompress(&reading.info);
  constexpr JDIMENSION rows_a_call = 8;
  JSAMPROW rows[rows_a_call];
  while (reading.info.output_scanline < height) {
    const JDIMENSION first = reading.info.output_scanline;
    JDIMENSION count = height - first;
    if (count > rows_a_call) count = rows_a_call;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (first + i) * stride;
    jpeg_read_scanlines(&reading.info, rows, count);
  }
  return true;
}

// Frees what libjpeg holds, whatever step the reading stopped at.
struct reading_owner {
  jpeg_reading* reading;
  ~reading_owner() { jpeg_destroy_decompress(&reading->info); }
};

[[noreturn]] void fail(const jpeg_reading& reading) {
  throw picture_error(std::string("JPEG: ") + reading.failure.fatal);
}

// The last APP1 block that holds EXIF, as libvips takes it.
std::vector<std::uint8_t> exif_block(const jpeg_decompress_struct& info) {
  std::vector<std::uint8_t> exif;
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 4 && std::memcmp(m->data, "Exif", 4) == 0) {
      exif.assign(m->data, m->data + m->data_length);
    }
  }
  return exif;
}

// What libjpeg is asked to give for what the file stores: grey comes as
// RGB, YCCK as CMYK (libjpeg converts both).
bool output_colours(J_COLOR_SPACE stored, J_COLOR_SPACE& out) {
  switch (stored) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
      out = JCS_RGB;
      return true;
    case JCS_CMYK:
    case JCS_YCCK:
      out = JCS_CMYK;
      return true;
    default:
      return false;
  }
}

}  // namespace

decoded_picture decode_jpeg(const std::uint8_t* data, std::size_t size,
                            const decode_request& request) {
  if (size == 0) throw picture_error("JPEG: the file is empty");
  // The reading is big and plain: on the heap, zeroed, so that destroying
  // it is safe even when creating it failed.
  auto reading = std::make_unique<jpeg_reading>();
  std::memset(reading.get(), 0, sizeof(jpeg_reading));
  reading->info.err = jpeg_std_error(&reading->failure.manager);
  reading->failure.manager.error_exit = jump_out;
  reading->failure.manager.emit_message = note_message;
  reading->progress.progress_monitor = count_scans;
  const reading_owner owner{reading.get()};
  jpeg_decompress_struct& info = reading->info;

  if (!read_header(*reading, data, size)) fail(*reading);
  check_pixel_limit(info.image_width, info.image_height, request.max_pixels, "");
  J_COLOR_SPACE colours = JCS_RGB;
  if (!output_colours(info.jpeg_color_space, colours)) {
    throw picture_error("JPEG: its " + std::to_string(info.num_components) +
                        " colour components are not grey, RGB or CMYK");
  }

  decoded_picture picture;
  picture.full = {static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
  picture.exif = exif_block(info);
  JOCTET* profile = nullptr;
  unsigned int profile_length = 0;
  if (!read_profile(*reading, &profile, &profile_length)) fail(*reading);
  if (profile != nullptr) {
    picture.icc_profile.assign(profile, profile + profile_length);
    std::free(profile);
  }

  // The box is the upright picture's; the file stores it turned when the
  // orientation swaps its sides.
  pixel_size box = request.box;
  if (turns_sideways(exif_orientation(picture.exif))) {
    box = {request.box.height, request.box.width};
  }
  const int shrink = jpeg_shrink_factor(picture.full, box, request.enlarge);
  if (!reckon_output(*reading, shrink, colours)) fail(*reading);

  // libjpeg rounds the reduced size up, libvips down (as its own block
  // shrink does): the last column and row, when libjpeg gives one more,
  // are dropped.
  picture.width = std::max(1, picture.full.width / shrink);
  picture.height = std::max(1, picture.full.height / shrink);
  if (colours == JCS_CMYK) {
    picture.layout = sample_layout::cmyk;
    // Adobe's programs store CMYK inverted and mark their files with
    // APP14; libvips takes every CMYK JPEG as inverted, marked or not.
    picture.adobe_inverted = true;
  }
  // Both sides are below 2^16, so the sizes cannot overflow.
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel(picture.layout));
  const std::size_t decoded_stride = std::size_t{info.output_width} * pixel_bytes;
  const std::size_t stride = static_cast<std::size_t>(picture.width) * pixel_bytes;
  try {
    picture.samples.resize(decoded_stride * static_cast<std::size_t>(picture.height));
  } catch (const std::bad_alloc&) {
    throw picture_error("there is not enough memory for its pixels");
  }
  if (!read_rows(*reading, picture.samples.data(), decoded_stride,
                 static_cast<JDIMENSION>(picture.height))) {
    fail(*reading);
  }
  if (stride != decoded_stride) {
    for (std::size_t y = 1; y < static_cast<std::size_t>(picture.height); ++y) {
      std::memmove(picture.samples.data() + y * stride, picture.samples.data() + y * decoded_stride,
                   stride);
    }
    picture.samples.resize(stride * static_cast<std::size_t>(picture.height));
  }

  for (int i = 0; i < reading->failure.warning_count; ++i) {
    picture.warnings.push_back(std::string("JPEG: ") + reading->failure.warnings[i]);
  }
  return picture;
}
