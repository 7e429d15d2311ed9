#include "process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "images.hpp"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// In a forked child: becomes `argv`, or ends with status 127.
[[noreturn]] void exec_or_die(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

std::string pixsix_path() {
  const char* path = std::getenv("PIXSIX");
  return path != nullptr ? path : PIXSIX_BUILT_AT;
}

process_result run_process(const std::vector<std::string>& argv, const process_options& options) {
  const std::string in_path = write_temp_file(options.input);
  const std::string out_path = write_temp_file("");
  const std::string err_path = write_temp_file("");
  int feed[2] = {-1, -1};
  if (options.trickle_input && pipe(feed) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = options.trickle_input ? feed[0] : open(in_path.c_str(), O_RDONLY);
    if (options.trickle_input) close(feed[1]);
    const std::string& out_target = options.stdout_path.empty() ? out_path : options.stdout_path;
    int out = open(out_target.c_str(), O_WRONLY | O_TRUNC);
    int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (options.close_stdin) close(0);
    if (options.close_stdout) close(1);
    if (options.address_space_mib > 0) {
      const rlim_t bytes = static_cast<rlim_t>(options.address_space_mib) << 20;
      struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    exec_or_die(argv);
  }
  if (options.trickle_input) {
    std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
    close(feed[0]);
    for (char byte : options.input) {
      if (write(feed[1], &byte, 1) != 1) break;
      usleep(20);
    }
    close(feed[1]);
  }
  int wstatus = 0;
  rusage usage{};
  wait4(child, &wstatus, 0, &usage);
  process_result result;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.peak_memory_kib = usage.ru_maxrss;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

process_result run_until_reader_leaves(const std::vector<std::string>& argv, std::size_t keep,
                                       pipe_signal start) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    // Both an ignored and a blocked signal survive exec.
    if (start == pipe_signal::ignored) std::signal(SIGPIPE, SIG_IGN);
    if (start == pipe_signal::blocked) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      sigprocmask(SIG_BLOCK, &set, nullptr);
    }
    exec_or_die(argv);
  }
  close(out[1]);
  close(err[1]);
  process_result result;
  char buffer[4096];
  while (result.out.size() < keep) {
    const ssize_t n = read(out[0], buffer, std::min(sizeof buffer, keep - result.out.size()));
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

process_result run_into_head(const std::vector<std::string>& argv) {
  std::vector<std::string> shell{
      "/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | head -c 10 > /dev/null; echo $?"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return run_process(shell);
}
