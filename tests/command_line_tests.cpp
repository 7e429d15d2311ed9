// The pixsix executable: options, exit statuses, messages and their order,
// and the rule that nothing reaches standard output after a failure.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "images.hpp"
#include "process.hpp"
#include "reference_sixel.hpp"

namespace {

const std::string usage = "usage: pixsix [-raw] [-margin] [ppmfile]\n";
const std::string rescale = "pixsix: maxval is not 100 - automatically rescaling colors\n";
const std::string computing = "pixsix: computing colormap...\n";

// Three colours in runs, so that raw and compressed rasters differ.
test_image small_image() {
  // Row 0 holds a run of two and a single pixel, row 1 a run of three. Maxval 255 also makes the
  // rescaling message part of what a run on this image prints.
  return test_image{3, 2, 255, {{9, 9, 9}, {9, 9, 9}, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}, {4, 5, 6}}};
}

// The arguments are taken by value because the program's path is put in front of them as argv[0].
process_result pixsix(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), pixsix_path());
  return run_process(args, input);
}

TEST(CommandLine, OptionsSelectModeAndFraming) {
  const test_image image = small_image();
  const std::string file = write_temp_file(encode_p6(image));
  const std::string plain = reference_sixel(image, false, false);
  const std::string raw = reference_sixel(image, true, false);
  const std::string framed = reference_sixel(image, false, true);
  const std::string both = reference_sixel(image, true, true);
  const std::string seven = with_7bit_controls(plain);
  const std::string seven_both = with_7bit_controls(both);
  const std::string bands = reference_sixel_bands(image, false, false);
  const std::string bands_all = with_7bit_controls(reference_sixel_bands(image, true, true));
  // The rows refer to the strings above instead of copying them, so those must stay declared
  // before the table. Between them the rows cover full names, shortened names, capitals, a double
  // dash, repeated options and either order, and spellings of one option share one expected
  // stream.
  const struct {
    std::vector<std::string> args;
    const std::string& stream;
  } cases[] = {
      {{file}, plain},
      {{"-raw", file}, raw},
      {{"-r", file}, raw},
      {{"-R", file}, raw},
      {{"--raw", file}, raw},
      {{"-margin", file}, framed},
      {{"-m", file}, framed},
      {{"--MARG", file}, framed},
      {{"-raw", "-margin", file}, both},
      {{"-margin", "-raw", file}, both},
      {{"-r", "-r", "-m", "-m", file}, both},
      {{"-7bit", file}, seven},
      {{"-7", file}, seven},
      {{"--7BI", file}, seven},
      {{"-7bit", "-raw", "-margin", file}, seven_both},
      {{"-m", "-7b", "-r", file}, seven_both},
      {{"-compact", file}, bands},
      {{"-co", file}, bands},
      {{"--COMP", file}, bands},
      {{"-co", "-r", "-m", "-7", file}, bands_all},
  };
  for (const auto& c : cases) {
    const process_result result = pixsix(c.args);
    EXPECT_EQ(result.status, 0) << c.args[0];
    EXPECT_EQ(result.out, c.stream) << c.args[0];
    // The messages are the same in each mode: the options change the stream only.
    EXPECT_EQ(result.err, rescale + computing + "pixsix: 3 colors found\n") << c.args[0];
  }
  std::remove(file.c_str());
}

TEST(CommandLine, StandardInputByDefaultAndAsDash) {
  const test_image image = small_image();
  const std::string expected = reference_sixel(image, false, false);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}, {"-raw", "-"}}) {
    const process_result result = pixsix(args, encode_p6(image));
    EXPECT_EQ(result.status, 0);
    // Two arguments occur only in the row with -raw, so the size is enough to pick the raw stream.
    EXPECT_EQ(result.out, args.size() == 2 ? reference_sixel(image, true, false) : expected);
  }
}

TEST(CommandLine, UsageErrors) {
  const std::string file = write_temp_file(encode_p6(small_image()));
  // The rows hold unknown options, names with extra letters, an option after the file, too many
  // files, and "-c", which is one letter short of the "-co" accepted above. Help also needs its
  // exact form: "-help" and "--he" are errors.
  const std::vector<std::vector<std::string>> cases = {
      {"-x"},           {"-rawx", file}, {"--"},       {"---raw", file},        {"--he"},
      {"-help"},        {file, "-raw"},  {file, file}, {"-raw", file, "extra"}, {"-8bit", file},
      {"-7bits", file}, {file, "-7bit"}, {"-c", file}, {"-compacts", file},
  };
  for (const auto& args : cases) {
    // A valid image waits on standard input, so a run that overlooked the bad argument would
    // succeed and be noticed, not fail for lack of input.
    const process_result result = pixsix(args, encode_p6(small_image()));
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(result.err, usage) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
  }
  std::remove(file.c_str());
}

TEST(CommandLine, HelpAndVersion) {
  const process_result help = pixsix({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix. The first line
  // of the help names all four options.
  EXPECT_EQ(help.out.rfind("usage: pixsix [-raw] [-margin] [-7bit] [-compact] [ppmfile]\n", 0), 0u);
  for (const char* option : {"-raw", "-margin", "-7bit", "-compact"})
    EXPECT_NE(help.out.find(option), std::string::npos);
  EXPECT_EQ(help.err, "");
  const process_result version = pixsix({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("pixsix ", 0), 0u);
}

TEST(CommandLine, MessagesAndTheirOrder) {
  // The rows sit on both sides of two limits. 256 colours pass and 257 fail; maxval 100 and 15
  // print no rescaling message, while 101 does. The messages about rescaling and computing come
  // before the count, so they appear in failing runs too.
  const struct {
    std::uint32_t maxval;
    int colours;
    int status;
    std::string err;
  } cases[] = {
      {255, 256, 0, rescale + computing + "pixsix: 256 colors found\n"},
      {255, 257, 1,
       rescale + computing + "pixsix: too many colors - try doing a 'palshrink 256'\n"},
      {100, 20, 0, computing + "pixsix: 20 colors found\n"},
      {15, 20, 0, computing + "pixsix: 20 colors found\n"},
      {101, 300, 1,
       rescale + computing + "pixsix: too many colors - try doing a 'palshrink 256'\n"},
  };
  for (const auto& c : cases) {
    // 40 by 13 makes 520 pixels, enough to show the largest count in the table, 300.
    const test_image image = make_test_image(40, 13, c.maxval, c.colours, c.maxval);
    const process_result result = pixsix({}, encode_p6(image));
    EXPECT_EQ(result.status, c.status) << c.maxval << " " << c.colours;
    EXPECT_EQ(result.err, c.err) << c.maxval << " " << c.colours;
    EXPECT_EQ(result.out, c.status == 0 ? reference_sixel(image, false, false) : "");
  }
}

TEST(CommandLine, InputFailuresLeaveStandardOutputEmpty) {
  // Standard error is compared whole, so an input failure must be the only message, with no
  // progress line before it. The fourth row promises rows of 4 * 3 = 12 bytes and delivers 3,
  // which is why row 0 is named.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {{"/nonexistent.ppm"}, "", "pixsix: /nonexistent.ppm: No such file or directory\n"},
      {{"/"}, "", "pixsix: /: Is a directory\n"},
      {{}, "", "pixsix: empty input - no image\n"},
      {{}, "P6 4 4 255\nabc", "pixsix: row 0: premature end of image data\n"},
      {{"-"},
       "P3 1 1 255 1 2 300",
       "pixsix: row 0, column 0: sample 300 is greater than maxval 255\n"},
  };
  for (const auto& c : cases) {
    const process_result result = pixsix(c.args, c.input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(CommandLine, OutputErrorsFailTheRun) {
  const std::string image = encode_p6(make_test_image(300, 200, 255, 256, 5));
  process_options full;
  full.input = image;
  // Each write to /dev/full fails with "No space left on device", which gives a full disk without
  // filling one.
  full.stdout_path = "/dev/full";
  process_result result = run_process({pixsix_path()}, full);
  EXPECT_EQ(result.status, 1);
  // The error is searched for instead of compared whole, because progress messages can precede it.
  EXPECT_NE(result.err.find("pixsix: error writing standard output: No space left on device\n"),
            std::string::npos)
      << result.err;

  process_options closed;
  closed.input = image;
  // With descriptor 1 not open at all, a write fails with "Bad file descriptor" instead.
  closed.close_stdout = true;
  result = run_process({pixsix_path()}, closed);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("pixsix: error writing standard output: Bad file descriptor\n"),
            std::string::npos)
      << result.err;
}

// A reader that goes away (`| head -c 10`) ends the run at once, killed by
// SIGPIPE and without a message, however the parent left the signal.
TEST(CommandLine, ReaderThatGoesAwayEndsTheRunQuietly) {
  // 1.5 million pixels written uncompressed make a stream far larger than a pipe holds, so the
  // program is still writing when the reader leaves after 10 bytes. A small image could be
  // finished by then and exit with status 0.
  const std::string file = write_temp_file(encode_p6(make_test_image(1500, 1000, 255, 256, 2)));
  // An ignored or blocked SIGPIPE is inherited through exec. In those two starts the program has
  // to restore the signal itself, or the write would return an error and the run would end with a
  // message.
  for (pipe_signal start :
       {pipe_signal::default_action, pipe_signal::ignored, pipe_signal::blocked}) {
    const process_result result = run_until_reader_leaves({pixsix_path(), "-raw", file}, 10, start);
    EXPECT_EQ(result.out.size(), 10u);
    EXPECT_EQ(result.signal, SIGPIPE) << "status " << result.status;
    EXPECT_EQ(result.err, rescale + computing + "pixsix: 256 colors found\n");
  }
  // The same in a shell pipeline, whose status for it is 128 + 13.
  const process_result shell = run_into_head({pixsix_path(), file});
  // What is captured here is the status that the shell printed, not the image stream.
  EXPECT_EQ(shell.out, "141\n");
  EXPECT_EQ(shell.err.find("error"), std::string::npos) << shell.err;
  std::remove(file.c_str());
}

// Messages are best effort: a standard error that nobody reads
// (`pixsix big.pgm 2>&1 > out.six | (exit 0)`) neither ends the run nor
// fails it, however the parent left SIGPIPE, and the whole stream is
// written.
TEST(CommandLine, StandardErrorThatNobodyReads) {
  const std::string file = write_temp_file(encode_p6(make_test_image(300, 200, 255, 256, 4)));
  for (const char* option : {"-raw", "-compact"}) {
    const process_result read = run_process({pixsix_path(), option, file});
    // These are assertions because the run is the standard for the ones below: if it failed,
    // comparing with its output would prove nothing.
    ASSERT_EQ(read.status, 0) << read.err;
    ASSERT_EQ(read.err, rescale + computing + "pixsix: 256 colors found\n");
    // The starts are those of the test before, with the opposite outcome: a lost reader of
    // standard output must kill the run, a lost reader of standard error must not. The two
    // descriptors therefore need different handling.
    for (pipe_signal start :
         {pipe_signal::default_action, pipe_signal::ignored, pipe_signal::blocked}) {
      process_options unread;
      unread.stderr_reader_gone = true;
      unread.start = start;
      const process_result result = run_process({pixsix_path(), option, file}, unread);
      EXPECT_EQ(result.signal, 0) << option;
      EXPECT_EQ(result.status, 0) << option;
      // EXPECT_TRUE on the comparison keeps a mismatch from printing two whole streams, as
      // EXPECT_EQ would.
      EXPECT_TRUE(result.out == read.out) << option;
    }
  }
  std::remove(file.c_str());
}

TEST(CommandLine, ReadsNothingAfterTheFirstImage) {
  // Two images in one file on standard input: pixsix takes the first and
  // leaves the file positioned at the second for whoever reads next.
  const std::string first = encode_p6(small_image());
  const std::string second = "P6 1 1 255\nxyz";
  const std::string file = write_temp_file(first + second);
  // After -c the shell takes the program's path as $0 and the file as $1. Both commands in the
  // braces share one open file and so one position, which means cat prints just what pixsix left
  // unread.
  const process_result result = run_process(
      {"/bin/sh", "-c", "{ \"$0\" > /dev/null 2>&1; cat; } < \"$1\"", pixsix_path(), file});
  std::remove(file.c_str());
  // The status is that of cat, the last command in the braces.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, second);
}

// Several images on one pipe, which cannot give back what was read ahead:
// each run takes exactly its own image, so successive runs draw them all.
TEST(CommandLine, SuccessiveRunsOnOnePipeEachTakeOneImage) {
  const test_image image = small_image();
  // In a plain or raw bitmap 1 means black, so the digits 101 and 001 in the table become 0, 1, 0
  // and 1, 1, 0 here, at maxval 1.
  const test_image bits{
      3, 2, 1, {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}};
  // images are joined into one input, and drawn[i] is the picture expected from run i, so both
  // lists need the same length and order.
  struct row {
    const char* what;
    std::vector<std::string> images;
    std::vector<test_image> drawn;
  };
  const row rows[] = {
      {"raw, raw", {encode_p6(image), encode_p6(bits)}, {image, bits}},
      {"plain, raw", {encode_p3(image), encode_p6(image)}, {image, image}},
      // The last bit ends a plain bitmap: not one byte after it is read.
      {"plain bits, raw bits, plain",
       {"P1 3 2\n101\n001", encode_p4(bits), encode_p3(image)},
       {bits, bits, image}},
      {"commented plain, raw",
       {"P3 1 1 255 # c\n1 2 3\n", encode_p6(image)},
       {test_image{1, 1, 255, {{1, 2, 3}}}, image}},
  };
  for (const row& r : rows) {
    // For two images the script becomes: cat "$0" | { "$1" > "$0.0" ... || echo failed 0; "$1" >
    // "$0.1" ... || echo failed 1; }. $0 is the input file and $1 the program, and all runs in the
    // braces inherit the same pipe.
    std::string input, script = "cat \"$0\" | {";
    for (std::size_t i = 0; i < r.images.size(); ++i) {
      input += r.images[i];
      script += " \"$1\" > \"$0." + std::to_string(i) + "\" 2> /dev/null || echo failed " +
                std::to_string(i) + ";";
    }
    script += " }";
    const std::string file = write_temp_file(input);
    const process_result result = run_process({"/bin/sh", "-c", script, file, pixsix_path()});
    // Only a failed run echoes anything to standard output, so an empty result means that each run
    // exited with status 0.
    EXPECT_EQ(result.out, "") << r.what;
    for (std::size_t i = 0; i < r.drawn.size(); ++i) {
      const std::string stream_path = file + "." + std::to_string(i);
      std::ifstream in(stream_path, std::ios::binary);
      // The empty second iterator marks the end of the stream, so the whole file is read, whatever
      // bytes it holds.
      const std::string stream((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(stream, reference_sixel(r.drawn[i], false, false)) << r.what << ", image " << i;
      std::remove(stream_path.c_str());
    }
    std::remove(file.c_str());
  }
}

}  // namespace
