#include <csignal>

#include "pixmap.hpp"
#include "pixshow/run_pixshow.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
  pm_set_program_name("pixshow");
  // A reader that goes away ends the run quietly, as it does any filter's.
  std::signal(SIGPIPE, SIG_DFL);
  // Decoding, fitting, reducing and writing each allocate and free blocks
  // of up to a few MiB on several threads; kept in the heap, their pages
  // need no fresh faults, and no unmapping, when the next step asks again.
  platform::keep_freed_memory();
  return pm_run_main(run_pixshow, argc, argv);
}
