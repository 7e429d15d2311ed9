// Work on an image in fixed blocks of rows, on as many threads as the process
// may use.  The blocks do not depend on the number of threads, and callers
// combine per-block results in block order, so the outcome is the same
// whatever the thread count.
#pragma once

#include <cstddef>
#include <functional>

// The number of blocks an image of `rows` rows is cut into (at most
// `most`, 16 by default), and the rows of block `b` of `blocks`:
// [first_row(b, rows, blocks), first_row(b + 1, rows, blocks)).
std::size_t block_count(int rows, std::size_t most = 16);
int first_row(std::size_t block, int rows, std::size_t blocks);

// Calls `work(block)` once for every block (never, for none), on up to
// `threads()` threads, and returns when all are done.  The threads are
// started once and kept for later calls; when the system refuses to start
// one, the blocks run on the threads there are, the caller's at least.  A
// call from inside `work` runs its blocks on its own thread.  When blocks
// throw, the first exception is thrown on once every thread has finished.
void for_each_block(std::size_t blocks, const std::function<void(std::size_t)>& work);

// For a thread that works on an image of its own while other threads work
// on theirs: its for_each_block calls run their blocks on it alone, as they
// do inside a block, since the helpers serve one caller at a time.
void keep_blocks_on_this_thread();

// Starts the helper threads that for_each_block will use, without waiting
// for them: a thread takes a while to be scheduled the first time, which
// then passes while the caller works on alone.
void start_threads();

// Calls `work(begin, end)` for fixed ranges that together cover [0, count):
// sixteen ranges shared among the threads when `count` is at least
// `parallel_from`, else the whole range on this thread.  For work whose
// items do not depend on each other.
void for_each_range(std::size_t count, std::size_t parallel_from,
                    const std::function<void(std::size_t, std::size_t)>& work);

// Fewer colour searches than this run on one thread: a thread costs more.
inline constexpr std::size_t parallel_searches_from = 8192;
// Below this many pixels a pass over an image is not worth a second thread.
inline constexpr std::size_t parallel_pixels_from = std::size_t{1} << 16;

// The number of threads for_each_block uses: the processors the process may
// run on (at most 8), or the number set here; 0 goes back to those.
unsigned threads();
void set_threads(unsigned count);
