// Times the colour reduction alone on one picture:
//     reduce_timer [-fast] [-dither] [-perceptual] NCOLORS FILE [RUNS]
// reads FILE once, reduces it RUNS times (default 21) as palshrink would
// with the same options, and prints the median and fastest CPU time of one
// reduction in milliseconds (the process's CPU time, every thread's), and a
// checksum of the result so that no reduction can be left out.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pixmap.hpp"
#include "reduce_image.hpp"

namespace {

constexpr const char* synopsis = "[-fast] [-dither] [-perceptual] NCOLORS FILE [RUNS]";

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::uint64_t checksum(const reduce_result& result) {
  std::uint64_t sum = static_cast<std::uint64_t>(result.chosen);
  for (const pixel_triple& p : result.palette) sum = sum * 31 + p.r + 3 * p.g + 7 * p.b;
  for (std::size_t i = 0; i < result.pixels.size(); ++i) sum = sum * 31 + result.pixels[i];
  return sum;
}

int run(int argc, char** argv) {
  ppm_init(&argc, argv);
  reduce_options options;
  int index = 1;
  for (; index < argc && argv[index][0] == '-'; ++index) {
    if (std::strcmp(argv[index], "-fast") == 0) {
      options.fast = true;
    } else if (std::strcmp(argv[index], "-dither") == 0) {
      options.dither = true;
    } else if (std::strcmp(argv[index], "-perceptual") == 0) {
      options.perceptual = true;
    } else {
      pm_usage(synopsis);
    }
  }
  if (argc - index < 2 || argc - index > 3) pm_usage(synopsis);
  options.ncolors = std::atoi(argv[index]);
  const int runs = argc - index == 3 ? std::atoi(argv[index + 2]) : 21;
  if (options.ncolors < 1 || options.ncolors > 65536 || runs < 1) pm_usage(synopsis);
  pm_stream_ptr stream(pm_openr(argv[index + 1]));
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  const pixel_image image = ppm_readppm(stream.get(), &cols, &rows, &maxval);
  std::vector<double> times;
  std::uint64_t sum = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_ms();
    const reduce_result result = reduce_image(image, maxval, options, [](const reduce_result&) {});
    times.push_back(cpu_ms() - start);
    sum = checksum(result);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "%dx%d, %d colours: median %.2f ms CPU, fastest %.2f ms (%d runs), checksum %016llx\n", cols,
      rows, options.ncolors, times[times.size() / 2], times.front(), runs,
      static_cast<unsigned long long>(sum));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pm_set_program_name("reduce_timer");
  return pm_run_main(run, argc, argv);
}
