// Where one pixshow run's time goes, picture by picture:
//     show_split [-best] WIDTHxHEIGHT FILE [RUNS]
// reads FILE, fits it to the box, reduces its colours (by the reducer's
// fast path, as pixshow does by default, or its full path with -best) and
// writes the stream into memory as pixshow does, RUNS times (default 21), and prints
// the median wall and CPU milliseconds of each step: reading and fitting,
// the reduction, the stream.  Start-up, which comes before all of them, is
// bench/show's own row.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output_buffer.hpp"
#include "pixmap.hpp"
#include "pixshow/load_picture.hpp"
#include "pixshow/picture_stream.hpp"

namespace {

struct clock_reading {
  double wall = 0;
  double cpu = 0;
};

clock_reading now() {
  timespec wall{};
  timespec cpu{};
  clock_gettime(CLOCK_MONOTONIC, &wall);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return {wall.tv_sec * 1e3 + wall.tv_nsec / 1e6, cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  pm_set_program_name("show_split");
  stream_settings settings;
  settings.fast = true;
  int index = 1;
  if (index < argc && std::strcmp(argv[index], "-best") == 0) {
    settings.fast = false;
    ++index;
  }
  load_settings load;
  if (argc - index < 2 ||
      std::sscanf(argv[index], "%dx%d", &load.box.width, &load.box.height) != 2) {
    std::fprintf(stderr, "usage: show_split [-best] WIDTHxHEIGHT FILE [RUNS]\n");
    return 2;
  }
  const std::string file = argv[index + 1];
  const int runs = argc - index > 2 ? std::atoi(argv[index + 2]) : 21;
  const char* names[] = {"read and fit", "reduce", "stream"};
  std::vector<double> wall[3];
  std::vector<double> cpu[3];
  std::size_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    clock_reading marks[4];
    marks[0] = now();
    loaded_picture picture = load_picture_file(file, load);
    marks[1] = now();
    const reduced_picture reduced = reduce_for_terminal(std::move(picture.pixels), settings);
    marks[2] = now();
    std::string stream;
    {
      output_buffer out(stream);
      write_picture_stream(out, reduced, settings);
      out.flush();
    }
    marks[3] = now();
    bytes = stream.size();
    for (int step = 0; step < 3; ++step) {
      wall[step].push_back(marks[step + 1].wall - marks[step].wall);
      cpu[step].push_back(marks[step + 1].cpu - marks[step].cpu);
    }
  }
  for (int step = 0; step < 3; ++step) {
    std::printf("%-13s %7.2f ms wall %7.2f ms CPU\n", names[step], median(wall[step]),
                median(cpu[step]));
  }
  std::printf("%zu bytes\n", bytes);
  return 0;
}
