#pragma once

// Limits of the ten-input erfcsum beyond its shape checks: they keep every
// int count, index and table size of the evaluator in range. The gateway,
// the parameter helper and the fuzz target all follow these.
namespace erfcsum {

// (2p - 1)^2 is formed as an int.
constexpr int kMaxTerms = 23170;

// All interval tables of one call together: centres, weight sums and the
// two moment tables.
constexpr double kMaxTableBytes = 2147483647.0;

// Bytes of those tables for K intervals and `terms` odd terms in use.
constexpr double TableBytes(double K, double terms) {
  return 8.0 * K * (2.0 + 4.0 * terms);
}

}  // namespace erfcsum
