#include <csignal>

#include "pixmap.hpp"
#include "platform.hpp"
#include "run_palshrink.hpp"

int main(int argc, char** argv) {
  // A reader that goes away (`| head`) ends the run at once and quietly,
  // killed by SIGPIPE as any filter is, even when the parent left the
  // signal ignored.  Messages to standard error never raise it.
  std::signal(SIGPIPE, SIG_DFL);
  // palshrink allocates and frees blocks of a few KiB to a few MiB many
  // times over, on several threads; kept in the heap, their pages need no
  // fresh faults the second time.
  platform::keep_freed_memory();
  pm_set_program_name("palshrink");
  return pm_run_main(run_palshrink, argc, argv);
}
