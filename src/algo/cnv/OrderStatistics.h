// The two order statistics every median and percentile of the copy-number
// code is taken with. n must be at least 1. With inPlace the caller's array
// is sorted; otherwise a copy is.
#pragma once

#include <cstddef>

namespace quiravel {

// The middle value; for even n the mean of the two middle values.
double median(double* values, size_t n, bool inPlace);
// The p-th percentile with the (n + 1) convention: pos = p (n + 1) / 100,
// interpolated between the neighbouring order statistics and clamped to the
// smallest and largest value.
double percentile(double* values, size_t n, bool inPlace, double p);

} // namespace quiravel
