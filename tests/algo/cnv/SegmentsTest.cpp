// test-labels: unit peer
#include "algo/cnv/Segments.h"

#include "TestUtil.h"
#include "algo/cnv/MTRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

// Targets on named contigs, 100 bases each, in the given order.
struct Fixture {
    std::vector<IntervalList::Target> records;
    std::vector<const IntervalList::Target*> pointers;
    explicit Fixture(const std::vector<std::pair<const char*, int>>& contigs) {
        for (const auto& c : contigs)
            for (int i = 0; i < c.second; ++i)
                records.push_back(
                    {c.first, static_cast<Locus>(i * 100), static_cast<Locus>(i * 100 + 50), 0, ""});
        for (const auto& r : records) pointers.push_back(&r);
    }
};

std::vector<int> segmentEnds(const std::vector<double>& x, bool smooth, const std::string& undo = "",
                             double undoSD = 3, int nperm = 10000) {
    Fixture f({{"chr1", static_cast<int>(x.size())}});
    Segments s;
    s.setData(f.pointers, x.data());
    s.init(2, nperm, 25, 200, undo, 0.01, 0.05, 0.025, 0.05, undoSD);
    s.prepare(smooth, false);
    s.segmentContigs();
    std::vector<int> ends;
    for (const Segment& g : s.segments()) ends.push_back(g.end);
    return ends;
}

TEST(SegmentsTest, ChangePointsEqualDnacopy) {
    std::istringstream in(
        testutil::capture("Rscript " + std::string(TEST_DATA_DIR) + "/cnv/dnacopy_reference.R"));
    std::string line, name, undo;
    std::vector<double> values;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "case") {
            f >> name >> undo;
            if (undo == "none") undo.clear();
        } else if (tag == "values") {
            values.clear();
            for (double v; f >> v;) values.push_back(v);
        } else if (tag == "ends") {
            std::vector<int> want;
            for (int v; f >> v;) want.push_back(v);
            EXPECT_EQ(segmentEnds(values, true, undo), want) << name << " " << undo;
            ++cases;
        }
    }
    EXPECT_EQ(cases, 15);
}

// The best arc by brute force over every (i, j), any length.
ArcResult exhaustiveArc(const std::vector<double>& x, int& bestLen) {
    int n = static_cast<int>(x.size());
    std::vector<double> s(n);
    double acc = 0;
    for (int k = 0; k < n; ++k) s[k] = acc += x[k];
    double best = 0;
    ArcResult r;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            int L = j - i;
            double d = s[j] - s[i];
            double st = static_cast<double>(n) / (static_cast<double>(L) * (n - L)) * d * d;
            if (st > best) best = st, r.i = i, r.j = j;
        }
    bestLen = r.j - r.i;
    r.stat = best;
    return r;
}

TEST(SegmentsTest, MaximalArcEqualsExhaustiveSearch) {
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0, 1);
    int checked = 0;
    for (int n : {12, 30, 49, 50, 51, 120, 333}) {
        for (int rep = 0; rep < 6; ++rep) {
            std::vector<double> x(n);
            int a = static_cast<int>(gen() % n), b = static_cast<int>(gen() % n);
            if (a > b) std::swap(a, b);
            for (int k = 0; k < n; ++k) x[k] = noise(gen) + (k >= a && k < b ? 1.5 * (rep % 3) : 0);
            double mean = 0, tss = 0;
            for (double v : x) mean += v;
            mean /= n;
            for (double& v : x) v -= mean, tss += v * v;
            int len;
            ArcResult want = exhaustiveArc(x, len);
            if (len < 2 || len > n - 2) continue;
            ArcResult got = maxArcStatistic(x.data(), n, 2, tss);
            double wantStat =
                tss > want.stat + 0.0001 ? want.stat / ((tss - want.stat) / (n - 2)) : want.stat * (n - 2);
            EXPECT_NEAR(got.stat, wantStat, 1e-9 * wantStat) << n << " " << rep;
            EXPECT_EQ(got.j - got.i, len) << n << " " << rep;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
    std::vector<double> flat(60, 0.0);
    ArcResult r = maxArcStatistic(flat.data(), 60, 2, 0);
    EXPECT_EQ(r.stat, 0);
    EXPECT_EQ(r.i, r.j);
}

TEST(SegmentsTest, SmallArcMaximumWrapsAround) {
    // The largest short arc wraps from the end to the start.
    std::vector<double> x(40);
    for (int k = 0; k < 40; ++k) x[k] = -0.1 + 0.01 * (k % 3);
    x[0] = x[1] = x[39] = 2;
    double mean = 0, tss = 0;
    for (double v : x) mean += v;
    mean /= 40;
    for (double& v : x) v -= mean, tss += v * v;
    double d = x[0] + x[1] + x[39];
    double raw = 40.0 / (3.0 * 37) * d * d;
    EXPECT_NEAR(smallArcMaximum(x.data(), 40, 2, 5, tss), raw / ((tss - raw) / 38), 1e-9);
}

TEST(SegmentsTest, TrimmedStdDevOfAlternatingValues) {
    // Every difference is 1, so S = 0.5 and the result is sqrt(factor / 2);
    // the factor is (1 - 2t) over the normal's second moment on [-a, a],
    // (1 - 2t) - 2 a phi(a).
    std::vector<double> x;
    for (int i = 0; i < 101; ++i) x.push_back(i % 2);
    const double a = 1.959963984540054, phi = std::exp(-a * a / 2) / std::sqrt(2 * M_PI);
    const double factor = 0.95 / (0.95 - 2 * a * phi);
    EXPECT_NEAR(trimmedStdDev(x.data(), 101, 0.025), std::sqrt(0.5 * factor), 1e-6);
}

TEST(SegmentsTest, EdgeCases) {
    // Shorter than twice the minimum width: one segment and no draws.
    MTRandom::instance().setSeed(-1);
    uint32_t before = MTRandom::instance().position();
    EXPECT_EQ(segmentEnds({0, 5, 0}, false), std::vector<int>({3}));
    EXPECT_EQ(MTRandom::instance().position(), before);
    // Constant values stay one piece.
    EXPECT_EQ(segmentEnds(std::vector<double>(50, 0.3), false), std::vector<int>({50}));
    // A step far above the noise with long sides splits.
    std::vector<double> step;
    for (int i = 0; i < 40; ++i) step.push_back((i < 20 ? 0 : 3) + 0.01 * ((i * 7) % 5));
    EXPECT_EQ(segmentEnds(step, false), std::vector<int>({20, 40}));
    // SD undo with a huge distance merges everything back.
    EXPECT_EQ(segmentEnds(step, false, "sdundo", 1e6), std::vector<int>({40}));
    // Pruning merges the two pieces of a small step only when allowed; a
    // big step is kept.
    EXPECT_EQ(segmentEnds(step, false, "prune"), std::vector<int>({20, 40}));
}

TEST(SegmentsTest, ContigsAreSegmentedApartAndKeptInGenomeOrder) {
    Fixture f({{"chr2", 30}, {"chr10", 30}});
    std::vector<double> x;
    for (int i = 0; i < 60; ++i) x.push_back((i >= 45 ? 2.0 : 0.0) + 0.01 * ((i * 3) % 7));
    Segments s;
    s.setData(f.pointers, x.data());
    s.prepare(false, false);
    s.segmentContigs();
    ASSERT_EQ(s.segments().size(), 3u);
    EXPECT_EQ(s.segments()[0].contig, "chr2");
    EXPECT_EQ(s.segments()[0].end, 30);
    EXPECT_EQ(s.segments()[1].end, 45);
    EXPECT_EQ(s.segments()[2].contig, "chr10");
    EXPECT_NEAR(std::log2(s.segments()[2].ratio), 2.0 + 0.01 * 3, 0.03);
}

TEST(SegmentsTest, PrepareDropsNonPositiveValuesAndKeepsLoneValues) {
    Fixture f({{"chr1", 5}, {"chr2", 1}});
    std::vector<double> x = {1, 0, 4, -2, 8, 100};
    Segments s;
    s.setData(f.pointers, x.data());
    s.prepare(true, true);
    ASSERT_EQ(s.count(), 4);
    EXPECT_EQ(s.targets()[1], f.pointers[2]);
    EXPECT_DOUBLE_EQ(s.values()[0], 0);
    EXPECT_DOUBLE_EQ(s.values()[1], 2);
    EXPECT_DOUBLE_EQ(s.values()[2], 3);
    // The lone value of chr2 has no neighbour: smoothing leaves it.
    EXPECT_DOUBLE_EQ(s.values()[3], std::log2(100.0));
}

TEST(SegmentsTest, SmoothingPullsAnOutlierToItsNeighbours) {
    Fixture f({{"chr1", 101}});
    std::vector<double> x;
    for (int i = 0; i < 101; ++i) x.push_back(0.1 * (i % 2));
    x[10] = 9;
    Segments s;
    s.setData(f.pointers, x.data());
    s.prepare(true, false);
    // Median of the window plus two trimmed SDs (about 0.08 each).
    EXPECT_LT(s.values()[10], 0.5);
    EXPECT_GT(s.values()[10], 0.1);
    EXPECT_DOUBLE_EQ(s.values()[9], x[9]);
}

TEST(SegmentsTest, SameInputGivesSameSegments) {
    std::mt19937 gen(9);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> x;
    for (int i = 0; i < 80; ++i) x.push_back(noise(gen) + (i > 50 && i < 58 ? 0.9 : 0));
    EXPECT_EQ(segmentEnds(x, true), segmentEnds(x, true));
}

} // namespace
} // namespace quiravel
