// Runs a program as a child process with given standard input and captures
// its standard output, standard error and exit status.
#pragma once

#include <string>
#include <vector>

struct process_result {
  int status = -1;           // exit status, or -1 when the process died by a signal
  int signal = 0;            // the signal that ended it, if any
  long peak_memory_kib = 0;  // its largest resident set (run_process only)
  std::string out;
  std::string err;
};

struct process_options {
  std::string input;                    // becomes standard input, through a temporary file
  bool close_stdin = false;             // start with standard input closed
  bool close_stdout = false;            // start with standard output closed
  std::string stdout_path;              // send standard output there instead of capturing it
  bool trickle_input = false;           // feed `input` through a pipe, one byte per write
  unsigned long address_space_mib = 0;  // RLIMIT_AS for the child, 0 for none
};

process_result run_process(const std::vector<std::string>& argv, const process_options& options);

inline process_result run_process(const std::vector<std::string>& argv,
                                  const std::string& input = "") {
  process_options options;
  options.input = input;
  return run_process(argv, options);
}

// How a child starts out with SIGPIPE, as a parent may leave it.
enum class pipe_signal { default_action, ignored, blocked };

// Runs `argv` with standard output into a pipe, reads `keep` bytes of it and
// closes the pipe, like `| head -c keep`; returns how the process ended and
// what it wrote on standard error (`out` holds the bytes read).
process_result run_until_reader_leaves(const std::vector<std::string>& argv, std::size_t keep,
                                       pipe_signal start);

// Runs `argv` in a shell pipeline into `head -c 10`, as a user previews a
// stream: `out` is the program's status as bash reports it, and a line end.
process_result run_into_head(const std::vector<std::string>& argv);

// The pixsix executable under test (from the PIXSIX environment variable).
std::string pixsix_path();
