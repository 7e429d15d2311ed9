// Hostile and broken inputs at the command line: every one must end with a
// clear message, exit status 1 (2 for usage), nothing on standard output, no
// death by a signal, and, the input being small, within 512 MiB of address
// space.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "images.hpp"
#include "process.hpp"

namespace {

// The defaults let most rows give just a name, an input and a message; rows about files or options
// add arguments, and a usage error also sets its status to 2.
struct hostile_case {
  std::string name;
  std::string input;
  std::string message;  // a fragment of standard error
  std::vector<std::string> args = {};
  int status = 1;
};

// Sanitizers reserve terabytes of address space, so the limit only applies to
// the plain build.
#ifdef PIXSIX_SANITIZED
constexpr unsigned long address_space_mib = 0;
#else
constexpr unsigned long address_space_mib = 512;
#endif

// The input and the memory limit are overwritten here, so a caller's own values for them are lost.
// Other settings, such as a closed descriptor, pass through.
process_result run_hostile(const hostile_case& c, process_options options = {}) {
  std::vector<std::string> argv{pixsix_path()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  options.input = c.input;
  options.address_space_mib = address_space_mib;
  return run_process(argv, options);
}

void expect_clean_failure(const hostile_case& c, const process_result& result) {
  EXPECT_EQ(result.signal, 0) << c.name << ": died by signal " << result.signal;
  EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.err;
  EXPECT_EQ(result.out.size(), 0u) << c.name;
  EXPECT_NE(result.err.find(c.message), std::string::npos)
      << c.name << ": wanted \"" << c.message << "\"\n got: " << result.err;
  // The message may stand anywhere in standard error, but the text must begin with the program's
  // own prefix or a usage line. Output from a runtime that aborted the process would fail this.
  const bool prefixed = result.err.rfind("pixsix: ", 0) == 0 || result.err.rfind("usage: ", 0) == 0;
  EXPECT_TRUE(prefixed) << c.name << ": " << result.err;
}

std::vector<hostile_case> table() {
  // Both are complete images: 3 * 2 pixels of 3 bytes make the 18 raster bytes, and 2 * 1 pixels
  // make the six plain samples. The cuts further down depend on that.
  const std::string p6 = "P6 3 2 255\n" + std::string(18, 'x');
  const std::string p3 = "P3 2 1 255\n1 2 3 4 5 6";
  // Several numbers are chosen to wrap: 65536 * 65536 is 0 in 32 bits, and 4294967297 would become
  // a width of 1. Inputs with NUL bytes carry an explicit length, 12 or 17, since a plain literal
  // would end at the first NUL. In the 16-bit row the last sample is 0x012D, or 301, one above
  // maxval. The raw raster cut short has 11 bytes for rows of 6, so row 0 is whole and row 1 is
  // named.
  std::vector<hostile_case> cases = {
      {"empty input", "", "empty input"},
      {"unknown magic", "P7 1 1 255\nabc", "bad magic number"},
      {"PNG", "\x89PNG\r\n\x1a\n", "bad magic number"},
      {"signed width", "P6 -3 2 255\n", "width is not a decimal number"},
      {"plus-signed height", "P6 3 +2 255\n", "height is not a decimal number"},
      {"decimal point", "P6 3.0 2 255\n", "width is not a decimal number"},
      {"NUL in a number", std::string("P6 3\0 2 255\n", 12), "width is not a decimal number"},
      {"10,000 digits", "P6 " + std::string(10000, '7') + " 2 255\n", "width is too large"},
      {"32-bit wrap", "P6 65536 65536 255\nabc", "row 0: premature end of image data"},
      {"64-bit wrap", "P6 2147483647 2147483647 255\nabc", "is too large"},
      {"width past 31 bits", "P6 4294967297 1 255\n", "width 4294967297 is too large"},
      {"huge claim, few bytes", "P6 60000 60000 255\nabcdef", "row 0: premature end of image data"},
      {"huge bitmap claim", "P4 60000 60000\nab", "row 0: premature end of image data"},
      {"bitmap records past 64 bits", "P4 2147483647 2147483647\nab", "is too large"},
      {"maxval 0", "P6 1 1 0\nabc", "maxval 0 is out of range"},
      {"maxval 65536", "P6 1 1 65536\nabcdef", "maxval 65536 is too large"},
      {"maxval 2^32", "P6 1 1 4294967296\nabcdef", "maxval is too large"},
      {"raw sample above maxval", "P6 1 1 200\n\x01\x02\xC9",
       "sample 201 is greater than maxval 200"},
      {"plain sample above maxval", "P3 1 1 200 1 2 201", "sample 201 is greater than maxval 200"},
      {"16-bit sample above maxval", std::string("P6 1 1 300\n\x00\x01\x00\x02\x01\x2D", 17),
       "sample 301 is greater"},
      {"raw raster cut short", "P6 2 2 255\n" + std::string(11, 'z'),
       "row 1: premature end of image data"},
      {"plain raster cut short", "P3 2 2 255\n1 2 3 4 5 6 7", "row 1: premature end of image data"},
      {"16-bit raster cut short", "P6 1 2 65535\n" + std::string(11, 'z'), "row 1: premature end"},
      {"no separator after maxval", "P6 1 1 255", "row 0: premature end of image data"},
      {"junk after maxval", "P6 1 1 255abc", "maxval is not a decimal number"},
      {"comment that never ends", "P6 1 1 # no line end here", "inside a comment"},
      {"P4 one byte short", "P4 16 2\n\xFF\x01\xFF", "row 1: premature end of image data"},
      {"P1 digit other than 0 or 1", "P1 2 1\n0 2", "PBM pixel is neither 0 nor 1"},
      {"plain sample not a number", "P3 1 1 255\n1 two 3", "sample is not a decimal number"},
      {"directory", "", "pixsix: /: Is a directory", {"/"}},
      {"missing file",
       "",
       "pixsix: /no/such/image.ppm: No such file or directory",
       {"/no/such/image.ppm"}},
      {"unknown option", "", "usage: pixsix [-raw] [-margin] [ppmfile]", {"-z"}, 2},
  };
  // Truncated at every byte of the header and the raster.
  for (const std::string* whole : {&p6, &p3}) {
    for (std::size_t n = 0; n + 1 < whole->size(); ++n) {
      // No bytes count as no image, and a single "P" is half a magic number. From two bytes on the
      // format is known, so the complaint is about the missing rest, in the header or in the
      // raster.
      std::string fragment = n == 0 ? "empty input" : n == 1 ? "bad magic number" : "premature end";
      if (*whole == p3 && n == whole->size() - 2) continue;  // "...4 5 " still lacks the 6
      cases.push_back({whole->substr(0, 2) + " cut at byte " + std::to_string(n),
                       whole->substr(0, n), fragment});
    }
  }
  return cases;
}

TEST(HostileInput, EveryRowFailsCleanly) {
  // The checks are expectations, not assertions, so one failing row does not hide the rows after
  // it.
  for (const hostile_case& c : table()) expect_clean_failure(c, run_hostile(c));
}

TEST(HostileInput, ClosedStandardInput) {
  process_options options;
  options.close_stdin = true;
  // A closed descriptor must be reported as a read error and not mistaken for an empty input.
  const hostile_case c{"closed stdin", "",
                       "pixsix: error reading standard input: Bad file descriptor"};
  expect_clean_failure(c, run_hostile(c, options));
}

TEST(HostileInput, OutputThatCannotBeWritten) {
  // The image is valid and has few enough colours, so the output is the only thing that can fail.
  const std::string image = encode_p6(make_test_image(40, 40, 255, 100, 1));
  process_options full;
  full.stdout_path = "/dev/full";
  const hostile_case to_full{"stdout on /dev/full", image,
                             "error writing standard output: No space left on device"};
  process_result result = run_hostile(to_full, full);
  // The checks are written out here because standard output goes to the device, which leaves no
  // captured output to examine.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_NE(result.err.find(to_full.message), std::string::npos) << result.err;

  process_options closed;
  closed.close_stdout = true;
  const hostile_case to_closed{"closed stdout", image,
                               "error writing standard output: Bad file descriptor"};
  // Progress messages may come before the error; they start with the same prefix, so the common
  // check still holds.
  expect_clean_failure(to_closed, run_hostile(to_closed, closed));
}

TEST(HostileInput, SparseFileThatClaimsTooMuch) {
#ifdef PIXSIX_SANITIZED
  GTEST_SKIP() << "needs the address-space limit, which the sanitizers cannot run under";
#endif
  // 100 GiB of holes behind a 60000 x 60000 header: the size is real, the
  // memory for its records is not there.
  const std::string path = write_temp_file("P6 60000 60000 255\n");
  // Growing the file with truncate adds holes that take no disk space. The raster needs 60000 *
  // 60000 * 3 bytes, about 10 GiB, so the file is long enough and only memory can run out.
  // off_t{100} makes the shift 64 bits wide; 100 << 30 does not fit in an int.
  ASSERT_EQ(truncate(path.c_str(), off_t{100} << 30), 0);
  const hostile_case c{
      "sparse file", "", "out of memory for an image of 60000 x 60000 pixels", {path}};
  expect_clean_failure(c, run_hostile(c));
  std::remove(path.c_str());
}

TEST(HostileInput, ByteByBytePipeGivesTheSameStream) {
  // Maxval 65535 takes two bytes per sample, so single-byte reads split samples as well as header
  // numbers. The raster is 23 * 14 * 6 = 1932 bytes.
  const std::string image = encode_p6(make_test_image(23, 14, 65535, 120, 8));
  // The empty message is not used, as this case is meant to succeed and does not go through
  // expect_clean_failure.
  const hostile_case c{"trickled", image, ""};
  process_options trickle;
  trickle.trickle_input = true;
  const process_result trickled = run_hostile(c, trickle);
  const process_result whole = run_hostile(c);
  EXPECT_EQ(trickled.status, 0) << trickled.err;
  // Without this check, two runs that both wrote nothing would count as equal.
  EXPECT_FALSE(trickled.out.empty());
  EXPECT_EQ(trickled.out, whole.out);
  EXPECT_EQ(trickled.err, whole.err);
}

}  // namespace
