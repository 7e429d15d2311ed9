// The few calls that only some systems offer, each with a plain fallback:
// the kernel's advice on memory (huge pages, pages made present at once),
// moving pages without copying them, the processors a process may use and
// where its threads run, the C library's heap tuning, and the folder the
// program runs from.  Linux gets the
// real calls; every other system, and a build with PIXSIX_PORTABLE defined,
// gets the fallbacks, which give the same results, only at other speeds.
#pragma once

#include <cstddef>
#include <string>
#include <thread>

namespace platform {

// Asks for transparent huge pages over [p, p + bytes), which must be whole
// 2 MiB blocks of one mapping.  Fallback: nothing.
void advise_huge_pages(void* p, std::size_t bytes);

// Makes the pages of [p, p + bytes), whole pages of one mapping, present and
// writable with one system call (Linux 5.14 on).  Fallback, or an older
// kernel: nothing, and the pages come by faults at their first write.
void populate_for_write(void* p, std::size_t bytes);

// Moves the mapping [from, from + bytes) onto the start of the larger fresh
// mapping at `to`, whose old pages there it replaces; `from` is unmapped.
// Linux remaps the pages; the fallback copies them and unmaps `from`.
// Returns false, with both mappings as they were, when the system refuses.
bool move_pages(void* from, std::size_t bytes, void* to);

// The number of processors this process may run on (under `taskset` or in
// a cpuset, fewer than the machine has).  Fallback: the machine's count.
unsigned usable_processors();

// Keeps `helper` off the processor the calling thread runs on, leaving it
// the process's other processors.  Fallback: nothing.
void keep_off_this_processor(std::thread& helper);

// Asks the heap to keep freed blocks of up to 32 MiB for reuse instead of
// handing each back to the system.  Fallback: nothing.
void keep_freed_memory();

// The folder of the running program's own file, from the kernel, with no
// trailing slash.  Fallback, or when the kernel does not tell: empty.
std::string program_folder();

}  // namespace platform
