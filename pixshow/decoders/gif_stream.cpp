/*
 * Wraps giflib's record-by-record reading of a GIF held in memory. The stream only moves forward:
 * next_frame stops after an image descriptor, and the caller must then use up that frame's data
 * with either paint_frame or skip_frame before asking for the next. Extensions met on the way fill
 * in the coming frame's header or the stream's loop count. survey_gif runs through a stream of its
 * own with skip_frame, so painting afterwards needs a fresh stream.
 */
#include "pixshow/decoders/gif_stream.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "pixshow/picture_error.hpp"

namespace {

constexpr int interlace_starts[] = {0, 4, 2, 1};
constexpr int interlace_steps[] = {8, 8, 4, 2};

// The row of the picture that the `index`th row in the file is.
int interlaced_row(int index, int height) {
  // Each pass holds the rows from its start at its step, rounded up. With height 10 the passes
  // hold 2, 1, 2 and 5 rows, so index 3 skips the first two passes and becomes row 2.
  for (int pass = 0; pass < 4; ++pass) {
    const int rows =
        height > interlace_starts[pass]
            ? (height - interlace_starts[pass] + interlace_steps[pass] - 1) / interlace_steps[pass]
            : 0;
    if (index < rows) return interlace_starts[pass] + index * interlace_steps[pass];
    index -= rows;
  }
  return height;  // not reached for index < height
}

// The colours of a frame: its own table, else the file's, else black and
// white as libvips's GIF loader takes them; an index past the table's end
// is black.
struct palette_lookup {
  // All 256 entries exist and start black, so any byte can index the table whatever the map's
  // size.
  std::uint8_t rgb[256][3] = {};

  explicit palette_lookup(const ColorMapObject* map) {
    if (map == nullptr) {
      rgb[1][0] = rgb[1][1] = rgb[1][2] = 255;
      return;
    }
    const int count = std::min(map->ColorCount, 256);
    for (int i = 0; i < count; ++i) {
      rgb[i][0] = map->Colors[i].Red;
      rgb[i][1] = map->Colors[i].Green;
      rgb[i][2] = map->Colors[i].Blue;
    }
  }
};

}  // namespace

// Feeds giflib from memory through UserData. At the end of the bytes it returns fewer than asked,
// which giflib turns into a read failure; paint_frame relies on that to recognise data that simply
// ends.
int gif_stream::read_bytes(GifFileType* gif, std::uint8_t* into, int length) {
  auto* input = static_cast<bytes_left*>(gif->UserData);
  const std::size_t count = std::min(input->size, static_cast<std::size_t>(std::max(length, 0)));
  std::memcpy(into, input->next, count);
  input->next += count;
  input->size -= count;
  return static_cast<int>(count);
}

gif_stream::gif_stream(const std::uint8_t* data, std::size_t size) : input_{data, size} {
  if (size < 6 || std::memcmp(data, "GIF", 3) != 0)
    throw picture_error("GIF: it is not a GIF file");
  int error = 0;
  // giflib keeps the address of input_, so the stream must stay where it was built.
  gif_ = DGifOpen(&input_, &gif_stream::read_bytes, &error);
  if (gif_ == nullptr) {
    const char* text = GifErrorString(error);
    throw picture_error(std::string("GIF: its screen descriptor cannot be read: ") +
                        (text != nullptr ? text : "unknown error"));
  }
}

gif_stream::~gif_stream() {
  int error = 0;
  DGifCloseFile(gif_, &error);
}

pixel_size gif_stream::screen() const {
  return {gif_->SWidth, gif_->SHeight};
}

std::string gif_stream::giflib_problem() const {
  const char* text = GifErrorString(gif_->Error);
  return text != nullptr ? text : "unknown error";
}

void gif_stream::read_extension(int code, gif_frame_header& frame) {
  GifByteType* block = nullptr;
  // The call overwrites code with the extension's own label, so the value passed in does not
  // matter.
  if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return;
  bool netscape = false;
  bool first = true;
  while (block != nullptr) {
    // giflib hands over each sub-block with its length in the first byte and the data after it.
    const int length = block[0];
    if (code == GRAPHICS_EXT_FUNC_CODE && first && length == 4) {
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(static_cast<std::size_t>(length), block + 1, &control) == GIF_OK) {
        frame.transparent_index = control.TransparentColor;
        frame.disposal = control.DisposalMode;
        frame.delay_cs = control.DelayTime;
      }
    } else if (code == APPLICATION_EXT_FUNC_CODE) {
      // The first sub-block names the application; the loop count comes in a later one that begins
      // with 1.
      if (first) {
        netscape = length == 11 && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                    std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
      } else if (netscape && length >= 3 && block[1] == 1) {
        // The count is stored low byte first: bytes 5 and 1 give 5 + 256 = 261.
        loop_count_ = block[2] | block[3] << 8;
      }
    }
    first = false;
    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return;
  }
}

bool gif_stream::next_frame(gif_frame_header& frame, std::string& problem) {
  // The header is reset here, so transparency, disposal and delay never carry over from the frame
  // before.
  frame = gif_frame_header{};
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif_, &type) == GIF_ERROR) {
      problem = giflib_problem();
      return false;
    }
    // The problem text is left untouched at a regular end, which lets survey_gif tell a file
    // without frames from a damaged one.
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      read_extension(0, frame);
      // read_extension returns nothing, so running out of data inside it is seen only through
      // giflib's error field.
      if (gif_->Error == D_GIF_ERR_READ_FAILED) {
        problem = giflib_problem();
        return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif_) == GIF_ERROR) {
      problem = giflib_problem();
      return false;
    }
    frame.left = gif_->Image.Left;
    frame.top = gif_->Image.Top;
    frame.width = gif_->Image.Width;
    frame.height = gif_->Image.Height;
    frame.interlaced = gif_->Image.Interlace;
    return true;
  }
}

bool gif_stream::paint_frame(const gif_frame_header& frame, std::vector<std::uint8_t>& canvas,
                             pixel_size canvas_size, std::string& problem, bool& cut_short) {
  cut_short = false;
  const palette_lookup colours(gif_->Image.ColorMap != nullptr ? gif_->Image.ColorMap
                                                               : gif_->SColorMap);
  std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
  const int first_x = std::max(0, frame.left);
  const int end_x = std::min(canvas_size.width, frame.left + frame.width);
  for (int index = 0; index < frame.height; ++index) {
    // Rows that fall outside the canvas must be decoded too, since the compressed data can only be
    // read in order.
    if (DGifGetLine(gif_, row.data(), frame.width) == GIF_ERROR) {
      problem = giflib_problem();
      cut_short = gif_->Error == D_GIF_ERR_READ_FAILED;
      return false;
    }
    const int y = frame.top + (frame.interlaced ? interlaced_row(index, frame.height) : index);
    if (y >= canvas_size.height) continue;
    std::uint8_t* out =
        canvas.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas_size.width) +
                         static_cast<std::size_t>(first_x)) *
                            4;
    // Only columns on the canvas are visited: a frame at left 90, 20 wide, on a canvas 100 wide
    // paints x from 90 to 99.
    for (int x = first_x; x < end_x; ++x, out += 4) {
      const GifPixelType index_value = row[static_cast<std::size_t>(x - frame.left)];
      // Without a transparent colour the index is -1, which no pixel byte can equal.
      if (index_value == frame.transparent_index) continue;
      out[0] = colours.rgb[index_value][0];
      out[1] = colours.rgb[index_value][1];
      out[2] = colours.rgb[index_value][2];
      out[3] = 255;
    }
  }
  return true;
}

bool gif_stream::skip_frame(std::string& problem) {
  int code_size = 0;
  GifByteType* block = nullptr;
  // Fetches the compressed blocks and drops them undecompressed, which leaves the stream at the
  // next record.
  if (DGifGetCode(gif_, &code_size, &block) == GIF_ERROR) {
    problem = giflib_problem();
    return false;
  }
  while (block != nullptr) {
    if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) {
      problem = giflib_problem();
      return false;
    }
  }
  return true;
}

gif_survey survey_gif(const std::uint8_t* data, std::size_t size) {
  gif_stream stream(data, size);
  gif_survey survey;
  survey.screen = stream.screen();
  survey.canvas = survey.screen;
  gif_frame_header frame;
  std::string problem;
  while (stream.next_frame(frame, problem)) {
    // An empty first frame is an error, but a later one merely ends the count, as it ends playback
    // in gif_animation.
    if (frame.width <= 0 || frame.height <= 0) {
      if (survey.frames == 0) throw picture_error("GIF: its first frame has no pixels");
      break;
    }
    if (survey.frames == 0) {
      // libvips's GIF loader lets the first frame grow the screen.
      survey.canvas.width = std::max(survey.canvas.width, frame.left + frame.width);
      survey.canvas.height = std::max(survey.canvas.height, frame.top + frame.height);
    }
    // The frame is counted before its data is passed over, so a last frame that is cut off still
    // counts and its readable rows can be painted.
    ++survey.frames;
    if (frame.transparent_index >= 0) survey.transparency = true;
    if (!stream.skip_frame(problem)) break;
  }
  // Read after the loop, because the count is known only once its extension has been passed.
  survey.loop_count = stream.loop_count();
  if (survey.frames == 0) {
    throw picture_error(problem.empty() ? std::string("GIF: it has no frames")
                                        : "GIF: no frame could be read: " + problem);
  }
  return survey;
}
