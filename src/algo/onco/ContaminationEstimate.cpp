/*
 * Models each base as a mix of the person's genotype and a population draw, and turns the summed
 * log-likelihoods into a percentage with a 95% interval. A site gathers base counts first, then
 * finishCounts sets the p that estimateContamination sorts and trims by. The passed total must be
 * the sum of logLik over the same sites, grid and error table, because trimming subtracts
 * recomputed terms instead of summing afresh.
 */
#include "algo/onco/ContaminationEstimate.h"

#include <algorithm>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "base/Exception.h"

namespace quiravel {

// Rounds the step count up and adds one for the end point: 0.1 gives 1001 bins, 0.3 gives 335.
ContaminationGrid::ContaminationGrid(double precision)
    : n_(static_cast<int32_t>(std::ceil(100.0 / precision)) + 1) {}

void ContaminationGrid::addBase(std::vector<double>& loglik, double e, bool minor, double maf,
                                double count) const {
    // The person is taken as homozygous for the minor allele, so a major base from them needs an
    // error. With e = 0.003 and maf = 0.2, a major base has probability 0.7978 from the
    // contaminant but 0.001 from the person.
    const double m = maf;
    // Per-read probabilities of the contaminant and of the person.
    const double contaminant = minor ? (1 - m) * e / 3 + m * (1 - e) : (1 - m) * (1 - e) + m * e / 3;
    const double person = minor ? 1 - e : e / 3;
    for (int32_t k = 0; k < n_; ++k) {
        const double f = fraction(k);
        loglik[static_cast<size_t>(k)] += count * std::log(f * contaminant + (1 - f) * person);
    }
}

void ContaminationSite::addBase(uint8_t q, bool major) {
    // The low bit holds the allele and the rest the quality, so quality 30 gives 61 for major and
    // 60 for minor; logLik unpacks the same layout.
    const uint32_t code = static_cast<uint32_t>(q) << 1 | (major ? 1u : 0u);
    for (auto& c : counts) {
        if (c.first == code) {
            ++c.second;
            return;
        }
    }
    counts.emplace_back(code, 1);
}

void ContaminationSite::finishCounts() {
    p = probMajorAtLeastHalf(basesMatching, basesMismatching);
}

void ContaminationSite::logLik(const ContaminationGrid& grid, const double* qualErrorProb,
                               std::vector<double>& out) const {
    out.assign(static_cast<size_t>(grid.size()), 0.0);
    for (const auto& c : counts)
        grid.addBase(out, qualErrorProb[c.first >> 1], (c.first & 1) == 0, maf,
                     static_cast<double>(c.second));
}

// Upper tail at 0.5 of a Beta distribution for the mismatching fraction. Adding one keeps both
// parameters positive at zero counts: no bases give 0.5, three matching and none mismatching give
// 0.0625.
double probMajorAtLeastHalf(int64_t matching, int64_t mismatching) {
    return 1.0 -
           boost::math::ibeta(static_cast<double>(mismatching + 1), static_cast<double>(matching + 1), 0.5);
}

void contaminationInterval(const std::vector<double>& w, size_t m, size_t& lo, size_t& hi) {
    const size_t n = w.size();
    lo = hi = m;
    double mass = w[m];
    if (mass >= 0.95) {
        // One bin alone: the interval still spans one step.
        if (m > 0)
            lo = m - 1;
        else
            hi = 1;
        return;
    }
    // Grows from the peak past whichever edge bin weighs more, ties going down. For weights 0.1,
    // 0.2, 0.6, 0.1 and m = 2, the mass goes 0.6, 0.8 (down), 0.9 (up), 1.0 (down).
    while (mass < 0.95) {
        const bool canDown = lo > 0, canUp = hi + 1 < n;
        if (!canDown && !canUp) throw RuntimeError(err_msg("error in compute contanmination error bar"));
        if (!canUp || (canDown && w[lo] >= w[hi]))
            mass += w[--lo];
        else
            mass += w[++hi];
    }
}

ContaminationEstimate estimateContamination(const std::vector<ContaminationSite>& sites,
                                            const std::vector<double>& total, const ContaminationGrid& grid,
                                            const double* qualErrorProb, double trimFrac, double trimThresh,
                                            int debugLevel) {
    ContaminationEstimate est;
    const bool trace = (debugLevel & 2) != 0;
    auto siteTrace = [&](const char* lead, const ContaminationSite& x) {
        fprintf(stderr, "%s{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", lead,
                x.contig.c_str(), static_cast<int>(x.pos) + 1, static_cast<unsigned long>(x.basesMatching),
                static_cast<unsigned long>(x.basesMismatching), x.p);
    };
    if (trace) {
        fprintf(stderr, "site_results:\n");
        for (const ContaminationSite& x : sites) siteTrace("", x);
    }
    std::vector<size_t> order(sites.size());
    std::iota(order.begin(), order.end(), 0);
    // Highest p first, so the trim loop can stop at the first site below the threshold; stability
    // keeps ties in input order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sites[a].p > sites[b].p; });
    // Rounded down: at 0.01, 250 sites allow two trims and fewer than 100 allow none.
    const size_t maxTrim = static_cast<size_t>(std::floor(static_cast<double>(sites.size()) * trimFrac));
    std::vector<double> s = total, site;
    for (size_t i = 0; i < order.size() && i < maxTrim && sites[order[i]].p >= trimThresh; ++i) {
        est.trimmed.push_back(order[i]);
        if (trace) {
            const ContaminationSite& x = sites[order[i]];
            const double both = static_cast<double>(x.basesMatching + x.basesMismatching);
            fprintf(stderr,
                    "Trimming ContaminationData{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, "
                    "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
                    x.contig.c_str(), static_cast<int>(x.pos) + 1,
                    static_cast<unsigned long>(x.basesMatching),
                    static_cast<unsigned long>(x.basesMismatching),
                    static_cast<double>(x.basesMismatching) / both, x.p, trimThresh, x.p);
        }
        sites[order[i]].logLik(grid, qualErrorProb, site);
        for (size_t k = 0; k < s.size(); ++k) s[k] -= site[k];
    }
    est.sites = static_cast<int32_t>(sites.size() - est.trimmed.size());
    if (trace)
        for (size_t i = est.trimmed.size(); i < order.size(); ++i) siteTrace("accumulate ", sites[order[i]]);
    const size_t n = s.size();
    size_t m = 0;
    for (size_t k = 1; k < n; ++k)
        if (s[k] > s[m]) m = k;
    est.maxIndex = m;
    est.posterior.resize(n);
    double sum = 0;
    // Subtracting the peak makes the largest term exp(0) = 1; large negative sums would otherwise
    // all underflow to zero and leave nothing to divide by.
    for (size_t k = 0; k < n; ++k) sum += est.posterior[k] = std::exp(s[k] - s[m]);
    for (double& v : est.posterior) v /= sum;
    if (trace) {
        fprintf(stderr, "total=%3.6f maxIndex=%lu normalized bins:\n", sum, static_cast<unsigned long>(m));
        for (double v : est.posterior) fprintf(stderr, "%3.6f\t", v);
        fprintf(stderr, "\n");
    }
    size_t lo = 0, hi = 0;
    contaminationInterval(est.posterior, m, lo, hi);
    const double step = 100.0 / static_cast<double>(n);
    // Percentages fall as the index rises, so hi gives the low bound and lo the high one. With
    // 1001 bins, m = 990 reports 11 * 100 / 1001, about 1.099.
    est.contamination = static_cast<double>(n - m) * step;
    est.low = static_cast<double>(n - hi) * step;
    est.high = static_cast<double>(n - lo) * step;
    est.width = est.high - est.low;
    return est;
}

std::string contaminationRow(const std::string& label, const std::string& population,
                             const ContaminationEstimate& e) {
    char buf[1024];
    // The interval width precedes its bounds, and the last column counts only sites kept after
    // trimming.
    snprintf(buf, sizeof buf, "%s\t%s\t%s\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n", label.c_str(),
             population.c_str(), "n/a", e.contamination, e.width, e.low, e.high, e.sites);
    return buf;
}

} // namespace quiravel
