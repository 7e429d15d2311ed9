/*
 * Builds GIF files in memory by driving giflib's encoder, whose output callback appends to a
 * string. write_gif emits the parts in file order: screen descriptor, optional loop count, then
 * the frames, each with its optional control block ahead of its image. A giflib status that
 * reports failure becomes a std::runtime_error naming the step. without_global_palette edits
 * finished bytes instead, and the last two functions compute repeatable palettes and frames to
 * feed in.
 */
#include "gif_writer.hpp"

#include <gif_lib.h>

#include <stdexcept>

namespace {

// UserData is the string given to EGifOpen, which must outlive the encoder. Returning the full
// length reports success.
int append_bytes(GifFileType* gif, const GifByteType* bytes, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return length;
}

struct colour_map_deleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// An empty palette gives null, meaning no table. Otherwise the caller owns the map and must free
// it; giflib has copied the colours.
ColorMapObject* colour_map(const std::vector<gif_colour>& palette) {
  if (palette.empty()) return nullptr;
  std::vector<GifColorType> colours;
  for (const gif_colour& c : palette) colours.push_back({c.r, c.g, c.b});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  if (map == nullptr) throw std::runtime_error("GifMakeMapObject: palette size not a power of 2");
  return map;
}

void check(int status, const char* step) {
  if (status != GIF_OK) throw std::runtime_error(std::string("giflib: ") + step);
}

void put_loop_count(GifFileType* gif, int loops) {
  const unsigned char application[] = "NETSCAPE2.0";
  // The count is stored low byte first: 300 becomes 44, 1.
  const unsigned char count[] = {1, static_cast<unsigned char>(loops & 0xff),
                                 static_cast<unsigned char>(loops >> 8)};
  check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "loop leader");
  // 11 leaves out the literal's terminating zero.
  check(EGifPutExtensionBlock(gif, 11, application), "loop block");
  check(EGifPutExtensionBlock(gif, 3, count), "loop count");
  check(EGifPutExtensionTrailer(gif), "loop trailer");
}

void put_frame(GifFileType* gif, const gif_frame& frame) {
  if (frame.control) {
    GraphicsControlBlock control{};
    control.DisposalMode = frame.disposal;
    control.DelayTime = frame.delay_cs;
    control.TransparentColor =
        frame.transparent_index < 0 ? NO_TRANSPARENT_COLOR : frame.transparent_index;
    GifByteType block[4];
    const std::size_t length = EGifGCBToExtension(&control, block);
    check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block), "GCB");
  }
  ColorMapObject* local = colour_map(frame.local_palette);
  if (local == nullptr && gif->Image.ColorMap != nullptr) {
    // giflib's encoder drops the previous frame's table here without
    // freeing it.
    GifFreeMapObject(gif->Image.ColorMap);
    gif->Image.ColorMap = nullptr;
  }
  const int status = EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                                      frame.interlaced, local);
  // giflib keeps its own copy, and freeing before the check means a throw does not leak the map.
  GifFreeMapObject(local);
  check(status, "image descriptor");
  // giflib's encoder takes the rows in the order the file stores them.
  std::vector<int> order;
  if (frame.interlaced) {
    // A height of 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = starts[pass]; y < frame.height; y += steps[pass]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < frame.height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
  for (int y : order) {
    for (int x = 0; x < frame.width; ++x) {
      row[static_cast<std::size_t>(x)] =
          frame.indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                        static_cast<std::size_t>(x)];
    }
    check(EGifPutLine(gif, row.data(), frame.width), "line");
  }
}

}  // namespace

std::string write_gif(const gif_description& description) {
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, append_bytes, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  // Selects GIF89a, which the extensions need, and must come before the screen descriptor, as that
  // writes the header.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = colour_map(description.global_palette);
  const int status = EGifPutScreenDesc(gif, description.width, description.height, 8,
                                       description.background_index, global);
  GifFreeMapObject(global);
  check(status, "screen descriptor");
  if (description.loop_count) put_loop_count(gif, *description.loop_count);
  for (const gif_frame& frame : description.frames) put_frame(gif, frame);
  // Closing writes the trailer, so `bytes` is complete only after this.
  check(EGifCloseFile(gif, &error), "close");
  return bytes;
}

std::string without_global_palette(const std::string& gif) {
  // The logical screen descriptor's packed byte (offset 10) says whether a
  // table of 2^(n+1) colours follows it.
  std::string bytes = gif;
  const auto packed = static_cast<unsigned char>(bytes.at(10));
  if ((packed & 0x80) == 0) return bytes;
  bytes[10] = static_cast<char>(packed & 0x7f);
  // The table starts after the 6-byte header and 7-byte descriptor. With low bits of 2 it has 8
  // colours, so 24 bytes go.
  bytes.erase(13, 3 * (std::size_t{2} << (packed & 7)));
  return bytes;
}

// The odd multipliers keep up to 256 colours distinct. With seed 0, entry 1 is (37, 131, 242).
std::vector<gif_colour> test_palette(int count, int seed) {
  std::vector<gif_colour> palette;
  for (int i = 0; i < count; ++i) {
    palette.push_back({static_cast<std::uint8_t>((i * 37 + seed * 11) & 0xff),
                       static_cast<std::uint8_t>((i * 91 + 40 + seed * 23) & 0xff),
                       static_cast<std::uint8_t>((255 - i * 13 + seed * 5) & 0xff)});
  }
  return palette;
}

// Runs of three equal pixels, shifted from row to row. With 4 colours and seed 0, row 0 starts 0 0
// 0 1 1 1 and row 1 starts 1 1 1 2 2 2. `colours` must not be zero.
gif_frame patterned_frame(int left, int top, int width, int height, int colours, int seed) {
  gif_frame frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.indices.push_back(static_cast<std::uint8_t>((x / 3 + y * 5 + seed) % colours));
    }
  }
  return frame;
}
