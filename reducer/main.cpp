#include "pixmap.hpp"
#include "run_palshrink.hpp"

int main(int argc, char** argv) {
  pm_set_program_name("palshrink");
  return pm_run_main(run_palshrink, argc, argv);
}
