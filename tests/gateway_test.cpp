// The gateway inside the stand-in host: what Octave cannot show (arrays
// too large to make, the bytes a sparse array really holds) and that a good
// call gives exactly what the evaluator gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "erfc_sum_evaluator.h"
#include "known_messages.h"
#include "mex_entry.h"
#include "mex_host.h"

namespace {

host::Outcome Call(int nlhs, const std::vector<const mxArray*>& args) {
  return host::Call(mexFunction, nlhs, args);
}

using host::Class;
using host::ArrayDesc;

// The arrays of a good call, to be disturbed one by one.
struct Args : host::Args {
  // The order here fixes the indices that Set takes: 0 is N, 1 is M, 2 is q, 3 is x, 4 is y. N = 3
  // matches the lengths of q and x, and M = 2 that of y, so a test that changes a count must
  // change its rows too, or a length check may answer first.
  Args()
      : host::Args({host::Scalar(3), host::Scalar(2), host::Row({1, -2, 3}), host::Row({0, 1, 2}),
                    host::Row({0.5, 1.5}), host::Scalar(20), host::Scalar(0.1), host::Scalar(0.5),
                    host::Scalar(1), host::Scalar(4)}) {}
};

TEST(Gateway, GoodCallGivesTheEvaluatorsRow) {
  Args args;
  const host::Outcome o = Call(1, args.View());
  ASSERT_FALSE(o.failed) << o.message;
  EXPECT_TRUE(o.out_is_real_double);
  EXPECT_EQ(o.rows, 1u);
  EXPECT_EQ(o.cols, 2u);
  const double q[] = {1, -2, 3}, x[] = {0, 1, 2}, y[] = {0.5, 1.5};
  double E[2];
  ErfcSumEvaluator ev(3, 2, q, x, y, 20, 0.1, 0.5, 1.0, 4, E);
  ev.Evaluate();
  // Compared byte for byte, with no tolerance: even 0.0 against -0.0 would fail. The literals
  // above must therefore repeat those in Args exactly.
  EXPECT_EQ(0, std::memcmp(E, o.E.data(), sizeof E));
  EXPECT_EQ(o.stray, 0);
}

// The stray count sees an array that an entry makes and drops.
TEST(Gateway, StrayArraysAreCounted) {
  auto leaky = [](int, mxArray* plhs[], int, const mxArray*[]) {
    // Never stored in plhs, so this is the one stray; the matrix on the next line is returned and
    // does not count.
    mxCreateDoubleMatrix(1, 1, mxREAL);
    plhs[0] = mxCreateDoubleMatrix(1, 2, mxREAL);
  };
  EXPECT_EQ(host::Call(leaky, 1, {}).stray, 1);
}

// A k2 of -1 means that one array is enough. The first case needs two: q gets 2^31 columns to
// agree with N, so the refusal falls on x, which still has 3.
TEST(Gateway, RefusesWhatOctaveCannotMake) {
  const mwSize big = 2147483648u;  // one past the largest int
  struct Case {
    const char* why;
    int k;
    ArrayDesc desc;
    int k2;
    ArrayDesc desc2;
    const char* message;
  } cases[] = {
      {"N beyond int: x is checked against it before anything reads it", 0, {Class::kDouble, 1, 1, {2147483648.0}},
       2, {Class::kDouble, 1, big, {}, false, false, true},
       "Input 'x' must be a 1 x N vector"},
      {"sparse q: its data holds only the nonzeros", 2,
       {Class::kDouble, 1, 3, {0, 0, 3}, false, true}, -1, {},
       "Input 'q' must be a full real double vector."},
      {"sparse x", 3, {Class::kDouble, 1, 3, {0, 1, 2}, false, true}, -1, {},
       "Input 'x' must be a full real double vector."},
      {"int32 y: 4 bytes an element", 4, {Class::kInt32, 1, 2, {1, 2}}, -1, {},
       "Input 'y' must be a full real double vector."},
      {"sparse scalar N of value 0", 0, {Class::kDouble, 1, 1, {0}, false, true}, -1, {},
       "Input 'N' must be a positive number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Made afresh for each case, so that one disturbed array cannot hide the next case's message.
    Args args;
    args.Set(c.k, host::Make(c.desc));
    if (c.k2 >= 0) args.Set(c.k2, host::Make(c.desc2));
    const host::Outcome o = Call(1, args.View());
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(KnownMessages().count(o.message), 1u);
  }
}

TEST(Gateway, CountsBeyondIntAreRefused) {
  const mwSize big = 2147483648u;
  Args args;
  args.Set(0, host::Scalar(2147483648.0));
  // Both q and x agree with N = 2^31, which leaves the limit on N itself as the reason to refuse.
  for (int k : {2, 3}) args.Set(k, host::Make({Class::kDouble, 1, big, {}, false, false, true}));
  EXPECT_EQ(Call(1, args.View()).message, "Input 'N' must be at most 2147483647.");

  Args rows;
  // 2^32 would wrap to 0 in 32 bits, so this count also shows a check made after narrowing.
  rows.Set(1, host::Scalar(4294967296.0));
  rows.Set(4, host::Make({Class::kDouble, 1, 4294967296u, {}, false, false, true}));
  EXPECT_EQ(Call(1, rows.View()).message, "Input 'M' must be at most 2147483647.");
}

}  // namespace
