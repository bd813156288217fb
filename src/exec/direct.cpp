// The direct sum: every pair.
#include "exec/exact.h"

#include "exec/pair_rows.h"
#include "util/parallel.h"

namespace erfcsum {

using pairs::Grain;
using pairs::Rows;
using pairs::TableOf;

// Target j's W results start at index j * W of E and of G; either array may be null, and its row
// pointer then stays null.
void DirectSum(const Problem& pb, double* E, double* G, const PairOptions& options) {
  const kernels::Table& kt = TableOf(options);
  const int W = pb.W;
  // Targets are split, not sources, so no two pieces write the same row; the grain follows N, the
  // pairs each target takes.
  ForPieces(options.threads, pb.M, Grain(static_cast<double>(pb.N)),
            [&](int worker, std::int64_t b, std::int64_t e) {
             // Made inside the piece, so concurrent pieces share no Rows.
             Rows rows(W, G != nullptr);
             for (std::int64_t j = b; j < e; ++j)
               CheckStop(options.stop, worker), rows.Sum(kt, pb.y[j], 0, pb.N, pb.x, pb.q, nullptr, E ? E + j * W : nullptr,
                                                       G ? G + j * W : nullptr);
           });
}

}  // namespace erfcsum
