#include "pixmap.hpp"
#include "platform.hpp"
#include "run_palshrink.hpp"

int main(int argc, char** argv) {
  // palshrink allocates and frees blocks of a few KiB to a few MiB many
  // times over, on several threads; kept in the heap, their pages need no
  // fresh faults the second time.
  platform::keep_freed_memory();
  pm_set_program_name("palshrink");
  return pm_run_main(run_palshrink, argc, argv);
}
