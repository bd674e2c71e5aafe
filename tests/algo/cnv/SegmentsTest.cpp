// test-labels: unit peer
#include "algo/cnv/Segments.h"

#include "TestUtil.h"
#include "algo/cnv/MTRandom.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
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

// The segment ends; with `warnings`, also the number of contigs that
// warnCollapsedContigs names (its lines in *warningText).
std::vector<int> segmentEnds(const std::vector<double>& x, bool smooth, const std::string& undo = "",
                             double undoSD = 3, int nperm = 10000, int* warnings = nullptr,
                             std::string* warningText = nullptr) {
    Fixture f({{"chr1", static_cast<int>(x.size())}});
    Segments s;
    s.setData(f.pointers, x.data());
    s.init(2, nperm, 25, 200, undo, 0.01, 0.05, 0.025, 0.05, undoSD);
    s.prepare(smooth, false);
    s.segmentContigs();
    if (warnings) {
        testing::internal::CaptureStderr();
        *warnings = s.warnCollapsedContigs("s");
        const std::string text = testing::internal::GetCapturedStderr();
        if (warningText) *warningText = text;
    }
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
            // Targets without reads spread over the sample leave it one
            // segment, here as in DNAcopy: that is warned about, and nothing
            // else is.
            int warned = -1;
            std::string text;
            EXPECT_EQ(segmentEnds(values, true, undo, 3, 10000, &warned, &text), want) << name << " " << undo;
            EXPECT_EQ(warned, name == "zerospread" ? 1 : 0) << name << " " << undo << "\n" << text;
            if (name == "zerospread")
                EXPECT_NE(
                    text.find("Warning: CNV: sample s: contig chr1 is left as one segment of 752 targets, "
                              "yet its log2 ratios spread "),
                    std::string::npos)
                    << text;
            ++cases;
        }
    }
    EXPECT_EQ(cases, 19);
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

TEST(SegmentsTest, SmallArcMaximumIsTheExhaustiveWalksNumber) {
    // Every start walked on its own, each arc's statistic computed as it
    // grows: the maximum must be the very same number, not merely close.
    std::mt19937 gen(74);
    std::normal_distribution<double> noise(0, 0.4);
    const struct {
        int n, a0, kmax;
    } cases[] = {{3, 1, 25}, {4, 2, 2},   {10, 2, 25},  {26, 2, 25},
                 {26, 3, 5}, {101, 1, 1}, {250, 2, 25}, {250, 5, 60}};
    for (const auto& c : cases) {
        std::vector<double> x(c.n);
        for (double& v : x) v = noise(gen);
        for (int k = c.n / 3; k < c.n / 3 + 4 && k < c.n; ++k) x[k] += 1.5;
        double best = 0;
        for (int st = 0; st < c.n; ++st) {
            double d = 0;
            for (int L = 1; L <= c.kmax && L < c.n; ++L) {
                d += x[(st + L - 1) % c.n];
                if (L >= c.a0)
                    best = std::max(best,
                                    static_cast<double>(c.n) / (static_cast<double>(L) * (c.n - L)) * d * d);
            }
        }
        const double tss = 1e6; // the t conversion of a tiny share
        EXPECT_EQ(smallArcMaximum(x.data(), c.n, c.a0, c.kmax, tss), best / ((tss - best) / (c.n - 2)))
            << c.n << " " << c.a0 << " " << c.kmax;
    }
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

namespace quiravel {
namespace {

// Segments set by hand over the given values: (start, end) pairs.
std::unique_ptr<Segments> withSegments(const Fixture& f, const std::vector<double>& x,
                                       const std::vector<std::pair<int, int>>& ranges) {
    auto s = std::make_unique<Segments>();
    s->setData(f.pointers, x.data());
    for (const auto& r : ranges) {
        Segment g;
        g.contig = f.pointers[r.first]->contig;
        g.owner = s.get();
        g.start = r.first;
        g.end = r.second;
        g.length = r.second - r.first;
        double sum = 0;
        for (int k = r.first; k < r.second; ++k) sum += x[k];
        g.ratio = std::pow(2.0, sum / g.length);
        s->segments().push_back(g);
    }
    return s;
}

std::vector<int> calls(const Segments& s) {
    std::vector<int> out;
    for (const Segment& g : s.segments()) out.push_back(g.call);
    return out;
}

TEST(SegmentCallsTest, ThresholdFromNeutralPool) {
    Fixture f({{"chr1", 12}});
    // Pool: the first six values (mean 0, sample SD sqrt(0.08 / 5)); the
    // filter keeps all; the gain and the loss are called.
    std::vector<double> x = {0.2, -0.2, 0.2, -0.2, 0, 0, 1, 1, 1, -1, -1, -1};
    auto s = withSegments(f, x, {{0, 6}, {6, 9}, {9, 12}});
    s->callSegments(0.1, 2.0);
    // The loss is below the cutoff too, so it enters the pool: the pool
    // then has a large SD and the filter (2 SD) keeps everything.
    std::vector<double> pool = {0.2, -0.2, 0.2, -0.2, 0, 0, -1, -1, -1};
    const double th = sampleStdDev(pool.data(), 9);
    EXPECT_LT(th, 1.0);
    EXPECT_EQ(calls(*s), std::vector<int>({0, 1, -1}));
}

TEST(SegmentCallsTest, EdgeCases) {
    Fixture f({{"chr1", 6}});
    // No neutral segment: threshold -0.0, every non-zero ratio called.
    std::vector<double> up = {0.5, 0.5, 0.5, 1, 1, 1};
    auto a = withSegments(f, up, {{0, 3}, {3, 6}});
    a->callSegments(0.1, 2.0);
    EXPECT_EQ(calls(*a), std::vector<int>({1, 1}));
    // A pool of one value: its SD is undefined, so the filter keeps nothing
    // and the threshold is that of no values (-0.0), as with no pool.
    std::vector<double> one = {0, 1, 1, 1, 1, 1};
    auto b = withSegments(f, one, {{0, 1}, {1, 6}});
    b->callSegments(0.1, 2.0);
    EXPECT_EQ(calls(*b), std::vector<int>({0, 1}));
    // A ratio exactly at the threshold is neutral: pool {-1, 1} has SD
    // sqrt(2); the segment at log2 ratio sqrt(2) is not above it.
    std::vector<double> at = {-1, 1, std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0)};
    auto c = withSegments(f, at, {{0, 2}, {2, 6}});
    c->segments()[1].ratio = std::pow(2.0, std::sqrt(2.0));
    c->callSegments(0.1, 2.0);
    EXPECT_EQ(calls(*c), std::vector<int>({0, std::log2(c->segments()[1].ratio) > std::sqrt(2.0) ? 1 : 0}));
    EXPECT_TRUE(std::isnan(sampleStdDev(one.data(), 1)));
    EXPECT_TRUE(std::signbit(sampleStdDev(nullptr, 0)));
}

const char* kSegmentText = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                           "S1\tchr2\t1\t550\t6\t1.000000\t0\n"
                           "S1\tchr10\t1\t250\t3\t2.000000\t+\n"
                           "S1\tchr10\t301\t450\t2\t0.500000\t-\n";

TEST(SegmentFileTest, WriteAndReadBack) {
    testutil::TempDir dir;
    Fixture f({{"chr2", 6}, {"chr10", 5}});
    std::vector<double> x = {0, 0, 0, 0, 0, 0, 1, 1, 1, -1, -1};
    auto s = withSegments(f, x, {{0, 6}, {6, 9}, {9, 11}});
    s->callSegments(0.1, 2.0);
    const std::string path = dir.path() + "/case.seg";
    s->write(path, "S1", {"chr2", "chr10", "chrX"});
    EXPECT_EQ(testutil::readFile(path), kSegmentText);
    auto back = Segments::readSegmentFile("S1", path, f.pointers, x.data());
    ASSERT_EQ(back->segments().size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back->segments()[k].start, s->segments()[k].start);
        EXPECT_EQ(back->segments()[k].end, s->segments()[k].end);
        EXPECT_EQ(back->segments()[k].call, s->segments()[k].call);
        EXPECT_NEAR(back->segments()[k].ratio, s->segments()[k].ratio, 1e-6);
    }
    // Contigs left out of the list are not written.
    s->write(path, "S1", {"chr10"});
    EXPECT_EQ(testutil::readFile(path).find("chr2"), std::string::npos);
    // A missing directory fails and leaves nothing.
    EXPECT_THROW(s->write(dir.path() + "/no/case.seg", "S1", {"chr2"}), RuntimeError);
}

TEST(SegmentFileTest, ReadingRules) {
    testutil::TempDir dir;
    Fixture f({{"chr2", 6}, {"chr10", 5}});
    const std::string path = dir.path() + "/in.seg";
    auto write = [&](const std::string& text) {
        FILE* out = fopen(path.c_str(), "w");
        fputs(text.c_str(), out);
        fclose(out);
    };
    // Comments and headers anywhere; 0x prefix and leading 0 take their base.
    write(std::string("# comment\n") + "S1\tchr2\t0x1\t550\t6\t1.0\t0\nSample\tx\n" +
          "S1\tchr10\t01\t250\t3\t2.0\t+\n");
    auto s = Segments::readSegmentFile("S1", path, f.pointers, nullptr);
    ASSERT_EQ(s->segments().size(), 2u);
    EXPECT_EQ(s->segments()[1].start, 6);
    EXPECT_EQ(s->segments()[1].call, 1);
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"S1\tchr2\t1\t550\t6\t1.0\n", "ill-formed"},
        {"S2\tchr2\t1\t550\t6\t1.0\t0\n", "Sample name"},
        {"S1\tchr2\t2\t550\t6\t1.0\t0\n", "does not match"},
        {"S1\tchr2\t1\t550\t0\t1.0\t0\n", "Probe count outside the targets in segment file"},
        {"S1\tchr2\t1\t550\t12\t1.0\t0\n", "Probe count outside the targets"},
        {"S1\tchr2\t1\t550\t6\t1.0x\t0\n", "Invalid segment mean"},
        {"S1\tchr2\t1z\t550\t6\t1.0\t0\n", "Invalid position in segment file"},
        {"S1\tchr2\t1\t550\t6\t1.0\t0\nS1\tchr10\t1\t250\tthree\t1.0\t0\n", ": line 2"},
    };
    for (const auto& c : bad) {
        write(c.first);
        try {
            Segments::readSegmentFile("S1", path, f.pointers, nullptr);
            ADD_FAILURE() << c.first;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Segments::readSegmentFile("S1", dir.path() + "/absent.seg", f.pointers, nullptr),
                 InvalidArgument);
}

} // namespace
} // namespace quiravel
