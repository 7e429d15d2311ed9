// Times pixshow's own JPEG and PNG decoders against libvips's loaders on
// one file: decode_timer FILE WIDTH HEIGHT [RUNS] decodes FILE RUNS times
// (default 7) for a box of WIDTH x HEIGHT, with pixshow's decoder and with
// libvips's loader at the same JPEG shrink (one thread, no cache, the
// picture written to memory), and prints the fastest time of each in
// milliseconds and the decoded size.  decode_timer FILE WIDTH HEIGHT 1
// ours|libvips decodes once with the one named and prints nothing, for
// `perf stat -r N` over fresh processes: repeated in one process, the
// allocator keeps libvips's pages mapped from run to run, and ours not.
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pixshow/decoders/jpeg_decoder.hpp"
#include "pixshow/decoders/jpeg_shrink.hpp"
#include "pixshow/decoders/png_decoder.hpp"
#include "pixshow/picture_error.hpp"

namespace {

template <class Run>
double fastest_ms(int runs, Run run) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

bool load_with_vips(const std::vector<std::uint8_t>& bytes, bool jpeg, int shrink) {
  VipsImage* out = nullptr;
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const int status = jpeg
                         ? vips_jpegload_buffer(data, bytes.size(), &out, "shrink", shrink, nullptr)
                         : vips_pngload_buffer(data, bytes.size(), &out, nullptr);
  if (status != 0) return false;
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(out, &size);
  g_free(memory);
  g_object_unref(out);
  return memory != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || VIPS_INIT(argv[0]) != 0) {
    std::fprintf(stderr, "usage: decode_timer FILE WIDTH HEIGHT [RUNS]\n");
    return 2;
  }
  vips_cache_set_max(0);
  vips_concurrency_set(1);
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const decode_request request{{std::atoi(argv[2]), std::atoi(argv[3])}, false, 1'000'000'000};
  const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
  const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
  const std::string only = argc > 5 ? argv[5] : "";
  try {
    if (only == "ours") {
      jpeg ? decode_jpeg(bytes.data(), bytes.size(), request)
           : decode_png(bytes.data(), bytes.size(), request);
      return 0;
    }
    if (only == "libvips") {
      // The shrink from the header alone (these pictures have no EXIF
      // orientation).
      VipsImage* header = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
      if (header == nullptr) return 1;
      const pixel_size stored{header->Xsize, header->Ysize};
      g_object_unref(header);
      return load_with_vips(bytes, jpeg, jpeg ? jpeg_shrink_factor(stored, request.box, false) : 1)
                 ? 0
                 : 1;
    }
    const decoded_picture picture = jpeg ? decode_jpeg(bytes.data(), bytes.size(), request)
                                         : decode_png(bytes.data(), bytes.size(), request);
    const int shrink = picture.full.width / picture.width;
    const double ours = fastest_ms(runs, [&] {
      jpeg ? decode_jpeg(bytes.data(), bytes.size(), request)
           : decode_png(bytes.data(), bytes.size(), request);
    });
    bool loaded = true;
    const double theirs = fastest_ms(runs, [&] { loaded = load_with_vips(bytes, jpeg, shrink); });
    if (!loaded) {
      std::fprintf(stderr, "decode_timer: libvips: %s", vips_error_buffer());
      return 1;
    }
    std::printf("%s %dx%d at 1/%d: ours %.1f ms, libvips %.1f ms\n", argv[1], picture.width,
                picture.height, shrink, ours, theirs);
  } catch (const picture_error& e) {
    std::fprintf(stderr, "decode_timer: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
