// Arithmetic on base-10 logarithms of probabilities.
//
// Process-wide tables, filled before any code that includes this header runs
// its own static initialisers:
//   - log10(i) and log10(i!) for i < 201 (double and single precision), grown
//     with growLog10Tables / ensureLog10Tables during set-up only;
//   - the log10-add correction log10(1 + 10^(-i * 0.0001)) for i = 0..80000;
//   - matchToMatchProb and qualToErrorProb (below), in both precisions.
// Once set-up is over every function here is safe from any thread.
#pragma once

#include <math.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace quiravel {

namespace log10_detail {

constexpr int kAddTableSize = 80001;
constexpr double kAddTableStep = 10000.0; // entries per unit of difference
constexpr double kAddReach = 8.0;         // beyond this difference the smaller term is dropped
constexpr double kLog10E = 0.4342944819032518;

extern double addTable[kAddTableSize];
extern float addTableF[kAddTableSize];

constexpr int kMaxPhred = 254; // largest Phred value of the match-to-match triangle
constexpr int kMatchToMatchSize = (kMaxPhred + 1) * (kMaxPhred + 2) / 2;
constexpr int kQualToErrorSize = 128;

// Current tables (owned inside LogMath.cpp); sizes are entry counts.
extern const double* log10Tab;
extern const double* log10FactTab;
extern int log10TabSize;
extern const float* log10TabF;
extern const float* log10FactTabF;
extern int log10TabSizeF;

// ln Gamma(x) for x > 0, without the shared sign variable of lgamma so that
// threads may call it together.
inline double lgammaPositive(double x) {
    int sign;
    return ::lgamma_r(x, &sign);
}

// Fills every table once; safe to call any number of times.
void initTables();

// Makes every translation unit that includes this header fill the tables
// before its own static initialisers run.
struct TablesInit {
    TablesInit() { initTables(); }
};
static const TablesInit tablesInit;

} // namespace log10_detail

// The complement of the summed error probabilities of Phred values hi and lo
// (0 <= lo <= hi <= 254), 1 - (10^(-lo/10) + 10^(-hi/10)), at index
// hi * (hi + 1) / 2 + lo (matchToMatchIndex): the chance of staying in the
// match state when either of two gaps may open. 0 when the two probabilities
// sum to 1 or more, so every entry with lo = 0 is 0. The sum is
// formed in log space from the larger term, with the smaller one dropped when
// the two lie more than 80 Phred apart. The single-precision table holds the
// same values rounded.
extern const double (&matchToMatchProb)[log10_detail::kMatchToMatchSize];
extern const float (&matchToMatchProbF)[log10_detail::kMatchToMatchSize];

inline int matchToMatchIndex(int hi, int lo) {
    return hi * (hi + 1) / 2 + lo;
}

// The error probability 10^(-q/10) of Phred value q = 0..127; the single-
// precision table is computed in single precision.
extern const double (&qualToErrorProb)[log10_detail::kQualToErrorSize];
extern const float (&qualToErrorProbF)[log10_detail::kQualToErrorSize];

// Grow the double / single-precision log10 and log10-factorial tables to n
// entries (never shrink). Not to be called while other threads read them.
void growLog10Tables(int n);
void growLog10TablesF(int n);
inline void ensureLog10Tables(int n) {
    growLog10Tables(n);
}

// log10(i): -infinity for 0, NaN for i < 0.
inline double log10Int(int i) {
    if (i < 0) return std::numeric_limits<double>::quiet_NaN();
    if (i < log10_detail::log10TabSize) return log10_detail::log10Tab[i];
    return std::log10(static_cast<double>(i));
}
inline float log10IntF(int i) {
    if (i < 0) return std::numeric_limits<float>::quiet_NaN();
    if (i < log10_detail::log10TabSizeF) return log10_detail::log10TabF[i];
    return std::log10(static_cast<float>(i));
}

// log10(i!): NaN for i < 0.
inline double log10Factorial(int i) {
    if (i < 0) return std::numeric_limits<double>::quiet_NaN();
    if (i < log10_detail::log10TabSize) return log10_detail::log10FactTab[i];
    return log10_detail::lgammaPositive(i + 1.0) * log10_detail::kLog10E;
}
inline float log10FactorialF(int i) {
    if (i < 0) return std::numeric_limits<float>::quiet_NaN();
    if (i < log10_detail::log10TabSizeF) return log10_detail::log10FactTabF[i];
    return static_cast<float>(log10_detail::lgammaPositive(i + 1.0) * log10_detail::kLog10E);
}

// log10 of the binomial coefficient C(n, k); NaN when k < 0 or n < k.
inline double log10Binomial(int n, int k) {
    if (k < 0 || n < k) return std::numeric_limits<double>::quiet_NaN();
    return log10Factorial(n) - log10Factorial(k) - log10Factorial(n - k);
}

// log10(C(n, k) p^k (1 - p)^(n - k)) given lp = log10 p. NaN when lp is above
// 0 by more than rounding; a p of 1 within rounding drops the (1 - p) term.
// A factor raised to the power 0 contributes nothing even when its log10 is
// -infinity (p = 0 with k = 0, p = 1 with k = n), so such a term is skipped
// rather than multiplied into a NaN.
inline double log10BinomialProb(int n, int k, double lp) {
    if (lp > 1e-18) return std::numeric_limits<double>::quiet_NaN();
    const double q = lp > 0 ? 0.0 : std::log10(1.0 - std::pow(10.0, lp));
    const double failures = n - k == 0 ? 0.0 : (n - k) * q;
    const double successes = k == 0 ? 0.0 : k * lp;
    return failures + (successes + log10Binomial(n, k));
}

// log10(10^a + 10^b) through the correction table; the difference is rounded
// to the table's step of 0.0001.
inline double log10Add(double a, double b) {
    const double hi = a > b ? a : b;
    const double lo = a > b ? b : a;
    if (lo == -std::numeric_limits<double>::infinity()) return hi;
    const double d = hi - lo;
    // Not below the reach: the smaller term is lost in rounding. A NaN
    // difference (a NaN argument, or two +infinities) is answered by plain
    // addition so it can never become a table index.
    if (!(d < log10_detail::kAddReach)) return d >= log10_detail::kAddReach ? hi : a + b;
    const int idx = static_cast<int>(d * log10_detail::kAddTableStep + 0.5);
    return hi + log10_detail::addTable[idx];
}

inline float log10AddF(float a, float b) {
    const float hi = a > b ? a : b;
    const float lo = a > b ? b : a;
    if (lo == -std::numeric_limits<float>::infinity()) return hi;
    const float d = hi - lo;
    if (!(d < static_cast<float>(log10_detail::kAddReach)))
        return d >= static_cast<float>(log10_detail::kAddReach) ? hi : a + b;
    int idx = static_cast<int>(d * static_cast<float>(log10_detail::kAddTableStep) + 0.5f);
    if (idx >= log10_detail::kAddTableSize)
        idx = log10_detail::kAddTableSize - 1; // float rounding near the reach
    return hi + log10_detail::addTableF[idx];
}

// log10(sum of 10^x) over [begin, end), shifted by the maximum so the powers
// stay in range; -infinity for an empty range.
double log10SumLog10(const double* begin, const double* end);
inline double log10SumLog10(const std::vector<double>& v) {
    return log10SumLog10(v.data(), v.data() + v.size());
}

// Normalises log10 likelihoods in place. shiftOnly: subtract the maximum.
// Otherwise with keepLog: log10 probabilities whose powers sum to 1; without:
// the probabilities themselves, summing to 1.
void normalizeFromLog10(double* begin, double* end, bool keepLog, bool shiftOnly);
inline void normalizeFromLog10(std::vector<double>& v, bool keepLog, bool shiftOnly) {
    normalizeFromLog10(v.data(), v.data() + v.size(), keepLog, shiftOnly);
}

} // namespace quiravel
