// The files to show: --files0 lists, folders, and the names in cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "pixmap.hpp"
#include "pixshow/cell_label.hpp"
#include "pixshow/picture_error.hpp"
#include "pixshow/picture_list.hpp"

namespace {

using namespace std::string_literals;

// What split_names0 gives, or the message it fails with.
std::string names_or_error(const std::string& bytes) {
  try {
    std::string joined;
    // The bar ends each name, so that the expected strings show where one name stops and the next
    // begins.
    for (const std::string& name : split_names0(bytes, "standard input")) joined += name + "|";
    return joined;
  } catch (const pm_failure& failure) {
    return failure.what();
  }
}

TEST(FilesZeroList, NamesAndTheirFaults) {
  const std::string longest(max_listed_name_bytes(), 'n');
  struct list_case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // The s suffix keeps the NULs inside a literal, which would otherwise end at the first. Names
  // are counted from 1: after a and b, a NUL with nothing before it makes name 3 the empty one. A
  // name of exactly the limit is accepted, and one byte more is refused.
  const list_case cases[] = {
      {"every name ended", "a.png\0b c.png\0"s, "a.png|b c.png|"},
      {"the last without its NUL", "a.png\0dir/b.png"s, "a.png|dir/b.png|"},
      {"an empty list", "", ""},
      {"newlines are part of a name", "a\nb\0"s, "a\nb|"},
      {"an empty name in the middle", "a\0b\0\0c\0"s,
       "pixshow: --files0 standard input: name 3 is empty"},
      {"a NUL alone", "\0"s, "pixshow: --files0 standard input: name 1 is empty"},
      {"the longest name", longest + '\0', longest + "|"},
      {"a name too long", "a\0"s + longest + "n",
       "pixshow: --files0 standard input: name 2 is longer than " + std::to_string(longest.size()) +
           " bytes"},
  };
  pm_set_program_name("pixshow");
  for (const list_case& c : cases) EXPECT_EQ(names_or_error(c.bytes), c.expected) << c.name;
}

// A name that never ends, from a pipe that never ends: refused once it is
// too long, without reading on.
TEST(FilesZeroList, EndlessNameFromAPipe) {
  pm_set_program_name("pixshow");
  // The writer learns that the reader has gone from its write's failure.
  const auto old_action = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The thread has the write end to itself and closes it. It blocks while the pipe is full, and
  // ends only when a write fails.
  std::thread writer([fd = fds[1]] {
    const std::string chunk(4096, 'x');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
  });
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  // Standard input must be the only read end left. With this one still open, the writer would
  // block on a full pipe instead of failing, and the join below would never return.
  close(fds[0]);
  std::string message;
  try {
    read_names0("-");
  } catch (const pm_failure& failure) {
    message = failure.what();
  }
  dup2(saved, STDIN_FILENO);  // the reader gone, the writer's next write fails
  close(saved);
  writer.join();
  // Put back only after the join: under the default action, a write to the closed pipe would end
  // the whole test process.
  std::signal(SIGPIPE, old_action);
  // The message is still empty if nothing was thrown, so a list that was wrongly accepted fails
  // here as well.
  EXPECT_EQ(message, "pixshow: --files0 standard input: name 1 is longer than " +
                         std::to_string(max_listed_name_bytes()) + " bytes");
}

TEST(FilesZeroList, UnreadableList) {
  pm_set_program_name("pixshow");
  try {
    read_names0("/nonexistent/list");
    ADD_FAILURE() << "no failure";
  } catch (const pm_failure& failure) {
    EXPECT_STREQ(failure.what(), "pixshow: --files0 /nonexistent/list: No such file or directory");
  }
}

TEST(PicturesInFolder, MissingFolderIsOneFailure) {
  // A path that does not exist passes through expand_folders as an ordinary entry without a
  // failure, while pictures_in_folder throws for a missing folder.
  const std::vector<listed_file> files = expand_folders({"/nonexistent/a.png"});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "/nonexistent/a.png");
  EXPECT_EQ(files[0].failure, "") << "not a folder: for the reader to judge";
  EXPECT_THROW(pictures_in_folder("/nonexistent"), picture_error);
}

TEST(CellText, NamesMadeSafeAndCut) {
  struct text_case {
    std::string name;
    std::string text;
    int columns;
    std::string shown;
  };
  // A control character becomes one question mark, whether it is one byte or two, as C2 9B is.
  // Bytes that are not valid UTF-8 get one each, so the three of a surrogate give three. The cut
  // counts characters, not bytes: 5 columns keep 9 bytes of the accented name. The C1 literals are
  // split after 9B because a hex escape would take in the digit that follows.
  const text_case cases[] = {
      {"plain", "photo.jpg", 20, "photo.jpg"},
      {"cut to the columns", "a-long-name.png", 6, "a-long"},
      {"UTF-8 counted by characters", "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5.png", 5,
       "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5"},
      {"escape sequences", "x\x1b[2J\x1b]0;t\x07y", 40, "x?[2J?]0;t?y"},
      {"C1 controls, raw and as UTF-8",
       "a\x9b"
       "1m\xc2\x9b"
       "2m",
       40, "a?1m?2m"},
      {"DEL, CR and LF", "a\x7f\r\nb", 40, "a???b"},
      {"broken UTF-8: a lone continuation, a cut sequence, an overlong slash",
       "\x80x\xe6\x97y\xc0\xaf", 40, "?x??y??"},
      {"a surrogate", "\xed\xa0\x80", 40, "???"},
  };
  for (const text_case& c : cases) EXPECT_EQ(cell_text(c.text, c.columns), c.shown) << c.name;
  EXPECT_EQ(shown_name("dir/sub/p.png"), "p.png");
  EXPECT_EQ(shown_name("p.png"), "p.png");
  EXPECT_EQ(shown_name("-"), "standard input");
}

}  // namespace
