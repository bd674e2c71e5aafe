// BrentOptimizer: the maximum or minimum of a function of one real variable
// on a closed interval, by Brent's method (golden-section steps combined
// with parabolic interpolation through the three best points seen).
//
// Callers fill the three fields and call optimize() as often as they like;
// optimize() only reads them, so one configured object may serve several
// threads at once, each with its own function object. The search reports no
// failure: it returns the best point it evaluated, either when the interval
// is narrow enough or after `maxIterations` evaluations beyond the start.
#pragma once

#include <functional>
#include <utility>

namespace quiravel {

class BrentOptimizer {
public:
    virtual ~BrentOptimizer() {}

    // (point, objective value there) of the best evaluation: smallest value
    // when minimising, largest when maximising, the earlier on ties. The
    // bounds may come in either order; `start` is evaluated first and need
    // not lie inside them. Exceptions of the objective pass through.
    std::pair<double, double> optimize(const std::function<double(double)>& objective, bool minimize,
                                       double bound1, double bound2, double start) const;

    int maxIterations = 100; // evaluations after the one at `start`; 0 or less: no limit
    double relativeTolerance = 1e-8;
    double absoluteTolerance = 1e-8;
};

// Whether two doubles are identical or neighbours (+0 and -0 are equal).
bool nearlyEqualUlp(double a, double b);

} // namespace quiravel
