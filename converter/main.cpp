#include <csignal>

#include "pixmap.hpp"
#include "run_conversion.hpp"

int main(int argc, char** argv) {
  // A reader that goes away (`| head`) ends the run at once and quietly,
  // killed by SIGPIPE as any filter is, even when the parent left the
  // signal ignored.  Messages to standard error never raise it.
  std::signal(SIGPIPE, SIG_DFL);
  pm_set_program_name("pixsix");
  return pm_run_main(run_conversion, argc, argv);
}
