#pragma once

// The evaluator's arithmetic written out plainly, one step after another,
// with no reordering of any kind. Kept as the reference that the optimized
// evaluator must match to the bit.
void ReferenceErfcSum(int N, int M, const double* q, const double* x,
                      const double* y, int p, double h, double rx, int n,
                      double* E);
