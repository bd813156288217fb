#include "util/parallel.h"

#include "erfcsum/erfcsum.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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
// microseconds, which a call of a millisecond or two cannot spare. A call
// runs several loops in a row, and a thread that has gone to sleep takes
// tens of microseconds to wake, so the threads (and the caller waiting on
// them) spin for a while before they sleep.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_.store(true);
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
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (pid_ != ProcessId()) {
        sleepers_ = 0;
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
      pending_.store(workers - 1, std::memory_order_relaxed);
      // The runs of this call, 1 .. workers - 1, published in one word
      // with a new generation, so that no thread claims one for another
      // call.
      const std::uint64_t generation = Generation(ticket_.load(std::memory_order_relaxed)) + 1;
      ticket_.store(generation << kGenerationShift | static_cast<std::uint64_t>(workers - 1) << kLastShift | 1,
                    std::memory_order_release);
      // Threads spinning take runs without being woken; as many sleepers
      // are woken as there are runs, not all of them.
      for (int k = std::min(sleepers_, workers - 1); k > 0; --k) wake_.notify_one();
    }
    run(context, 0);
    // Runs no thread has taken yet are the caller's too: none waits on a
    // thread that is slow to wake, or that could not be had.
    const std::uint64_t mine = Generation(ticket_.load(std::memory_order_relaxed));
    for (int k; (k = Claim(mine)) > 0;) {
      run(context, k);
      Done();
    }
    if (!SpinUntil([this] { return pending_.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock<std::mutex> hold(lock_);
      done_.wait(hold, [this] { return pending_.load(std::memory_order_acquire) == 0; });
    }
    return true;
  }

 private:
  static constexpr int kLastShift = 11, kGenerationShift = 22;
  static constexpr std::uint64_t kField = (std::uint64_t{1} << kLastShift) - 1;
  static_assert(kMaxThreads <= static_cast<int>(kField), "runs fit their fields");
  static std::uint64_t Generation(std::uint64_t t) { return t >> kGenerationShift; }

  // The next run of generation g not yet taken, or 0.
  int Claim(std::uint64_t g) {
    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
      const int next = static_cast<int>(t & kField), last = static_cast<int>(t >> kLastShift & kField);
      if (Generation(t) != g || next > last) return 0;
      if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return next;
    }
  }
  void Done() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> hold(lock_);
      done_.notify_one();
    }
  }
  // Spins until ready() or kSpin has passed; whether ready() came true.
  template <typename Ready>
  static bool SpinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int k = 1;; ++k) {
      if (ready()) return true;
      if (k % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
      Pause();
    }
  }
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  void Serve() {
    on_pool_thread_ = true;
    std::uint64_t seen = 0;
    bool worked = false;
    for (;;) {
      auto fresh = [&] {
        return stop_.load(std::memory_order_acquire) || Generation(ticket_.load(std::memory_order_acquire)) != seen;
      };
      // Only a thread that has just worked spins: one the last loop did
      // not need would take a core from those that work.
      if (!worked || !SpinUntil(fresh)) {
        std::unique_lock<std::mutex> hold(lock_);
        ++sleepers_;
        wake_.wait(hold, fresh);
        --sleepers_;
      }
      if (stop_.load(std::memory_order_acquire)) return;
      seen = Generation(ticket_.load(std::memory_order_acquire));
      worked = false;
      for (int k; (k = Claim(seen)) > 0;) {
        run_(context_, k);
        Done();
        worked = true;
      }
    }
  }

  static constexpr std::chrono::microseconds kSpin{200};
  std::mutex busy_;  // held by the call being served
  std::mutex lock_;  // for sleeping and waking, and the list of threads
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  int pid_ = ProcessId();
  std::atomic<bool> stop_{false};
  // generation | last run | next run, of the call being served
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> pending_{0};
  int sleepers_ = 0;  // threads waiting on wake_, under lock_
  void (*run_)(void*, int) = nullptr;
  void* context_ = nullptr;
  static thread_local bool on_pool_thread_;
};

thread_local bool Pool::on_pool_thread_ = false;

Pool& ThePool() {
  static Pool pool;
  return pool;
}

thread_local bool alone_when_busy = false;

}  // namespace

AloneWhenBusy::AloneWhenBusy(bool on) : was_(alone_when_busy) { alone_when_busy = was_ || on; }
AloneWhenBusy::~AloneWhenBusy() { alone_when_busy = was_; }

void OnWorkers(int workers, void (*run)(void* context, int k), void* context) {
  if (workers <= 1) {
    run(context, 0);
    return;
  }
  if (ThePool().Run(workers, run, context)) return;
  if (alone_when_busy) {
    for (int k = 0; k < workers; ++k) run(context, k);
    return;
  }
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
