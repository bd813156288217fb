// The private entry behind erfcsum_tol inside the stand-in host: what Octave
// cannot show (arrays too large to make), every numeric class, and that a
// good call gives what the engine gives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "mex_host.h"
#include "api/call.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using host::ArrayDesc;
using host::Class;

using host::Args;

// The values of x are whole so that integer classes can hold them too; q has a negative and a
// fraction, so the class test brings weights of its own. The sum of abs(q) is 6.5, the factor in
// the tolerances below.
const std::vector<double> kQ{1, -2, 3, 0.5}, kX{0, 1, 2, 7}, kY{0.5, 1.5, 3};

// Positions matter, since tests replace inputs by index: 0 mode, 1 q, 2 x, 3 y, 4 tol, 5 gauss, 6
// method, 7 threads.
Args SumCall(double gauss = 1, const char* method = "series") {
  return Args({host::String("sum"), host::Row(kQ), host::Row(kX), host::Row(kY),
               host::Scalar(1e-12), host::Scalar(gauss), host::String(method), host::Scalar(1)});
}

host::Outcome Call(int nlhs, const Args& a) { return host::Call(mexFunction, nlhs, a.View()); }

TEST(EngineGateway, GoodCallGivesTheEngineSums) {
  const host::Outcome o = Call(3, SumCall());
  ASSERT_FALSE(o.failed) << o.message;
  ASSERT_EQ(o.outputs.size(), 3u);
  EXPECT_EQ(o.rows, 1u);
  EXPECT_EQ(o.cols, 3u);
  EXPECT_EQ(o.stray, 0);
  // For the first target, 0.5, the differences are 0.5, -0.5, -1.5 and -6.5, so e is about 0.4795
  // - 3.0410 + 5.8983 + 1 = 4.3368.
  for (int j = 0; j < 3; ++j) {
    double e = 0, g = 0;
    for (int i = 0; i < 4; ++i) {
      e += kQ[i] * std::erfc(kY[j] - kX[i]);
      g += kQ[i] * std::exp(-(kY[j] - kX[i]) * (kY[j] - kX[i]));
    }
    // The error allowed is tol times the sum of abs(q), here 1e-12 * 6.5, not tol relative to the
    // result.
    EXPECT_NEAR(o.outputs[0].values[j], e, 1e-12 * 6.5);
    EXPECT_NEAR(o.outputs[1].values[j], g, 1e-12 * 6.5);
  }
  // info tells what the API says ran, field by field.
  erfcsum::Options options;
  options.tol = 1e-12, options.gauss = true, options.method = erfcsum::Method::kSeries;
  double E[3], G[3];
  const erfcsum::Info want = erfcsum::Sum(kQ.data(), 1, kX.data(), 4, kY.data(), 3, options, E, G);
  const host::Output& info = o.outputs[2];
  ASSERT_EQ(info.texts.size(), 1u);
  EXPECT_EQ(info.texts[0], (std::pair<std::string, std::string>("method", "series")));
  // Keyed by name, so the order of the fields does not matter; at() throws on a missing one, which
  // fails the test.
  std::map<std::string, double> got(info.numbers.begin(), info.numbers.end());
  EXPECT_EQ(got.at("p"), want.p);
  EXPECT_EQ(got.at("h"), want.h);
  EXPECT_EQ(got.at("w"), want.w);
  EXPECT_EQ(got.at("n"), want.n);
  EXPECT_EQ(got.at("bound"), want.bound);
  EXPECT_TRUE(std::isnan(got.at("cut")));  // not the windowed sum
  EXPECT_EQ(got.at("predicted"), want.predicted[0]);  // the first: the series'
  // Time differs from run to run, so only its sign can be checked.
  EXPECT_GT(got.at("seconds"), 0);
}

TEST(EngineGateway, EveryNumericClassCountsAtItsValue) {
  const host::Outcome want = Call(1, SumCall(0));
  ASSERT_FALSE(want.failed) << want.message;
  for (Class c : {Class::kSingle, Class::kInt8, Class::kUint8, Class::kInt16, Class::kUint16,
                  Class::kInt32, Class::kUint32, Class::kInt64, Class::kUint64, Class::kLogical}) {
    Args a = SumCall(0);
    // Whole values, so that every class holds them exactly (logical: 0 or 1).
    const std::vector<double> q = c == Class::kLogical ? std::vector<double>{1, 0, 1, 1}
                                                       : std::vector<double>{1, 2, 3, 0};
    a.Set(1, host::Make({c, 1, 4, q}));
    // x holds 2 and 7, which a logical cannot, so for that class only q changes type and x stays
    // double.
    if (c != Class::kLogical) a.Set(2, host::Make({c, 1, 4, kX}));
    Args d = SumCall(0);
    d.Set(1, host::Row(q));
    const host::Outcome got = Call(1, a), exact = Call(1, d);
    ASSERT_FALSE(got.failed) << static_cast<int>(c) << ": " << got.message;
    // Equality is exact: once converted, the inputs are the same doubles, so any difference means
    // a value changed on the way in.
    EXPECT_EQ(got.E, exact.E) << static_cast<int>(c);
  }
}

TEST(EngineGateway, RefusesWithIdentifiers) {
  // This is 2^32, while the limit in the message is 2^32 - 1. The case using it lists no values,
  // only dimensions.
  const mwSize big = 4294967296u;  // one past the most points
  struct Case {
    const char* why;
    int k;
    ArrayDesc desc;
    const char* id;
    const char* message;
  } cases[] = {
      {"no mode", 0, {Class::kDouble, 1, 1, {1}}, "erfcsum:nargin",
       "erfcsum_tol: the private entry's first input is 'sum' or 'params'"},
      {"cell x", 2, {Class::kCell, 1, 4, {}}, "erfcsum:notReal",
       "erfcsum_tol: x must be real numeric (any class but char)"},
      {"complex q", 1, {Class::kDouble, 1, 4, {1, 2, 3, 4}, true}, "erfcsum:notReal",
       "erfcsum_tol: q must be real numeric (any class but char)"},
      {"sparse y: its data holds only the nonzeros", 3, {Class::kDouble, 1, 3, {0, 1, 0}, false, true},
       "erfcsum:sparse", "erfcsum_tol: y must be full"},
      {"y of 1 x 1 x 2", 3, {Class::kDouble, 1, 1, {1, 2}, false, false, false, 2},
       "erfcsum:notVector", "erfcsum_tol: y must be a vector"},
      {"more targets than indices hold", 3, {Class::kDouble, 1, big, {}, false, false, true},
       "erfcsum:tooLarge", "erfcsum_tol: x and y may hold at most 4294967295 points each"},
      {"tol out of range", 4, {Class::kDouble, 1, 1, {1e-15}}, "erfcsum:badTol",
       "erfcsum_tol: tol must be a real scalar in [1e-13, 1)"},
      {"method not a name", 6, {Class::kDouble, 1, 1, {1}}, "erfcsum:badMethod",
       "erfcsum_tol: Method must be a name"},
      {"threads", 7, {Class::kDouble, 1, 1, {-1}}, "erfcsum:badThreads",
       "erfcsum_tol: Threads must be a whole number from 0 (the library's choice) to 1024"},
  };
  // Each case spoils one input of an otherwise good call, so the refusal can only come from that
  // input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Args a = SumCall();
    a.Set(c.k, host::Make(c.desc));
    const host::Outcome o = Call(1, a);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.id, c.id);
    EXPECT_EQ(o.message, c.message);
  }
}

TEST(EngineGateway, ParametersOfTheTenInputForm) {
  Args a({host::String("params"), host::Scalar(1e-7), host::Scalar(100), host::Scalar(1e5),
          host::Scalar(1e5)});
  const host::Outcome o = Call(5, a);
  ASSERT_FALSE(o.failed) << o.message;
  ASSERT_EQ(o.outputs.size(), 5u);
  EXPECT_GT(o.outputs[0].values[0], 0);  // p
  EXPECT_EQ(o.stray, 0);
  Args none({host::String("params"), host::Scalar(1e-7), host::Scalar(1e12), host::Scalar(1),
             host::Scalar(1)});
  const host::Outcome f = Call(1, none);
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(f.id, "erfcsum:noParameters");
}

}  // namespace
