#pragma once

// erfcsum: fast weighted sums of the complementary error function and of
// the Gaussian,
//
//   E[r + W j] ~ sum_i q[r + W i] erfc(y[j] - x[i]),
//   G[r + W j] ~ sum_i q[r + W i] exp(-(y[j] - x[i])^2),
//
// for N sources x with W rows of weights q and M targets y, each result
// within options.tol * sum_i |q[r + W i]| of the exact sum, in time linear
// in N + M. Weights are W x N in column-major order (the W weights of a
// source together); E and G are W x M likewise. Nothing here knows of any
// host: MATLAB, Octave and Python reach the engine through this header.
//
//   erfcsum::Options o;  o.tol = 1e-10;  o.gauss = true;
//   erfcsum::Info info = erfcsum::Sum(q, 1, x, N, y, M, o, E, G);
//
// Errors are thrown as erfcsum::Error, with an identifier and a kind that
// hosts map onto their own.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace erfcsum {

// kMixed: the series for the sources where they crowd, the windowed sum's
// exact pairs for the others, in one call (Info then reports the series'
// parameters and the cut both).
enum class Method { kAuto, kSeries, kWindowed, kDirect, kMixed };

// "auto", "series", "windowed", "direct", "mixed"; and back, in any case
// (throws Error for other names).
const char* MethodName(Method m);
Method ParseMethod(const std::string& name);

enum class ErrorKind { kValue, kType, kMemory, kInterrupt };

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const char* id, const std::string& message)
      : std::runtime_error(message), kind(kind), id(id) {}
  ErrorKind kind;
  const char* id;  // "erfcsum:...", a string that lives as long as the program
};

// The smallest tol taken; every method's rounding stays well below it.
constexpr double kSmallestTol = 1e-13;
constexpr int kMaxThreads = 1024;
// The most points of x or of y, and rows of weights, that a call takes.
constexpr std::int64_t kMaxPoints = 0xffffffffLL;
constexpr int kMaxRows = 1 << 20;

struct Options {
  double tol = 1e-10;  // per unit of sum(abs(q)) of each row, in [kSmallestTol, 1)
  bool gauss = false;  // G as well as E
  bool erfc = true;    // E; false with gauss asks for G alone (E may then be null)
  Method method = Method::kAuto;
  // 1 to kMaxThreads, or 0 (the default): the library's choice, one
  // thread for a call too small to gain from more, else up to
  // AvailableThreads() by the work foreseen; chosen threads give way
  // (the call runs on the calling thread) when another call holds them.
  int threads = 0;
  // Asked from the calling thread every few tens of milliseconds while the
  // sums run; true ends the call with an Error of kind kInterrupt.
  bool (*interrupted)(void* context) = nullptr;
  void* interrupt_context = nullptr;
};

// What ran: the method, the series' parameters (p, h, w, n; 0 when it did
// not run), the windowed sum's cut (0 when it did not run), the bound of
// the error per unit of sum(abs(q)) with rounding, the predicted seconds of
// series, windowed and direct (0 where not costed) and the seconds taken.
struct Info {
  Method method = Method::kAuto;
  int p = 0, n = 0;
  double h = 0, w = 0;
  double bound = 0, cut = 0;
  double predicted[3] = {0, 0, 0};
  double seconds = 0;
  int threads = 1;  // that ran the sums
};

// The cores this process may run on (its CPU affinity), capped by
// OMP_NUM_THREADS where that is set and by one a GiB of a limit of address
// space; at least 1. Counted at the first call.
int AvailableThreads();

// E (and G when options.gauss; G may then not be null) for q, x and y as
// above; G alone when options.erfc is false. Throws Error for bad options,
// points or weights that are not finite, too many points, memory that
// cannot be had, or an interrupt.
Info Sum(const double* q, int W, const double* x, std::int64_t N, const double* y, std::int64_t M,
         const Options& options, double* E, double* G = nullptr);

// The points' part of a sum, made once and executed for any number of
// weight sets: kernel densities with fixed points and many weight
// vectors, leave-one-out and bootstrap loops. Making it checks x, y and
// the options, chooses the method and its parameters for them (for W rows
// of weights, which the choice counts; Execute takes any W), and sorts the
// points where that method sorts them (the windowed sum by cell, the
// series' sparse drive by interval). Where the one-shot call would move
// the points (all far from 0 and near each other) or sum a bulk of them
// apart from long tails, each execution runs as that call on the plan's
// points. It keeps its own copy of the points and their sorted forms, so
// x and y may go once it is made; each execution takes its working
// memory from the kept memory below.
// Execute is const: several threads may execute one plan at once, each
// with its own q, E and G.
class Plan {
 public:
  Plan(const double* x, std::int64_t N, const double* y, std::int64_t M, const Options& options,
       int W = 1);
  ~Plan();
  Plan(Plan&&) noexcept;
  Plan& operator=(Plan&&) noexcept;

  // E (and G when the plan's options ask for it; G may then not be null)
  // for W rows of weights q, as Sum gives them.
  Info Execute(const double* q, int W, double* E, double* G = nullptr) const;

  std::int64_t N() const;
  std::int64_t M() const;
  const Options& options() const;

 private:
  struct State;
  State* state_;
};

// The one-shot Sum keeps up to kMaxKeptMemory bytes of working memory
// between calls, for all threads together, so that a loop of calls reuses
// warm memory; this is how much it holds now, and how to give it all back.
constexpr std::size_t kMaxKeptMemory = std::size_t{64} << 20;
std::size_t KeptMemory();
void ReleaseMemory();

}  // namespace erfcsum
