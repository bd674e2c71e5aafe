// The numbers behind the split decisions of circular binary segmentation
// that do not depend on a piece's values: the tail probability of the
// maximal arc statistic, and the early-stopping boundary table of the
// permutation tests.
#pragma once

#include <vector>

namespace quiravel {

// nu(x) of the tail approximation: exp(ln 2 - 2 ln x - sum of 2 Phi(-x sqrt(m) / 2) / m),
// the sum extended until it changes by less than tol relative; exp(-0.583 x)
// for x <= 0.01.
double segmentNu(double x, double tol);

// The approximate probability that the maximal arc statistic of a piece of n
// values exceeds b^2 (b its square root), integrated over `ngrid` cells of
// arc fractions from delta to 1/2.
double tailProbability(double b, int n, double delta, int ngrid, double tol);

// The early-stopping table of permutation tests with `nperm` permutations,
// level alpha and error eta: J = floor(nperm alpha) + 1 blocks, block j
// (entries j (j - 1) / 2 .. + j) giving, for r rejections seen, the number of
// permutations after which a split is accepted early. Entry 0 is
// nperm - trunc(nperm eta).
std::vector<int> buildBoundary(int nperm, double alpha, double eta);

} // namespace quiravel
