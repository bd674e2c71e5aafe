/*
 * Reduces posterior samples to a centre, an interval and deciles, and merges two such summaries by
 * weighting each centre with the inverse square of its interval's half width. The centre comes
 * from a search for the peak of a kernel density, while the interval and deciles come from a
 * sorted copy, so the caller's samples keep their order.
 */
#include "algo/cnv/PosteriorSummary.h"

#include "algo/cnv/OrderStatistics.h"
#include "base/BrentOptimizer.h"
#include "base/Exception.h"

#include <algorithm>
#include <cmath>

namespace quiravel {

PosteriorSummary getPosteriorSummary(const std::vector<double>& samples, double alpha) {
    if (samples.empty()) throw InvalidArgument("Cannot get posterior for zero-length dataset.");
    if (!(alpha > 0 && alpha < 1)) throw InvalidArgument("Alpha should be within 0 and 1.");
    const double n = static_cast<double>(samples.size());
    double sum = 0;
    for (double x : samples) sum += x;
    const double mean = sum / n;
    double sq = 0, dev = 0;
    for (double x : samples) {
        sq += (x - mean) * (x - mean);
        dev += x - mean;
    }
    const double sd = std::sqrt((sq - dev * dev / n) / (n - 1));
    const auto mm = std::minmax_element(samples.begin(), samples.end());
    const double lo = *mm.first, hi = *mm.second;

    PosteriorSummary out;
    // Samples that are nearly all equal would give a kernel width near 0, which kde divides by, so
    // the mean stands in for the mode.
    if (std::fabs(sd) < 1e-10) {
        out.centre = mean;
    } else if (std::isnan(mean)) {
        out.centre = mean;
    } else {
        const double h = 1.06 * sd * std::pow(n, -0.2);
        const double norm = std::log(h) + 0.9189385332046727;
        auto kde = [&](double x) {
            double s = 0;
            for (double v : samples) {
                const double z = (x - v) / h;
                s += std::exp(-0.5 * z * z - norm);
            }
            return s / n;
        };
        BrentOptimizer opt;
        opt.maxIterations = 100;
        opt.relativeTolerance = 0.01;
        opt.absoluteTolerance = 0.01 * (hi - lo);
        out.centre = opt.optimize(kde, false, lo, hi, mean).first;
    }
    std::vector<double> sorted(samples);
    std::sort(sorted.begin(), sorted.end());
    if (std::isnan(out.centre)) {
        out.lower = out.upper = out.centre;
    } else {
        const size_t count = sorted.size();
        const size_t k = static_cast<size_t>(std::floor((1 - alpha) * n));
        out.lower = sorted.front();
        out.upper = sorted.back();
        double width = out.upper - out.lower;
        // Each window of k + 1 sorted samples is tried and the first narrowest wins. With 8
        // samples and alpha 0.25, k is 6, so two windows of 7 samples are compared with the full
        // range.
        for (size_t i = 0; k < count && i < count - k; ++i) {
            if (sorted[i + k] - sorted[i] < width) {
                out.lower = sorted[i];
                out.upper = sorted[i + k];
                width = sorted[i + k] - sorted[i];
            }
        }
    }
    for (int d = 0; d < 9; ++d)
        out.deciles[d] = percentile(sorted.data(), sorted.size(), false, 10.0 * (d + 1));
    return out;
}

PosteriorSummary combinePosteriorSummaries(const PosteriorSummary& a, const PosteriorSummary& b) {
    if (std::isnan(b.centre)) return a;
    if (std::isnan(a.centre)) return b;
    // Half widths act as standard deviations. Centres 1 and 4 with half widths 1 and 2 give w =
    // 0.8, centre 1.6 and bounds about 0.89 either side.
    const double sa = (a.upper - a.lower) / 2, sb = (b.upper - b.lower) / 2;
    const double w = 1 / (1 / (sa * sa) + 1 / (sb * sb));
    PosteriorSummary out;
    out.centre = (a.centre / (sa * sa) + b.centre / (sb * sb)) * w;
    out.lower = out.centre - std::sqrt(w);
    out.upper = out.centre + std::sqrt(w);
    return out;
}

} // namespace quiravel
