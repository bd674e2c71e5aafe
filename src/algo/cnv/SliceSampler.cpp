/*
 * Draws exponential variates with a table of partial sums, and points of a one-dimensional log
 * density by slice sampling. A sampling step uses an exponential draw to set the height of the
 * slice, widens a bracket around the start point, then shrinks it until a point above that height
 * turns up. The order of generator calls is part of the result, so swapping two draws changes the
 * values that follow.
 */
#include "algo/cnv/SliceSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quiravel {

namespace {

constexpr double kMargin = 1e-10;
constexpr int kMaxDoublings = 16;
constexpr int kMaxProposals = 100;

} // namespace

const std::vector<double>& SliceSampler::series() {
    if (series_.empty()) {
        const double ln2 = 0.6931471805599453;
        double sum = 0, factorial = 1;
        for (int i = 1; i <= 19; ++i) {
            factorial *= i;
            sum += std::pow(ln2, i) / factorial;
            series_.push_back(sum);
            if (!(sum < 1.0)) break;
        }
    }
    return series_;
}

double SliceSampler::exponential(JavaUtil::Random& rng, double mean) {
    const std::vector<double>& q = series();
    double a = 0;
    double u = rng.nextDouble();
    // A uniform of exactly 0 would double forever.
    while (u == 0) u = rng.nextDouble();
    while (u < 0.5) {
        a += q[0];
        u += u;
    }
    // The loop leaves u in [0.5, 1), which this maps to [0, 1). With u = 0.3, one doubling gives
    // 0.6 and a = 0.693, u becomes 0.2, and the result is mean * 0.893.
    u = (u - 1) + u;
    if (u <= q[0]) return mean * (a + u);
    double umin = rng.nextDouble();
    size_t k = 1;
    while (true) {
        umin = std::min(umin, rng.nextDouble());
        if (u > q[k] && k + 1 < q.size())
            ++k;
        else
            break;
    }
    return mean * (a + umin * q[0]);
}

double SliceSampler::sample(JavaUtil::Random& rng, const LogDensity& logDensity, double xMin, double xMax,
                            double xInitial, double width) {
    const double minusInf = -std::numeric_limits<double>::infinity();
    auto clamp = [&](double x) { return std::min(std::max(x, xMin + kMargin), xMax - kMargin); };
    const double e = exponential(rng, 1.0);
    const double x0 = clamp(xInitial);
    // Subtracting a unit exponential from the log density is multiplying the density by a uniform,
    // so its normalising constant is not needed.
    const double z = logDensity(x0) - e;
    double left = x0 - rng.nextDouble() * width;
    double right = left + width;
    double fLeft = left > xMin ? logDensity(left) : minusInf;
    double fRight = right < xMax ? logDensity(right) : minusInf;
    for (int d = 0; d < kMaxDoublings && (z < fLeft || z < fRight); ++d) {
        if (rng.nextBoolean()) {
            left -= right - left;
            fLeft = left > xMin ? logDensity(left) : minusInf;
        } else {
            right += right - left;
            fRight = right < xMax ? logDensity(right) : minusInf;
        }
    }
    double x1 = left + rng.nextDouble() * (right - left);
    for (int i = 0; i < kMaxProposals; ++i) {
        const double f1 = (xMin < x1 && x1 < xMax) ? logDensity(x1) : minusInf;
        if (f1 > z) return clamp(x1);
        // The rejected point replaces the end on its own side of x0, so x0 stays inside the
        // bracket.
        if (x1 < x0)
            left = x1;
        else
            right = x1;
        x1 = left + rng.nextDouble() * (right - left);
    }
    return clamp(x1);
}

double estimateSliceWidth(const SliceSampler::LogDensity& f, double x) {
    const double h = std::min(0.5 * std::fabs(x), 1e-6);
    const double fp = f(x + h);
    const double f0 = f(x);
    const double fm = f(x - h);
    const double d2 = (fp - 2 * f0 + fm) / (h * h);
    if (d2 < 0) return std::sqrt(-1 / d2);
    return std::fabs(x) / 10;
}

} // namespace quiravel
