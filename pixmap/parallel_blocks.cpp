#include "parallel_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform.hpp"

std::size_t block_count(int rows, std::size_t most) {
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(rows, 1)), 1,
                                 std::max<std::size_t>(most, 1));
}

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
  static const unsigned usable = std::clamp(platform::usable_processors(), 1u, 8u);
  return chosen > 0 ? chosen : usable;
}

namespace {

// Helper threads started once and kept: starting and joining a thread for
// every pass would cost more than many passes' work.  One job at a time, which the
// caller works on too; a job handed out from inside a job runs on the
// thread that asks.  The first exception a job throws on any thread is
// thrown on to the caller once every thread has left the job.
//
// A helper that the system will not start (a limit on the user's processes,
// no memory for its stack) is done without: the jobs run on the helpers
// that did start, or on the caller alone, and since the work is cut into
// the same blocks either way the results are the same.  No later start is
// tried, which would cost a failed call every pass.
class helper_pool {
 public:
  // Starts helper threads until there are `helpers`, or as many as the
  // system allows, without waiting for them.
  void start(unsigned helpers) {
    std::unique_lock lock(mutex_);
    start_locked(helpers);
  }

  // Runs `work` on the caller and on up to `helpers` helper threads at
  // once: as many as have started.  `work` takes its blocks from a shared
  // counter, so once the caller's own call returns, every block has been
  // taken: the job is closed then, and the caller waits only for the
  // helpers still inside it.  A helper woken late (its processor taken by
  // another program, say) finds the job closed and never holds the caller
  // up.
  void run(unsigned helpers, const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    start_locked(helpers);
    helpers = std::min(helpers, static_cast<unsigned>(threads_.size()));
    job_ = &work;
    wanted_ = helpers;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    in_job = true;
    std::exception_ptr failure = attempt(work);
    in_job = false;
    lock.lock();
    job_ = nullptr;
    done_.wait(lock, [this] { return inside_ == 0; });
    if (failure == nullptr) failure = helper_failure_;
    helper_failure_ = nullptr;
    if (failure != nullptr) std::rethrow_exception(failure);
  }

  static thread_local bool in_job;

 private:
  static std::exception_ptr attempt(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  void start_locked(unsigned helpers) {
    while (threads_.size() < helpers && !start_refused_) {
      const auto id = static_cast<unsigned>(threads_.size());
      try {
        threads_.emplace_back([this, id] { serve(id); });
      } catch (const std::system_error&) {
        start_refused_ = true;
        return;
      }
      // A new or woken helper tends to be placed on its waker's processor
      // while another stands idle, and the two then take turns there.
      platform::keep_off_this_processor(threads_.back());
    }
  }

  void serve(unsigned id) {
    in_job = true;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (id >= wanted_ || job_ == nullptr) continue;
      ++inside_;
      const std::function<void()>& work = *job_;
      lock.unlock();
      std::exception_ptr failure = attempt(work);
      lock.lock();
      if (failure != nullptr && helper_failure_ == nullptr) helper_failure_ = failure;
      if (--inside_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  unsigned wanted_ = 0;
  unsigned inside_ = 0;  // helpers running the current job
  bool start_refused_ = false;
  std::uint64_t generation_ = 0;
  std::exception_ptr helper_failure_;
};

thread_local bool helper_pool::in_job = false;

// Never destroyed: its threads wait until the process ends, which may come
// from any thread.
helper_pool& the_pool() {
  static helper_pool& pool = *new helper_pool;
  return pool;
}

}  // namespace

void keep_blocks_on_this_thread() {
  helper_pool::in_job = true;
}

void start_threads() {
  if (threads() > 1 && !helper_pool::in_job) the_pool().start(threads() - 1);
}

void for_each_block(std::size_t blocks, const std::function<void(std::size_t)>& work) {
  if (blocks == 0) return;
  std::atomic<std::size_t> next{0};
  const std::function<void()> worker = [&] {
    for (std::size_t b = next++; b < blocks; b = next++) work(b);
  };
  const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(threads(), blocks)) - 1;
  if (helpers == 0 || helper_pool::in_job) {
    worker();
    return;
  }
  the_pool().run(helpers, worker);
}

void for_each_range(std::size_t count, std::size_t parallel_from,
                    const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t blocks = count < parallel_from ? 1 : 16;
  for_each_block(blocks,
                 [&](std::size_t b) { work(count * b / blocks, count * (b + 1) / blocks); });
}
