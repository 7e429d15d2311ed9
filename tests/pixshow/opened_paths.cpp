/*
 * Turns an strace log into the paths that its open calls name, one log line at a time. For each
 * line opened_paths finds the call, takes the first quoted argument as the name and has its
 * escapes undone, then puts a relative name under the directory read from the same line. The work
 * is on text alone and never asks the file system, so a file that does not exist comes out like
 * one that does. lies_in compares such normal paths as text too.
 */
#include "opened_paths.hpp"

#include <filesystem>
#include <sstream>

namespace {

// The C-style string that starts at `text[at]` (at its opening quote), with
// strace's escapes undone; `at` is left after its closing quote.
std::string quoted(const std::string& text, std::size_t& at) {
  std::string out;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] != '\\' || at + 1 >= text.size()) {
      out += text[at];
      continue;
    }
    const char next = text[++at];
    if (next == 'x' && at + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else if (next >= '0' && next <= '7') {
      // An octal escape has one to three digits: \303 gives the byte 0xC3. The index stops on the
      // last digit, since the loop's own step moves past it.
      std::size_t digits = 1;
      while (digits < 3 && at + digits < text.size() && text[at + digits] >= '0' &&
             text[at + digits] <= '7') {
        ++digits;
      }
      out += static_cast<char>(std::stoi(text.substr(at, digits), nullptr, 8));
      at += digits - 1;
    } else {
      // An escaped quote is consumed here, so the loop does not take it for the end of the string.
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
  }
  ++at;
  return out;
}

// The call's directory, as `-y` shows it beside the descriptor
// ("AT_FDCWD</tmp/x>, "), between `from` and `to`.
std::string shown_directory(const std::string& line, std::size_t from, std::size_t to) {
  const std::size_t open = line.find('<', from);
  if (open == std::string::npos || open >= to) return "";
  // The search runs backwards from the name, so a directory with '>' in its own name stays whole.
  const std::size_t close = line.rfind('>', to);
  if (close == std::string::npos || close <= open) return "";
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::vector<opened_path> opened_paths(const std::string& log, const std::string& directory) {
  std::vector<opened_path> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    for (const char* call : {"openat2(", "openat(", "open(", "creat("}) {
      const std::size_t start = line.find(call);
      if (start == std::string::npos) continue;
      const std::size_t arguments = start + std::char_traits<char>::length(call);
      std::size_t at = line.find('"', arguments);
      if (at == std::string::npos) break;
      std::string folder = directory;
      if (std::string(call).starts_with("openat")) {
        const std::string shown = shown_directory(line, arguments, at);
        if (!shown.empty()) folder = shown;
      }
      const std::string name = quoted(line, at);
      std::filesystem::path path(name);
      if (path.is_relative()) path = std::filesystem::path(folder) / path;
      found.push_back({path.lexically_normal().string(), line});
      break;
    }
  }
  return found;
}

bool lies_in(const std::string& path, const std::string& folder) {
  const std::string base = std::filesystem::path(folder).lexically_normal().string();
  // The added slash keeps /tmp/ab out of /tmp/a. The root already ends in one, and a second would
  // match no normal path.
  return path == base || path.starts_with(base.ends_with('/') ? base : base + "/");
}
