#include "util/parallel.h"

#include "erfcsum/erfcsum.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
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

// Set as the pool goes, at the program's exit or the library's unloading:
// loops of calls made later (from a global destructor of the program's)
// run on the calling thread. Never destroyed itself.
std::atomic<bool> pool_gone{false};

// Threads kept between calls: starting a team costs a few hundred
// microseconds, which a call of a millisecond or two cannot spare. A call
// runs several loops in a row, and a thread that has gone to sleep takes
// tens of microseconds to wake, so the threads (and the caller waiting on
// them) spin for a while before they sleep.
class Pool {
 public:
  ~Pool() {
    pool_gone.store(true);
    if (pid_ != ProcessId()) {  // a child of fork: its parent's threads are not its own
      new std::vector<std::thread>(std::move(threads_));
      new std::vector<std::unique_ptr<Sleeper>>(std::move(sleepers_));
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_.store(true);
      for (auto& s : sleepers_) s->wake.notify_one();
    }
    for (std::thread& t : threads_) t.join();
  }

  void SetTeam(int threads) { team_.store(threads, std::memory_order_relaxed); }
  // Held across a fork (see ThePool), so that the child's copy is free.
  void HoldForFork() { lock_.lock(); }
  void FreeAfterFork() { lock_.unlock(); }

  // False when the pool is busy (another call, or this is one of its own
  // threads): the caller then starts threads of its own.
  bool Run(int workers, void (*run)(void*, int), void* context) {
    if (on_pool_thread_) return false;
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (pid_ != ProcessId()) {
        // A child of fork has none of its parent's threads: forget them
        // (and what they slept on) without joining (that would wait
        // forever) or destroying them.
        new std::vector<std::thread>(std::move(threads_));
        new std::vector<std::unique_ptr<Sleeper>>(std::move(sleepers_));
        threads_.clear(), sleepers_.clear();
        pid_ = ProcessId();
      }
      try {
        while (static_cast<int>(threads_.size()) < workers - 1) {
          if (sleepers_.size() == threads_.size()) sleepers_.emplace_back(new Sleeper);
          Sleeper* me = sleepers_.back().get();
          threads_.emplace_back([this, me, slot = static_cast<int>(threads_.size())] { Serve(slot, me); });
        }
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
      // Threads spinning take runs without being woken; of those asleep,
      // the first slots are woken, one for each run: the team that stays
      // awake through the call's next loops.
      const int wanted = std::min(workers - 1, static_cast<int>(threads_.size()));
      for (int k = 0; k < wanted; ++k)
        if (sleepers_[k]->asleep) sleepers_[k]->wake.notify_one();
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
  // Spins until ready() or kSpin has passed, or until keep() turns false;
  // whether ready() came true.
  template <typename Ready, typename Keep>
  static bool SpinUntil(Ready ready, Keep keep) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int k = 1;; ++k) {
      if (ready()) return true;
      if (k % 64 == 0 && (std::chrono::steady_clock::now() > until || !keep())) return false;
      Pause();
    }
  }
  template <typename Ready>
  static bool SpinUntil(Ready ready) {
    return SpinUntil(ready, [] { return true; });
  }
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
  struct Sleeper {
    std::condition_variable wake;
    bool asleep = false;  // under lock_
  };

  void Serve(int slot, Sleeper* me) {
    on_pool_thread_ = true;
    std::uint64_t seen = 0;
    for (;;) {
      auto fresh = [&] {
        return stop_.load(std::memory_order_acquire) || Generation(ticket_.load(std::memory_order_acquire)) != seen;
      };
      // Only the threads of the latest call's team spin, through the small
      // loops of that call too: one it does not count on would take a core
      // from those that work.
      auto in_team = [&] { return slot < team_.load(std::memory_order_relaxed) - 1; };
      if (!in_team() || !SpinUntil(fresh, in_team)) {
        std::unique_lock<std::mutex> hold(lock_);
        me->asleep = true;
        me->wake.wait(hold, fresh);
        me->asleep = false;
      }
      if (stop_.load(std::memory_order_acquire)) return;
      seen = Generation(ticket_.load(std::memory_order_acquire));
      for (int k; (k = Claim(seen)) > 0;) {
        run_(context_, k);
        Done();
      }
    }
  }

  static constexpr std::chrono::microseconds kSpin{200};
  std::mutex busy_;  // held by the call being served
  std::mutex lock_;  // for sleeping and waking, and the list of threads
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one a thread, by slot
  int pid_ = ProcessId();
  std::atomic<bool> stop_{false};
  // generation | last run | next run, of the call being served
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> pending_{0};
  std::atomic<int> team_{0};  // threads of the latest call, the caller's included
  void (*run_)(void*, int) = nullptr;
  void* context_ = nullptr;
  static thread_local bool on_pool_thread_;
};

thread_local bool Pool::on_pool_thread_ = false;

Pool& ThePool() {
  static Pool pool;
#if defined(__unix__) || defined(__APPLE__)
  // A fork taken while a pool thread held lock_ (it does, briefly, as it
  // ends a run or goes to sleep) left the child's copy locked for good:
  // the thread that forks holds it across the fork instead. The handlers
  // go when the library is unloaded.
  static const int held = pthread_atfork([] { ThePool().HoldForFork(); }, [] { ThePool().FreeAfterFork(); },
                                         [] { ThePool().FreeAfterFork(); });
  (void)held;
#endif
  return pool;
}

// Made as the library loads, not at the first call: a fork taken while
// another thread made it would leave the child waiting for good on the
// guard of its making.
[[maybe_unused]] const bool kPoolAtLoad = (ThePool(), true);

thread_local bool alone_when_busy = false;

}  // namespace

void SetTeam(int threads) {
  if (!pool_gone.load()) ThePool().SetTeam(threads);
}

AloneWhenBusy::AloneWhenBusy(bool on) : was_(alone_when_busy) { alone_when_busy = was_ || on; }
AloneWhenBusy::~AloneWhenBusy() { alone_when_busy = was_; }

void OnWorkers(int workers, void (*run)(void* context, int k), void* context) {
  if (workers <= 1) {
    run(context, 0);
    return;
  }
  if (!pool_gone.load() && ThePool().Run(workers, run, context)) return;
  if (alone_when_busy || pool_gone.load()) {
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
