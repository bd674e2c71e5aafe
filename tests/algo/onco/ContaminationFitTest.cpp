// The contamination model's pieces: population AF, the depth filter, the
// kernel segmentation (reduced kernel against numpy, planted changes, edge
// cases) and the fit (numpy-simulated samples of known contamination, the
// threshold search, the low-fraction pass).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/ContaminationModel.h"

namespace quiravel {
namespace {

using Record = ContaminationModel::PileupRecord;

Record rec(const char* contig, uint32_t pos, int ref, int alt, double af = 0.1, int other = 0) {
    Record r;
    r.contig = contig;
    r.position = pos;
    r.allele_frequency = af;
    r.ref_count = ref;
    r.alt_count = alt;
    r.other_alt_count = other;
    r.depth = ref + alt + other;
    return r;
}

TEST(ContaminationFitTest, PopulationAlleleFrequencyReadsTheKeyAfExactly) {
    struct Case {
        const char* info;
        bool ok;
        double af;
    };
    for (const Case& c : {Case{"MAX_AF=0.3;AF=0.05", true, 0.05}, Case{"AF=0.1", true, 0.1},
                          Case{"CEU={A=0.9,C=0.1};AF=0.132", true, 0.132}, Case{"CEU_AF=0.2", false, 0},
                          Case{"AF=", false, 0}, Case{"DP=3;AF=0.2,0.3", true, 0.2}, Case{".", false, 0}}) {
        double af = -1;
        EXPECT_EQ(ContaminationModel::populationAlleleFrequency(c.info, af), c.ok) << c.info;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(af, c.af) << c.info;
        }
    }
}

TEST(ContaminationFitTest, DepthFilter) {
    std::vector<Record> r = {rec("c", 1, 20, 0), rec("c", 2, 30, 0), rec("c", 3, 5, 0),
                             rec("c", 4, 40, 0), rec("c", 5, 50, 0), rec("c", 6, 17, 0)};
    // Depths above 10: 20, 30, 40, 50, 17 -> median 30, mean 31.4: kept
    // when 15 < depth < 94.2.
    ContaminationModel::filterDepth(r, 10);
    std::vector<uint32_t> kept;
    for (const Record& x : r) kept.push_back(x.position);
    EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 4, 5, 6}));
    // An even count: depths 20, 30, 40, 50 give median 35 and a lower bound
    // of 17.5.
    std::vector<Record> e = {rec("c", 1, 20, 0), rec("c", 2, 30, 0), rec("c", 3, 40, 0),
                             rec("c", 4, 50, 0), rec("c", 5, 18, 0), rec("c", 6, 10, 0)};
    ContaminationModel::filterDepth(e, 10);
    EXPECT_EQ(e.size(), 5u); // 18 > 17.5 stays (it counts in the median too)
    std::vector<Record> none = {rec("c", 1, 5, 5)};
    ContaminationModel::filterDepth(none, 10);
    EXPECT_TRUE(none.empty());
}

TEST(ContaminationFitTest, ReducedKernelReproducesTheKernelMatrix) {
    QUIRAVEL_SKIP_WITHOUT("python3-numpy");
    std::mt19937 rng(7);
    std::vector<Record> pts;
    std::ostringstream in;
    for (uint32_t i = 0; i < 100; ++i) {
        const int depth = 20 + static_cast<int>(rng() % 60);
        const int alt = 3 + static_cast<int>(rng() % static_cast<unsigned>(depth - 6));
        pts.push_back(rec("c", i, depth - alt, alt));
        in << alt << " " << depth << "\n";
    }
    const std::string path = testutil::tempPath("kernel.in");
    testutil::writeFile(path, in.str());
    const auto rows = testutil::splitLines(testutil::capture(
        "/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/contamination/kernel_matrix.py <" + path));
    ASSERT_EQ(rows.size(), 100u);
    ContaminationModel::ContaminationSegmentation seg;
    seg.points = pts;
    seg.pointCount = 100;
    seg.subsampleSize = 100;
    seg.random.setSeed(seg.seed);
    seg.calcReducedKernel();
    for (size_t a = 0; a < 100; ++a) {
        std::istringstream row(rows[a]);
        for (size_t b = 0; b < 100; ++b) {
            double want;
            ASSERT_TRUE(row >> want);
            double dot = 0;
            for (size_t j = 0; j < 100; ++j) dot += seg.reducedRows[a][j] * seg.reducedRows[b][j];
            EXPECT_NEAR(dot, want, 1e-6) << a << " " << b;
        }
        EXPECT_NEAR(seg.kernelDiagonal[a], 1.0, 1e-6);
    }
    // Folded fractions: 0.3 and 0.7 are the same point to the kernel.
    EXPECT_DOUBLE_EQ(seg.kernel(rec("c", 1, 7, 3), rec("c", 2, 3, 7)), 1.0);
}

// Het points of one contig in stretches of the given alt fractions.
std::vector<Record> stretches(const char* contig, const std::vector<double>& fractions, int each,
                              uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Record> out;
    uint32_t pos = 100;
    for (const double f : fractions) {
        std::binomial_distribution<int> draw(40, f);
        for (int i = 0; i < each; ++i) {
            int alt = draw(rng);
            alt = std::min(std::max(alt, 5), 35); // keep every point a het point
            out.push_back(rec(contig, pos, 40 - alt, alt));
            pos += 100;
        }
    }
    return out;
}

TEST(ContaminationFitTest, SegmentationFindsPlantedChanges) {
    const std::vector<Record> pts = stretches("c1", {0.5, 0.3, 0.5}, 300, 11);
    std::vector<std::vector<uint32_t>> runs;
    for (int run = 0; run < 2; ++run) {
        ContaminationModel::ContaminationSegmentation seg;
        seg.segment(pts);
        ASSERT_EQ(seg.recordSegments.size(), 3u);
        std::vector<uint32_t> bounds;
        for (const auto& s : seg.recordSegments) bounds.push_back(s.back().position);
        // Points are 100 bases apart: the changes after points 299 and 599.
        EXPECT_NEAR(static_cast<double>(bounds[0]), 100.0 + 299 * 100, 10 * 100.0);
        EXPECT_NEAR(static_cast<double>(bounds[1]), 100.0 + 599 * 100, 10 * 100.0);
        runs.push_back(bounds);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(ContaminationFitTest, SegmentationEdgeCases) {
    // 99 het points: one segment from the first to the last het point;
    // records outside the het range belong to none.
    std::vector<Record> pts = stretches("c1", {0.5, 0.2}, 50, 3);
    pts.pop_back();
    std::vector<Record> withHom = pts;
    withHom.insert(withHom.begin(), rec("c1", 50, 40, 0));
    withHom.push_back(rec("c1", 1000000, 0, 40));
    ContaminationModel::ContaminationSegmentation seg;
    seg.segment(withHom);
    ASSERT_EQ(seg.recordSegments.size(), 1u);
    EXPECT_EQ(seg.recordSegments[0].size(), 99u);

    // Alt fractions exactly at 0.1 and 0.9 are het points; 0.09 is not.
    ContaminationModel::ContaminationSegmentation edges;
    edges.segment({rec("c1", 1, 90, 10), rec("c1", 2, 10, 90), rec("c1", 3, 91, 9)});
    ASSERT_EQ(edges.recordSegments.size(), 1u);
    EXPECT_EQ(edges.recordSegments[0].size(), 2u);

    // A contig's segments do not depend on the contigs before it.
    const std::vector<Record> second = stretches("c2", {0.5, 0.25}, 150, 5);
    std::vector<Record> both = stretches("c1", {0.5, 0.3, 0.5}, 150, 9);
    const size_t firstCount = both.size();
    both.insert(both.end(), second.begin(), second.end());
    ContaminationModel::ContaminationSegmentation alone, after;
    alone.segment(second);
    after.segment(both);
    ASSERT_GE(after.recordSegments.size(), alone.recordSegments.size());
    std::vector<std::vector<Record>> tail(after.recordSegments.end() -
                                              static_cast<long>(alone.recordSegments.size()),
                                          after.recordSegments.end());
    ASSERT_EQ(tail.size(), alone.recordSegments.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        EXPECT_STREQ(tail[i].front().contig, "c2");
        EXPECT_EQ(tail[i].front().position, alone.recordSegments[i].front().position);
        EXPECT_EQ(tail[i].back().position, alone.recordSegments[i].back().position);
    }
    EXPECT_GT(firstCount, 0u);

    // Identical fractions: one segment.
    std::vector<Record> flat;
    for (uint32_t i = 0; i < 300; ++i) flat.push_back(rec("c1", i * 10, 20, 20));
    ContaminationModel::ContaminationSegmentation one;
    one.segment(flat);
    EXPECT_EQ(one.recordSegments.size(), 1u);
}

TEST(ContaminationFitTest, ThresholdSearchAndLowFractionPass) {
    ContaminationModel::Contamination fit({rec("c", 1, 10, 10)});
    fit.minorAlleleFractions = {0.45, 0.3, 0.29, 0.28};
    EXPECT_EQ(fit.contaminationSegments(), (std::vector<size_t>{0, 1, 2}));
    fit.minorAlleleFractions = {};
    EXPECT_TRUE(fit.contaminationSegments().empty());

    // Alt fractions 0.00 .. 0.14 at depth 100, AF 0.1, no segments: the
    // genotype passes find nothing; the first low-fraction pass takes the
    // records up to q = 0.13.
    std::vector<Record> low;
    for (int a = 0; a < 15; ++a) low.push_back(rec("c", static_cast<uint32_t>(a), 100 - a, a));
    ContaminationModel::Contamination lowFit(low);
    lowFit.estimate(lowFit);
    const double w = 14 * 100 * 0.1, x = 91;
    const double c = x / w;
    double variance = 0;
    for (int a = 0; a <= 13; ++a) variance += (100 * 0.9 * c + 1 - c) * (100 * 0.1 * c);
    EXPECT_DOUBLE_EQ(lowFit.contamination, c);
    EXPECT_DOUBLE_EQ(lowFit.error, std::sqrt(variance) / w);

    // Nothing to read from: nothing changes.
    ContaminationModel::Contamination empty({});
    lowFit.contamination = 0.3;
    lowFit.estimate(empty);
    EXPECT_EQ(lowFit.contamination, 0.3);
    empty.fit();
    EXPECT_EQ(empty.contamination, 0);
    EXPECT_EQ(empty.error, 1.0);
}

class ContaminationRecoveryTest : public ::testing::TestWithParam<double> {};

TEST_P(ContaminationRecoveryTest, RecoversSimulatedContamination) {
    QUIRAVEL_SKIP_WITHOUT("python3-numpy");
    {
        const double truth = GetParam();
        char args[64];
        snprintf(args, sizeof args, "20000 60 %g %d", truth, static_cast<int>(truth * 1000));
        const auto lines = testutil::splitLines(testutil::capture(
            "/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/contamination/simulate_records.py " + args));
        ASSERT_EQ(lines.size(), 20000u);
        std::vector<Record> recs;
        for (const std::string& l : lines) {
            std::istringstream s(l);
            uint32_t pos;
            double af;
            int ref, alt, other;
            ASSERT_TRUE(s >> pos >> af >> ref >> alt >> other);
            recs.push_back(rec("chr1", pos, ref, alt, af, other));
        }
        ContaminationModel::filterDepth(recs, 10);
        ContaminationModel::Contamination fit(recs);
        fit.fit();
        // The likelihood fit lands near; the reported estimate (from the
        // genotype calls it makes) is the one held to half a point.
        EXPECT_NEAR(fit.contamination, truth, 0.01) << "fitted";
        fit.estimate(fit);
        EXPECT_NEAR(fit.contamination, truth, 0.005) << "estimated";
        EXPECT_LT(fit.error, 0.005);
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, ContaminationRecoveryTest, ::testing::Values(0.01, 0.05, 0.10));

} // namespace
} // namespace quiravel
