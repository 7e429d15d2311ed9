#include "pixmap.hpp"
#include "run_conversion.hpp"

int main(int argc, char** argv) {
  pm_set_program_name("pixsix");
  return pm_run_main(run_conversion, argc, argv);
}
