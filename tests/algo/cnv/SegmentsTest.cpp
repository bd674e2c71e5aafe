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

// The segment ends; with `warnings`, also the number of segments that
// warnCollapsedSegments names (its lines in *warningText). Values below
// kNoReadsLog2 are targets without reads, and the ends are those of the
// other targets: counted over them alone, the pieces of one segment that a
// run of targets without reads cuts joined again.
std::vector<int> segmentEnds(const std::vector<double>& x, bool smooth, const std::string& undo = "",
                             double undoSD = 3, int nperm = 10000, int* warnings = nullptr,
                             std::string* warningText = nullptr) {
    Fixture f({{"chr1", static_cast<int>(x.size())}});
    Segments s;
    s.setData(f.pointers, x.data());
    s.setFloorBelow(kNoReadsLog2);
    s.init(2, nperm, 25, 200, undo, 0.01, 0.05, 0.025, 0.05, undoSD);
    s.prepare(smooth, false);
    s.segmentContigs();
    if (warnings) {
        testing::internal::CaptureStderr();
        *warnings = s.warnCollapsedSegments("s");
        const std::string text = testing::internal::GetCapturedStderr();
        if (warningText) *warningText = text;
    }
    std::vector<int> ends;
    const Segment* last = nullptr; // the last segment of other targets
    int others = 0;
    for (const Segment& g : s.segments()) {
        const int before = others;
        for (int k = g.start; k < g.end; ++k) others += !s.atFloor(k);
        if (others == before) continue;
        if (last && last->end < g.start && last->ratio == g.ratio)
            ends.back() = others;
        else
            ends.push_back(others);
        last = &g;
    }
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
            // The cases with targets without reads keep them at the floor
            // log2(1e-9): away from them the ends are DNAcopy's on the other
            // values. No segment spreads beyond its noise in any case.
            int warned = -1;
            std::string text;
            EXPECT_EQ(segmentEnds(values, true, undo, 3, 10000, &warned, &text), want) << name << " " << undo;
            EXPECT_EQ(warned, 0) << name << " " << undo << "\n" << text;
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

TEST(SegmentsTest, TargetsWithoutReadsMoveNothingAroundThem) {
    // chr1: a gain at 40-69 and a loss at 120-149; chr2: a gain at 30-44.
    std::mt19937 gen(31);
    std::normal_distribution<double> noise(0, 0.2);
    std::vector<double> base;
    for (int i = 0; i < 260; ++i) {
        const int k = i < 200 ? i : i - 200;
        double shift = 0;
        if (i < 200 && k >= 40 && k < 70) shift = 0.8;
        if (i < 200 && k >= 120 && k < 150) shift = -1.0;
        if (i >= 200 && k >= 30 && k < 45) shift = 0.9;
        base.push_back(noise(gen) + shift);
    }
    auto range = [](int a, int b) {
        std::vector<int> v;
        for (int i = a; i < b; ++i) v.push_back(i);
        return v;
    };
    const struct {
        const char* name;
        std::vector<int> floor;
        bool inside; // every target without reads lies inside a segment, alone
    } cases[] = {
        {"none", {}, true},
        {"one inside a segment", {100}, true},
        {"a close pair", {100, 102}, true},
        {"a run of min width", {100, 101}, false},
        {"a deletion inside the loss", range(130, 135), false},
        {"a run over a change point", range(67, 73), false},
        {"one at a change point", {70}, false},
        {"contig ends", {0, 1, 2, 199, 200}, false},
        {"one at a contig start", {0}, false},
        {"a whole contig", range(200, 260), false},
    };
    Fixture f({{"chr1", 200}, {"chr2", 60}});
    for (const std::string undo : {"", "prune", "sdundo"}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.name) + " " + undo;
            std::vector<double> x = base;
            std::vector<char> isFloor(x.size(), 0);
            for (int i : c.floor) x[i] = std::log2(1e-9) + 0.3 * (i % 3 - 1), isFloor[i] = 1;
            // The same values with the targets without reads left out.
            std::vector<const IntervalList::Target*> otherTargets;
            std::vector<double> others;
            std::vector<int> full; // index among all targets of each other target
            for (size_t i = 0; i < x.size(); ++i)
                if (!isFloor[i])
                    otherTargets.push_back(f.pointers[i]), others.push_back(x[i]), full.push_back(i);
            Segments ref;
            ref.setData(otherTargets, others.data());
            ref.init(2, 10000, 25, 200, undo, 0.01, 0.05, 0.025, 0.05, 3);
            ref.prepare(true, false);
            ref.segmentContigs();
            ref.callSegments(0.1, 2.0);
            Segments s;
            s.setData(f.pointers, x.data());
            s.setFloorBelow(kNoReadsLog2);
            s.init(2, 10000, 25, 200, undo, 0.01, 0.05, 0.025, 0.05, 3);
            s.prepare(true, false);
            s.segmentContigs();
            s.callSegments(0.1, 2.0);
            // Every target keeps its place: the segments tile the targets.
            ASSERT_EQ(s.count(), 260) << what;
            ASSERT_EQ(s.targets(), f.pointers) << what;
            int at = 0;
            std::vector<int> segOf(x.size());
            for (size_t g = 0; g < s.segments().size(); ++g) {
                const Segment& seg = s.segments()[g];
                EXPECT_EQ(seg.start, at) << what;
                EXPECT_EQ(seg.contig, s.targets()[seg.end - 1]->contig) << what;
                for (int k = seg.start; k < seg.end; ++k) segOf[k] = static_cast<int>(g);
                at = seg.end;
            }
            EXPECT_EQ(at, 260) << what;
            // Over the other targets: the same change points, means and
            // calls; a segment they share may only be cut by a segment of
            // targets without reads.
            std::vector<int> refOf(others.size());
            for (size_t g = 0; g < ref.segments().size(); ++g)
                for (int k = ref.segments()[g].start; k < ref.segments()[g].end; ++k)
                    refOf[k] = static_cast<int>(g);
            for (size_t k = 0; k < others.size(); ++k) {
                const Segment& mine = s.segments()[segOf[full[k]]];
                const Segment& theirs = ref.segments()[refOf[k]];
                EXPECT_EQ(mine.ratio, theirs.ratio) << what << " at " << full[k];
                EXPECT_EQ(mine.call, theirs.call) << what << " at " << full[k];
                if (k == 0) continue;
                const int a = segOf[full[k - 1]], b = segOf[full[k]];
                if (refOf[k] != refOf[k - 1]) {
                    EXPECT_NE(a, b) << what << " at " << full[k];
                } else if (a != b) {
                    for (int g = a + 1; g < b; ++g)
                        for (int i = s.segments()[g].start; i < s.segments()[g].end; ++i)
                            EXPECT_TRUE(s.atFloor(i)) << what << " at " << i;
                    EXPECT_GT(b, a + 1) << what << " at " << full[k];
                }
            }
            // Every run, a lone target too, is a loss of its own.
            for (size_t a = 0; a < x.size();) {
                if (!isFloor[a]) {
                    ++a;
                    continue;
                }
                size_t b = a;
                while (b < x.size() && isFloor[b] &&
                       (b == a || f.pointers[b]->contig == f.pointers[a]->contig))
                    ++b;
                const Segment& seg = s.segments()[segOf[a]];
                EXPECT_EQ(seg.start, static_cast<int>(a)) << what;
                EXPECT_EQ(seg.end, static_cast<int>(b)) << what;
                EXPECT_EQ(seg.call, -1) << what;
                EXPECT_LT(seg.ratio, 1e-8) << what;
                a = b;
            }
            // Alone inside a segment, a target without reads cuts it into
            // two pieces of its mean and changes neither of its ends: the
            // pieces of other targets, joined again, are the segments of
            // the other targets alone.
            if (c.inside) {
                std::vector<std::pair<const IntervalList::Target*, const IntervalList::Target*>> ends;
                std::vector<double> ratios;
                const Segment* last = nullptr;
                for (const Segment& g : s.segments()) {
                    if (s.atFloor(g.start)) continue;
                    if (last && last->ratio == g.ratio && last->contig == g.contig)
                        ends.back().second = s.targets()[g.end - 1];
                    else
                        ends.emplace_back(s.targets()[g.start], s.targets()[g.end - 1]),
                            ratios.push_back(g.ratio);
                    last = &g;
                }
                ASSERT_EQ(ends.size(), ref.segments().size()) << what;
                for (size_t g = 0; g < ref.segments().size(); ++g) {
                    EXPECT_EQ(ends[g].first, ref.targets()[ref.segments()[g].start]) << what;
                    EXPECT_EQ(ends[g].second, ref.targets()[ref.segments()[g].end - 1]) << what;
                    EXPECT_EQ(ratios[g], ref.segments()[g].ratio) << what;
                }
            }
            // Without targets without reads the rule changes nothing.
            if (c.floor.empty()) {
                EXPECT_EQ(s.values(), ref.values());
            }
            int warned = -1;
            testing::internal::CaptureStderr();
            warned = s.warnCollapsedSegments("s");
            const std::string text = testing::internal::GetCapturedStderr();
            EXPECT_EQ(warned, 0) << what << "\n" << text;
        }
    }
}

// A short run of targets without reads is a deletion of both copies only
// where chance does not explain its count at the ratio of the segment it
// would join; otherwise it joins that segment (the one before it, or after
// it at a contig's start), as a shallow sample's lone target at 0 must.
// Reads are counted as pairs: 10 reads are 5 fragments, and none of 5 falls
// somewhere among 200 targets in most samples.
TEST(SegmentsTest, AShortRunWithoutReadsIsALossOnlyWhereChanceCannotExplainIt) {
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0, 0.1);
    std::vector<double> base;
    for (int i = 0; i < 200; ++i) base.push_back(noise(gen));
    const struct {
        const char* name;
        std::vector<int> floor;
        double seen, expected; // each target's count, and at ratio 1
        bool own;              // a segment of its own
    } cases[] = {
        {"none of 5 expected", {100}, 0, 5, false}, {"1 of 8", {100}, 1, 8, false},
        {"none of 10", {100}, 0, 10, false},        {"none of 100", {100}, 0, 100, true},
        {"at a contig start", {0}, 0, 5, false},    {"a run of min width", {100, 101}, 0, 1, true},
    };
    Fixture f({{"chr1", 200}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = base;
        std::vector<char> floor(x.size());
        std::vector<double> counts(x.size(), c.expected);
        for (int i : c.floor) x[i] = std::log2(1e-9), floor[i] = 1, counts[i] = c.seen;
        Segments s;
        s.setData(f.pointers, x.data());
        s.setNoReads(floor);
        s.setFloorCounts(counts, std::vector<double>(x.size(), c.expected));
        s.init(2, 10000, 25, 200, "", 0.01, 0.05, 0.025, 0.05, 3);
        s.prepare(true, false);
        s.segmentContigs();
        s.callSegments(0.1, 2.0);
        // One neutral segment over the other targets, cut by the run when
        // it is a loss of its own.
        std::vector<int> lengths;
        for (const Segment& g : s.segments()) lengths.push_back(g.length);
        const int run = static_cast<int>(c.floor.size());
        if (!c.own) {
            EXPECT_EQ(lengths, std::vector<int>{200});
        } else {
            EXPECT_EQ(lengths, (std::vector<int>{c.floor[0], run, 200 - c.floor[0] - run}));
        }
        for (const Segment& g : s.segments()) EXPECT_EQ(g.call, s.atFloor(g.start) && c.own ? -1 : 0);
    }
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

TEST(SegmentWarningTest, EverySegmentSpreadFarBeyondItsNoiseIsNamed) {
    // Three segments, set by hand; the second hides a step of ten times the
    // noise that no test split off, the others are noise alone.
    Fixture f({{"chr1", 100}, {"chr2", 60}});
    std::mt19937 gen(8);
    std::normal_distribution<double> noise(0, 0.1);
    std::vector<double> x;
    for (int i = 0; i < 160; ++i) x.push_back(noise(gen) + (i >= 75 && i < 100 ? 1.0 : 0));
    auto s = withSegments(f, x, {{0, 50}, {50, 100}, {100, 160}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(s->warnCollapsedSegments("s"), 1);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        text.find("Warning: CNV: sample s: the segment chr1:5001-9950 of 50 targets has log2 ratios that "
                  "spread "),
        0u)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // Too few values to judge: nothing is said.
    auto shortOne = withSegments(f, x, {{0, 70}, {70, 80}, {80, 100}, {100, 160}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(shortOne->warnCollapsedSegments("s"), 0);
    testing::internal::GetCapturedStderr();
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
    // Comments and headers anywhere; a 0 before other digits is decimal.
    write(std::string("# comment\n") + "S1\tchr2\t001\t0550\t06\t1.0\t0\nSample\tx\n" +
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
        {"S1\tchr2\t0x1\t550\t6\t1.0\t0\n",
         "Invalid position in segment file " + path + ": line 1: \"0x1\" is not base-10 digits"},
        {"S1\tchr2\t1\t550abc\t6\t1.0\t0\n",
         "Invalid position in segment file " + path + ": line 1: \"550abc\" is not base-10 digits"},
        {"S1\tchr2\t+1\t550\t6\t1.0\t0\n",
         "Invalid position in segment file " + path + ": line 1: \"+1\" is not base-10 digits"},
        {"S1\tchr2\t1\t550\t+6\t1.0\t0\n",
         "Invalid probe count in segment file " + path + ": line 1: \"+6\" is not base-10 digits"},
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
