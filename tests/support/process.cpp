#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "images.hpp"

namespace {

// A file that can't be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// In a forked child: becomes `argv`, or ends with status 127.
[[noreturn]] void exec_or_die(const std::vector<std::string>& argv) {
  // The pointers lead into the strings of `argv`, which must live until execv. Its first entry is
  // used as a path, without a search of PATH.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only when execv fails. _exit skips the exit handlers and the unwritten stdio buffers
  // that the child copied from its parent.
  _exit(127);
}

// In a forked child: SIGPIPE as a parent may leave it.  Both an ignored and
// a blocked signal survive exec; the default is set outright, since this
// process may ignore the signal itself.
void leave_pipe_signal(pipe_signal start) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  std::signal(SIGPIPE, start == pipe_signal::ignored ? SIG_IGN : SIG_DFL);
  sigprocmask(start == pipe_signal::blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// In a forked child: becomes `user`, groups first, while it still may.
bool become(const unprivileged_user& user) {
  // The order matters: once setuid has given up root, the other two calls would be refused. The
  // empty list drops the supplementary groups inherited from root.
  return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(user.gid)) == 0 &&
         setuid(static_cast<uid_t>(user.uid)) == 0;
}

// Waits for `child`, which runs in its own process group, for at most
// `limit` seconds (0 for no limit); past them the group is ended.  Returns
// its wait status and resource use, and whether it was stopped for the time.
bool wait_within(pid_t child, double limit, int& wstatus, rusage& usage) {
  if (limit <= 0) {
    wait4(child, &wstatus, 0, &usage);
    return false;
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration<double>(limit);
  while (clock::now() < deadline) {
    if (wait4(child, &wstatus, WNOHANG, &usage) == child) return false;
    usleep(2000);
  }
  // SIGTERM first: a tracer such as strace then detaches and writes out its
  // log; whatever is left is killed half a second later.
  kill(-child, SIGTERM);
  const auto grace = clock::now() + std::chrono::milliseconds(500);
  while (clock::now() < grace) {
    if (wait4(child, &wstatus, WNOHANG, &usage) == child) {
      kill(-child, SIGKILL);
      return true;
    }
    usleep(2000);
  }
  kill(-child, SIGKILL);
  wait4(child, &wstatus, 0, &usage);
  return true;
}

}  // namespace

std::string pixsix_path() {
  const char* path = std::getenv("PIXSIX");
  // A PIXSIX that is set but empty is still used; only an unset one falls back to the path fixed
  // at build time.
  return path != nullptr ? path : PIXSIX_BUILT_AT;
}

process_result run_process(const std::vector<std::string>& argv, const process_options& options) {
  const std::string in_path = write_temp_file(options.input);
  const std::string out_path = write_temp_file("");
  const std::string err_path = write_temp_file("");
  int feed[2] = {-1, -1};
  if (options.trickle_input && pipe(feed) != 0) throw std::runtime_error("pipe failed");
  // A pipe whose reading end is closed before the child starts.
  int unread[2] = {-1, -1};
  if (options.stderr_reader_gone) {
    if (pipe(unread) != 0) throw std::runtime_error("pipe failed");
    close(unread[0]);
  }
  const auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Its own process group, so that all it starts can be ended with it.
    if (options.time_limit > 0) setpgid(0, 0);
    int in = options.trickle_input ? feed[0] : open(in_path.c_str(), O_RDONLY);
    if (options.trickle_input) close(feed[1]);
    const std::string& out_target = options.stdout_path.empty() ? out_path : options.stdout_path;
    int out = open(out_target.c_str(), O_WRONLY | O_TRUNC);
    int err = options.stderr_reader_gone ? unread[1] : open(err_path.c_str(), O_WRONLY | O_TRUNC);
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
    leave_pipe_signal(options.start);
    if (options.process_limit > 0) {
      const auto count = static_cast<rlim_t>(options.process_limit);
      struct rlimit limit = {count, count};
      setrlimit(RLIMIT_NPROC, &limit);
    }
    if (options.user != nullptr && !become(*options.user)) _exit(126);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    exec_or_die(argv);
  }
  if (options.time_limit > 0) setpgid(child, child);  // whichever of the two runs first
  if (options.stderr_reader_gone) close(unread[1]);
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
  process_result result;
  result.timed_out = wait_within(child, options.time_limit, wstatus, usage);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
    // A reading end left open in the child would keep the pipe alive, and its writes would not
    // fail after the parent closes its own.
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    leave_pipe_signal(start);
    exec_or_die(argv);
  }
  // The parent must drop its writing ends, or its reads would not see end of file when the child
  // exits.
  close(out[1]);
  close(err[1]);
  process_result result;
  char buffer[4096];
  while (result.out.size() < keep) {
    // The second bound stops exactly at `keep`: for 5000, the reads ask for at most 4096 and then
    // for what is left.
    const ssize_t n = read(out[0], buffer, std::min(sizeof buffer, keep - result.out.size()));
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  // Closed before standard error is drained: a child blocked on a full output pipe would otherwise
  // not exit, and the loop below would wait for it forever.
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

// On each failure `unavailable` holds the reason and both ids are -1.
unprivileged_user find_unprivileged_user(const std::string& program) {
  unprivileged_user user;
  if (geteuid() != 0) {
    user.unavailable = "not running as root: a child cannot switch to another user";
    return user;
  }
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) {
    user.unavailable = "there is no user \"nobody\"";
    return user;
  }
  user.uid = static_cast<long>(entry->pw_uid);
  user.gid = static_cast<long>(entry->pw_gid);
  // The trial needs its own process, since root given up with setuid can't be taken back.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (!become(user)) _exit(1);
    // access checks the real user id, which setuid called as root changes too. Status 1 means no
    // switch, 2 means no right to execute.
    _exit(access(program.c_str(), X_OK) == 0 ? 0 : 2);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (status != 0) {
    user.unavailable = status == 1   ? "a child cannot switch to the user \"nobody\""
                       : status == 2 ? "the user \"nobody\" cannot execute " + program
                                     : "the check for the user \"nobody\" failed";
    user.uid = user.gid = -1;
  }
  return user;
}

process_result run_into_head(const std::vector<std::string>& argv) {
  // bash takes the first word after the script as $0 and the rest as $@, so the arguments need no
  // quoting. With pipefail the program's failure shows through the success of head: death by
  // SIGPIPE, signal 13, prints 128 + 13 = 141.
  std::vector<std::string> shell{
      "/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | head -c 10 > /dev/null; echo $?"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return run_process(shell);
}
