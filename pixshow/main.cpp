#include <csignal>

#include "pixmap.hpp"
#include "pixshow/run_pixshow.hpp"

int main(int argc, char** argv) {
  pm_set_program_name("pixshow");
  // A reader that goes away ends the run quietly, as it does any filter's.
  std::signal(SIGPIPE, SIG_DFL);
  return pm_run_main(run_pixshow, argc, argv);
}
