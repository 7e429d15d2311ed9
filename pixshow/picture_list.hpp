// The files to show, as the command line names them: folders stand for
// the pictures in them, and --files0 adds a list of names read from a file
// or a pipe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One file to show, or a name that stands for none: a folder that cannot
// be read.  `failure`, when not empty, says why, without the name.
struct listed_file {
  std::string path;
  std::string failure;
};

// A list longer than this, or a name longer than this, is refused: the
// list may come from a pipe that never ends.
inline constexpr std::size_t max_listed_names = std::size_t{1} << 20;
std::size_t max_listed_name_bytes();

// The names in `bytes`, each ended by a NUL (the last one may go without).
// `where` names the list in messages ("standard input" or the file's
// name).  Throws pm_failure (status 1) for an empty name, saying which one,
// and for too many or too long names.
std::vector<std::string> split_names0(std::string_view bytes, const std::string& where);

// The names in the file at `path` ("-": standard input), read with bounded
// memory; throws pm_failure as split_names0 does, and when it cannot be read.
std::vector<std::string> read_names0(const std::string& path);

// The pictures in the folder at `path`: its regular files but hidden ones,
// in the byte order of their names, each as `path` + "/" + name.  Throws
// picture_error, saying why, when the folder cannot be read.
std::vector<std::string> pictures_in_folder(const std::string& path);

// `names` with each folder among them replaced by the pictures in it (a
// folder without any is a failure); names that are no folder stay as they
// are, for the reader to judge.
std::vector<listed_file> expand_folders(const std::vector<std::string>& names);

// The files to show: `names` from the command line, folders expanded, then
// the names that `files0` lists, when not empty, as they are.  Throws
// pm_failure when the list cannot be read, or when standard input would be
// both the list and a picture.
std::vector<listed_file> files_to_show(const std::vector<std::string>& names,
                                       const std::string& files0);
