// Runs a program as a child process with given standard input and captures
// its standard output, standard error and exit status.
#pragma once

#include <string>
#include <vector>

struct process_result {
  int status = -1;           // exit status, or -1 when the process died by a signal
  int signal = 0;            // the signal that ended it, if any
  long peak_memory_kib = 0;  // its largest resident set (run_process only)
  bool timed_out = false;    // killed for running past `time_limit` (run_process only)
  double seconds = 0;        // how long it ran (run_process only)
  std::string out;
  std::string err;
};

// How a child starts out with SIGPIPE, as a parent may leave it.
enum class pipe_signal { default_action, ignored, blocked };

// An unprivileged user to run a child as: its ids, or why there is none.
struct unprivileged_user {
  long uid = -1, gid = -1;
  std::string unavailable;  // empty when the ids can be used
};

struct process_options {
  std::string input;                    // becomes standard input, through a temporary file
  bool close_stdin = false;             // start with standard input closed
  bool close_stdout = false;            // start with standard output closed
  std::string stdout_path;              // send standard output there instead of capturing it
  bool trickle_input = false;           // feed `input` through a pipe, one byte per write
  unsigned long address_space_mib = 0;  // RLIMIT_AS for the child, 0 for none
  // Standard error into a pipe that nobody reads (`2>&1 >file | (exit 0)`):
  // every write to it fails, and `err` stays empty.
  bool stderr_reader_gone = false;
  pipe_signal start = pipe_signal::default_action;
  // Run as this user, switched to once the files are open; with
  // `process_limit` (RLIMIT_NPROC, 0 for none), which counts the user's
  // processes and threads, so that 1 lets the child start no thread.
  const unprivileged_user* user = nullptr;
  unsigned long process_limit = 0;
  // Seconds the child may run, 0 for no limit; past them, it and every
  // process it started (its own process group) are ended: first with
  // SIGTERM, so that a tracer can write out its log, then with SIGKILL.
  double time_limit = 0;
  std::string directory;  // the child's working directory, if not this one's
};

process_result run_process(const std::vector<std::string>& argv, const process_options& options);

inline process_result run_process(const std::vector<std::string>& argv,
                                  const std::string& input = "") {
  process_options options;
  options.input = input;
  return run_process(argv, options);
}

// Runs `argv` with standard output into a pipe, reads `keep` bytes of it and
// closes the pipe, like `| head -c keep`; returns how the process ended and
// what it wrote on standard error (`out` holds the bytes read).
process_result run_until_reader_leaves(const std::vector<std::string>& argv, std::size_t keep,
                                       pipe_signal start);

// Runs `argv` in a shell pipeline into `head -c 10`, as a user previews a
// stream: `out` is the program's status as bash reports it, and a line end.
process_result run_into_head(const std::vector<std::string>& argv);

// The user "nobody", when this process may run `program` as it: it runs
// as root, the user exists, and a child switched to it can execute
// `program`.
unprivileged_user find_unprivileged_user(const std::string& program);

// The pixsix executable under test (from the PIXSIX environment variable).
std::string pixsix_path();
