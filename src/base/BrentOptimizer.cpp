/*
 * Searches an interval by shrinking a bracket [a, b] around the best point x, with w and v holding
 * earlier points for the parabola. Each pass tries a parabolic step, falls back to a
 * golden-section step, evaluates the objective once and then updates bracket and points.
 * Maximising is done by minimising the negated objective, while the returned pair keeps the
 * objective's own value.
 */
#include "base/BrentOptimizer.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quiravel {

namespace {
// The golden-section fraction in single precision widened to double; kept
// so that searches step exactly as they always have.
constexpr double kGolden = 0.3819659948348999;
constexpr int64_t kSignBit = INT64_MIN;

int64_t bitsOf(double d) {
    int64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
} // namespace

bool nearlyEqualUlp(double a, double b) {
    const int64_t x = bitsOf(a), y = bitsOf(b);
    if ((x ^ y) >= 0) {
        // Same sign: neighbours in the bit pattern order.
        const int64_t d = x > y ? x - y : y - x;
        return d >= 0 && d <= 1;
    }
    // Opposite signs: distances from +0 and from -0 summed.
    const int64_t pos = x >= 0 ? x : y;
    const int64_t neg = x >= 0 ? y : x;
    const uint64_t dpos = static_cast<uint64_t>(pos);
    // Removing the sign bit leaves the distance from -0, so +0 and -0 give 0 + 0, and the smallest
    // positive and negative values give 1 + 1, which is too far.
    const uint64_t dneg = static_cast<uint64_t>(neg) - static_cast<uint64_t>(kSignBit);
    return dpos + dneg <= 1 && dpos <= 1 && dneg <= 1;
}

std::pair<double, double> BrentOptimizer::optimize(const std::function<double(double)>& objective,
                                                   bool minimize, double bound1, double bound2,
                                                   double start) const {
    double a = bound1 < bound2 ? bound1 : bound2;
    double b = bound1 < bound2 ? bound2 : bound1;
    const double sign = minimize ? 1.0 : -1.0;
    double x = start, w = start, v = start;
    const double f0 = objective(start);
    double fx = sign * f0, fw = fx, fv = fx;
    double d = 0, e = 0;
    std::pair<double, double> best(start, f0);
    int iter = 0;
    for (;;) {
        const double m = 0.5 * (a + b);
        const double tol1 = relativeTolerance * std::fabs(x) + absoluteTolerance;
        const double tol2 = 2 * tol1;
        // Equivalent to the farther bracket end lying within tol2 of x.
        if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) return best;
        bool golden = true;
        // e is the step before last; it starts at 0, so the first pass is a golden-section step.
        if (std::fabs(e) > tol1) {
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0)
                p = -p;
            else
                q = -q;
            r = e;
            e = d;
            // The parabola's step p / q must land inside the bracket and be shorter than half the
            // step before last. q is not negative here, and q = 0 fails the last test, so the
            // division is safe from zero.
            if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * r)) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = x <= m ? tol1 : -tol1;
                golden = false;
            }
        }
        if (golden) {
            // Steps into the larger part: in [0, 1] with x = 0.3, e is 0.7 and u is about 0.567.
            e = x < m ? b - x : a - x;
            d = kGolden * e;
        }
        // Keeps u at least tol1 away from x, since closer points would tell nothing new.
        const double u = std::fabs(d) < tol1 ? (d >= 0 ? x + tol1 : x - tol1) : x + d;
        const double value = objective(u);
        const double fu = sign * value;
        if (minimize ? value < best.second : value > best.second) best = {u, value};
        if (fu <= fx) {
            if (u < x)
                b = x;
            else
                a = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            // At the start w and v coincide with x, so a worse point must still replace them to
            // give the parabola distinct points.
            if (fu <= fw || nearlyEqualUlp(w, x)) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || nearlyEqualUlp(v, x) || nearlyEqualUlp(v, w)) {
                v = u;
                fv = fu;
            }
        }
        if (++iter == maxIterations) return best;
    }
}

} // namespace quiravel
