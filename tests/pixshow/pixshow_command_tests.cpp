// pixshow at the command line, its standard output not a terminal: the
// stream it writes, decoded by libsixel, and its answer to every kind of bad
// input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "images.hpp"
#include "process.hpp"
#include "sixel_decoding.hpp"
#include "test_pictures.hpp"

namespace {

const std::string pixshow_program = PIXSHOW_BUILT_AT;
const std::string palshrink_program = PALSHRINK_BUILT_AT;

// Taking the arguments by value lets the program's path go in front of them without touching the
// caller's list. The input becomes the program's standard input, empty unless a test gives some,
// and the result carries the exit status, both output streams and the peak memory that the tests
// check.
process_result pixshow(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), pixshow_program);
  return run_process(args, input);
}

std::string fixture(const std::string& name) {
  return std::string(FIXTURES_DIR) + "/pixshow/" + name;
}

// The mean absolute difference, over every pixel and channel, between the
// decoded picture and `expected(x, y)`.
template <class Expected>
double mean_error(const decoded_sixel& d, Expected expected) {
  // The walk covers the decoded size, so the expected function must answer for each coordinate
  // inside it. Tests whose expected picture has fixed bounds check the size first.
  double total = 0;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      const unsigned char* got = d.rgb(x, y);
      const std::vector<unsigned char> want = expected(x, y);
      // A pixel decoded as 10, 20, 30 where 13, 20, 24 is wanted adds 3 + 0 + 6 = 9.
      for (int k = 0; k < 3; ++k) total += std::abs(int{got[k]} - int{want[k]});
    }
  }
  // Starting from 3.0 keeps the whole product in floating point, so it can't overflow an int. A
  // picture with no pixels gives 0 / 0.0, which is NaN, and that fails every EXPECT_LT against a
  // limit.
  return total / (3.0 * d.width * d.height);
}

// pixshow on a PPM it need not resize gives the bytes of the pipeline it
// stands for: palshrink's fast path by default (and with --fast), its full
// settings with --best.
TEST(Pixshow, SameStreamAsPalshrinkIntoPixsix) {
  picture_recipe recipe{120, 80};
  test_image image{recipe.width, recipe.height, 255, {}};
  for (int y = 0; y < recipe.height; ++y) {
    for (int x = 0; x < recipe.width; ++x) {
      const auto p = picture_pixel(recipe, x, y);
      image.pixels.push_back({p[0], p[1], p[2]});
    }
  }
  const std::string ppm = write_temp_file(encode_p6(image));
  struct pipeline_case {
    std::vector<std::string> pixshow, palshrink, pixsix;
  };
  const pipeline_case cases[] = {
      {{}, {"-fast", "-dither", "-perceptual", "256"}, {"-7bit", "-compact"}},
      {{"--fast"}, {"-fast", "-dither", "-perceptual", "256"}, {"-7bit", "-compact"}},
      {{"--best"}, {"-dither", "-perceptual", "256"}, {"-7bit", "-compact"}},
      {{"--best", "-c", "16", "--no-dither"}, {"-perceptual", "16"}, {"-7bit", "-compact"}},
      {{"-F", "-c", "16", "--no-dither"}, {"-fast", "-perceptual", "16"}, {"-7bit", "-compact"}},
      {{"--8bit", "--row-passes", "--colors=2"}, {"-fast", "-dither", "-perceptual", "2"}, {}},
  };
  for (const pipeline_case& c : cases) {
    std::vector<std::string> show = c.pixshow;
    show.push_back(ppm);
    const process_result shown = pixshow(show);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    std::vector<std::string> reduce{palshrink_program};
    reduce.insert(reduce.end(), c.palshrink.begin(), c.palshrink.end());
    reduce.push_back(ppm);
    const process_result reduced = run_process(reduce);
    std::vector<std::string> convert{pixsix_path()};
    convert.insert(convert.end(), c.pixsix.begin(), c.pixsix.end());
    const process_result converted = run_process(convert, reduced.out);
    ASSERT_EQ(converted.status, 0) << converted.err;
    // pixshow gives the picture's extent in the raster attributes, where
    // pixsix leaves it out.
    std::string expected = converted.out;
    const std::size_t raster = expected.find("\"1;1\n");
    ASSERT_NE(raster, std::string::npos);
    expected.insert(raster + 4,
                    ";" + std::to_string(recipe.width) + ";" + std::to_string(recipe.height));
    EXPECT_TRUE(shown.out == expected) << "pixshow " << show.front() << ": " << shown.out.size()
                                       << " bytes against " << expected.size();
  }
  unlink(ppm.c_str());
}

// Read by libvips, fitted, and drawn with the picture's own colours: the
// decoded picture against the picture as it was made.
TEST(Pixshow, FitsThePictureAndKeepsItsColours) {
  struct fit_case {
    std::string name;
    picture_recipe recipe;
    std::string suffix;
    std::vector<std::string> args;
    int width, height;
    bool compare = true;  // the picture is shown at its own size
  };
  // A fitted size keeps the proportions, and the tighter side of the box decides. 320 x 200 in 300
  // x 100 scales by the smaller of 0.94 and 0.5, giving 160 x 100. 300 x 200 enlarged to 1000 wide
  // has a height of 666.7, rounded to 667. Rows that change the size turn compare off, because
  // picture_pixel answers in the recipe's own coordinates.
  const fit_case cases[] = {
      {"smaller than the default box: as it is", {300, 200}, ".png", {}, 300, 200},
      {"JPEG", {300, 200}, ".jpg", {}, 300, 200},
      {"WebP", {300, 200}, ".webp", {}, 300, 200},
      {"TIFF", {300, 200}, ".tif", {}, 300, 200},
      {"16-bit grey", {300, 200, false, 0, true, true}, ".png", {}, 300, 200},
      {"wider than the default box of 1000 x 1000", {2000, 500}, ".png", {}, 1000, 250, false},
      {"--size", {300, 200}, ".png", {"--size", "150x150"}, 150, 100, false},
      {"--size and --enlarge", {300, 200}, ".png", {"-e", "-s", "1000x1000"}, 1000, 667, false},
      {"not enlarged without --enlarge", {300, 200}, ".png", {"-s", "900x900"}, 300, 200},
      {"PPM larger than the box", {320, 200}, ".ppm", {"--size", "300x100"}, 160, 100, false},
      {"PPM enlarged", {40, 30}, ".ppm", {"--size", "160x160", "--enlarge"}, 160, 120, false},
      {"PPM as it is", {40, 30}, ".ppm", {"--size", "160x160"}, 40, 30},
  };
  for (const fit_case& c : cases) {
    const std::string path = write_picture(c.recipe, c.suffix);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    const process_result result = pixshow(args);
    // Removed before the first ASSERT, which leaves the test at once and would otherwise leave the
    // file behind.
    unlink(path.c_str());
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const decoded_sixel d = decode_sixel(result.out);
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.width, c.width) << c.name;
    EXPECT_EQ(d.height, c.height) << c.name;
    // The size is checked again because the EXPECTs above don't stop the test, and a picture of
    // the wrong size can't be matched pixel by pixel.
    if (c.compare && d.width == c.recipe.width && d.height == c.recipe.height) {
      const double error =
          mean_error(d, [&](int x, int y) { return picture_pixel(c.recipe, x, y); });
      // The limit is a mean on the 0 to 255 scale; it leaves room for the reduced palette,
      // dithering and lossy formats such as JPEG.
      EXPECT_LT(error, 4.0) << c.name;
    }
  }
}

// The picture that `recipe` makes, saved as `suffix` and shown by pixshow
// without a terminal: its stream decoded, or a failure when pixshow fails.
decoded_sixel show(const picture_recipe& recipe, const std::string& suffix) {
  const std::string path = write_picture(recipe, suffix);
  const process_result result = pixshow({path});
  unlink(path.c_str());
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
  // void. The caller still gets a decoded picture and should check its size before using the
  // pixels.
  EXPECT_EQ(result.status, 0) << result.err;
  return decode_sixel(result.out);
}

TEST(Pixshow, TurnsThePictureUprightByItsOrientation) {
  const picture_recipe recipe{90, 60, false, 6};  // stored 90 x 60, shown turned clockwise
  const decoded_sixel d = show(recipe, ".jpg");
  // These must be fatal: the mapping below swaps the axes and would leave the recipe's bounds if
  // the picture came out unturned.
  ASSERT_EQ(d.width, 60);
  ASSERT_EQ(d.height, 90);
  // A clockwise turn puts the stored bottom-left corner at the top left: shown (0, 0) comes from
  // stored (0, 59), and shown (59, 0) from stored (0, 0).
  const double error =
      mean_error(d, [&](int x, int y) { return picture_pixel(recipe, y, recipe.height - 1 - x); });
  EXPECT_LT(error, 4.0);
}

// Colours stored in another space come back to sRGB by their embedded
// profile: unconverted, the P3 numbers would be off by 15 or more.
TEST(Pixshow, ConvertsFromTheEmbeddedProfileToSrgb) {
  picture_recipe recipe{80, 60};
  recipe.display_p3 = true;
  const decoded_sixel d = show(recipe, ".png");
  ASSERT_EQ(d.width, 80);
  const double error = mean_error(d, [&](int x, int y) { return picture_pixel(recipe, x, y); });
  EXPECT_LT(error, 4.0);
}

// With no terminal to tell its background, transparency goes onto black.
TEST(Pixshow, FlattensTransparencyOntoBlack) {
  const picture_recipe recipe{64, 32, true};
  const decoded_sixel d = show(recipe, ".png");
  ASSERT_EQ(d.width, 64);
  // The transparent left half must be exactly black at each pixel, where a mean could hide a few
  // stray ones. ASSERT stops at the first bad pixel instead of reporting hundreds.
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width / 2; ++x) {
      const unsigned char* p = d.rgb(x, y);
      ASSERT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;
    }
  }
  // The left half adds nothing to the total here, so the mean over the whole picture is half the
  // mean over the coloured right half.
  const double error = mean_error(d, [&](int x, int y) {
    return x < recipe.width / 2 ? std::vector<unsigned char>{0, 0, 0} : picture_pixel(recipe, x, y);
  });
  EXPECT_LT(error, 4.0);
}

TEST(Pixshow, StandardInput) {
  const std::string path = write_picture({80, 60}, ".png");
  const std::string bytes = read_file(path);
  const process_result named = pixshow({path});
  const process_result dash = pixshow({"-"}, bytes);
  const process_result none = pixshow({}, bytes);
  unlink(path.c_str());
  ASSERT_EQ(named.status, 0) << named.err;
  // Without this, three empty outputs would compare equal below and pass.
  EXPECT_FALSE(named.out.empty());
  EXPECT_TRUE(dash.out == named.out);
  EXPECT_TRUE(none.out == named.out);
  EXPECT_EQ(dash.status, 0) << dash.err;
}

struct bad_input {
  std::string name;
  std::string path;
  std::string message;  // the whole line on standard error, after "pixshow: "
};

// Each bad file ends in one message naming it, nothing on standard output
// for it, and the next file is still shown.
// TMUX in the environment of a program whose standard output is a file (an
// xterm started from inside tmux passes it on): no tmux is in the way, and
// the picture is not made smaller for tmux's cap of 1 MiB.
TEST(Pixshow, TmuxInTheEnvironmentWithOutputToAFile) {
  const std::string path = write_picture({2000, 2000}, ".png");
  const process_result plain = pixshow({"-s", "2000x2000", path});
  setenv("TMUX", "/tmp/tmux-0/default,1234,0", 1);
  const process_result in_tmux = pixshow({"-s", "2000x2000", path});
  unsetenv("TMUX");
  unlink(path.c_str());
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(in_tmux.status, 0) << in_tmux.err;
  EXPECT_GT(plain.out.size(), std::size_t{1} << 20) << "too small to be shrunk";
  EXPECT_TRUE(in_tmux.out == plain.out) << in_tmux.out.size() << " bytes, not " << plain.out.size();
}

TEST(Pixshow, BadInputOneMessageEachAndTheNextFileShown) {
  const std::string good = write_picture({40, 30}, ".png");
  const process_result alone = pixshow({good});
  ASSERT_EQ(alone.status, 0) << alone.err;

  const std::string empty = write_temp_file("");
  const std::string text = write_temp_file("These are notes, not a picture.\n");
  char folder[] = "/tmp/pixshow-dir-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string huge = fixture("declares-50000x50000.png");
  const std::string bad_ppm = write_temp_file("P6\n4 4\n255\nabc");
  const bad_input cases[] = {
      {"declares 50000 x 50000", huge,
       huge + ": 50000 x 50000 pixels is more than the limit of 100000000 (--max-pixels raises "
              "it)"},
      {"empty file", empty, empty + ": empty file"},
      {"folder without files", folder, std::string(folder) + ": holds no files to show"},
      {"text file", text, text + ": not a picture in a format pixshow reads"},
      {"missing file", "/nonexistent/picture.jpg",
       "/nonexistent/picture.jpg: No such file or directory"},
      {"cut-short PPM, our own reader's message", bad_ppm,
       bad_ppm + ": row 0: premature end of image data"},
  };
  for (const bad_input& c : cases) {
    const process_result result = pixshow({c.path, good});
    EXPECT_EQ(result.signal, 0) << c.name;
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "pixshow: " + c.message + "\n") << c.name;
    EXPECT_TRUE(result.out == alone.out) << c.name << ": the good file's stream, and only it";
    EXPECT_LT(result.peak_memory_kib, 256 * 1024) << c.name;
  }
  for (const std::string& path : {good, empty, text, bad_ppm}) unlink(path.c_str());
  rmdir(folder);
}

// A picture cut short is shown as far as it decodes, with a warning that
// names it, and the run fails.
TEST(Pixshow, TruncatedPicturesShownWithAWarning) {
  for (const char* suffix : {".jpg", ".png"}) {
    const std::string path = write_picture({400, 300}, suffix);
    const std::string bytes = read_file(path);
    const std::string cut = write_temp_file(bytes.substr(0, bytes.size() / 2));
    const process_result result = pixshow({cut});
    EXPECT_EQ(result.status, 1) << suffix;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the warning free.
    EXPECT_EQ(result.err.rfind("pixshow: " + cut + ": damaged picture", 0), 0u)
        << suffix << ": " << result.err;
    const decoded_sixel d = decode_sixel(result.out);
    EXPECT_TRUE(d.ok) << suffix;
    // The full size is expected although half the bytes are gone.
    EXPECT_EQ(d.width, 400) << suffix;
    EXPECT_EQ(d.height, 300) << suffix;
    unlink(path.c_str());
    unlink(cut.c_str());
  }
}

TEST(Pixshow, MaxPixelsOption) {
  const std::string path = write_picture({100, 100}, ".png");
  // 100 x 100 is 10000 pixels, so the two runs sit on either side of the limit and show that a
  // picture exactly at it is accepted.
  const process_result refused = pixshow({"--max-pixels", "9999", path});
  const process_result shown = pixshow({"-m", "10000", path});
  unlink(path.c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("100 x 100 pixels is more than the limit of 9999"), std::string::npos)
      << refused.err;
  EXPECT_EQ(shown.status, 0) << shown.err;
}

TEST(Pixshow, UsageErrors) {
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  };
  const usage_case cases[] = {
      {{"--size", "0x5", "x.png"}, "--size takes a number from 1 to 65535, not '0'"},
      {{"-s", "640", "x.png"}, "--size takes WIDTHxHEIGHT in pixels, not '640'"},
      {{"-c", "257", "x.png"}, "--colors takes a number from 1 to 256, not '257'"},
      {{"--colors=", "x.png"}, "--colors takes a number from 1 to 256, not ''"},
      {{"-t", "-1", "x.png"}, "--timeout takes seconds from 0 to 60, not '-1'"},
      {{"--timeout", "nan", "x.png"}, "--timeout takes seconds from 0 to 60, not 'nan'"},
      {{"--bogus", "x.png"}, "unknown option '--bogus'"},
      {{"-q", "x.png"}, "unknown option '-q'"},
      {{"x.png", "-s"}, "option '-s' needs a value"},
      {{"--cells", "40x10", "-s", "400x200", "x.png"},
       "--size and --cells both give the box: give one"},
      {{"--cells", "40", "x.png"}, "--cells takes COLUMNSxROWS in text cells, not '40'"},
      {{"--cells=x10", "x.png"}, "--cells takes COLUMNSxROWS in text cells, not 'x10'"},
      {{"--cells", "0x10", "x.png"}, "--cells takes a number from 1 to 10000, not '0'"},
      {{"--cells", "40x10001", "x.png"}, "--cells takes a number from 1 to 10000, not '10001'"},
      {{"--probe", "always", "x.png"}, "--probe takes auto, tty or none, not 'always'"},
      {{"x.png", "--probe"}, "option '--probe' needs a value"},
  };
  for (const usage_case& c : cases) {
    const process_result result = pixshow(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_EQ(result.err, "pixshow: " + c.message + "\nusage: pixshow [options] FILE...\n");
  }
}

// The stream does not depend on how many processors pixshow may use: the
// fitting, the reduction and the writing of the bands each split their work
// by the picture, not by the threads.
TEST(Pixshow, SameBytesOnOneProcessorAndOnAll) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset is missing";
  for (const char* suffix : {".jpg", ".png"}) {
    const std::string path = write_picture({2400, 1600}, suffix);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--best"}}) {
      std::vector<std::string> args{pixshow_program, "-s", "1300x900"};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(path);
      const process_result all = run_process(args);
      args.insert(args.begin(), {"/usr/bin/taskset", "-c", "0"});
      const process_result one = run_process(args);
      ASSERT_EQ(all.status, 0) << all.err;
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_GT(all.out.size(), 100000u);
      EXPECT_TRUE(one.out == all.out) << suffix << (options.empty() ? "" : " --best");
    }
    unlink(path.c_str());
  }
}

TEST(Pixshow, HelpVersionAndWriteErrors) {
  const process_result help = pixshow({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: pixshow [options] FILE...\n", 0), 0u);
  EXPECT_EQ(pixshow({"-V"}).out.rfind("pixshow ", 0), 0u);

  const std::string path = write_picture({40, 30}, ".png");
  // Each write to /dev/full fails as if the disk had no space left. The run goes straight to
  // run_process, since the pixshow helper can't redirect standard output.
  process_options full;
  full.stdout_path = "/dev/full";
  const process_result result = run_process({pixshow_program, path}, full);
  unlink(path.c_str());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("pixshow: error writing standard output: ", 0), 0u) << result.err;
}

}  // namespace

// pixshow copied where its libvips module is not, as on a system without
// libvips: the formats it reads by itself are shown as before, the others
// refused with the package that adds them.
TEST(Pixshow, WithoutLibvipsItsOwnFormatsStillShown) {
  char folder[] = "/tmp/pixshow-alone-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string alone = std::string(folder) + "/pixshow";
  std::filesystem::copy_file(pixshow_program, alone);
  for (const std::string suffix : {".png", ".jpg", ".webp", ".gif", ".ppm"}) {
    const std::string path = suffix == ".ppm"
                                 ? write_temp_file(encode_p6(make_test_image(90, 60, 255, 5000, 7)))
                                 : write_picture({90, 60}, suffix);
    const process_result built = pixshow({"-s", "60x60", path});
    const process_result copied = run_process({alone, "-s", "60x60", path});
    unlink(path.c_str());
    ASSERT_EQ(built.status, 0) << suffix << ": " << built.err;
    EXPECT_EQ(copied.status, 0) << suffix << ": " << copied.err;
    EXPECT_TRUE(copied.out == built.out) << suffix;
  }
  const std::string tiff = write_picture({90, 60}, ".tif");
  const process_result refused = run_process({alone, tiff});
  unlink(tiff.c_str());
  unlink(alone.c_str());
  rmdir(folder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("pixshow: " + tiff +
                                  ": this format needs libvips, which is not installed (Debian: "
                                  "apt install libvips42)",
                              0),
            0u)
      << refused.err;
}

namespace {

// Captured, a sheet is still written, laid out for 80 columns of 10 x 20
// pixel cells; a --files0 list with an empty name is refused before any of it.
TEST(PixshowCommand, ContactSheetWithoutTerminal) {
  const std::string a = write_picture({1000, 500}, ".png");
  const std::string b = write_picture({60, 40}, ".png");
  const process_result sheet = pixshow({"--grid", "2", a, b});
  EXPECT_EQ(sheet.status, 0) << sheet.err;
  const std::size_t second = sheet.out.find("\x1bP", sheet.out.find("\x1bP") + 1);
  ASSERT_NE(second, std::string::npos);
  const decoded_sixel first_picture = decode_sixel(sheet.out);
  const decoded_sixel second_picture = decode_sixel(sheet.out.substr(second));
  ASSERT_TRUE(first_picture.ok && second_picture.ok);
  // 40 columns a cell, one left free: 390 pixels.
  EXPECT_EQ(first_picture.width, 390);
  EXPECT_EQ(first_picture.height, 195);
  EXPECT_EQ(second_picture.width, 60);

  const process_result refused = pixshow({"--grid", "2", "--files0", "-"}, a + '\0' + '\0' + b);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "pixshow: --files0 standard input: name 2 is empty\n");
  for (const char* bad : {"0", "3x", "x2", "2x0", "1001", "-1"}) {
    const process_result usage = pixshow({"--grid", bad, a});
    EXPECT_EQ(usage.status, 2) << bad;
    EXPECT_EQ(usage.out, "") << bad;
  }
  unlink(a.c_str());
  unlink(b.c_str());
}

}  // namespace
