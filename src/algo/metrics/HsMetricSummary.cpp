// The summary of the hybrid-selection counts: the derived rates, the target
// coverage statistics and dropouts, the library size and coverage penalties,
// and the two tables.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "algo/metrics/HsMetric.h"
#include "base/Env.h"

namespace quiravel {

namespace {

const int kLevels[8] = {1, 2, 10, 20, 30, 40, 50, 100};
const int kPenaltyGoals[6] = {10, 20, 30, 40, 50, 100};

const char kSummaryTitle[] =
    "BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\t"
    "PF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\t"
    "PF_BASES_ALIGNED\tPF_UQ_BASES_ALIGNED\tON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\t"
    "PCT_SELECTED_BASES\tPCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\t"
    "PCT_USABLE_BASES_ON_BAIT\tPCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\tZERO_CVG_TARGETS_PCT\t"
    "PCT_EXC_DUPE\tPCT_EXC_MAPQ\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\t"
    "PCT_TARGET_BASES_1X\tPCT_TARGET_BASES_2X\tPCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\t"
    "PCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\tPCT_TARGET_BASES_50X\tPCT_TARGET_BASES_100X\t"
    "HS_LIBRARY_SIZE\tHS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_30X\tHS_PENALTY_40X\tHS_PENALTY_50X\t"
    "HS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT\t";

// A cell as a default-configured stream writes a double (six significant
// digits, "%g"), with "nan" whatever the sign bit says.
void addDouble(std::string& row, double v) {
    char buf[64];
    if (std::isnan(v))
        row += "nan";
    else {
        snprintf(buf, sizeof buf, "%g", v);
        row += buf;
    }
    row += '\t';
}

void addInt(std::string& row, int64_t v) {
    row += std::to_string(v);
    row += '\t';
}

inline double ratio(int64_t a, int64_t b) {
    return static_cast<double>(a) / static_cast<double>(b);
}

} // namespace

void TargetMetric::finalize() {
    if (totalReads != 0) finalizeTargets();
}

void TargetMetric::finalizeTargets() {
    const HsBaitSet& bs = config_.baitSet;
    pctPfReads = ratio(pfReads, totalReads);
    pctPfUqReads = ratio(pfUniqueReads, totalReads);
    if (pfUniqueReads > 0) pctPfUqReadsAligned = ratio(pfUqReadsAligned, pfUniqueReads);
    const int64_t selected = onBaitBases + nearBaitBases, all = selected + offBaitBases;
    if (all > 0) {
        pctSelectedBases = ratio(selected, all);
        pctOffBait = ratio(offBaitBases, all);
    }
    if (selected > 0) onBaitVsSelected = ratio(onBaitBases, selected);
    if (bs.baitTerritory > 0) {
        meanBaitCoverage = ratio(onBaitBases, bs.baitTerritory);
        if (bs.genomeSize > 0 && all > 0)
            foldEnrichment = ratio(onBaitBases, all) / ratio(bs.baitTerritory, bs.genomeSize);
    }

    if (Env::isSet("debugDump")) {
        std::string line;
        for (const auto& c : config_.targets)
            for (const Interval& t : c.second) {
                auto it = highQualityCoverage.find(&t);
                if (it == highQualityCoverage.end()) continue;
                int64_t sum = 0;
                for (int16_t d : it->second) sum += d;
                if (sum <= 0) continue;
                line = c.first + ":" + std::to_string(static_cast<int64_t>(t.start) + 1) + "-" +
                       std::to_string(t.end) + ":" + std::to_string(sum) + ":";
                for (size_t i = 0; i < it->second.size(); ++i) {
                    if (i) line += ", ";
                    line += std::to_string(it->second[i]);
                }
                line += '\n';
                fputs(line.c_str(), stderr);
            }
    }

    if (pfBasesAligned > 0) {
        const double n = static_cast<double>(pfBasesAligned);
        pctExcDupe /= n;
        pctExcMapq /= n;
        pctExcBaseq /= n;
        pctExcOverlap /= n;
        pctExcOffTarget /= n;
    }

    // Target coverage statistics.
    const int cap = config_.options.coverageCap;
    int64_t targets = 0, territory = 0, zeroTargets = 0, covered = 0, depthSum = 0;
    int64_t levels[8] = {};
    std::vector<int64_t> depthHist(1024, 0);
    for (const auto& c : config_.targets)
        for (const Interval& t : c.second) {
            ++targets;
            territory += static_cast<int64_t>(t.end) - t.start;
            auto it = highQualityCoverage.find(&t);
            bool any = false;
            if (it != highQualityCoverage.end())
                for (int16_t d : it->second)
                    if (d != 0) {
                        any = true;
                        break;
                    }
            if (!any) {
                ++zeroTargets;
                targetCoverageHistogram[0] += static_cast<int64_t>(t.end) - t.start;
                continue;
            }
            for (int16_t d : it->second) {
                ++covered;
                depthSum += d;
                if (depthHist.size() <= static_cast<size_t>(d))
                    depthHist.resize(static_cast<size_t>(d) + 1, 0);
                ++depthHist[static_cast<size_t>(d)];
                ++targetCoverageHistogram[static_cast<size_t>(std::min<int>(d, cap))];
                for (int l = 0; l < 8; ++l)
                    if (d >= kLevels[l]) ++levels[l];
            }
        }
    if (covered > 0) meanTargetCoverage = ratio(depthSum, bs.targetTerritory);
    int64_t histTotal = 0;
    for (int64_t v : depthHist) histTotal += v;
    const int64_t threshold = std::max<int64_t>(0, static_cast<int64_t>(std::floor(0.2 * histTotal)));
    if (depthHist[0] < threshold) {
        int64_t running = depthHist[0];
        for (size_t d = 1; d < depthHist.size(); ++d) {
            running += depthHist[d];
            if (running >= threshold) {
                fold80BasePenalty = meanTargetCoverage / static_cast<double>(d);
                break;
            }
        }
    }
    if (config_.targetCount >= 1 && targets > 0) zeroCvgTargetsPct = ratio(zeroTargets, targets);
    if (territory != 0)
        for (int l = 0; l < 8; ++l) pctTargetBases[l] = ratio(levels[l], territory);

    // GC and AT dropout.
    int64_t territoryByGc[101] = {}, basesByGc[101] = {};
    for (const auto& c : config_.targets) {
        auto gc = bs.targetGc.find(c.first);
        for (size_t i = 0; i < c.second.size(); ++i) {
            const Interval& t = c.second[i];
            const double g = gc != bs.targetGc.end() && i < gc->second.size() ? gc->second[i] : 0.5;
            const long bin = std::lround(100.0 * g);
            if (bin < 0 || bin > 100) continue;
            territoryByGc[bin] += t.end > t.start ? static_cast<int64_t>(t.end) - t.start : 0;
            auto it = highQualityCoverage.find(&t);
            if (it == highQualityCoverage.end()) continue;
            for (int16_t d : it->second) basesByGc[bin] += d;
        }
    }
    int64_t T = 0, A = 0;
    for (int i = 0; i <= 100; ++i) {
        T += territoryByGc[i];
        A += basesByGc[i];
    }
    if (T != 0 && A != 0)
        for (int i = 0; i <= 100; ++i) {
            const double x = (ratio(basesByGc[i], A) - ratio(territoryByGc[i], T)) * 100;
            if (x < 0) {
                if (i <= 50) atDropout += -x;
                if (i >= 50) gcDropout += -x;
            }
        }
}

int64_t HsMetric::estimateLibrarySize(int64_t pairs, int64_t unique) {
    if (pairs - unique <= 0 || pairs <= 0) return 0;
    const double P = static_cast<double>(pairs), U = static_cast<double>(unique);
    auto f = [&](double x) { return U / x - 1 + std::exp(-P / x); };
    double m = 1, M = 100;
    // f turns negative for large enough multiples; the bound only guards
    // against rounding that could keep it at zero.
    while (f(M * U) >= 0 && M < 1e300) M *= 10;
    for (int i = 0; i < 40; ++i) {
        const double r = (m + M) / 2, v = f(r * U);
        if (v == 0) break;
        if (v > 0)
            m = r;
        else
            M = r;
    }
    return static_cast<int64_t>(U * (m + M) / 2);
}

double HsMetric::coveragePenalty(double goal) const {
    const double L = static_cast<double>(hsLibrarySize);
    if (L <= 0) return 0;
    const double P = static_cast<double>(selectedPairs), U = static_cast<double>(selectedUniquePairs);
    const int64_t territory = config_.baitSet.targetTerritory;
    const double mean = territory != 0 ? ratio(onTargetFromPairBases, territory) : 0;
    const double onTargetFraction = pfUqBasesAligned != 0 ? ratio(onTargetBases, pfUqBasesAligned) : 0;
    const double G = mean > 0 ? goal / mean * fold80BasePenalty : 0;
    double x = G, step = 1;
    bool rising = G >= 1, converged = false;
    for (int i = 0; i < 10000; ++i) {
        const double u = L * (1 - std::exp(-(P * x) / L)) / U;
        if (std::fabs(u - G) <= 0.001 * G) {
            converged = true;
            break;
        }
        if (u > G) {
            if (rising) {
                step /= 2;
                rising = false;
            }
            x -= step;
        } else if (u < G) {
            if (!rising) {
                step /= 2;
                rising = true;
            }
            x += step;
        }
    }
    if (!converged) return -1;
    if (P * x > 0) {
        const double uf = G * U / (P * x);
        if (uf > 0 && onTargetFraction > 0) return (1 / uf) * fold80BasePenalty * (1 / onTargetFraction);
    }
    return -1;
}

void HsMetric::finalize() {
    TargetMetric::finalize();
    const HsBaitSet& bs = config_.baitSet;
    if (bs.baitTerritory > 0) baitDesignEfficiency = ratio(bs.targetTerritory, bs.baitTerritory);
    if (pfBases > 0) {
        pctUsableBasesOnBait = ratio(onBaitBases, pfBases);
        pctUsableBasesOnTarget = ratio(onTargetBases, pfBases);
    }
    hsLibrarySize = estimateLibrarySize(selectedPairs, selectedUniquePairs);
    for (int i = 0; i < 6; ++i) hsPenalty[i] = coveragePenalty(kPenaltyGoals[i]);
}

void HsMetric::getTitles(std::vector<std::string>& titles) const {
    titles.resize(2);
    titles[0] = kSummaryTitle;
    titles[1] = "coverage\tcount\tbaseq_count";
}

void HsMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    const HsBaitSet& bs = config_.baitSet;
    tables.resize(2);
    std::string row = bs.name + "\t";
    addInt(row, bs.genomeSize);
    addInt(row, bs.baitTerritory);
    addInt(row, bs.targetTerritory);
    addDouble(row, baitDesignEfficiency);
    addInt(row, totalReads);
    addInt(row, pfReads);
    addInt(row, pfUniqueReads);
    addDouble(row, pctPfReads);
    addDouble(row, pctPfUqReads);
    addInt(row, pfUqReadsAligned);
    addDouble(row, pctPfUqReadsAligned);
    addInt(row, pfBasesAligned);
    addInt(row, pfUqBasesAligned);
    addInt(row, onBaitBases);
    addInt(row, nearBaitBases);
    addInt(row, offBaitBases);
    addInt(row, onTargetBases);
    for (double v : {pctSelectedBases, pctOffBait, onBaitVsSelected, meanBaitCoverage, meanTargetCoverage,
                     pctUsableBasesOnBait, pctUsableBasesOnTarget, foldEnrichment, zeroCvgTargetsPct,
                     pctExcDupe, pctExcMapq, pctExcBaseq, pctExcOverlap, pctExcOffTarget, fold80BasePenalty})
        addDouble(row, v);
    for (double v : pctTargetBases) addDouble(row, v);
    addInt(row, hsLibrarySize);
    for (double v : hsPenalty) addDouble(row, v);
    addDouble(row, atDropout);
    addDouble(row, gcDropout);
    tables[0].assign(1, row);

    std::vector<std::string>& hist = tables[1];
    hist.clear();
    const size_t n =
        std::min(static_cast<size_t>(config_.options.coverageCap) + 1, targetCoverageHistogram.size());
    for (size_t i = 0; i < n; ++i) {
        std::string line = std::to_string(i) + "\t" + std::to_string(targetCoverageHistogram[i]) + "\t";
        line += i < baseQualityHistogram.size() ? std::to_string(baseQualityHistogram[i]) : std::string("0");
        hist.push_back(std::move(line));
    }
}

} // namespace quiravel
