// pixshow's reader at its edges: the picture it would make bounded by
// --max-pixels, files that are not regular files (pipes, FIFOs, devices),
// a damaged picture's several warnings, and the memory a PPM takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "images.hpp"
#include "process.hpp"
#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

const std::string pixshow_program = PIXSHOW_BUILT_AT;

// A hostile or odd input ends within this many seconds.
constexpr double time_limit = 2.0;
constexpr long memory_bound_kib = 256 * 1024;

process_result bounded_pixshow(std::vector<std::string> args, process_options options = {}) {
  args.insert(args.begin(), pixshow_program);
  options.time_limit = time_limit;
  // A faulty build would take tens of gigabytes here before the time runs
  // out: the address space is capped so that it fails instead.  Sanitizers
  // reserve terabytes of it, so their builds go without the cap.
#ifndef PIXSIX_SANITIZED
  options.address_space_mib = 4096;
#endif
  return run_process(args, options);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The picture pixshow would make, not only the one the file declares, is
// held to --max-pixels: a 1 x 1 PNG enlarged into 30000 x 30000 is refused
// before anything is made.
TEST(PixshowReader, RefusesToMakeAPictureBeyondMaxPixels) {
  const std::string one = write_picture({1, 1}, ".png");
  struct limit_case {
    std::vector<std::string> args;
    std::string refusal;  // what the message quotes; empty when the picture is drawn
    int width = 0, height = 0;
  };
  const limit_case cases[] = {
      {{"-e", "-s", "30000x30000"},
       "30000 x 30000 pixels as shown is more than the limit of 100000000"},
      {{"-e", "-s", "400x400", "-m", "100000"},
       "400 x 400 pixels as shown is more than the limit of 100000"},
      {{"-e", "-s", "300x300", "-m", "100000"}, "", 300, 300},
  };
  for (const limit_case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(one);
    const process_result result = bounded_pixshow(args);
    const std::string name = c.args[2];
    EXPECT_FALSE(result.timed_out) << name;
    EXPECT_LT(result.peak_memory_kib, memory_bound_kib) << name;
    if (c.refusal.empty()) {
      ASSERT_EQ(result.status, 0) << name << ": " << result.err;
      const decoded_sixel d = decode_sixel(result.out);
      ASSERT_TRUE(d.ok) << name;
      EXPECT_EQ(d.width, c.width) << name;
      EXPECT_EQ(d.height, c.height) << name;
    } else {
      EXPECT_EQ(result.status, 1) << name;
      EXPECT_EQ(result.out, "") << name;
      const std::vector<std::string> lines = lines_of(result.err);
      ASSERT_EQ(lines.size(), 1u) << name << ": " << result.err;
      EXPECT_EQ(lines[0].rfind("pixshow: " + one + ": ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
    }
  }
  unlink(one.c_str());
}

// Feeds `bytes` into the FIFO `path` once a reader opens it, giving up
// after a few seconds without one (so that the test cannot hang on it).
void feed_fifo(const std::string& path, const std::string& bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int fd = -1;
  while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > give_up) return;
    usleep(1000);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// A picture that comes through a pipe, however it is named, is read as a
// file would be: the same stream as for the file itself.
TEST(PixshowReader, ReadsPipesFifosAndProcessSubstitution) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader may leave before the FIFO is fed
  const std::string path = write_picture({80, 60}, ".png");
  const std::string bytes = read_file(path);
  const process_result from_file = bounded_pixshow({"-s", "64x64", path});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  const decoded_sixel reference = decode_sixel(from_file.out);
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(reference.width, 64);
  ASSERT_EQ(reference.height, 48);

  char folder[] = "/tmp/pixshow-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/picture";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct pipe_case {
    std::string name;
    std::vector<std::string> argv;
    bool through_stdin = false;  // `bytes` fed to standard input through a pipe
    bool through_fifo = false;   // `bytes` fed into the FIFO by another thread
  };
  const pipe_case cases[] = {
      {"process substitution",
       {"/bin/bash", "-c", "exec \"$0\" -s 64x64 <(cat \"$1\")", pixshow_program, path}},
      {"named FIFO", {pixshow_program, "-s", "64x64", fifo}, false, true},
      {"/dev/stdin, a pipe", {pixshow_program, "-s", "64x64", "/dev/stdin"}, true},
      {"-, a pipe", {pixshow_program, "-s", "64x64", "-"}, true},
  };
  for (const pipe_case& c : cases) {
    process_options options;
    options.time_limit = time_limit;
    if (c.through_stdin) {
      options.input = bytes;
      options.trickle_input = true;
    }
    std::thread feeder;
    if (c.through_fifo) feeder = std::thread(feed_fifo, fifo, bytes);
    const process_result result = run_process(c.argv, options);
    if (feeder.joinable()) feeder.join();
    EXPECT_FALSE(result.timed_out) << c.name;
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.name;
    const decoded_sixel d = decode_sixel(result.out);
    EXPECT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.width, 64) << c.name;
    EXPECT_EQ(d.height, 48) << c.name;
    EXPECT_TRUE(result.out == from_file.out) << c.name << ": the file's own stream";
  }
  unlink(fifo.c_str());
  rmdir(folder);
  unlink(path.c_str());
}

// What holds no picture, a directory or a device, is refused with a message
// that names it, quickly and in little memory: /dev/zero never ends.
TEST(PixshowReader, RefusesDirectoriesAndDevices) {
  char folder[] = "/tmp/pixshow-dir-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const std::string& path :
       {std::string(folder), std::string("/dev/zero"), std::string("/dev/null")}) {
    const process_result result = bounded_pixshow({"-s", "64x64", path});
    EXPECT_FALSE(result.timed_out) << path;
    EXPECT_EQ(result.signal, 0) << path;
    EXPECT_EQ(result.status, 1) << path;
    EXPECT_EQ(result.out, "") << path;
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << path << ": " << result.err;
    const std::string start = "pixshow: " + path + ": ";
    EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), start.size()) << "the message says what is wrong";
    EXPECT_LT(result.peak_memory_kib, memory_bound_kib) << path;
  }
  rmdir(folder);
}

// A JPEG damaged in several places: bytes where a marker should be, a
// marker in the middle of its data, and the end cut off.
std::string damaged_jpeg(const std::string& jpeg) {
  const std::size_t scan = jpeg.find("\xFF\xDA");
  if (scan == std::string::npos) return "";
  std::string damaged = jpeg.substr(0, scan) + std::string(3, '\0') + jpeg.substr(scan);
  // A byte inside the entropy-coded data that does not follow 0xFF.
  std::size_t middle = scan + (damaged.size() - scan) / 3;
  while (static_cast<unsigned char>(damaged[middle - 1]) == 0xFF) ++middle;
  damaged.insert(middle, "\xFF\xD3");
  std::size_t later = scan + (damaged.size() - scan) / 2;
  while (static_cast<unsigned char>(damaged[later - 1]) == 0xFF) ++later;
  damaged.replace(later, 16, std::string(16, '\x55'));
  damaged.resize(damaged.size() * 3 / 4);
  return damaged;
}

// Each of the decoders' complaints is told once, on a line that names the
// file; the picture is still drawn, whole, and the run fails.
TEST(PixshowReader, EachWarningOnceNamingTheFile) {
  const std::string good = write_picture({400, 300}, ".jpg");
  const std::string damaged = damaged_jpeg(read_file(good));
  ASSERT_FALSE(damaged.empty());
  const std::string path = write_temp_file(damaged);
  const process_result result = bounded_pixshow({path});
  unlink(good.c_str());
  unlink(path.c_str());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1);
  const decoded_sixel d = decode_sixel(result.out);
  ASSERT_TRUE(d.ok) << result.err;
  EXPECT_EQ(d.width, 400);
  EXPECT_EQ(d.height, 300);
  // libvips passes on the first of libjpeg's complaints for each decoding,
  // and may decode twice: one warning at least, and none repeated.
  const std::vector<std::string> lines = lines_of(result.err);
  EXPECT_GE(lines.size(), 1u) << "a warning:\n" << result.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("pixshow: " + path + ": ", 0), 0u) << "names the file: " << lines[i];
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(lines[i], lines[j]) << "told twice: " << lines[i];
    }
  }
}

// A photograph-like P6 of 4536 x 3024, smooth with fine grain.
std::string photo_like_ppm(int width, int height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.reserve(out.size() + static_cast<std::size_t>(width) * height * 3);
  std::uint32_t state = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      const int grain = static_cast<int>((state >> 16) % 9);
      out += static_cast<char>((x * 255 / width + grain) % 256);
      out += static_cast<char>((y * 255 / height + 2 * grain) % 256);
      out += static_cast<char>((128 + (((x + y) / 40) % 2 ? 90 : -90) + grain) % 256);
    }
  }
  return out;
}

// A PPM is read without copies of its pixels beyond what libvips keeps for
// the same picture as PNG: peak memory within 1.3 times the PNG's.
TEST(PixshowReader, PpmTakesNoMoreMemoryThanThePng) {
  const std::string ppm = write_temp_file(photo_like_ppm(4536, 3024));
  const std::string png = convert_picture(ppm, ".png");
  const process_result from_ppm = run_process({pixshow_program, "-s", "1000x1000", ppm});
  const process_result from_png = run_process({pixshow_program, "-s", "1000x1000", png});
  unlink(ppm.c_str());
  unlink(png.c_str());
  ASSERT_EQ(from_ppm.status, 0) << from_ppm.err;
  ASSERT_EQ(from_png.status, 0) << from_png.err;
  const decoded_sixel d = decode_sixel(from_ppm.out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 1000);
  EXPECT_EQ(d.height, 667);
  EXPECT_LE(from_ppm.peak_memory_kib, from_png.peak_memory_kib * 13 / 10)
      << "PPM " << from_ppm.peak_memory_kib << " KiB, PNG " << from_png.peak_memory_kib << " KiB";
}

}  // namespace
