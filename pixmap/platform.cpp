#include "platform.hpp"

#include <sys/mman.h>

#include <cstring>

#if defined(__linux__) && !defined(PIXSIX_PORTABLE)
#define PIXSIX_LINUX_CALLS 1
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace platform {

#if PIXSIX_LINUX_CALLS

void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Kernels without transparent huge pages refuse; small pages serve.
  madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void populate_for_write(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  madvise(p, bytes, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

bool move_pages(void* from, std::size_t bytes, void* to) {
  // MREMAP_FIXED drops whatever was mapped at the target range, and needs MREMAP_MAYMOVE beside
  // it.
  return mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}

namespace {
bool allowed_processors(cpu_set_t& allowed) {
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0;
}
}  // namespace

unsigned usable_processors() {
  cpu_set_t allowed;
  // The affinity call fails if the kernel's mask outgrows cpu_set_t; the count used instead may be
  // 0 when unknown.
  if (allowed_processors(allowed)) return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::thread::hardware_concurrency();
}

void keep_off_this_processor(std::thread& helper) {
  cpu_set_t allowed;
  const int here = sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !allowed_processors(allowed)) return;
  CPU_CLR(here, &allowed);
  // With one allowed processor the set is now empty, which the kernel would reject, so the helper
  // keeps its affinity.
  if (CPU_COUNT(&allowed) > 0) {
    pthread_setaffinity_np(helper.native_handle(), sizeof allowed, &allowed);
  }
}

void keep_freed_memory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  // Setting either threshold also stops glibc from adjusting them as blocks are freed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator and cuts long paths silently, so a full buffer counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return {};
  std::string folder(path, static_cast<std::size_t>(n));
  const std::size_t slash = folder.rfind('/');
  // "/opt/bin/tool" gives "/opt/bin"; a program directly in "/" gives empty.
  if (slash == std::string::npos || slash == 0) return {};
  folder.resize(slash);
  return folder;
}

#else  // the portable fallbacks

void advise_huge_pages(void*, std::size_t) {}

void populate_for_write(void*, std::size_t) {}

bool move_pages(void* from, std::size_t bytes, void* to) {
  std::memcpy(to, from, bytes);
  munmap(from, bytes);
  return true;
}

unsigned usable_processors() {
  return std::thread::hardware_concurrency();
}

void keep_off_this_processor(std::thread&) {}

void keep_freed_memory() {}

std::string program_folder() {
  return {};
}

#endif

}  // namespace platform
