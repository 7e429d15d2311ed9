// The pixmap library: every format variant read against the image it was
// made from, malformed files with the message each must give, and the
// colour histogram, map and keyword matching.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "huge_pages.hpp"
#include "images.hpp"
#include "input_stream.hpp"
#include "output_buffer.hpp"
#include "pixmap.hpp"

namespace {

struct read_result {
  int cols = -1, rows = -1;
  std::uint32_t maxval = 0;
  std::vector<pixel_triple> pixels;
};

read_result read_bytes(const std::string& bytes) {
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  read_result result;
  pixel_image image = ppm_readppm(stream.get(), &result.cols, &result.rows, &result.maxval);
  for (int r = 0; r < result.rows; ++r) {
    for (int c = 0; c < result.cols; ++c) result.pixels.push_back(image[r][c]);
  }
  return result;
}

// The message a malformed file gives, or "" when it reads.
std::string failure_of(const std::string& bytes) {
  try {
    read_bytes(bytes);
  } catch (const pm_failure& failure) {
    EXPECT_EQ(failure.status(), 1);
    return failure.what();
  }
  return "";
}

void expect_same(const read_result& got, const test_image& want, const std::string& what) {
  EXPECT_EQ(got.cols, want.cols) << what;
  EXPECT_EQ(got.rows, want.rows) << what;
  EXPECT_EQ(got.maxval, want.maxval) << what;
  ASSERT_EQ(got.pixels.size(), want.pixels.size()) << what;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    ASSERT_TRUE(got.pixels[i] == want.pixels[i]) << what << " pixel " << i;
  }
}

test_image grey_of(const test_image& image) {
  test_image grey = image;
  for (pixel_triple& p : grey.pixels) p = {p.r, p.r, p.r};
  return grey;
}

test_image bits_of(const test_image& image) {
  test_image bits = image;
  bits.maxval = 1;
  for (pixel_triple& p : bits.pixels) {
    const std::uint32_t v = p.r % 2;
    p = {v, v, v};
  }
  return bits;
}

TEST(Reader, EveryFormatVariant) {
  // Widths that do and do not fill whole PBM bytes; 8- and 16-bit samples.
  for (int cols : {1, 7, 8, 9, 21}) {
    for (std::uint32_t maxval : {1u, 7u, 255u, 256u, 65535u}) {
      const test_image image = make_test_image(
          cols, 5, maxval,
          std::min<int>(
              {cols * 5, 40,
               static_cast<int>(std::min<std::uint64_t>(1000, (maxval + 1ull) * (maxval + 1)))}),
          cols);
      const std::string tag = std::to_string(cols) + " cols, maxval " + std::to_string(maxval);
      expect_same(read_bytes(encode_p6(image)), image, "P6 " + tag);
      expect_same(read_bytes(encode_p3(image)), image, "P3 " + tag);
      expect_same(read_bytes(encode_p5(image)), grey_of(image), "P5 " + tag);
      expect_same(read_bytes(encode_p2(image)), grey_of(image), "P2 " + tag);
      const test_image bits = bits_of(image);
      expect_same(read_bytes(encode_p4(bits)), bits, "P4 " + tag);
      expect_same(read_bytes(encode_p1(bits)), bits, "P1 " + tag);
    }
  }
}

TEST(Reader, HeaderSpellings) {
  const test_image two{2, 1, 255, {{1, 2, 3}, {4, 5, 6}}};
  const std::string raster = "\x01\x02\x03\x04\x05\x06";
  const std::pair<std::string, std::string> cases[] = {
      {"comments everywhere", "P6#a\n2#b\r1 #c\n255\n" + raster},
      {"comment as the separator", "P6 2 1 255#x\n" + raster},
      {"every white-space byte", "P6\t2\v1\f255\r" + raster},
      {"leading zeros", "P6 0002 01 000255\n" + raster},
      {"a second image after it", "P6 2 1 255\n" + raster + "P6 1 1 255\nabc"},
      {"plain, spread out", "P3\n2 1\n255\n  1\n2\t3\r\n\n4 5 6"},
      {"plain, trailing garbage", "P3 2 1 255 1 2 3 4 5 6junk"},
      {"plain bits without spaces", "P1 2 1\n10"},
      // In a plain raster a comment counts as white space wherever it stands.
      {"plain, comment right after maxval", "P3 2 1 255#c\n1 2 3 4 5 6\n"},
      {"plain, comment lines before the raster", "P3 2 1 255\n# one\n#two\r1 2 3 4 5 6"},
      {"plain, comments between samples", "P3 2 1 255\n1#a\n2 #b\n3\n#c\n4 5\t#d\r6"},
      {"plain bits, comment right after the height", "P1 2 1#c\n10"},
      {"plain bits, comment between bits", "P1 2 1\n1#c\n0"},
      {"plain grey, comments", "P2 2 1 255#a\n#b\n1#c\n4"},
  };
  for (const auto& [what, bytes] : cases) {
    const read_result got = read_bytes(bytes);
    if (bytes[1] == '1') {
      expect_same(got, test_image{2, 1, 1, {{0, 0, 0}, {1, 1, 1}}}, what);
    } else if (bytes[1] == '2') {
      expect_same(got, test_image{2, 1, 255, {{1, 1, 1}, {4, 4, 4}}}, what);
    } else {
      expect_same(got, two, what);
    }
  }
}

TEST(Reader, WhiteSpaceAfterTheSeparatorIsImageData) {
  // The byte after the single separator is a sample, even if it is a space.
  const read_result got = read_bytes("P5 2 1 255\n\n ");
  expect_same(got, test_image{2, 1, 255, {{10, 10, 10}, {32, 32, 32}}}, "P5");
}

TEST(Reader, EmptyImages) {
  for (const std::string bytes : {"P6 0 0 255\n", "P6 0 5 255", "P3 4 0 7", "P4 0 3", "P1 0 0 "}) {
    const read_result got = read_bytes(bytes);
    EXPECT_EQ(got.pixels.size(), 0u) << bytes;
    EXPECT_TRUE((got.cols == 0) || (got.rows == 0)) << bytes;
  }
}

TEST(Reader, MalformedFilesSayWhatAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty input"},
      {"P7 1 1 255\n", "bad magic number"},
      {"GIF89a", "bad magic number"},
      {"P", "bad magic number"},
      {"P6", "premature end of data before width"},
      {"P6 ", "premature end of data before width"},
      {"P61 1 255\n", "no white space after the magic number"},
      {"P6 2", "premature end of data before height"},
      {"P6 2 2", "premature end of data before maxval"},
      {"P6 -2 2 255\n", "width is not a decimal number"},
      {"P6 +2 2 255\n", "width is not a decimal number"},
      {"P6 2.5 2 255\n", "width is not a decimal number (found '.'"},
      {std::string("P6 2\0 2 255\n", 12), "width is not a decimal number (found byte 0x00"},
      {"P6 2 x 255\n", "height is not a decimal number"},
      {"P6 2147483648 1 255\n", "width 2147483648 is too large (at most 2147483647)"},
      {"P6 1 " + std::string(10000, '9') + " 255\n", "height is too large"},
      {"P6 1 1 0\n", "maxval 0 is out of range"},
      {"P6 1 1 65536\n", "maxval 65536 is too large (at most 65535)"},
      {"P6 1 1 4294967296\n", "maxval is too large (at most 65535)"},
      {"P6 1 1 255x\n", "maxval is not a decimal number (found 'x' after its digits)"},
      {"P6 1 1 255", "row 0: premature end of image data"},
      {"P4 1 1", "row 0: premature end of image data"},
      {"P6 1 1 # a comment that never ends", "premature end of data inside a comment"},
      {"P6 2 2 100\n\x01\x02\x03\x04\x05\x65",
       "row 0, column 1: sample 101 is greater than maxval 100"},
      // Past the first four pixels of a row, two at fault: the first is named.
      {"P6 7 1 100\n" + std::string(15, '\x10') + "\x10\x10\x70" + "\x71\x10\x10",
       "row 0, column 5: sample 112 is greater than maxval 100"},
      {"P6 2 3 255\n" + std::string(12, 'a') + "abc", "row 2: premature end of image data"},
      {"P6 1 2 1000\n\x03\xE8\x03\xE8\x03\xE8\x03\xE9\x01\x01\x01\x01",
       "row 1, column 0: sample 1001 is greater than maxval 1000"},
      {"P6 1 2 1000\n\x03\xE8\x03\xE8\x03\xE8\x03", "row 1: premature end of image data"},
      {"P5 3 1 9\n\x01\x02\x0A", "row 0, column 2: sample 10 is greater than maxval 9"},
      {"P3 1 2 255\n1 2 3 4 5 256\n", "row 1, column 0: sample 256 is greater than maxval 255"},
      {"P3 1 1 255\n1 2 " + std::string(50, '9'), "sample is greater than maxval 255"},
      {"P3 2 1 255\n1 2 3 4 x 6\n", "row 0, column 1: sample is not a decimal number (found 'x')"},
      {"P3 2 1 255\n1 2 3x 4 5 6\n", "row 0, column 0: sample is not a decimal number (found 'x')"},
      {"P3 2 1 255\n1 -2 3 4 5 6\n", "row 0, column 0: sample is not a decimal number (found '-')"},
      {"P3 2 2 255\n1 2 3 4 5 6\n7 8", "row 1: premature end of image data"},
      {"P2 2 1 255\n1 ", "row 0: premature end of image data"},
      {"P1 3 1\n102", "row 0, column 2: PBM pixel is neither 0 nor 1 (found '2')"},
      {"P1 3 2\n101 0", "row 1: premature end of image data"},
      {"P3 1 2 255\n1 2 3 # a comment that never ends", "row 1: premature end of image data"},
      {"P1 2 1\n1#c", "row 0: premature end of image data"},
      {"P4 9 2\n\xFF\x80\xFF", "row 1: premature end of image data"},
      {"P6 3000000000 3000000000 255\n", "width 3000000000 is too large"},
      {"P6 2147483647 2147483647 255\nabc", "image of 2147483647 x 2147483647 pixels is too large"},
      {"P6 2147483647 1000000 255\nabc", "row 0: premature end of image data"},
      {"P6 60000 60000 255\nabcdef", "row 0: premature end of image data"},
  };
  for (const auto& [bytes, fragment] : cases) {
    const std::string message = failure_of(bytes);
    EXPECT_NE(message.find(fragment), std::string::npos)
        << "input " << testing::PrintToString(bytes.substr(0, 40)) << "\n gave: " << message;
    EXPECT_EQ(message.rfind("pixsix: ", 0), 0u) << message;
  }
}

TEST(Reader, OpenFailuresNameTheFile) {
  try {
    pm_openr("/nonexistent/picture.ppm");
    FAIL() << "opened a missing file";
  } catch (const pm_failure& f) {
    EXPECT_STREQ(f.what(), "pixsix: /nonexistent/picture.ppm: No such file or directory");
  }
  try {
    pm_openr("/");
    FAIL() << "opened a directory";
  } catch (const pm_failure& f) {
    EXPECT_STREQ(f.what(), "pixsix: /: Is a directory");
  }
}

TEST(Reader, ReadsAFileInPiecesAcrossItsBuffer) {
  // Larger than the read buffer, with a 16-bit sample split across reads.
  const test_image image = make_test_image(1001, 97, 65535, 256, 3);
  const std::string path = write_temp_file(encode_p6(image) + "trailing");
  pm_stream_ptr stream(pm_openr(path.c_str()));
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  pixel_image pixels = ppm_readppm(stream.get(), &cols, &rows, &maxval);
  ASSERT_EQ(cols, 1001);
  ASSERT_EQ(rows, 97);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) ASSERT_TRUE(pixels[r][c] == image.at(r, c)) << r << "," << c;
  }
  std::remove(path.c_str());
}

// A stream that goes on from bytes already read off its descriptor: the
// header split across the two, on a file and on a pipe, and what follows
// the image handed back on the file.
TEST(Reader, GoesOnFromTheBytesAlreadyRead) {
  const test_image image = make_test_image(301, 53, 255, 256, 7);
  const std::string bytes = encode_p6(image);
  for (const std::size_t head : {std::size_t{1}, std::size_t{5}, bytes.size() / 2}) {
    for (const bool piped : {false, true}) {
      const std::string name = (piped ? "pipe, head " : "file, head ") + std::to_string(head);
      int fd = -1;
      std::thread writer;
      int ends[2] = {-1, -1};
      std::string path;
      if (piped) {
        ASSERT_EQ(pipe(ends), 0);
        fd = ends[0];
        writer = std::thread([&] {
          std::size_t done = head;
          while (done < bytes.size()) {
            const ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
          close(ends[1]);
        });
      } else {
        path = write_temp_file(bytes + "after");
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, static_cast<off_t>(head), SEEK_SET), static_cast<off_t>(head));
      }
      int cols = 0, rows = 0;
      std::uint32_t maxval = 0;
      pm_stream* stream = pm_openfd(fd, "test", bytes.data(), head);
      const pixel_image pixels = ppm_readppm(stream, &cols, &rows, &maxval);
      if (!piped) {
        // The stream hands back what it read beyond the image.
        const int again = dup(fd);
        pm_close(stream);
        char after[8] = {};
        EXPECT_EQ(read(again, after, sizeof after), 5) << name;
        EXPECT_EQ(std::string(after), "after") << name;
        close(again);
        std::remove(path.c_str());
      } else {
        pm_close(stream);
        writer.join();
      }
      ASSERT_EQ(cols, 301) << name;
      ASSERT_EQ(rows, 53) << name;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          ASSERT_TRUE(pixels[r][c] == image.at(r, c)) << name << ": " << r << "," << c;
        }
      }
    }
  }
}

// From a pipe the reader cannot know the raster's size ahead, so the block
// of records grows as the data comes, moving to larger (and, from 2 MiB,
// aligned) mappings several times; every pixel must survive the moves.
TEST(Reader, GrowsItsRecordsThroughAPipe) {
  const test_image image = make_test_image(1100, 700, 255, 4096, 5);  // 9 MiB of records
  const std::string bytes = encode_p6(image);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(ends[1]);
  });
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  int cols = 0, rows = 0;
  std::uint32_t maxval = 0;
  std::optional<pixel_image> pixels;
  std::string failure;
  try {
    pm_stream_ptr stream(pm_openr(path.c_str()));
    pixels.emplace(ppm_readppm(stream.get(), &cols, &rows, &maxval));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Whatever the reader left, so that the writer can finish.
  char rest[1 << 16];
  while (read(ends[0], rest, sizeof rest) > 0) {
  }
  writer.join();
  close(ends[0]);
  ASSERT_TRUE(pixels.has_value()) << failure;
  ASSERT_EQ(cols, 1100);
  ASSERT_EQ(rows, 700);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) ASSERT_TRUE((*pixels)[r][c] == image.at(r, c)) << r << "," << c;
  }
}

// ---- Reading in strips -----------------------------------------------------

// What ppm_readppm_strips handed over: the header, each strip's first row
// and row count, all strips' pixels in order, and the message it ended with
// ("" when it read to the end).
struct strips_result {
  int header_calls = 0;
  pm_image_header header;
  std::vector<std::pair<int, int>> strips;
  std::vector<pixel_triple> pixels;
  std::string failure;
};

strips_result read_in_strips(pm_stream* stream, int strip_rows) {
  strips_result result;
  try {
    ppm_readppm_strips(
        stream, strip_rows,
        [&](const pm_image_header& header) {
          ++result.header_calls;
          result.header = header;
        },
        [&](int first_row, int row_count, const pixel_triple* pixels) {
          result.strips.emplace_back(first_row, row_count);
          const std::size_t count =
              static_cast<std::size_t>(row_count) * static_cast<std::size_t>(result.header.cols);
          result.pixels.insert(result.pixels.end(), pixels, pixels + count);
        });
  } catch (const pm_failure& failure) {
    EXPECT_EQ(failure.status(), 1);
    result.failure = failure.what();
  }
  return result;
}

strips_result read_bytes_in_strips(const std::string& bytes, int strip_rows) {
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  return read_in_strips(stream.get(), strip_rows);
}

// The strips must be consecutive, each `strip_rows` high but the last, and
// cover rows 0 to `rows_covered`.
void expect_strips_cover(const strips_result& got, int strip_rows, int rows_covered,
                         const std::string& what) {
  int next_row = 0;
  for (std::size_t i = 0; i < got.strips.size(); ++i) {
    const auto [first_row, row_count] = got.strips[i];
    EXPECT_EQ(first_row, next_row) << what << ", strip " << i;
    if (i + 1 < got.strips.size()) {
      EXPECT_EQ(row_count, strip_rows) << what << ", strip " << i;
    } else {
      EXPECT_GE(row_count, 1) << what;
      EXPECT_LE(row_count, strip_rows) << what;
    }
    next_row = first_row + row_count;
  }
  EXPECT_EQ(next_row, rows_covered) << what;
}

struct variant {
  const char* name;
  std::string (*encode)(const test_image&);
  test_image (*shape)(const test_image&);  // the pixels the variant can hold
};

test_image as_it_is(const test_image& image) {
  return image;
}

const variant all_variants[] = {
    {"P1", encode_p1, bits_of}, {"P2", encode_p2, grey_of}, {"P3", encode_p3, as_it_is},
    {"P4", encode_p4, bits_of}, {"P5", encode_p5, grey_of}, {"P6", encode_p6, as_it_is},
};

// Put together, the strips are ppm_readppm's image, in every variant and
// sample size, with strips of one row, of a number of rows that divides
// the height unevenly, of the whole height and of more.
TEST(StripReader, StripsMakeUpTheImage) {
  for (const variant& v : all_variants) {
    for (int cols : {1, 5, 8, 13}) {
      for (std::uint32_t maxval : {255u, 65535u}) {
        const bool pbm = v.name[1] == '1' || v.name[1] == '4';
        if (pbm && maxval != 255u) continue;
        const int rows = 20;
        const test_image image =
            v.shape(make_test_image(cols, rows, maxval, std::min(cols * rows, 60), cols + 3));
        const std::string bytes = v.encode(image);
        for (int strip_rows : {1, 7, rows, rows + 5}) {
          const std::string what = std::string(v.name) + ", " + std::to_string(cols) +
                                   " cols, maxval " + std::to_string(maxval) + ", strips of " +
                                   std::to_string(strip_rows);
          const read_result whole = read_bytes(bytes);
          const strips_result got = read_bytes_in_strips(bytes, strip_rows);
          ASSERT_EQ(got.failure, "") << what;
          EXPECT_EQ(got.header_calls, 1) << what;
          EXPECT_EQ(got.header.cols, whole.cols) << what;
          EXPECT_EQ(got.header.rows, whole.rows) << what;
          EXPECT_EQ(got.header.maxval, whole.maxval) << what;
          expect_strips_cover(got, strip_rows, rows, what);
          ASSERT_EQ(got.pixels.size(), whole.pixels.size()) << what;
          EXPECT_TRUE(got.pixels == whole.pixels) << what;
          // And both are the image that was written.
          EXPECT_TRUE(whole.pixels == image.pixels) << what;
        }
      }
    }
  }
}

// From a file larger than the read buffer, 16-bit samples split across
// reads, in strips that end mid-buffer.
TEST(StripReader, ReadsAFileInStripsAcrossItsBuffer) {
  const test_image image = make_test_image(1001, 97, 65535, 256, 3);
  const std::string path = write_temp_file(encode_p6(image) + "trailing");
  for (int strip_rows : {7, 64}) {
    pm_stream_ptr stream(pm_openr(path.c_str()));
    const strips_result got = read_in_strips(stream.get(), strip_rows);
    ASSERT_EQ(got.failure, "");
    expect_strips_cover(got, strip_rows, 97, "strips of " + std::to_string(strip_rows));
    EXPECT_TRUE(got.pixels == image.pixels) << strip_rows;
  }
  std::remove(path.c_str());
}

// An error in row `bad_row` gives ppm_readppm's message, after exactly the
// whole strips above that row.  The images are 9 rows high, so that the
// encoding of their first k rows is a prefix of the whole encoding.
TEST(StripReader, AnErrorPartWayComesAfterTheStripsBeforeIt) {
  enum class fault { ends_early, sample_above_maxval, bad_bit };
  const struct {
    const char* variant_name;
    std::uint32_t maxval;
    fault what;
    const char* message_part;
  } cases[] = {
      {"P6", 255, fault::ends_early, "premature end of image data"},
      {"P6", 200, fault::sample_above_maxval, "sample 201 is greater than maxval 200"},
      {"P6", 1000, fault::sample_above_maxval, "sample 1001 is greater than maxval 1000"},
      {"P5", 65535, fault::ends_early, "premature end of image data"},
      {"P5", 9, fault::sample_above_maxval, "sample 10 is greater than maxval 9"},
      {"P3", 255, fault::ends_early, "premature end of image data"},
      {"P3", 200, fault::sample_above_maxval, "sample 201 is greater than maxval 200"},
      {"P2", 1000, fault::sample_above_maxval, "sample 1001 is greater than maxval 1000"},
      {"P4", 1, fault::ends_early, "premature end of image data"},
      {"P1", 1, fault::ends_early, "premature end of image data"},
      {"P1", 1, fault::bad_bit, "PBM pixel is neither 0 nor 1 (found '2')"},
  };
  const int cols = 5, rows = 9, bad_row = 5, bad_col = 3;
  for (const auto& c : cases) {
    const variant& v =
        *std::find_if(std::begin(all_variants), std::end(all_variants),
                      [&](const variant& x) { return x.name == std::string(c.variant_name); });
    test_image image = v.shape(make_test_image(cols, rows, c.maxval, c.maxval == 1 ? 2 : 8, 11));
    std::string bytes;
    if (c.what == fault::sample_above_maxval) {
      pixel_triple& p = image.pixels[bad_row * cols + bad_col];
      p = {c.maxval + 1, c.maxval + 1, c.maxval + 1};
      bytes = v.encode(image);
    } else {
      // The first bad_row rows and a part of the next.
      test_image top = image;
      top.rows = bad_row;
      top.pixels.resize(static_cast<std::size_t>(bad_row * cols));
      const std::size_t row_start = v.encode(top).size();
      bytes = v.encode(image);
      if (c.what == fault::ends_early) {
        // (A byte of a raw PBM row holds the whole row: none of it.)
        bytes.resize(row_start + (c.variant_name[1] == '4' ? 0 : 1));
      } else {
        bytes[row_start + bad_col] = '2';
      }
    }
    const std::string expected = failure_of(bytes);
    ASSERT_NE(expected.find(c.message_part), std::string::npos)
        << c.variant_name << ": " << expected;
    ASSERT_NE(expected.find("row " + std::to_string(bad_row)), std::string::npos)
        << c.variant_name << " " << c.message_part << ": " << expected;
    for (int strip_rows : {1, 2, 4, rows}) {
      const std::string what = std::string(c.variant_name) + " " + c.message_part + ", strips of " +
                               std::to_string(strip_rows);
      const strips_result got = read_bytes_in_strips(bytes, strip_rows);
      EXPECT_EQ(got.failure, expected) << what;
      const int rows_before = bad_row / strip_rows * strip_rows;
      expect_strips_cover(got, strip_rows, rows_before, what);
      ASSERT_EQ(got.pixels.size(), static_cast<std::size_t>(rows_before * cols)) << what;
      EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.end(), image.pixels.begin())) << what;
    }
  }
}

// The header callback may refuse an image: its exception comes through as
// it was thrown, no strip is handed over and no raster byte was read (the
// raster here is broken, so reading it would have failed otherwise).  A
// strip callback's exception ends the read likewise, even a bad_alloc.
TEST(StripReader, CallbacksMayStopTheRead) {
  struct refused {};
  const std::pair<std::string, std::size_t> cases[] = {
      // The bytes and how many of them make the header.
      {"P6 2 2 100\n\xFF\xFF", 11},
      {"P3 2 2 100 x", 10},
      {"P4 9 2\n", 7},
      {"P6 2 2 255", 10},
  };
  for (const auto& [bytes, header_bytes] : cases) {
    pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
    int strips = 0;
    EXPECT_THROW(ppm_readppm_strips(
                     stream.get(), 1, [](const pm_image_header&) { throw refused{}; },
                     [&](int, int, const pixel_triple*) { ++strips; }),
                 refused)
        << bytes;
    EXPECT_EQ(strips, 0) << bytes;
    EXPECT_EQ(stream->next - reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<std::ptrdiff_t>(header_bytes))
        << bytes;
  }
  const std::string bytes = encode_p6(make_test_image(3, 6, 255, 5, 2));
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  std::vector<int> first_rows;
  EXPECT_THROW(ppm_readppm_strips(
                   stream.get(), 2, [](const pm_image_header&) {},
                   [&](int first_row, int, const pixel_triple*) {
                     first_rows.push_back(first_row);
                     if (first_row == 2) throw std::bad_alloc();
                   }),
               std::bad_alloc);
  EXPECT_EQ(first_rows, (std::vector<int>{0, 2}));
}

TEST(StripReader, EmptyImagesHaveAHeaderAndNoStrips) {
  const struct {
    std::string bytes;
    int cols, rows;
  } cases[] = {
      {"P6 0 5 255", 0, 5},
      {"P3 0 2147483647 7", 0, 2147483647},
      {"P4 7 0", 7, 0},
      {"P1 0 0 ", 0, 0},
  };
  for (const auto& c : cases) {
    const strips_result got = read_bytes_in_strips(c.bytes, 1);
    EXPECT_EQ(got.failure, "") << c.bytes;
    EXPECT_EQ(got.header_calls, 1) << c.bytes;
    EXPECT_EQ(got.header.cols, c.cols) << c.bytes;
    EXPECT_EQ(got.header.rows, c.rows) << c.bytes;
    EXPECT_TRUE(got.strips.empty()) << c.bytes;
  }
  const std::string bytes = "P6 1 1 255\nabc";
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  EXPECT_THROW(read_in_strips(stream.get(), 0), std::invalid_argument);
}

TEST(Histogram, ColoursInOrderOfFirstAppearanceWithCounts) {
  const std::string bytes = "P3 3 2 9\n 5 5 5  1 1 1  5 5 5\n 2 2 2  1 1 1  2 2 2\n";
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  int cols, rows;
  std::uint32_t maxval;
  pixel_image image = ppm_readppm(stream.get(), &cols, &rows, &maxval);
  int ncolors = 0;
  auto hist = ppm_computecolorhist(image, cols, rows, 256, &ncolors);
  ASSERT_TRUE(hist);
  ASSERT_EQ(ncolors, 3);
  const std::uint32_t want[] = {5, 1, 2};
  const std::int32_t counts[] = {2, 2, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hist[i].color.r, want[i]);
    EXPECT_EQ(hist[i].count, counts[i]);
  }
}

TEST(Histogram, LimitIsInclusive) {
  for (int colours : {1, 255, 256, 257, 1000}) {
    const test_image image = make_test_image(64, 20, 255, colours, 9);
    const std::string bytes = encode_p6(image);
    pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
    int cols, rows;
    std::uint32_t maxval;
    pixel_image pixels = ppm_readppm(stream.get(), &cols, &rows, &maxval);
    int ncolors = -1;
    auto hist = ppm_computecolorhist(pixels, cols, rows, 256, &ncolors);
    EXPECT_EQ(hist != nullptr, colours <= 256) << colours;
    if (hist) {
      EXPECT_EQ(ncolors, colours);
    }
  }
}

// The image itself, as the histogram takes it.
pixel_image read_image(const std::string& bytes, int& cols, int& rows) {
  pm_stream_ptr stream(pm_openmem(bytes.data(), bytes.size()));
  std::uint32_t maxval;
  return ppm_readppm(stream.get(), &cols, &rows, &maxval);
}

// How a histogram ended: with colours, with too many, or refusing a sample
// above 65535.
enum class histogram_end { colours, too_many, refused };

// The histogram with each pixel's index must end as the plain one does, with
// the same colours and counts, and every index must be what the map built
// from it finds for that pixel.  The buffer is exactly as large as
// documented, so that a write past it shows under the address sanitizer.
void expect_indexed_agrees(const pixel_image& pixels, int maxcolors, const std::string& label) {
  const int c = pixels.cols(), r = pixels.rows();
  int plain_count = -1, indexed_count = -1;
  std::unique_ptr<colorhist_entry[]> plain, indexed;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(c * r) + 8, 0xEE);
  auto end_of = [](auto&& compute, auto& result) {
    try {
      result = compute();
      return result ? histogram_end::colours : histogram_end::too_many;
    } catch (const std::invalid_argument&) {
      return histogram_end::refused;
    }
  };
  const histogram_end plain_end =
      end_of([&] { return ppm_computecolorhist(pixels, c, r, maxcolors, &plain_count); }, plain);
  const histogram_end indexed_end = end_of(
      [&] {
        return ppm_computecolorhist_indexed(pixels, c, r, maxcolors, &indexed_count,
                                            indices.data());
      },
      indexed);
  ASSERT_EQ(plain_end, indexed_end) << label;
  if (plain_end != histogram_end::colours) return;
  ASSERT_EQ(plain_count, indexed_count) << label;
  for (int i = 0; i < plain_count; ++i) {
    EXPECT_TRUE(plain[i].color == indexed[i].color) << label << ", colour " << i;
    EXPECT_EQ(plain[i].count, indexed[i].count) << label << ", colour " << i;
  }
  const auto map = ppm_colorhisttocolorhash(indexed.get(), indexed_count);
  for (int y = 0; y < r; ++y) {
    for (int x = 0; x < c; ++x) {
      ASSERT_EQ(indices[static_cast<std::size_t>(y * c + x)],
                ppm_lookupcolor(*map, &pixels[static_cast<std::size_t>(y)][x]))
          << label << ", pixel " << x << "," << y;
    }
  }
}

TEST(Histogram, IndexedAgreesWithTheMapPixelByPixel) {
  for (int colours : {1, 2, 37, 256, 257}) {
    for (int cols : {1, 9, 61}) {
      const test_image image = make_test_image(cols, 23, 255, std::min(colours, cols * 23), 5);
      int c, r;
      const pixel_image pixels = read_image(encode_p6(image), c, r);
      expect_indexed_agrees(
          pixels, 256, std::to_string(colours) + " colours, " + std::to_string(cols) + " columns");
    }
  }
  int c, r;
  pixel_image pixels = read_image(encode_p6(make_test_image(4, 4, 255, 3, 1)), c, r);
  std::vector<std::uint8_t> indices(16 + 8);
  int ncolors = 0;
  EXPECT_THROW(ppm_computecolorhist_indexed(pixels, c, r, 257, &ncolors, indices.data()),
               std::invalid_argument);
}

// Two rows of long runs and two of one-pixel runs in turn, so that the
// indexed histogram, which chooses by the row before, takes some rows run by
// run and others pixel by pixel; samples use 16 bits, and rows bring new
// colours.
pixel_image mixed_runs_image(int cols, int rows) {
  test_image image{cols, rows, 65535, {}};
  std::uint32_t next = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const bool long_runs = y % 4 < 2;
      const std::uint32_t k =
          long_runs ? next + static_cast<std::uint32_t>(x / 16) : next + (x % 7);
      image.pixels.push_back({(k * 40503u) & 0xFFFF, (k * 977u + 0x8000) & 0xFFFF, k});
    }
    next += 5;
  }
  int c, r;
  return read_image(encode_p6(image), c, r);
}

// Samples above 65535 never come from a file, but a caller's image may hold
// them: the indexed histogram refuses them, or reports too many colours,
// exactly where the plain one does, also where packing such a sample would
// give the key of a colour already seen, and after new colours earlier in
// the same row.
TEST(Histogram, IndexedAgreesOnRowsReadEitherWay) {
  struct planted {
    int row, col;
    pixel_triple sample;
  };
  const pixel_triple seen = mixed_runs_image(64, 12)[2][3];
  // The key of `seen`, spread differently over the three samples.
  const pixel_triple alias{seen.r | (seen.g << 16), 0, seen.b};
  const struct {
    int maxcolors;
    std::vector<planted> samples;
  } cases[] = {
      // 56 colours; the last comes in row 11, which is read pixel by pixel.
      {256, {}},
      {56, {}},
      {55, {}},
      // Rows 3, 7 and 11 are read pixel by pixel, the others run by run.
      {256, {{7, 40, {0x10000, 0, 0}}}},
      {256, {{7, 40, alias}}},
      {256, {{2, 50, alias}}},
      {256, {{0, 63, {0, 0, 0xFFFFFFFF}}}},
      {256, {{7, 40, alias}, {7, 60, {7, 0x20000, 7}}}},
      // Row 7 brings colours 34-38 in its first columns; the histogram is
      // full, or not, when the refused sample comes.
      {37, {{7, 40, alias}}},
      {38, {{7, 40, alias}}},
      {39, {{7, 40, alias}}},
      // Refused at column 1; by column 60, which packing cannot confuse,
      // the histogram would be full.
      {38, {{7, 1, alias}, {7, 60, {7, 0x20000, 7}}}},
      // ... or by column 50, which brings one colour too many.
      {38, {{7, 1, alias}, {7, 50, {1, 2, 3}}}},
  };
  for (const auto& test : cases) {
    pixel_image pixels = mixed_runs_image(64, 12);
    std::string label = "limit " + std::to_string(test.maxcolors);
    for (const planted& p : test.samples) {
      pixels[static_cast<std::size_t>(p.row)][p.col] = p.sample;
      label += ", sample at " + std::to_string(p.col) + "," + std::to_string(p.row);
    }
    expect_indexed_agrees(pixels, test.maxcolors, label);
  }
}

TEST(ColourMap, FindsEveryColourOfALargeHistogram) {
  // Enough colours to make the table grow several times.
  std::vector<colorhist_entry> hist;
  for (std::uint32_t i = 0; i < 70000; ++i)
    hist.push_back({{i % 65536, i / 65536, i * 7 % 65536}, 1});
  auto map = ppm_colorhisttocolorhash(hist.data(), static_cast<int>(hist.size()));
  for (std::size_t i = 0; i < hist.size(); ++i) {
    ASSERT_EQ(ppm_lookupcolor(*map, &hist[i].color), static_cast<int>(i));
  }
  const pixel_triple absent{1, 2, 3};
  EXPECT_EQ(ppm_lookupcolor(*map, &absent), -1);
}

// Making pages present must leave what they hold alone: the range may
// share its first and last pages with other data, it may cover whole huge
// pages and parts of others, and a vector that grows keeps its elements.
TEST(HugePages, KeepWhatThePagesHold) {
  std::vector<std::uint32_t> data(3 << 20);  // 12 MiB
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint32_t>(i * 2654435761u);
  const std::vector<std::uint32_t> before = data;
  // Unaligned ranges in the middle, small and spanning 2 MiB blocks, and
  // the whole block.
  populate_pages(data.data() + 1001, 100000 * sizeof(std::uint32_t));
  populate_pages(data.data() + 300001, 1500000 * sizeof(std::uint32_t));
  populate_pages(data.data(), data.size() * sizeof(std::uint32_t));
  EXPECT_EQ(data, before);
  const std::vector<std::uint32_t> start(before.begin(), before.begin() + (1 << 18));
  for (std::size_t n : {std::size_t{1} << 19, std::size_t{3} << 20}) {
    std::vector<std::uint32_t> grown = start;
    resize_populated(grown, n);
    ASSERT_EQ(grown.size(), n);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), grown.begin()));
    EXPECT_TRUE(std::all_of(grown.begin() + static_cast<std::ptrdiff_t>(start.size()), grown.end(),
                            [](std::uint32_t v) { return v == 0; }));
    // Grown again with a fill value, and made roomier without a change.
    resize_populated(grown, n + 5000, 7u);
    EXPECT_TRUE(std::equal(start.begin(), start.end(), grown.begin()));
    EXPECT_TRUE(
        std::all_of(grown.end() - 5000, grown.end(), [](std::uint32_t v) { return v == 7; }));
    const std::vector<std::uint32_t> kept = grown;
    reserve_populated(grown, 2 * n);
    EXPECT_GE(grown.capacity(), 2 * n);
    EXPECT_EQ(grown, kept);
  }
}

// A block from map_huge_page_block() is zeroed and writable to its last
// byte; from 2 MiB on it starts on a 2 MiB boundary, where huge pages can
// hold it.
TEST(HugePages, MappedBlocksAreZeroedAndAligned) {
  for (std::size_t bytes : {std::size_t{4096}, std::size_t{2} << 20, std::size_t{9} << 20,
                            (std::size_t{5} << 20) + 4096}) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<unsigned char*>(map_huge_page_block(bytes));
    ASSERT_NE(block, nullptr);
    if (bytes >= (std::size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::uintptr_t{2} << 20), 0u);
    }
    EXPECT_TRUE(std::all_of(block, block + bytes, [](unsigned char b) { return b == 0; }));
    std::fill(block, block + bytes, 0xA5);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    EXPECT_EQ(munmap(block, bytes), 0);
  }
}

// Arrays of half a MiB and more live in mappings of their own, whole huge
// pages from a 2 MiB boundary (small ones for a short tail), and all of the
// mapping goes back when they are freed; smaller ones come from the heap.
TEST(HugePages, LargeArraysMappedAndGivenBack) {
  constexpr std::size_t huge = std::size_t{2} << 20, page = 4096;
  const auto mapped = [](const void* p) {
    // msync fails with ENOMEM on a page that is not mapped.
    return msync(const_cast<void*>(p), 4096, MS_ASYNC) == 0;
  };
  const struct {
    std::size_t elements;  // of 2 bytes
    std::size_t mapping;   // 0: from the heap
  } cases[] = {
      {100, 0},
      {huge_page_mapping_from / 2 - 1, 0},
      {huge_page_mapping_from / 2, huge},
      {huge / 2, huge},
      {huge / 2 + 1, huge + page},  // a tail of 2 bytes
      {huge / 2 + huge_page_mapping_from / 2 - 1, huge + huge_page_mapping_from},
      {huge / 2 + huge_page_mapping_from / 2, 2 * huge},  // a tail of half a MiB
      {3 * huge, 3 * huge * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    const std::size_t n = c.elements;
    ASSERT_EQ(c.mapping == 0 ? 0 : huge_page_mapping_size(n * 2), c.mapping);
    const unsigned char* last_page = nullptr;
    {
      huge_page_vector<std::uint16_t> v(n, 7);
      EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint16_t x) { return x == 7; }));
      for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(i);
      EXPECT_EQ(v[n - 1], static_cast<std::uint16_t>(n - 1));
      if (c.mapping != 0) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % huge, 0u);
        last_page = reinterpret_cast<const unsigned char*>(v.data()) + c.mapping - page;
        EXPECT_TRUE(mapped(last_page));
      }
    }
    if (c.mapping != 0) {
      EXPECT_FALSE(mapped(last_page)) << "the mapping's end was kept";
    }
  }
  // A large array is not initialised, yet reads as zeros.
  const huge_page_array<char> block(huge_page_mapping_from + 1);
  EXPECT_TRUE(std::all_of(block.get(), block.get() + block.size(), [](char c) { return c == 0; }));
  // Sizes that overflow, that cannot be rounded to huge pages, and that no
  // system maps.
  for (std::size_t n : {SIZE_MAX / 4, SIZE_MAX / 8, SIZE_MAX / 16}) {
    EXPECT_THROW(huge_page_allocator<std::uint64_t>().allocate(n), std::bad_alloc) << n;
  }
}

TEST(Keymatch, PrefixesCaseAndDoubleDash) {
  const struct {
    const char* arg;
    const char* keyword;
    int expected;
  } cases[] = {
      {"-raw", "-raw", 1},     {"-r", "-raw", 1},          {"-ra", "-raw", 1},
      {"-RAW", "-raw", 1},     {"--raw", "-raw", 1},       {"--r", "-raw", 1},
      {"-", "-raw", 0},        {"--", "-raw", 0},          {"-rawx", "-raw", 0},
      {"-x", "-raw", 0},       {"---raw", "-raw", 0},      {"-m", "-margin", 1},
      {"-Marg", "-margin", 1}, {"-margins", "-margin", 0}, {"raw", "-raw", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pm_keymatch(c.arg, c.keyword, 2), c.expected) << c.arg << " vs " << c.keyword;
  }
}

TEST(Diagnostics, UsageAndErrorsCarryTheirStatus) {
  try {
    pm_usage("[-raw] [-margin] [ppmfile]");
  } catch (const pm_failure& f) {
    EXPECT_STREQ(f.what(), "usage: pixsix [-raw] [-margin] [ppmfile]");
    EXPECT_EQ(f.status(), 2);
  }
  try {
    pm_error("too many colors - try doing a 'palshrink %d'", 256);
  } catch (const pm_failure& f) {
    EXPECT_STREQ(f.what(), "pixsix: too many colors - try doing a 'palshrink 256'");
    EXPECT_EQ(f.status(), 1);
  }
}

// A pipe whose reader has gone: its writing end, which the caller closes.
int pipe_nobody_reads() {
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// A message to a standard error that nobody reads is dropped: it raises no
// SIGPIPE, though the signal's action is the default, leaves none pending
// where the caller blocks the signal, and gives the caller its mask back.
TEST(Diagnostics, AStandardErrorThatNobodyReadsIsLeftAlone) {
  const int unread = pipe_nobody_reads();
  ASSERT_GE(unread, 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(unread, STDERR_FILENO), STDERR_FILENO);
  close(unread);
  const auto old_action = std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_SETMASK, nullptr, &old_mask);
  for (bool blocked : {false, true}) {
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, nullptr);
    pm_message("computing colormap...");
    sigset_t mask, pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), blocked ? 1 : 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << (blocked ? "blocked" : "unblocked");
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, old_action);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

// A reader that goes away ends the process by SIGPIPE only where the
// signal's action is the default: a caller that ignores the signal gets
// the failure, as for any other write error.
TEST(Diagnostics, AReaderGoneIsAFailureWhereTheCallerIgnoresSigpipe) {
  const int unread = pipe_nobody_reads();
  ASSERT_GE(unread, 0);
  const auto old_action = std::signal(SIGPIPE, SIG_IGN);
  {
    output_buffer out(unread);
    out.append("P6\n");
    try {
      out.flush();
      ADD_FAILURE() << "the write succeeded";
    } catch (const pm_failure& f) {
      EXPECT_STREQ(f.what(), "pixsix: error writing standard output: Broken pipe");
      EXPECT_EQ(f.status(), 1);
    }
  }
  std::signal(SIGPIPE, old_action);
  close(unread);
}

}  // namespace
