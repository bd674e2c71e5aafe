// The draws of the allelic copy-number models: exponential variates by the
// ln 2 series method, one slice-sampling step (stepping out by doubling,
// then shrinkage) on an unnormalised log density, and a slice width from
// the curvature of a log density.
//
// Every draw comes from the caller's JavaUtil::Random in a fixed order, so a
// reseeded generator repeats a model run draw for draw. The series table is
// state of the sampler object, filled on its first draw; one owner uses a
// sampler at a time.
#pragma once

#include "base/JavaUtil.h"

#include <functional>
#include <vector>

namespace quiravel {

class SliceSampler {
public:
    typedef std::function<double(double)> LogDensity;

    // One exponential variate of the given mean.
    double exponential(JavaUtil::Random& rng, double mean);
    // One step from xInitial; the result lies in [xMin + 1e-10, xMax - 1e-10].
    double sample(JavaUtil::Random& rng, const LogDensity& logDensity, double xMin, double xMax,
                  double xInitial, double width);

    // The partial sums of (ln 2)^i / i!, up to the first not below 1.
    const std::vector<double>& series();

private:
    std::vector<double> series_;
};

// sqrt(-1 / f'') at x from a central second difference, or |x| / 10 where
// the density is not concave there.
double estimateSliceWidth(const SliceSampler::LogDensity& f, double x);

} // namespace quiravel
