/*
 * Fits 8-bit samples into a box and returns them as upright pixel records. The scales and the size
 * made are settled first, then the records are allocated, and the resampler hands finished rows to
 * a writer from several threads at once. The writer converts colours, flattens alpha and puts each
 * pixel where the orientation sends it, so no turned copy of the picture is made. Samples with
 * alpha are resampled as premultiplied floats, RGB as bytes.
 */
#include "pixshow/fitting/fit_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "parallel_blocks.hpp"
#include "pixshow/fitting/bicubic_enlarge.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/pixel_limit.hpp"

namespace {

// Where the pixels of one resampled row go in the upright picture: the
// first at `origin`, each next one `step` records further on.
struct row_placement {
  std::ptrdiff_t origin;
  std::ptrdiff_t step;
};

// The EXIF orientations, as libvips's autorot turns them upright.
row_placement place_row(int orientation, int y, std::ptrdiff_t width, std::ptrdiff_t height,
                        std::ptrdiff_t upright_width) {
  const std::ptrdiff_t last_x = width - 1;
  const std::ptrdiff_t flipped_y = height - 1 - y;
  // For orientation 6 and rows of 3 pixels in a picture 2 high, the upright width is 2 and row 0
  // gets origin 1 and step 2: records 1, 3 and 5, the right-hand column from the top down.
  switch (orientation) {
    case 2:
      return {y * upright_width + last_x, -1};
    case 3:
      return {flipped_y * upright_width + last_x, -1};
    case 4:
      return {flipped_y * upright_width, 1};
    case 5:
      return {y, upright_width};
    case 6:
      return {flipped_y, upright_width};
    case 7:
      return {last_x * upright_width + flipped_y, -upright_width};
    case 8:
      return {last_x * upright_width + y, -upright_width};
    default:
      return {y * upright_width, 1};
  }
}

// libvips casts float back to 8 bits by truncation, after clipping.
std::uint8_t float_to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}

// Writing changes no member, and each row has records of its own, so threads may write different
// rows at once without a lock. The request is kept by reference and must outlive the writer.
class picture_writer {
 public:
  picture_writer(pixel_triple* records, int width, int height, int channels,
                 const fitting_request& request)
      : records_(records),
        width_(width),
        height_(height),
        channels_(channels),
        upright_width_(request.orientation >= 5 ? height : width),
        request_(request) {}

  // Row `y` of the resampled picture, 8 bits, `channels` to a pixel;
  // `scratch` holds a row of them.
  void write(int y, const std::uint8_t* row, std::uint8_t* scratch) const {
    if (request_.to_srgb != nullptr) {
      request_.to_srgb->convert(row, scratch, width_);
      row = scratch;
    }
    const row_placement at = place_row(request_.orientation, y, width_, height_, upright_width_);
    pixel_triple* q = records_ + at.origin;
    if (channels_ == 3) {
      for (int x = 0; x < width_; ++x, row += 3, q += at.step) *q = {row[0], row[1], row[2]};
      return;
    }
    const rgb8 bg = request_.background;
    for (int x = 0; x < width_; ++x, row += 4, q += at.step) {
      const std::uint32_t alpha = row[3];
      // The two weights sum to 255, so the result stays within a byte: sample 200 at alpha 51 over
      // background 100 gives (10200 + 20400) / 255 = 120.
      const std::uint32_t clear = 255 - alpha;
      *q = {(row[0] * alpha + bg.r * clear) / 255, (row[1] * alpha + bg.g * clear) / 255,
            (row[2] * alpha + bg.b * clear) / 255};
    }
  }

  // A row of premultiplied float samples (RGBA): unpremultiplied and cast
  // back to 8 bits first, as libvips's thumbnail does.
  void write(int y, const float* row, std::uint8_t* bytes, std::uint8_t* scratch) const {
    for (int x = 0; x < width_; ++x, row += 4) {
      const float alpha = row[3];
      // Zero alpha would divide by zero; the colour becomes 0 instead, and flattening gives it no
      // weight.
      const float factor = alpha == 0.0f ? 0.0f : 255.0f / alpha;
      for (int c = 0; c < 3; ++c) bytes[x * 4 + c] = float_to_byte(row[c] * factor);
      bytes[x * 4 + 3] = float_to_byte(alpha);
    }
    write(y, bytes, scratch);
  }

  int row_bytes() const { return width_ * channels_; }

 private:
  pixel_triple* records_;
  int width_;
  int height_;
  int channels_;
  std::ptrdiff_t upright_width_;
  const fitting_request& request_;
};

// The length an axis of `length` pixels gets at `scale`.
int scaled_length(int length, double scale) {
  // The same function and factor the reduction plans with, so that the records allocated match the
  // rows it delivers.
  if (scale < 1.0) return reduced_length(length, 1.0 / scale);
  if (scale > 1.0) return enlarged_length(length, scale);
  return length;
}

// Columns go first, so that the row pass has fewer rows to do, and only the last pass calls the
// sink. fit_samples gives scales that are both above 1 or both at most 1, so enlarging needs no
// mixed case.
template <typename Sample>
void resample(const sample_plane<Sample>& in, double hscale, double vscale, int threads,
              const row_sink<Sample>& sink) {
  if (hscale > 1.0 && vscale > 1.0) {
    enlarge_bicubic(in, hscale, threads, sink);
    return;
  }
  sample_plane<Sample> reduced;
  const sample_plane<Sample>* columns = &in;
  if (vscale < 1.0) {
    reduced = reduce_columns(in, 1.0 / vscale, threads);
    columns = &reduced;
  }
  if (hscale < 1.0) {
    reduce_rows(*columns, 1.0 / hscale, threads, sink);
    return;
  }
  for_row_bands(columns->height, threads, [&](int first, int end) {
    for (int y = first; y < end; ++y) sink(y, columns->row(y));
  });
}

pixel_storage allocate_records(std::size_t pixels) {
  if (pixels > std::numeric_limits<std::size_t>::max() / sizeof(pixel_triple)) {
    throw picture_error("it has too many pixels for this machine's memory");
  }
  pixel_storage storage(pixels);
  try {
    storage.reserve(pixels);
  } catch (const std::bad_alloc&) {
    throw picture_error("there is not enough memory for its pixels");
  }
  return storage;
}

}  // namespace

pixel_image fit_samples(sample_plane<std::uint8_t> samples, const fitting_request& request) {
  const int width = samples.width;
  const int height = samples.height;
  // The box of the picture as stored: turned when the orientation turns it.
  const bool turned = request.orientation >= 5;
  const int box_width = turned ? request.box.height : request.box.width;
  const int box_height = turned ? request.box.width : request.box.height;
  // The tighter axis decides for both, which keeps the proportions: 4000x3000 in a 1000x1000 box
  // gives max(4, 3) = 4, so 1000x750. A box side of 0 counts as 1.
  double shrink = std::max(static_cast<double>(width) / std::max(box_width, 1),
                           static_cast<double>(height) / std::max(box_height, 1));
  if (!request.enlarge) shrink = std::max(shrink, 1.0);
  // Neither axis shrinks below one pixel.
  const double hscale = std::max(1.0 / std::min(shrink, static_cast<double>(width)), 1.0 / width);
  // A 1000x2 picture in a 100x100 box has shrink 10: the width is scaled by 0.1 to 100, the height
  // only by 1/2, to 1.
  const double vscale = std::max(1.0 / std::min(shrink, static_cast<double>(height)), 1.0 / height);
  const int made_width = scaled_length(width, hscale);
  const int made_height = scaled_length(height, vscale);
  const int upright_width = turned ? made_height : made_width;
  const int upright_height = turned ? made_width : made_height;
  check_pixel_limit(static_cast<std::uint64_t>(upright_width),
                    static_cast<std::uint64_t>(upright_height), request.max_pixels, " as shown");
  pixel_storage storage =
      allocate_records(static_cast<std::size_t>(upright_width) * upright_height);

  // Called before the local below is declared, since its name hides the function.
  const int most = request.threads > 0 ? request.threads : static_cast<int>(threads());
  const double work_per_row = static_cast<double>(width) * samples.channels * 16.0;
  const int threads = threads_for(std::max(made_height, height), work_per_row, most);
  const picture_writer writer(storage.data(), made_width, made_height, samples.channels, request);

  if (samples.channels == 3) {
    resample<std::uint8_t>(samples, hscale, vscale, threads, [&](int y, const std::uint8_t* row) {
      // The sink runs on several threads at once; each keeps its own buffer, reused from row to
      // row.
      thread_local std::vector<std::uint8_t> scratch;
      scratch.resize(static_cast<std::size_t>(writer.row_bytes()));
      writer.write(y, row, scratch.data());
    });
  } else {
    // Alpha is premultiplied while resampling, so that what is transparent
    // does not bleed its colour into its neighbours.
    sample_plane<float> premultiplied{width, height, 4, std::vector<float>(samples.samples.size())};
    for_row_bands(height, threads, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        const std::uint8_t* p = samples.row(y);
        float* q = premultiplied.row(y);
        for (int x = 0; x < width; ++x, p += 4, q += 4) {
          const float alpha = p[3] / 255.0f;
          for (int c = 0; c < 3; ++c) q[c] = p[c] * alpha;
          // Alpha keeps its 0..255 range while colour is scaled by alpha / 255: 200 at alpha 51 is
          // stored as 40, and the writer's factor 255 / 51 = 5 brings back 200.
          q[3] = p[3];
        }
      }
    });
    // Frees the bytes before the resampler allocates its own planes. This also clears
    // samples.channels, which the writer has copied by now.
    samples = {};
    resample<float>(premultiplied, hscale, vscale, threads, [&](int y, const float* row) {
      thread_local std::vector<std::uint8_t> bytes;
      thread_local std::vector<std::uint8_t> scratch;
      bytes.resize(static_cast<std::size_t>(writer.row_bytes()));
      scratch.resize(bytes.size());
      writer.write(y, row, bytes.data(), scratch.data());
    });
  }
  return pixel_image(std::move(storage), upright_width, upright_height);
}
