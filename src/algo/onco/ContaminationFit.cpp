// The contamination fit of ContaminationModel: segmentation kernel, genotype
// likelihoods, the alternating maximum-likelihood fit and the count-based
// estimate.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/onco/ContaminationModel.h"
#include "base/BrentOptimizer.h"
#include "base/LogMath.h"

namespace quiravel {

// The defaults that segmentation starts from; fit() calls segment() without changing them.
ContaminationModel::ContaminationSegmentation::ContaminationSegmentation() {
    seed = 1216;
    maxSubsampleSize = 100;
    subsampleSize = 50;
    windowSize = 50;
    maxChangepoints = 10;
    linearPenalty = 1.0;
    logLinearPenalty = 1.0;
    minHetFraction = 0.1;
    maxHetFraction = 0.9;
    kernelVariance = 0.025;
}

// Similarity of two sites by minor allele share: alt fractions above 0.5 are folded, so 0.3 and
// 0.7 give 1, while 0.1 against 0.5 gives exp(-0.16 / 0.05) = 0.04. The division needs a nonzero
// depth, which filterDepth() sets and checks beforehand.
double ContaminationModel::ContaminationSegmentation::kernel(const PileupRecord& a, const PileupRecord& b) {
    auto folded = [](const PileupRecord& r) {
        const double f = static_cast<double>(r.alt_count) / r.depth;
        return f > 0.5 ? 1 - f : f;
    };
    const double d = folded(a) - folded(b);
    return std::exp(-d * d / (2 * 0.025));
}

ContaminationModel::Contamination::Contamination(const std::vector<PileupRecord>& recs) : records(recs) {
    // 64-bit sums: a deep genome's depths overflow 32 bits.
    int64_t other = 0, depth = 0;
    for (const PileupRecord& r : records) {
        other += r.other_alt_count;
        depth += r.depth;
    }
    // A wrong base at a homozygous site can be one of three, and two of those land in
    // other_alt_count, hence the factor 3/2: 20 such bases in 30000 give 0.001. Without records
    // this is 0/0, but fit() and estimate() return before using it.
    errorRate = 1.5 * static_cast<double>(other) / static_cast<double>(depth);
}

std::array<double, 4> ContaminationModel::Contamination::genotypeLikelihoods(const PileupRecord& r, double c,
                                                                             double m) const {
    const double af = r.allele_frequency, e = errorRate;
    const int n = r.ref_count + r.alt_count, k = r.alt_count;
    const double lr = std::log10(1 - af), la = std::log10(af);
    const double logPrior[4] = {2 * lr, lr + la, lr + la, 2 * la};
    const double p[4] = {(e / 3) * (1 - c) + af * c, m * (1 - c) + af * c, (1 - m) * (1 - c) + af * c,
                         (1 - e) * (1 - c) + af * c};
    std::array<double, 4> out;
    for (int g = 0; g < 4; ++g)
        out[static_cast<size_t>(g)] = std::pow(10.0, logPrior[g] + log10BinomialProb(n, k, std::log10(p[g])));
    return out;
}

double ContaminationModel::Contamination::genotypePosterior(const PileupRecord& r, int genotype, double c,
                                                            double m) const {
    const std::array<double, 4> l = genotypeLikelihoods(r, c, m);
    return l[static_cast<size_t>(genotype)] / (l[0] + l[1] + l[2] + l[3]);
}

double ContaminationModel::Contamination::segmentLogLikelihood(const std::vector<PileupRecord>& recs,
                                                               double c, double m) const {
    double sum = 0;
    for (const PileupRecord& r : recs) {
        const std::array<double, 4> l = genotypeLikelihoods(r, c, m);
        sum += std::log(l[0] + l[1] + l[2] + l[3]);
    }
    return sum;
}

double ContaminationModel::Contamination::logLikelihood(double c, const std::vector<size_t>& segs) const {
    double sum = 0;
    for (const size_t s : segs) sum += segmentLogLikelihood(segments()[s], c, minorAlleleFractions[s]);
    return sum;
}

double
ContaminationModel::Contamination::fitMinorAlleleFraction(const std::vector<PileupRecord>& recs) const {
    BrentOptimizer brent;
    brent.maxIterations = 30;
    brent.relativeTolerance = 0.01;
    brent.absoluteTolerance = 0.01;
    const double c = contamination;
    // Swapping m for 1 - m swaps the two het terms and leaves their sum as it is, so a search up
    // to 0.5 covers both sides.
    return brent.optimize([&](double m) { return segmentLogLikelihood(recs, c, m); }, false, 0.1, 0.5, 0.4)
        .first;
}

std::vector<size_t> ContaminationModel::Contamination::contaminationSegments() const {
    const size_t n = minorAlleleFractions.size();
    auto above = [&](double t) {
        size_t k = 0;
        for (const double m : minorAlleleFractions) k += m > t;
        return k;
    };
    double t = 0.4;
    // Lowers t until more than a quarter of the segments lie above it: with 8 segments, 3 are
    // needed. With no segments the condition stays true, and the break on a negative t is what
    // ends the loop.
    while (static_cast<double>(above(t)) <= static_cast<double>(n) / 4) {
        t -= 0.04;
        if (t < 0) break;
    }
    std::vector<size_t> list;
    for (size_t s = 0; s < n; ++s)
        if (minorAlleleFractions[s] > t) list.push_back(s);
    return list;
}

double ContaminationModel::Contamination::fitContamination() const {
    const std::vector<size_t> list = contaminationSegments();
    BrentOptimizer brent;
    brent.maxIterations = 20;
    brent.relativeTolerance = 0.0001;
    brent.absoluteTolerance = 0.0001;
    const auto objective = [&](double c) { return logLikelihood(c, list); };
    // Starts from the first guess and its own likelihood, so there is a result to compare with;
    // initialGuesses must not be empty. On a tie the later search wins.
    std::pair<double, double> best(initialGuesses.front(), objective(initialGuesses.front()));
    for (const double g : initialGuesses) {
        const auto r = brent.optimize(objective, false, 0, 0.5, g);
        if (r.second >= best.second) best = r;
    }
    return best.first;
}

void ContaminationModel::Contamination::fit() {
    if (records.empty()) return;
    segmentation.segment(records);
    minorAlleleFractions.resize(segments().size(), 0.5);
    // Each round fits the minor allele fractions under the last contamination, then the
    // contamination under those fractions; the segments stay as they were cut.
    for (int32_t it = 0; it < iterations; ++it) {
        for (size_t s = 0; s < segments().size(); ++s)
            minorAlleleFractions[s] = fitMinorAlleleFraction(segments()[s]);
        contamination = fitContamination();
    }
}

std::vector<std::vector<size_t>> ContaminationModel::Contamination::selectGenotypeSites(int genotype,
                                                                                        double t) const {
    std::vector<std::vector<size_t>> out(segments().size());
    for (size_t s = 0; s < segments().size(); ++s) {
        if (!(minorAlleleFractions[s] > t)) continue;
        const auto& seg = segments()[s];
        for (size_t i = 0; i < seg.size(); ++i)
            if (genotypePosterior(seg[i], genotype, contamination, minorAlleleFractions[s]) > 0.5)
                out[s].push_back(i);
    }
    return out;
}

std::vector<size_t>
ContaminationModel::Contamination::matchSites(const std::vector<std::vector<size_t>>& sites,
                                              const Contamination& reads) const {
    // j moves forward through both loops, so segments and reads must share contig order and
    // ascending positions. The results index reads.records, not this object's records.
    std::vector<size_t> out;
    const auto& b = reads.records;
    size_t j = 0;
    for (size_t s = 0; s < sites.size(); ++s) {
        if (sites[s].empty()) continue;
        const auto& seg = segments()[s];
        while (j < b.size() && std::strcmp(b[j].contig, seg.front().contig) != 0) ++j;
        if (j == b.size()) break;
        for (const size_t i : sites[s]) {
            const uint32_t pos = seg[i].position;
            while (j < b.size() && b[j].position < pos) ++j;
            if (j == b.size()) break;
            if (b[j].position == pos) out.push_back(j++);
        }
    }
    return out;
}

void ContaminationModel::Contamination::estimate(const Contamination& reads) {
    if (reads.records.empty() || records.empty()) return;
    error = 1;
    // Kept local so that each pass selects sites under the fitted contamination, also when reads
    // is this same object.
    double c = 0;
    for (double t = 0.4; t >= 0; t -= 0.04) {
        std::vector<const PileupRecord*> chosen;
        bool homAlt = false;
        bool skip = false;
        if (t > 0.25) {
            homAlt = true;
            for (const size_t j : matchSites(selectGenotypeSites(3, t), reads))
                chosen.push_back(&reads.records[j]);
        } else if (t > 0.2) {
            for (const size_t j : matchSites(selectGenotypeSites(0, t), reads))
                chosen.push_back(&reads.records[j]);
        } else {
            std::vector<double> v;
            for (const PileupRecord& r : reads.records) {
                const double f = static_cast<double>(r.alt_count) / r.depth;
                if (f < 0.15) v.push_back(f);
            }
            if (v.empty()) {
                skip = true;
            } else {
                std::sort(v.begin(), v.end());
                const size_t m = v.size();
                // The 90% quantile of the low fractions, raised to at least 0.1: of 20 values it
                // is the 19th smallest, and a quantile of 0.03 still admits sites up to 0.1.
                const double q = std::max(
                    v[std::min(static_cast<size_t>(std::floor(0.9 * static_cast<double>(m))), m - 1)], 0.1);
                for (const PileupRecord& r : reads.records) {
                    const double f = static_cast<double>(r.alt_count) / r.depth;
                    if (f < 0.15 && f <= q) chosen.push_back(&r);
                }
            }
        }
        if (skip) continue;
        if (chosen.empty()) {
            c = 0;
            error = 1;
            continue;
        }
        double w = 0, x = 0, expected = 0, variance = 0;
        for (const PileupRecord* r : chosen) {
            const double d = r->depth, f = r->allele_frequency;
            // w sums what would be seen of the foreign allele at full contamination. For 100
            // hom-alt sites of depth 100, af 0.1, 5 ref reads each and error rate 0.003: w = 9000,
            // x = 500, expected = 10, c = 490 / 9000 = 0.054.
            w += homAlt ? d * (1 - f) : d * f;
            x += homAlt ? r->ref_count : r->alt_count;
            expected += d * reads.errorRate / 3;
        }
        expected = std::round(expected);
        c = std::max(0.0, x - expected) / w;
        for (const PileupRecord* r : chosen) {
            const double d = r->depth, f = r->allele_frequency;
            variance +=
                homAlt ? (d * f * c + 1 - c) * (d * (1 - f) * c) : (d * (1 - f) * c + 1 - c) * (d * f * c);
        }
        error = std::sqrt(variance) / w;
        // Accepts the pass when the error is below a fifth of c plus 0.001. In the same example it
        // is sqrt(730) / 9000 = 0.003 against 0.012, so the search ends; otherwise a lower t
        // admits more segments or another kind of site.
        if (c * 0.2 + 0.001 > error) {
            contamination = c;
            return;
        }
    }
    contamination = c;
}

} // namespace quiravel
