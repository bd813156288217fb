#include "util/parallel.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace erfcsum {
namespace {

int ProcessId() {
#if defined(__unix__) || defined(__APPLE__)
  return static_cast<int>(getpid());
#else
  return 0;
#endif
}

// Threads kept between calls: starting a team costs a few hundred
// microseconds, which a call of a millisecond or two cannot spare.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False when the pool is busy (another call, or this is one of its own
  // threads): the caller then starts threads of its own.
  bool Run(int workers, void (*run)(void*, int), void* context) {
    if (on_pool_thread_) return false;
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    std::unique_lock<std::mutex> hold(lock_);
    if (pid_ != ProcessId()) {
      // A child of fork has none of its parent's threads: forget them
      // without joining (that would wait forever) or destroying them.
      new std::vector<std::thread>(std::move(threads_));
      threads_.clear();
      pid_ = ProcessId();
    }
    try {
      while (static_cast<int>(threads_.size()) < workers - 1)
        threads_.emplace_back([this] { Serve(); });
    } catch (...) {
      // Fewer threads than asked: those there are take the rest.
    }
    run_ = run, context_ = context;
    next_ = 1, last_ = workers - 1, pending_ = workers - 1;
    ++generation_;
    hold.unlock();
    wake_.notify_all();
    run(context, 0);
    // Runs no thread has taken yet are the caller's too: none waits on a
    // thread that is slow to wake, or that could not be had.
    for (int k; (k = Claim()) > 0;) {
      run(context, k);
      Done();
    }
    hold.lock();
    done_.wait(hold, [this] { return pending_ == 0; });
    run_ = nullptr;
    return true;
  }

 private:
  // The next run not yet taken, or 0.
  int Claim() {
    std::lock_guard<std::mutex> hold(lock_);
    return next_ <= last_ ? next_++ : 0;
  }
  void Done() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--pending_ == 0) done_.notify_one();
  }
  void Serve() {
    on_pool_thread_ = true;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      while (next_ <= last_) {
        const int k = next_++;
        hold.unlock();
        run_(context_, k);
        hold.lock();
        if (--pending_ == 0) done_.notify_one();
      }
    }
  }

  std::mutex busy_;  // held by the call being served
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  int pid_ = ProcessId();
  bool stop_ = false;
  std::uint64_t generation_ = 0;
  void (*run_)(void*, int) = nullptr;
  void* context_ = nullptr;
  int next_ = 1, last_ = 0, pending_ = 0;
  static thread_local bool on_pool_thread_;
};

thread_local bool Pool::on_pool_thread_ = false;

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

void OnWorkers(int workers, void (*run)(void* context, int k), void* context) {
  if (workers <= 1) {
    run(context, 0);
    return;
  }
  if (ThePool().Run(workers, run, context)) return;
  std::vector<std::thread> own;
  own.reserve(workers - 1);
  try {
    for (int k = 1; k < workers; ++k) own.emplace_back(run, context, k);
  } catch (...) {
    // Fewer threads than asked: the caller takes the rest below.
  }
  run(context, 0);
  for (int k = static_cast<int>(own.size()) + 1; k < workers; ++k) run(context, k);
  for (std::thread& t : own) t.join();
}

}  // namespace erfcsum
