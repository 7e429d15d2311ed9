/*
 * Runs numbered blocks of work on threads started for each call, which take the next number from a
 * shared counter; blocks may run at once and finish in any order, so their work must not conflict.
 */
#include "parallel_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

std::size_t block_count(int rows, std::size_t most) {
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(rows, 1)), 1,
                                 std::max<std::size_t>(most, 1));
}

// Rounds down, so each block ends where the next begins: 10 rows in 4 blocks start at 0, 2, 5 and
// 7.
int first_row(std::size_t block, int rows, std::size_t blocks) {
  return static_cast<int>(static_cast<std::size_t>(rows) * block / blocks);
}

namespace {
std::atomic<unsigned> chosen_threads{0};
}  // namespace

void set_threads(unsigned count) {
  chosen_threads = count;
}

unsigned threads() {
  const unsigned chosen = chosen_threads;
  // The count is 0 where the hardware's is unknown, hence the lower bound.
  return chosen > 0 ? chosen : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void for_each_block(std::size_t blocks, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t b = next++; b < blocks; b = next++) work(b);
  };
  // One fewer, as the calling thread works too.
  const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(threads(), blocks)) - 1;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
}

void for_each_range(std::size_t count, std::size_t parallel_from,
                    const std::function<void(std::size_t, std::size_t)>& work) {
  // A single block starts no helper threads.
  const std::size_t blocks = count < parallel_from ? 1 : 16;
  for_each_block(blocks,
                 [&](std::size_t b) { work(count * b / blocks, count * (b + 1) / blocks); });
}
