// The contamination estimate: grid, p(f >= 0.5) against scipy's betainc,
// trimming, posterior and interval edge cases, and a whole estimate against
// an independent numpy transcription to the printed decimals.
#include "algo/onco/ContaminationEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

std::vector<double> errorTable() {
    std::vector<double> e(256);
    for (int q = 0; q < 256; ++q) e[q] = std::pow(10.0, -q / 10.0);
    return e;
}

TEST(ContaminationEstimateTest, GridSizes) {
    EXPECT_EQ(ContaminationGrid(0.1).size(), 1001);
    EXPECT_EQ(ContaminationGrid(1).size(), 101);
    EXPECT_EQ(ContaminationGrid(100).size(), 2);
    EXPECT_DOUBLE_EQ(ContaminationGrid(1).fraction(0), 1.0);
    EXPECT_NEAR(ContaminationGrid(1).fraction(100), 1.0 / 101, 1e-15);
}

TEST(ContaminationEstimateTest, IntervalEdges) {
    size_t lo, hi;
    // One bin holding everything, inside and at the top of the grid.
    std::vector<double> w(11, 0.0);
    w[4] = 1;
    contaminationInterval(w, 4, lo, hi);
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 4u);
    std::fill(w.begin(), w.end(), 0.0);
    w[0] = 1;
    contaminationInterval(w, 0, lo, hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 1u);
    // Growth towards the larger end bin; ties go down.
    w = {0, 0.1, 0.3, 0.3, 0.29, 0.01, 0, 0, 0, 0, 0};
    contaminationInterval(w, 2, lo, hi);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 4u);
    // At the bottom edge only upward steps remain.
    w = {0.5, 0.2, 0.2, 0.1};
    contaminationInterval(w, 0, lo, hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 3u);
    // Mass that never reaches 95% (a posterior not summing to 1).
    w = {0.3, 0.3, 0.3};
    EXPECT_THROW(contaminationInterval(w, 1, lo, hi), RuntimeError);
}

ContaminationSite makeSite(uint32_t pos, double maf, int matching, int mismatching, uint8_t q = 30) {
    ContaminationSite s;
    s.contig = "chr1";
    s.pos = pos;
    s.maf = maf;
    s.basesMatching = matching;
    s.basesMismatching = mismatching;
    for (int i = 0; i < matching; ++i) s.addBase(q, false);
    for (int i = 0; i < mismatching; ++i) s.addBase(q, true);
    s.finishCounts();
    return s;
}

std::vector<double> totalOf(const std::vector<ContaminationSite>& sites, const ContaminationGrid& g,
                            const double* e) {
    std::vector<double> total(static_cast<size_t>(g.size()), 0.0), one;
    for (const auto& s : sites) {
        s.logLik(g, e, one);
        for (size_t k = 0; k < total.size(); ++k) total[k] += one[k];
    }
    return total;
}

TEST(ContaminationEstimateTest, TrimmingLimits) {
    const auto e = errorTable();
    const ContaminationGrid g(1);
    // 250 sites, five of them heterozygous-looking: at most 2 are trimmed.
    std::vector<ContaminationSite> sites;
    for (uint32_t i = 0; i < 250; ++i)
        sites.push_back(i % 50 == 7 ? makeSite(i, 0.3, 2, 18) : makeSite(i, 0.3, 20, 0));
    auto est = estimateContamination(sites, totalOf(sites, g, e.data()), g, e.data(), 0.01, 0.95);
    EXPECT_EQ(est.trimmed.size(), 2u);
    EXPECT_EQ(est.trimmed[0], 7u); // equal p keep genomic order
    EXPECT_EQ(est.trimmed[1], 57u);
    EXPECT_EQ(est.sites, 248);
    // Fewer than 100 sites: none is trimmed.
    sites.resize(99);
    est = estimateContamination(sites, totalOf(sites, g, e.data()), g, e.data(), 0.01, 0.95);
    EXPECT_TRUE(est.trimmed.empty());
    // No major base anywhere: the lowest contamination of the grid.
    std::vector<ContaminationSite> clean;
    for (uint32_t i = 0; i < 50; ++i) clean.push_back(makeSite(i, 0.2, 30, 0));
    est = estimateContamination(clean, totalOf(clean, g, e.data()), g, e.data(), 0.01, 0.95);
    EXPECT_EQ(est.maxIndex, 100u);
    EXPECT_NEAR(est.contamination, 100.0 / 101, 1e-12);
}

// Reads sites as "pos maf q:major ...", recomputes per base.
const char* kPeer = R"PY(
import sys, math
import numpy as np
from scipy.special import betainc
prec, trim_frac, trim_thresh = map(float, sys.argv[1:4])
N = int(math.ceil(100 / prec)) + 1
f = 1 - np.arange(N) / N
sites = []
for line in sys.stdin:
    w = line.split()
    pos, maf = int(w[0]), float(w[1])
    ll = np.zeros(N); match = mism = 0
    for b in w[2:]:
        q, major = map(int, b.split(':'))
        e = 10 ** (-q / 10)
        if major:
            mism += 1; ll += np.log(f * ((1 - maf) * (1 - e) + maf * e / 3) + (1 - f) * e / 3)
        else:
            match += 1; ll += np.log(f * ((1 - maf) * e / 3 + maf * (1 - e)) + (1 - f) * (1 - e))
    p = 1 - betainc(mism + 1, match + 1, 0.5)
    sites.append((pos, p, ll))
    print('p %d %.12e' % (pos, p))
order = sorted(range(len(sites)), key=lambda i: -sites[i][1])
n = int(math.floor(len(sites) * trim_frac))
trimmed = set()
for i in order[:n]:
    if sites[i][1] < trim_thresh: break
    trimmed.add(i)
S = sum(s[2] for i, s in enumerate(sites) if i not in trimmed)
m = int(np.argmax(S))
w = np.exp(S - S[m]); w /= w.sum()
lo = hi = m; F = w[m]
if F >= 0.95:
    if m > 0: lo = m - 1
    else: hi = 1
while F < 0.95:
    if hi == N - 1 or (lo > 0 and w[lo] >= w[hi]): lo -= 1; F += w[lo]
    else: hi += 1; F += w[hi]
L = 100 / N
c, low, high = (N - m) * L, (N - hi) * L, (N - lo) * L
print('row all\tCEU\tn/a\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d' % (c, high - low, low, high, len(sites) - len(trimmed)))
)PY";

TEST(ContaminationEstimateTest, EstimateEqualsNumpyTranscription) {
    const auto e = errorTable();
    std::mt19937 rng(61);
    for (double contamination : {0.0, 0.02, 0.05}) {
        for (double precision : {0.1, 1.0}) {
            const ContaminationGrid g(precision);
            std::vector<ContaminationSite> sites;
            std::ostringstream in;
            std::uniform_real_distribution<double> u(0, 1);
            for (uint32_t i = 0; i < 150; ++i) {
                ContaminationSite s;
                s.contig = "chr1";
                s.pos = i * 100;
                s.maf = 0.05 + 0.4 * u(rng);
                in << s.pos << ' ' << s.maf;
                const bool het = i == 13; // one heterozygous site among homozygous ones
                const int depth = 20 + static_cast<int>(rng() % 30);
                for (int r = 0; r < depth; ++r) {
                    const uint8_t q = static_cast<uint8_t>(20 + rng() % 21);
                    // Contaminant reads show the major allele with probability 1 - maf.
                    bool major = het ? u(rng) < 0.5 : (u(rng) < contamination && u(rng) > s.maf);
                    if (u(rng) < e[q]) major = !major;
                    s.addBase(q, major);
                    (major ? s.basesMismatching : s.basesMatching)++;
                    in << ' ' << int(q) << ':' << (major ? 1 : 0);
                }
                in << '\n';
                s.finishCounts();
                sites.push_back(std::move(s));
            }
            const auto est =
                estimateContamination(sites, totalOf(sites, g, e.data()), g, e.data(), 0.01, 0.95);
            testutil::writeFile(testutil::tempPath("sites.txt"), in.str());
            testutil::writeFile(testutil::tempPath("est.py"), kPeer);
            char args[64];
            snprintf(args, sizeof args, " %g 0.01 0.95 < ", precision);
            std::string out;
            ASSERT_EQ(testutil::run("/usr/bin/python3 " + testutil::tempPath("est.py") + args +
                                        testutil::tempPath("sites.txt"),
                                    &out),
                      0);
            std::istringstream is(out);
            std::string line;
            size_t i = 0;
            while (std::getline(is, line)) {
                if (line.rfind("p ", 0) == 0) {
                    ASSERT_LT(i, sites.size());
                    const double theirs = std::stod(line.substr(line.rfind(' ') + 1));
                    EXPECT_NEAR(sites[i].p, theirs, 1e-9 * std::max(1e-3, theirs)) << i;
                    ++i;
                } else {
                    EXPECT_EQ("row " + contaminationRow("all", "CEU", est), line + "\n")
                        << contamination << " " << precision;
                }
            }
            EXPECT_EQ(i, sites.size());
            EXPECT_NEAR(est.contamination, contamination * 100, 1.5) << contamination << " " << precision;
        }
    }
}

} // namespace
} // namespace quiravel
