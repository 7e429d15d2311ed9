// palshrink end to end: the colour count never exceeds the target, images
// already within it come back unchanged, quality and dithering hold on
// generated pictures, errors are reported, a standard error that nobody
// reads stops nothing, the same bytes come without helper threads, and its
// output feeds pixsix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include "images.hpp"
#include "process.hpp"

namespace {

std::string palshrink_path() {
  const char* path = std::getenv("PALSHRINK");
  return path != nullptr ? path : PALSHRINK_BUILT_AT;
}

process_result palshrink(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), palshrink_path());
  return run_process(args, input);
}

test_image decode(const std::string& bytes) {
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  test_image image;
  pixel_image pixels = ppm_readppm(stream.get(), &image.cols, &image.rows, &image.maxval);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) image.pixels.push_back(pixels[r][c]);
  }
  return image;
}

std::size_t count_colours(const test_image& image) {
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> seen;
  for (const pixel_triple& p : image.pixels) seen.emplace(p.r, p.g, p.b);
  return seen.size();
}

double psnr(const test_image& a, const test_image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double d[3] = {double(a.pixels[i].r) - b.pixels[i].r,
                         double(a.pixels[i].g) - b.pixels[i].g,
                         double(a.pixels[i].b) - b.pixels[i].b};
    sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  }
  const double mse = sum / (3.0 * a.pixels.size());
  return mse == 0 ? INFINITY : 10 * std::log10(double(a.maxval) * a.maxval / mse);
}

// A smooth two-way gradient: thousands of colours, nothing dithered.
test_image gradient(int cols, int rows, std::uint32_t maxval) {
  test_image image{cols, rows, maxval, {}};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      image.pixels.push_back(
          {static_cast<std::uint32_t>(std::uint64_t{maxval} * c / (cols - 1)),
           static_cast<std::uint32_t>(std::uint64_t{maxval} * r / (rows - 1)),
           static_cast<std::uint32_t>(std::uint64_t{maxval} * (c + r) / (cols + rows - 2))});
    }
  }
  return image;
}

// Random noise of every sample: more colours than can be listed, and
// palettes whose entries not every pixel ends up using.
test_image noise(int cols, int rows, std::uint32_t seed) {
  test_image image{cols, rows, 255, {}};
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 56);
  };
  for (int i = 0; i < cols * rows; ++i) image.pixels.push_back({next(), next(), next()});
  return image;
}

// Every combination of the options that change the result, on the full
// path and the fast one.
const std::vector<std::vector<std::string>> every_mode = {
    {},        {"-dither"},          {"-perceptual"},          {"-dither", "-perceptual"},
    {"-fast"}, {"-fast", "-dither"}, {"-fast", "-perceptual"}, {"-fast", "-dither", "-perceptual"}};

TEST(Palshrink, NeverMoreColoursThanAsked) {
  const test_image colour = gradient(120, 90, 255);
  const test_image wide = gradient(64, 64, 65535);
  test_image grey = make_test_image(80, 50, 255, 200, 3);
  for (pixel_triple& p : grey.pixels) p = {p.r, p.r, p.r};
  const struct {
    const char* name;
    const test_image& image;
    std::string encoded;
  } inputs[] = {
      {"colour gradient", colour, encode_p6(colour)},
      {"16-bit gradient", wide, encode_p6(wide)},
      {"grey", grey, encode_p5(grey)},
  };
  for (const auto& input : inputs) {
    for (int target : {1, 2, 16, 256}) {
      for (const auto& mode : every_mode) {
        std::vector<std::string> args = mode;
        args.push_back(std::to_string(target));
        const process_result result = palshrink(args, input.encoded);
        ASSERT_EQ(result.status, 0) << input.name << " " << target << result.err;
        const test_image out = decode(result.out);
        EXPECT_EQ(out.cols, input.image.cols);
        EXPECT_EQ(out.rows, input.image.rows);
        EXPECT_EQ(out.maxval, input.image.maxval) << input.name;
        EXPECT_LE(count_colours(out), static_cast<std::size_t>(target))
            << input.name << " " << testing::PrintToString(mode);
        EXPECT_NE(result.err.find("colors found"), std::string::npos);
        EXPECT_NE(result.err.find("colors chosen"), std::string::npos);
      }
    }
  }
}

TEST(Palshrink, WithinTheLimitTheImageIsUnchanged) {
  for (std::uint32_t maxval : {255u, 1000u}) {
    const test_image image = make_test_image(50, 31, maxval, 256, maxval);
    for (const auto& mode : every_mode) {
      std::vector<std::string> args = mode;
      args.push_back("256");
      const process_result result = palshrink(args, encode_p3(image));
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, encode_p6(image)) << testing::PrintToString(mode);
    }
  }
}

TEST(Palshrink, SameInputSameBytes) {
  const std::string gradient_input = encode_p6(gradient(100, 70, 255));
  const std::string noise_input = encode_p6(noise(160, 150, 9));  // the gridded path
  for (const std::string* input : {&gradient_input, &noise_input}) {
    for (const auto& mode : every_mode) {
      std::vector<std::string> args = mode;
      args.push_back("37");
      const process_result first = palshrink(args, *input);
      ASSERT_EQ(first.status, 0);
      EXPECT_EQ(first.out, palshrink(args, *input).out) << testing::PrintToString(mode);
    }
  }
}

// A palette of 32 entries or fewer is chosen by the full path even under
// -fast, whose sample and few rounds serve a small palette badly; from 33
// on, -fast is its own path.
TEST(Palshrink, SmallPalettesTakeTheFullPathUnderFast) {
  const std::string input = encode_p6(noise(160, 150, 5));
  for (const char* ncolors : {"2", "16", "32", "33"}) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"-dither", "-perceptual"}}) {
      std::vector<std::string> full = mode;
      full.push_back(ncolors);
      std::vector<std::string> fast{"-fast"};
      fast.insert(fast.end(), full.begin(), full.end());
      const process_result a = palshrink(full, input);
      const process_result b = palshrink(fast, input);
      ASSERT_EQ(a.status, 0) << a.err;
      ASSERT_EQ(b.status, 0) << b.err;
      const std::string what = std::string(ncolors) + " " + testing::PrintToString(mode);
      if (std::string(ncolors) == "33") {
        EXPECT_FALSE(a.out == b.out) << what;
      } else {
        EXPECT_TRUE(a.out == b.out) << what;
      }
    }
  }
}

// Each sample rounded to the nearest of `levels` evenly spaced values: the
// plain quantiser that any palette chosen for the image should beat.
test_image uniform_quantised(const test_image& image, const int (&levels)[3]) {
  test_image out = image;
  auto q = [&](std::uint32_t v, int n) {
    const double step = double(image.maxval) / (n - 1);
    return static_cast<std::uint32_t>(std::lround(std::round(v / step) * step));
  };
  for (pixel_triple& p : out.pixels) p = {q(p.r, levels[0]), q(p.g, levels[1]), q(p.b, levels[2])};
  return out;
}

// palshrink's palette follows the image: on this gradient it beats the
// uniform palette by 9 to 12 dB, in 8-bit and 16-bit samples alike (two
// bytes each, most significant first).
TEST(Palshrink, QualityOnAGradient) {
  const struct {
    int target;
    int levels[3];  // a uniform palette of at most `target` colours
  } cases[] = {{256, {6, 7, 6}}, {16, {2, 3, 2}}, {64, {4, 4, 4}}};
  for (std::uint32_t maxval : {255u, 65535u}) {
    const test_image image = gradient(160, 100, maxval);
    for (const auto& c : cases) {
      const process_result result = palshrink({std::to_string(c.target)}, encode_p6(image));
      ASSERT_EQ(result.status, 0);
      const double ours = psnr(image, decode(result.out));
      const double uniform = psnr(image, uniform_quantised(image, c.levels));
      EXPECT_GE(ours, uniform + 8.0) << c.target << " colours, maxval " << maxval;
    }
  }
}

// The dithered picture keeps the input's mean colour.  Not exactly:
// dithering matches pixels in the perceptual space, where the boundary
// between two entries lies nearer the darker, and passes on only part of
// each error, so at 8 colours the mean drifts by up to 0.7 of 255.  With
// no diffusion at all it drifts by 1.2, and with errors carried with the
// wrong sign by 2.7.  Full-strength diffusion keeps the mean exactly in its
// own space (reducer_tests), and DitheringReachesEveryRow shows that the
// errors move on.
TEST(Palshrink, DitheringKeepsTheMeanColour) {
  const test_image image = gradient(200, 120, 255);
  const process_result result = palshrink({"-dither", "8"}, encode_p6(image));
  ASSERT_EQ(result.status, 0);
  const test_image out = decode(result.out);
  double in_sum[3] = {}, out_sum[3] = {};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    in_sum[0] += image.pixels[i].r;
    in_sum[1] += image.pixels[i].g;
    in_sum[2] += image.pixels[i].b;
    out_sum[0] += out.pixels[i].r;
    out_sum[1] += out.pixels[i].g;
    out_sum[2] += out.pixels[i].b;
  }
  const double n = static_cast<double>(image.pixels.size());
  for (int s = 0; s < 3; ++s) EXPECT_NEAR(out_sum[s] / n, in_sum[s] / n, 1.0) << "sample " << s;
  EXPECT_LE(count_colours(out), 8u);
}

// A tall image is dithered in bands of rows, each starting a few rows above
// its first.  On a gradient, every row of the dithered picture must change
// colour far more often than the same row mapped to the same palette without
// dithering, which leaves long runs: a row left out at a band's edge, or a
// band's lead-in written over the rows above, would show as runs.
TEST(Palshrink, DitheringReachesEveryRow) {
  const test_image image = gradient(300, 700, 255);
  const process_result dithered = palshrink({"-dither", "8"}, encode_p6(image));
  const process_result plain = palshrink({"8"}, encode_p6(image));
  ASSERT_EQ(dithered.status, 0);
  ASSERT_EQ(plain.status, 0);
  const test_image with = decode(dithered.out), without = decode(plain.out);
  const auto changes = [](const test_image& picture, int r) {
    int count = 0;
    const pixel_triple* row = picture.pixels.data() + static_cast<std::size_t>(r) * picture.cols;
    for (int c = 1; c < picture.cols; ++c) count += !(row[c] == row[c - 1]);
    return count;
  };
  for (int r = 0; r < image.rows; ++r) {
    EXPECT_GE(changes(with, r), 3 * (changes(without, r) + 1)) << "row " << r;
  }
}

// "N colors chosen" counts the colours of the written image, not the
// palette's entries (some of which no pixel may use).
TEST(Palshrink, ChosenCountIsTheOutputsColourCount) {
  const struct {
    int cols, rows;
    std::uint32_t seed;
    int target;
  } cases[] = {{200, 200, 1, 20000},
               {200, 200, 2, 30000},
               {400, 300, 3, 20000},
               {300, 200, 4, 4096},
               {120, 80, 5, 9000}};
  for (const auto& c : cases) {
    const test_image image = noise(c.cols, c.rows, c.seed);
    for (const char* mode : {"", "-dither"}) {
      std::vector<std::string> args;
      if (*mode) args.push_back(mode);
      args.push_back(std::to_string(c.target));
      const process_result result = palshrink(args, encode_p6(image));
      ASSERT_EQ(result.status, 0) << result.err;
      const std::string expected =
          "palshrink: " + std::to_string(count_colours(decode(result.out))) + " colors chosen";
      EXPECT_NE(result.err.find(expected), std::string::npos)
          << c.cols << "x" << c.rows << " seed " << c.seed << " " << mode << ": " << result.err;
    }
  }
}

// Memory grows with the image, not with the square of the palette: 4096
// colours out of 4097 once took 265 MB for neighbour lists.  160 MiB of
// address space leaves room for the threads' stacks and little else.
TEST(Palshrink, LargePalettesInBoundedMemory) {
#ifdef PIXSIX_SANITIZED
  GTEST_SKIP() << "needs the address-space limit, which the sanitizers cannot run under";
#else
  test_image many{4097, 1, 255, {}};
  for (std::uint32_t i = 0; i < 4097; ++i) {
    many.pixels.push_back({i * 37 % 256, i * 91 % 256, i / 256 * 15});
  }
  const test_image spread = noise(200, 150, 4);
  const struct {
    const test_image& image;
    int target;
  } cases[] = {{many, 4096}, {many, 2000}, {spread, 20000}, {spread, 65536}};
  for (const auto& c : cases) {
    for (const auto& mode : every_mode) {
      process_options options;
      options.input = encode_p6(c.image);
      options.address_space_mib = 160;
      std::vector<std::string> argv{palshrink_path()};
      argv.insert(argv.end(), mode.begin(), mode.end());
      argv.push_back(std::to_string(c.target));
      const process_result result = run_process(argv, options);
      ASSERT_EQ(result.status, 0) << c.target << " " << testing::PrintToString(mode) << result.err;
      EXPECT_LE(count_colours(decode(result.out)), static_cast<std::size_t>(c.target));
    }
  }
#endif
}

TEST(Palshrink, UsageAndInputErrors) {
  const std::string usage = "usage: palshrink [-fast] [-dither] [-perceptual] ncolors [ppmfile]\n";
  const std::string image = encode_p6(gradient(10, 10, 255));
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  } cases[] = {
      {{}, image, 2, usage},
      {{"-x", "8"}, image, 2, usage},
      {{"8", "a", "b"}, image, 2, usage},
      {{"0"}, image, 2, "palshrink: ncolors must be a number from 1 to 65536, not '0'\n" + usage},
      {{"65537"},
       image,
       2,
       "palshrink: ncolors must be a number from 1 to 65536, not '65537'\n" + usage},
      {{"-dither", "12x"},
       image,
       2,
       "palshrink: ncolors must be a number from 1 to 65536, not '12x'\n" + usage},
      {{"+5"}, image, 2, "palshrink: ncolors must be a number from 1 to 65536, not '+5'\n" + usage},
      {{"8", "/no/such.ppm"}, "", 1, "palshrink: /no/such.ppm: No such file or directory\n"},
      {{"8"}, "P6 4 4 255\nab", 1, "palshrink: row 0: premature end of image data\n"},
      {{"8"}, "", 1, "palshrink: empty input - no image\n"},
  };
  for (const auto& c : cases) {
    const process_result result = palshrink(c.args, c.input);
    EXPECT_EQ(result.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(palshrink({"--help"}, "").status, 0);
  EXPECT_EQ(palshrink({"--version"}, "").out.rfind("palshrink ", 0), 0u);
  EXPECT_EQ(palshrink({"--dither", "4"}, image).status, 0);
}

// A full disk is reported and fails the run; a reader that goes away
// (`| head -c 10`) ends it at once by SIGPIPE, without a message, while the
// helper threads are up (the picture is large enough to start them),
// however the parent left the signal.
TEST(Palshrink, OutputErrors) {
  const std::string file = write_temp_file(encode_p6(gradient(700, 500, 255)));
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-dither"}, {"-dither", "-perceptual"}}) {
    std::vector<std::string> argv{palshrink_path()};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.insert(argv.end(), {"256", file});
    process_options full;
    full.stdout_path = "/dev/full";
    const process_result to_full = run_process(argv, full);
    EXPECT_EQ(to_full.status, 1);
    EXPECT_NE(to_full.err.find("palshrink: error writing standard output: No space left on device"),
              std::string::npos)
        << to_full.err;
    for (pipe_signal start :
         {pipe_signal::default_action, pipe_signal::ignored, pipe_signal::blocked}) {
      const process_result left = run_until_reader_leaves(argv, 10, start);
      EXPECT_EQ(left.out, "P6\n700 500");
      EXPECT_EQ(left.signal, SIGPIPE) << "status " << left.status;
      EXPECT_EQ(left.err.find("error"), std::string::npos) << left.err;
    }
  }
  const process_result shell = run_into_head({palshrink_path(), "256", file});
  EXPECT_EQ(shell.out, "141\n");
  EXPECT_EQ(shell.err.find("error"), std::string::npos) << shell.err;
  std::remove(file.c_str());
}

// Messages are best effort: a standard error that nobody reads
// (`2>&1 > file | (exit 0)`) neither ends the run nor fails it, however the
// parent left SIGPIPE, and the whole image is written.
TEST(Palshrink, StandardErrorThatNobodyReads) {
  const std::string file = write_temp_file(encode_p6(gradient(700, 500, 255)));
  for (const std::vector<std::string>& mode : every_mode) {
    std::vector<std::string> argv{palshrink_path()};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.insert(argv.end(), {"256", file});
    const process_result read = run_process(argv);
    ASSERT_EQ(read.status, 0) << read.err;
    ASSERT_NE(read.err.find("palshrink: 256 colors chosen"), std::string::npos) << read.err;
    for (pipe_signal start :
         {pipe_signal::default_action, pipe_signal::ignored, pipe_signal::blocked}) {
      process_options unread;
      unread.stderr_reader_gone = true;
      unread.start = start;
      const process_result result = run_process(argv, unread);
      EXPECT_EQ(result.signal, 0) << testing::PrintToString(mode);
      EXPECT_EQ(result.status, 0) << testing::PrintToString(mode);
      EXPECT_TRUE(result.out == read.out) << testing::PrintToString(mode);
    }
  }
  std::remove(file.c_str());
}

// A helper thread that the system will not start is done without: run as a
// user allowed no process or thread beyond its first (`ulimit -u 1`),
// palshrink writes the same bytes and messages as with its threads, in
// every mode, for palettes searched with neighbour lists and in a tree.
TEST(Palshrink, SameBytesWhenNoThreadMayStart) {
  // A copy that any user may run, wherever the build tree is.
  char folder[] = "/tmp/palshrink-threads-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string program = std::string(folder) + "/palshrink";
  {
    std::ifstream from(palshrink_path(), std::ios::binary);
    std::ofstream to(program, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(chmod(folder, 0755), 0);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const auto clean_up = [&] {
    std::remove(program.c_str());
    rmdir(folder);
  };
  const unprivileged_user nobody = find_unprivileged_user(program);
  if (!nobody.unavailable.empty()) {
    clean_up();
    GTEST_SKIP() << nobody.unavailable;
  }
#ifdef PIXSIX_SANITIZED
  // The leak check at exit stops the program's threads from a task of its
  // own, which the limit refuses.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string kept = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (kept + ":detect_leaks=0").c_str(), 1);
#endif
  // Large enough for every pass to share its blocks among threads.
  const std::string image = encode_p6(gradient(700, 500, 255));
  for (const std::vector<std::string>& mode : every_mode) {
    for (const char* ncolors : {"256", "2000"}) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), mode.begin(), mode.end());
      argv.push_back(ncolors);
      process_options options;
      options.input = image;
      const process_result threaded = run_process(argv, options);
      ASSERT_EQ(threaded.status, 0) << threaded.err;
      options.user = &nobody;
      options.process_limit = 1;
      const process_result alone = run_process(argv, options);
      const std::string what = testing::PrintToString(mode) + " " + ncolors;
      EXPECT_EQ(alone.status, 0) << what << ": " << alone.err;
      EXPECT_EQ(alone.err, threaded.err) << what;
      EXPECT_TRUE(alone.out == threaded.out) << what;
    }
  }
#ifdef PIXSIX_SANITIZED
  if (asan != nullptr) {
    setenv("ASAN_OPTIONS", kept.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
#endif
  clean_up();
}

TEST(Palshrink, PipesIntoPixsix) {
  const std::string file = write_temp_file(encode_p6(gradient(300, 200, 255)));
  const process_result result = run_process(
      {"/bin/sh", "-c", "\"$0\" 256 \"$2\" | \"$1\"", palshrink_path(), pixsix_path(), file});
  std::remove(file.c_str());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("\x90"
                             "0;0;8q",
                             0),
            0u);
  EXPECT_NE(result.err.find("pixsix: 256 colors found"), std::string::npos) << result.err;
}

}  // namespace
