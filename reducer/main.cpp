#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "pixmap.hpp"
#include "run_palshrink.hpp"

namespace {

// palshrink allocates and frees blocks from a few KiB to a few MiB many
// times over (caches, bands of rows, neighbour lists), on two threads.  By
// default glibc serves each block above 128 KiB by a fresh mapping and
// hands freed memory back to the system, so the next block comes as fresh
// pages, each costing a fault and its first write.  Kept in the heap and
// used again, they cost nothing the second time: 5-10 % of the whole run
// on the benchmark's pictures.
void keep_freed_memory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory();
  pm_set_program_name("palshrink");
  return pm_run_main(run_palshrink, argc, argv);
}
