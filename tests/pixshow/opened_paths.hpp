// The files a traced run tried to open, read from the log that
// `strace -f -y -e trace=open,openat,openat2,creat` writes.
#pragma once

#include <string>
#include <vector>

struct opened_path {
  std::string path;  // absolute and lexically normal
  std::string line;  // the log line that names it
};

// Every open call in `log`, whether or not it succeeded (an attempt names
// the file as well as a success does).  A relative name is taken from the
// directory strace shows beside the call's directory descriptor, or from
// `directory` when it shows none.
std::vector<opened_path> opened_paths(const std::string& log, const std::string& directory);

// `path` is `folder` or lies under it.
bool lies_in(const std::string& path, const std::string& folder);
