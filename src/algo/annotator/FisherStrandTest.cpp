#include "algo/annotator/FisherStrandTest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/LogMath.h"

namespace quiravel {

namespace {

// log10 of the hypergeometric probability of the table a b / c d.
double log10TableProbability(int a, int b, int c, int d) {
    return log10Factorial(a + b) + log10Factorial(c + d) + log10Factorial(a + c) + log10Factorial(b + d) -
           log10Factorial(a) - log10Factorial(b) - log10Factorial(c) - log10Factorial(d) -
           log10Factorial(a + b + c + d);
}

// Sums the probabilities not above `bound` of the tables reached by moving
// `step` (+1 or -1) on cells 0 and 3 and the opposite on cells 1 and 2; sets
// `allWithin` to false when some table exceeds the bound.
double sideSum(const int t[4], int step, double bound, bool& allWithin) {
    double sum = 0;
    allWithin = true;
    int a = t[0] + step, b = t[1] - step, c = t[2] - step, d = t[3] + step;
    while (a >= 0 && b >= 0 && c >= 0 && d >= 0) {
        const double p = std::pow(10.0, log10TableProbability(a, b, c, d));
        if (p <= bound)
            sum += p;
        else
            allWithin = false;
        a += step;
        b -= step;
        c -= step;
        d += step;
    }
    return sum;
}

} // namespace

double fisherStrandTest(int target, int table[4], int oneSided) {
    const int64_t total = (int64_t)table[0] + table[1] + table[2] + table[3];
    if (target > 0 && total > 2 * (int64_t)target)
        for (int i = 0; i < 4; ++i) table[i] = (int)((int64_t)table[i] * target / total);
    const double p = std::pow(10.0, log10TableProbability(table[0], table[1], table[2], table[3]));
    const double bound = p * (1 + 1e-10);
    bool firstWithin = true, secondWithin = true;
    const double first = sideSum(table, -1, bound, firstWithin);
    const double second = sideSum(table, +1, bound, secondWithin);
    double pvalue;
    if (!oneSided)
        pvalue = first + second + p;
    else if (firstWithin)
        pvalue = (secondWithin ? std::min(first, second) : first) + p;
    else
        pvalue = second + p;
    return std::min(pvalue, 1.0);
}

double fisherStrandPhred(int table[4]) {
    const double p = fisherStrandTest(200, table, 0);
    const double v = -10.0 * std::log10(p);
    return v > 0 ? v : 0.0;
}

double strandOddsRatio(const int table[4]) {
    const double a = table[0] + 1.0, b = table[1] + 1.0, c = table[2] + 1.0, d = table[3] + 1.0;
    const double r = (a * d) / (b * c);
    return std::log((r + 1 / r) * (std::min(a, b) / std::max(a, b)) / (std::min(c, d) / std::max(c, d)));
}

} // namespace quiravel
