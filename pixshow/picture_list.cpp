/*
 * Turns the command line's names and a NUL-separated list into one ordered vector of listed_file.
 * Both ways of reading such a list feed a name_splitter, which keeps an unfinished name between
 * chunks and enforces the limits as bytes arrive. Trouble with the list throws pm_failure and ends
 * the whole call, while a folder that cannot be read becomes an entry with its failure text, so
 * the other names still come through.
 */
#include "pixshow/picture_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pixmap.hpp"
#include "pixshow/picture_error.hpp"

std::size_t max_listed_name_bytes() {
#ifdef PATH_MAX
  return PATH_MAX;
#else
  return 4096;
#endif
}

namespace {

[[noreturn]] void list_error(const std::string& where, const std::string& problem) {
  throw pm_failure(std::string(pm_program_name()) + ": --files0 " + where + ": " + problem, 1);
}

// Collects names from chunks of the list as they come, holding at most one
// name that is not yet ended.
class name_splitter {
 public:
  explicit name_splitter(const std::string& where) : where_(where) {}

  // A name may span calls: the chunks "a\0b" and "c\0" give "a" and "bc".
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t nul = bytes.find('\0');
      const std::string_view piece = bytes.substr(0, nul);
      // Checked before appending, so input without any NUL is refused instead of growing pending_
      // past the limit.
      if (pending_.size() + piece.size() > max_listed_name_bytes()) {
        list_error(where_, "name " + std::to_string(names_.size() + 1) + " is longer than " +
                               std::to_string(max_listed_name_bytes()) + " bytes");
      }
      pending_.append(piece);
      if (nul == std::string_view::npos) return;
      end_name();
      bytes.remove_prefix(nul + 1);
    }
  }

  std::vector<std::string> finish() {
    // Bytes left over are a last name without its NUL; none left over means the list ended on one.
    // So "a\0" is one name, while "a\0\0" has already failed in add, on name 2.
    if (!pending_.empty()) end_name();
    return std::move(names_);
  }

 private:
  void end_name() {
    if (pending_.empty()) {
      list_error(where_, "name " + std::to_string(names_.size() + 1) + " is empty");
    }
    if (names_.size() == max_listed_names) {
      list_error(where_, "more than " + std::to_string(max_listed_names) + " names");
    }
    names_.push_back(std::move(pending_));
    // A moved-from string has unspecified contents, and the next name must start from empty.
    pending_.clear();
  }

  // A reference, so the caller's string must outlive the splitter.
  const std::string& where_;
  std::vector<std::string> names_;
  std::string pending_;
};

struct closing_fd {
  int fd;
  ~closing_fd() {
    // Descriptors up to 2 are left open, so reading the list from standard input does not close
    // it.
    if (fd > STDERR_FILENO) close(fd);
  }
};

}  // namespace

std::vector<std::string> split_names0(std::string_view bytes, const std::string& where) {
  name_splitter splitter(where);
  splitter.add(bytes);
  return splitter.finish();
}

std::vector<std::string> read_names0(const std::string& path) {
  const bool standard_input = path == "-";
  const std::string where = standard_input ? "standard input" : path;
  const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) list_error(where, std::strerror(errno));
  const closing_fd closer{fd};
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) list_error(where, "is a directory");
  name_splitter splitter(where);
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) list_error(where, std::strerror(errno));
    if (n == 0) break;
    splitter.add(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  return splitter.finish();
}

std::vector<std::string> pictures_in_folder(const std::string& path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw picture_error(std::strerror(errno));
  // On success the stream owns the descriptor and closedir closes it; on failure it is still this
  // function's to close, with errno saved first because close may change it.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(folder), closedir);
  if (!dir) {
    const int why = errno;
    close(folder);
    throw picture_error(std::strerror(why));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw picture_error(std::strerror(errno));
      break;
    }
    if (entry->d_name[0] == '.') continue;  // hidden, and the folder and its parent
    // Only regular files, a link to one among them; the type from the
    // entry is not always filled in.
    struct stat info {};
    if (fstatat(folder, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    names.emplace_back(entry->d_name);
  }
  // strcmp compares unsigned bytes whatever the locale, so "B.png" sorts before "a.png".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

std::vector<listed_file> expand_folders(const std::vector<std::string>& names) {
  std::vector<listed_file> files;
  for (const std::string& name : names) {
    struct stat info {};
    if (name == "-" || stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      files.push_back({name, {}});
      continue;
    }
    try {
      std::vector<std::string> inside = pictures_in_folder(name);
      if (inside.empty()) files.push_back({name, "holds no files to show"});
      for (std::string& path : inside) files.push_back({std::move(path), {}});
    } catch (const picture_error& failure) {
      files.push_back({name, failure.what()});
    }
  }
  return files;
}

std::vector<listed_file> files_to_show(const std::vector<std::string>& names,
                                       const std::string& files0) {
  std::vector<listed_file> files = expand_folders(names);
  if (files0.empty()) return files;
  for (std::string& name : read_names0(files0)) files.push_back({std::move(name), {}});
  // Looks at the combined files, so a "-" inside the list counts as much as one on the command
  // line; either would be read from an input that the list has already used up.
  if (files0 == "-" &&
      std::any_of(files.begin(), files.end(), [](const listed_file& f) { return f.path == "-"; })) {
    throw pm_failure(std::string(pm_program_name()) +
                         ": standard input cannot be both the --files0 list and a picture",
                     2);
  }
  return files;
}
