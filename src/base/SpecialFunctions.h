// Digamma and the inverse complementary error function, both evaluated as
// Chebyshev series on argument ranges.
//
// DPSI reports its domain errors in a framed report on standard error:
//   - at 0 or a negative integer the report is fatal and the process ends
//     with a non-zero exit status;
//   - near a negative integer (or a zero of psi) it warns that the precision
//     was not reached and returns its best value.
#pragma once

namespace quiravel {

// psi(x) = d/dx ln Gamma(x). NaN for a NaN argument.
double DPSI(double x);

// The x with erfc(x) = y, for 0 < y < 2; erfcInv(1) = 0. Outside (0, 2) the
// result is NaN or infinite.
double erfcInv(double y);

// Value of the Chebyshev series c[0]/2 + sum_{k>=1} c[k] T_k(x) over the first
// n coefficients (Clenshaw recurrence). A term count below 1 or above 1000 is
// reported (routine "DCSEVL") and gives 0.
double chebyshevEval(double x, const double* c, int n);

// Number of leading terms of a Chebyshev series needed for accuracy eta: the
// magnitudes are summed from the last coefficient down and the count is the
// position where the sum first exceeds eta (1 when it never does before the
// second coefficient). Reported (routine "DINITS") when n < 1, or when the
// last coefficient alone exceeds eta (then all n terms are used).
int chebyshevTerms(const double* c, int n, double eta);

} // namespace quiravel
