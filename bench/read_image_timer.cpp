// Times the image reader on one file: read_image_timer whole|strips FILE [RUNS]
// reads FILE RUNS times (default 9) with ppm_readppm ("whole") or with
// ppm_readppm_strips in strips of 64 rows ("strips"), and prints the median,
// fastest and slowest wall-clock time of one read in milliseconds, and a
// checksum of the pixels so that no read can be left out.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pixmap.hpp"

namespace {

std::uint64_t sum_of(const pixel_triple* p, std::size_t count) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += p[i].r + 3 * p[i].g + 7 * p[i].b;
  return sum;
}

std::uint64_t read_whole(const char* path) {
  pm_stream_ptr stream(pm_openr(path));
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  const pixel_image image = ppm_readppm(stream.get(), &cols, &rows, &maxval);
  return sum_of(image[0], image.pixels());
}

#ifndef READ_IMAGE_TIMER_WHOLE_ONLY
std::uint64_t read_strips(const char* path) {
  pm_stream_ptr stream(pm_openr(path));
  std::uint64_t sum = 0;
  int cols = 0;
  ppm_readppm_strips(
      stream.get(), 64, [&](const pm_image_header& header) { cols = header.cols; },
      [&](int, int row_count, const pixel_triple* pixels) {
        sum += sum_of(pixels, static_cast<std::size_t>(row_count) * static_cast<std::size_t>(cols));
      });
  return sum;
}
#endif

int run(int argc, char** argv) {
  if (argc < 3 || argc > 4) pm_usage("whole|strips FILE [RUNS]");
  const bool strips = std::strcmp(argv[1], "strips") == 0;
  if (!strips && std::strcmp(argv[1], "whole") != 0) pm_usage("whole|strips FILE [RUNS]");
  const int runs = argc == 4 ? std::atoi(argv[3]) : 9;
  if (runs < 1) pm_usage("whole|strips FILE [RUNS]");
  std::vector<double> times;
  std::uint64_t checksum = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
#ifndef READ_IMAGE_TIMER_WHOLE_ONLY
    checksum = strips ? read_strips(argv[2]) : read_whole(argv[2]);
#else
    if (strips) pm_error("this build has no strip reader");
    checksum = read_whole(argv[2]);
#endif
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%s: median %.1f ms, fastest %.1f ms, slowest %.1f ms over %d runs (checksum %llu)\n",
              argv[1], times[times.size() / 2], times.front(), times.back(), runs,
              static_cast<unsigned long long>(checksum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pm_set_program_name("read_image_timer");
  return pm_run_main(run, argc, argv);
}
