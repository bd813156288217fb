#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

namespace erfcsum {

// Thrown from within the sums when the host asked them to end.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// Whether a call is to end: the host is asked from the calling thread
// (worker 0), at most every kEvery, since hosts answer only there; the
// other workers see the verdict. Check() throws Interrupted.
class Stop {
 public:
  Stop(bool (*ask)(void*), void* context) : ask_(ask), context_(context) {}
  void Check(int worker) {
    if (stopped_.load(std::memory_order_relaxed)) throw Interrupted();
    if (worker != 0 || !ask_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kEvery) return;
    last_ = now;
    if (ask_(context_)) {
      stopped_.store(true, std::memory_order_relaxed);
      throw Interrupted();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kEvery{20};
  bool (*ask_)(void*);
  void* context_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::atomic<bool> stopped_{false};
};

// Stop::Check for an optional stop.
inline void CheckStop(Stop* stop, int worker) {
  if (stop) stop->Check(worker);
}

// Workers that ForPieces will use for count items in pieces of `grain`.
inline int Workers(int threads, std::int64_t count, std::int64_t grain) {
  const std::int64_t pieces = (std::max<std::int64_t>(count, 1) + grain - 1) / std::max<std::int64_t>(grain, 1);
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, pieces)));
}

// run(context, k) for k = 0 .. workers - 1 at once: k = 0 on the calling
// thread, the others on threads kept between calls (started on first use,
// as many as are asked for, and ended when the library is unloaded or the
// process exits). A call made while another is running, or from one of
// those threads, starts threads of its own instead. Returns once every run
// has returned; run must not throw.
void OnWorkers(int workers, void (*run)(void* context, int k), void* context);

// The threads a call counts on, its caller's included: those of the pool
// that it counts on stay awake between its loops (and for a while after),
// the others sleep.
void SetTeam(int threads);

// While one that is on lives on a thread, OnWorkers called there runs
// every run on that thread when the pool is busy, instead of starting
// threads of its own: for threads that were chosen for a call, not asked
// for, which must not crowd the cores when several calls run at once.
class AloneWhenBusy {
 public:
  explicit AloneWhenBusy(bool on);
  ~AloneWhenBusy();
  AloneWhenBusy(const AloneWhenBusy&) = delete;
  AloneWhenBusy& operator=(const AloneWhenBusy&) = delete;

 private:
  bool was_;
};

// body(worker, begin, end) over pieces of [0, count) of at least `grain`
// items, taken in turn by `workers` workers: worker 0 is the calling
// thread, each other a thread of the pool (OnWorkers). Pieces are handed out as workers
// come free, so a slow core holds up no one. The first exception thrown by
// any piece is thrown again here, once all workers have ended.
template <typename Body>
void ForPieces(int workers, std::int64_t count, std::int64_t grain, Body body) {
  if (count <= 0) return;
  grain = std::max<std::int64_t>(grain, 1);
  const std::int64_t pieces_max = (count + grain - 1) / grain;
  workers = Workers(workers, count, grain);
  if (workers == 1) {
    body(0, std::int64_t{0}, count);
    return;
  }
  // Pieces of about `grain`: a worker that takes the last one keeps the
  // others waiting for no more than one piece, which costs tens of
  // microseconds, not a share of the loop.
  const std::int64_t pieces = pieces_max;
  std::atomic<std::int64_t> next{0};
  std::vector<std::exception_ptr> errors(workers);
  auto run = [&](int k) {
    try {
      for (std::int64_t p; (p = next.fetch_add(1)) < pieces;)
        body(k, count * p / pieces, count * (p + 1) / pieces);
    } catch (...) {
      errors[k] = std::current_exception();
      next = pieces;
    }
  };
  OnWorkers(workers, [](void* c, int k) { (*static_cast<decltype(run)*>(c))(k); }, &run);
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace erfcsum
