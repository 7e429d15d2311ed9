/*
 * Decodes a still WebP, or an animation's first frame, into RGB or RGBA samples. The demuxer
 * supplies the canvas size, the profile and EXIF chunks and the first frame; the EXIF orientation
 * then helps choose the size to decode at. A frame that fills the canvas is scaled by libwebp
 * while it decodes, and one that may not is decoded unscaled into its place on a transparent
 * canvas. Failures leave as picture_error.
 */
#include "pixshow/decoders/webp_decoder.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <string>

#include "pixshow/decoders/exif_orientation.hpp"
#include "pixshow/decoders/webp_shrink.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/pixel_limit.hpp"

namespace {

struct demuxer_deleter {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using demuxer_ptr = std::unique_ptr<WebPDemuxer, demuxer_deleter>;

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "there is not enough memory to decode it";
    case VP8_STATUS_INVALID_PARAM:
      return "the decoder was given a size it cannot make";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "its compressed data is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "it uses a feature this libwebp cannot decode";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends before the picture does";
    default:
      return "it could not be decoded";
  }
}

// Never returns null: it throws instead. The demuxer points into data rather than copying it, so
// the caller's bytes must outlive it.
demuxer_ptr open_demuxer(const std::uint8_t* data, std::size_t size) {
  const WebPData bytes{data, size};
  demuxer_ptr demuxer(WebPDemux(&bytes));
  if (demuxer) return demuxer;
  // Read again as far as it goes, to say whether the file is cut short or
  // is not WebP at all.
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  const demuxer_ptr partial(WebPDemuxPartial(&bytes, &state));
  if (partial && state != WEBP_DEMUX_PARSE_ERROR) {
    throw picture_error("WebP: the file ends before the picture does");
  }
  throw picture_error("WebP: it is not a WebP file, or its chunks are damaged");
}

// Copies the first chunk of that name, so the result stays valid after the demuxer is gone; empty
// when there is no such chunk.
std::vector<std::uint8_t> chunk(WebPDemuxer* demuxer, const char* fourcc) {
  WebPChunkIterator iterator;
  std::vector<std::uint8_t> bytes;
  if (WebPDemuxGetChunk(demuxer, fourcc, 1, &iterator)) {
    bytes.assign(iterator.chunk.bytes, iterator.chunk.bytes + iterator.chunk.size);
    WebPDemuxReleaseChunkIterator(&iterator);
  }
  return bytes;
}

// Releases the iterator on every way out, exceptions included. The caller sets held only after
// WebPDemuxGetFrame succeeds, so one that was never filled is not released.
struct frame_iterator {
  WebPIterator it{};
  bool held = false;
  ~frame_iterator() {
    if (held) WebPDemuxReleaseIterator(&it);
  }
};

// Decodes `frame` at `width` x `height` into `out` (rows of `stride` bytes).
void decode_frame(const WebPIterator& frame, int width, int height, sample_layout layout,
                  std::uint8_t* out, std::size_t stride, std::size_t length) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw picture_error("WebP: libwebp could not be set up");
  config.output.colorspace = layout == sample_layout::rgba ? MODE_RGBA : MODE_RGB;
  // Scaling is switched on only when the size differs from the frame's own.
  if (width != frame.width || height != frame.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  // libwebp writes straight into the caller's buffer, and so WebPFreeDecBuffer below leaves that
  // buffer alone. The length lets libwebp refuse a buffer too small for the rows.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = length;
  const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw picture_error(std::string("WebP: ") + status_text(status));
}

// Whether every frame of the file covers its whole canvas.
bool frames_cover_canvas(WebPDemuxer* demuxer, pixel_size canvas) {
  frame_iterator frame;
  // libwebp counts frames from 1; 0 would ask for the last one.
  frame.held = WebPDemuxGetFrame(demuxer, 1, &frame.it) != 0;
  if (!frame.held) return false;
  do {
    if (frame.it.x_offset != 0 || frame.it.y_offset != 0 || frame.it.width != canvas.width ||
        frame.it.height != canvas.height) {
      return false;
    }
  } while (WebPDemuxNextFrame(&frame.it));
  return true;
}

}  // namespace

decoded_picture decode_webp(const std::uint8_t* data, std::size_t size,
                            const decode_request& request) {
  const demuxer_ptr demuxer = open_demuxer(data, size);
  const std::uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
  const pixel_size full{static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH)),
                        static_cast<int>(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT))};
  check_pixel_limit(static_cast<std::uint64_t>(full.width), static_cast<std::uint64_t>(full.height),
                    request.max_pixels, "");
  decoded_picture picture;
  picture.full = full;
  // The EXIF block has to be read before the size is chosen below, because its orientation decides
  // which way round the box is laid on the stored picture.
  if (flags & ICCP_FLAG) picture.icc_profile = chunk(demuxer.get(), "ICCP");
  if (flags & EXIF_FLAG) picture.exif = chunk(demuxer.get(), "EXIF");

  frame_iterator frame;
  frame.held = WebPDemuxGetFrame(demuxer.get(), 1, &frame.it) != 0;
  if (!frame.held) throw picture_error("WebP: it has no frame");
  const bool animated = (flags & ANIMATION_FLAG) != 0;
  // An animation's canvas is transparent where its first frame does not
  // cover it, as libvips composes it.
  picture.layout = (animated || frame.it.has_alpha) ? sample_layout::rgba : sample_layout::rgb;

  // libvips decodes an animation at a reduced size only when each of its
  // frames covers the whole canvas.
  const bool scalable = !animated || frames_cover_canvas(demuxer.get(), full);
  // A 4000 x 3000 picture for an upright 1000 x 1000 box shrinks by 4 and is decoded at 1000 x
  // 750. When a frame may leave part of the canvas bare, the full size is kept, since scaling that
  // frame to the made size would stretch it over the whole canvas.
  const pixel_size made =
      scalable ? webp_load_size(full, request, turns_sideways(exif_orientation(picture.exif)))
               : full;
  picture.width = made.width;
  picture.height = made.height;
  const std::size_t pixel_bytes = static_cast<std::size_t>(bytes_per_pixel(picture.layout));
  const std::size_t stride = static_cast<std::size_t>(made.width) * pixel_bytes;
  // The zeros matter for a frame that does not fill the canvas: in RGBA they are transparent
  // pixels.
  picture.samples.assign(stride * static_cast<std::size_t>(made.height), 0);
  if (scalable) {
    decode_frame(frame.it, made.width, made.height, picture.layout, picture.samples.data(), stride,
                 picture.samples.size());
    return picture;
  }
  // A first frame smaller than the canvas, put in its place, the rest left
  // transparent (the demuxer has checked that the frame lies inside).
  const std::size_t frame_stride = static_cast<std::size_t>(frame.it.width) * pixel_bytes;
  // For a frame at x 10, y 2 on an RGBA canvas 100 wide, the stride is 400 and the offset 2 * 400
  // + 10 * 4 = 840.
  const std::size_t offset = static_cast<std::size_t>(frame.it.y_offset) * stride +
                             static_cast<std::size_t>(frame.it.x_offset) * pixel_bytes;
  // The stride is the canvas's, so each row lands below the last. The length stops at the end of
  // the frame's last row: a 20 x 5 frame in the example above needs 4 * 400 + 80 = 1680 bytes,
  // where five whole strides from the offset could run past the canvas.
  decode_frame(frame.it, frame.it.width, frame.it.height, picture.layout,
               picture.samples.data() + offset, stride,
               (static_cast<std::size_t>(frame.it.height) - 1) * stride + frame_stride);
  return picture;
}
