#include "algo/cnv/SegmentStatistics.h"

#include "base/LogMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace quiravel {

namespace {

// In double precision: the long-double path of a general distribution took
// most of a segmentation's time.
double normalCdf(double x) {
    if (std::isinf(x)) return x < 0 ? 0.0 : 1.0;
    return 0.5 * std::erfc(-x * M_SQRT1_2);
}

// Integral of 1 / (t (1 - t))^2 up to y + 1/2.
double cellIntegral(double y) {
    return 8 * y / (1 - 4 * y * y) + 2 * std::log((1 + 2 * y) / (1 - 2 * y));
}

// log10(k!) for k = 0..N, computed once per table: the same values
// log10Binomial sums, without a log-gamma call per term.
class LogChoose {
public:
    explicit LogChoose(int N) : f_(static_cast<size_t>(N) + 1) {
        for (int k = 0; k <= N; ++k) f_[k] = log10Factorial(k);
    }
    double operator()(int a, int c) const {
        if (a < c) return -DBL_MAX;
        if (c < 0) return std::log(10.0) * log10Binomial(a, c);
        return std::log(10.0) * (f_[a] - f_[c] - f_[a - c]);
    }

private:
    std::vector<double> f_;
};

// P(X <= r) for X hypergeometric: N items, j marked, n drawn; summed from
// the probabilities (at most j + 1 terms), which is far cheaper than a
// general distribution function for the thousands of calls of a table. The
// searches for one block's boundaries at different errors ask for many of
// the same values, so they are kept.
class HyperCdf {
public:
    HyperCdf(const LogChoose& logChoose, int N, int j) : logChoose_(logChoose), N_(N), j_(j) {}
    double operator()(int r, int n) {
        if (r < j_ + n - N_) return 0;
        const int64_t key = static_cast<int64_t>(r) * (N_ + 1) + n;
        auto it = kept_.find(key);
        if (it != kept_.end()) return it->second;
        const int lo = std::max(0, j_ + n - N_);
        const int hi = std::min(r, std::min(j_, n));
        const double all = logChoose_(N_, n);
        // The first probability from the log-binomials, each next one from
        // the ratio of neighbours.
        double term = std::exp(logChoose_(j_, lo) + logChoose_(N_ - j_, n - lo) - all), p = 0;
        for (int k = lo; k <= hi; ++k) {
            p += term;
            term *=
                static_cast<double>(j_ - k) * (n - k) / (static_cast<double>(k + 1) * (N_ - j_ - n + k + 1));
        }
        p = p < 0 ? 0 : (p > 1 ? 1 : p);
        kept_.emplace(key, p);
        return p;
    }

private:
    const LogChoose& logChoose_;
    int N_, j_;
    std::unordered_map<int64_t, double> kept_;
};

// Writes block j's boundary for error e into b and returns the probability
// of crossing it.
double boundary(const LogChoose& logChoose, HyperCdf& hyperCdf, int N, int j, double e, int* b) {
    int lo = 1;
    for (int r = 0; r < j; ++r) {
        if (r > 0) lo = b[r - 1] + 1;
        int hi = N;
        while (hi - lo >= 2) {
            const int mid = (lo + hi) / 2;
            if (hyperCdf(r, mid) <= e)
                hi = mid;
            else
                lo = mid;
        }
        b[r] = hi;
    }
    const double l0 = logChoose(N, j);
    double p = std::exp(logChoose(N - b[0], j) - l0);
    if (j > 1) p += std::exp(logChoose(N - b[1], j - 1) + std::log(b[0]) - l0);
    if (j > 2) {
        const double z = logChoose(N - b[2], j - 2);
        p += std::exp(z + std::log(b[0]) + std::log(b[0] - 1) - std::log(2.0) - l0) +
             std::exp(z + std::log(b[0]) + std::log(b[1] - b[0]) - l0);
    }
    for (int r = 3; r < j; ++r) {
        const int u = b[r - 3], v = b[r - 2], w = b[r - 1];
        const double z = logChoose(N - b[r], j - r);
        p += std::exp(logChoose(u, r) + z - l0) + std::exp(logChoose(u, r - 1) + std::log(w - u) + z - l0) +
             std::exp(logChoose(u, r - 2) + std::log(v - u) + std::log(w - v) + z - l0) +
             std::exp(logChoose(u, r - 2) + std::log(v - u) + std::log(v - u - 1) - std::log(2.0) + z - l0);
    }
    return p;
}

} // namespace

double segmentNu(double x, double tol) {
    if (x <= 0.01) return std::exp(-0.583 * x);
    double l = std::log(2.0) - 2 * std::log(x);
    double l0 = l;
    int m = 1;
    for (; m <= 2; ++m) l -= 2 * normalCdf(-x * std::sqrt(static_cast<double>(m)) / 2) / m;
    int k = 2;
    while (std::fabs((l - l0) / l) > tol) {
        l0 = l;
        for (int i = 0; i < k; ++i, ++m) l -= 2 * normalCdf(-x * std::sqrt(static_cast<double>(m)) / 2) / m;
        k *= 2;
    }
    return std::exp(l);
}

double tailProbability(double b, int n, double delta, int ngrid, double tol) {
    const double step = (0.5 - delta) / ngrid;
    const double c = b / std::sqrt(static_cast<double>(n));
    double t = 0.5 - 0.5 * step;
    double tl = (0.5 - step) + step;
    double sum = 0;
    for (int i = 0; i < ngrid; ++i) {
        t += step;
        const double x = c / std::sqrt(t * (1 - t));
        const double v = segmentNu(x, tol);
        sum += (cellIntegral(tl + step - 0.5) - cellIntegral(tl - 0.5)) * v * v;
        tl += step;
    }
    return 0.19947114 * b * b * b * std::exp(-b * b / 2) * sum;
}

std::vector<int> buildBoundary(int nperm, double alpha, double eta) {
    const int J = static_cast<int>(std::floor(nperm * alpha)) + 1;
    std::vector<int> table(static_cast<size_t>(J) * (J + 1) / 2, 0);
    table[0] = nperm - static_cast<int>(nperm * eta);
    double eta0 = eta;
    const LogChoose logChoose(nperm);
    for (int j = 2; j <= J; ++j) {
        int* block = table.data() + static_cast<size_t>(j) * (j - 1) / 2;
        HyperCdf cdf(logChoose, nperm, j);
        double hi = 1.1 * eta0, lo = 0.25 * eta0;
        double pHi = boundary(logChoose, cdf, nperm, j, hi, block);
        double pLo = boundary(logChoose, cdf, nperm, j, lo, block);
        while ((hi - lo) / lo > 0.01) {
            eta0 = lo + (eta - pLo) * (hi - lo) / (pHi - pLo);
            const double p = boundary(logChoose, cdf, nperm, j, eta0, block);
            if (p > eta) {
                hi = eta0;
                pHi = p;
            } else {
                lo = eta0;
                pLo = p;
            }
        }
    }
    return table;
}

} // namespace quiravel
