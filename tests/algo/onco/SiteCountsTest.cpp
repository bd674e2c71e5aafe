// Reference contexts, alt keys, SiteCounts and depth histograms.
#include "algo/onco/SiteCounts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/DepthHistogramSet.h"

namespace quiravel {
namespace {

// The canonical form is the alphabetically smaller of a context and its reverse complement.
// Anything outside uppercase ACGT, such as N or lowercase, yields an empty string. A three-base
// context can't equal its own reverse complement, since the middle base would have to pair with
// itself, so the 64 contexts fold into exactly 32.
TEST(SiteCountsTest, ContextTables) {
    EXPECT_EQ(reverseComplementBases("ACG"), "CGT");
    EXPECT_EQ(reverseComplementBases("ANDT"), "ANNT");
    EXPECT_EQ(canonicalContextOf("TTG"), "CAA");
    EXPECT_EQ(canonicalContextOf("CAA"), "CAA");
    EXPECT_EQ(canonicalContextOf("ANA"), "");
    EXPECT_EQ(canonicalContextOf("aca"), "");
    const auto& all = allContexts();
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all.front(), "AAA");
    EXPECT_EQ(all[1], "AAC");
    EXPECT_EQ(all.back(), "TTT");
    const auto& can = canonicalContexts();
    ASSERT_EQ(can.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(can.begin(), can.begin() + 5),
              (std::vector<std::string>{"AAA", "AAC", "AAG", "AAT", "ACA"}));
    EXPECT_EQ(std::vector<std::string>(can.end() - 3, can.end()),
              (std::vector<std::string>{"GTA", "TAA", "TCA"}));
    std::set<std::string> seen;
    for (const std::string& c : all) {
        EXPECT_NE(c, reverseComplementBases(c));
        EXPECT_EQ(canonicalContextOf(c), std::min(c, reverseComplementBases(c)));
        // contextIndex must be the inverse of the list order, because other tables are addressed
        // by that index.
        EXPECT_EQ(all[static_cast<size_t>(contextIndex(c))], c);
        seen.insert(canonicalContextOf(c));
    }
    EXPECT_EQ(seen.size(), 32u);
    EXPECT_EQ(contextIndex("ANA"), -1);
    // The deletion symbol D has its own index, 5, in lowercase too, while an unrecognised letter
    // such as R falls to 4.
    EXPECT_EQ(orientationBaseIndex('d'), 5);
    EXPECT_EQ(orientationBaseIndex('R'), 4);
    EXPECT_EQ(complementBase('R'), 'N');
}

TEST(SiteCountsTest, AltKeys) {
    const auto& keys = allAltKeys();
    // Each of the 64 contexts has three possible alt bases and two read orientations, giving 384
    // keys; the 32 canonical ones give 192.
    ASSERT_EQ(keys.size(), 384u);
    EXPECT_EQ(keys[0], "AAA_C_F1R2");
    EXPECT_EQ(keys[1], "AAA_C_F2R1");
    EXPECT_EQ(keys[2], "AAA_G_F1R2");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "ACG_C_F1R2"), 0);
    EXPECT_EQ(canonicalAltKeys().size(), 192u);
    for (int c = 0; c < 64; ++c)
        for (int b = 0; b < 4; ++b)
            for (bool f : {true, false}) {
                const int k = altKeyIndex(c, b, f);
                // Bits 2 and 3 of a context index hold the middle base, which is the reference.
                // ACG is 0*16 + 1*4 + 2 = 6, and (6 >> 2) & 3 = 1, which is C. An alt equal to the
                // reference has no key, hence -1.
                if (b == ((c >> 2) & 3)) {
                    EXPECT_EQ(k, -1);
                    continue;
                }
                ASSERT_GE(k, 0);
                EXPECT_EQ(keys[static_cast<size_t>(k)],
                          allContexts()[static_cast<size_t>(c)] + "_" + "ACGT"[b] + (f ? "_F1R2" : "_F2R1"));
            }
}

// Builds a site from counts in A, C, G, T order. Both vectors need four entries, and the derived
// fields stay unset until finalize runs.
SiteCounts site(const char* ctx, std::vector<int> counts, std::vector<int> f1r2 = {0, 0, 0, 0}) {
    SiteCounts s;
    s.context = ctx;
    for (int b = 0; b < 4; ++b) {
        s.base_counts[b] = counts[static_cast<size_t>(b)];
        s.f1r2_counts[b] = f1r2[static_cast<size_t>(b)];
    }
    return s;
}

// finalize takes the reference from the middle base of the context and the alt from the largest
// other count, then empties the quality list.
TEST(SiteCountsTest, Finalize) {
    SiteCounts s = site("ACG", {2, 10, 2, 0}, {1, 4, 0, 0});
    s.map_quals = {60, 20, 40, 59};
    s.finalize();
    EXPECT_EQ(s.ref_count, 10);
    EXPECT_EQ(s.ref_f1r2, 4);
    EXPECT_EQ(s.alt_count, 2);
    EXPECT_EQ(s.alt_base, 'A'); // the tie with G goes to the earlier base
    EXPECT_EQ(s.alt_f1r2, 1);
    EXPECT_EQ(s.depth, 14);
    // The sorted qualities are 20, 40, 59, 60; an even count averages the middle pair, and 49.5 is
    // cut down to 49.
    EXPECT_EQ(s.median_map_qual, 49);
    EXPECT_TRUE(s.map_quals.empty());

    SiteCounts r = site("ACG", {0, 30, 0, 0});
    r.map_quals = {60, 50, 55};
    r.finalize();
    EXPECT_EQ(r.alt_count, 0);
    EXPECT_EQ(r.alt_base, 'N');
    EXPECT_EQ(r.median_map_qual, 55);

    SiteCounts e = site("ACG", {0, 0, 0, 0});
    e.finalize();
    EXPECT_EQ(e.median_map_qual, 0);
    EXPECT_EQ(e.depth, 0);

    // An N in the context leaves depth and reference count at 0, even though 20 bases were
    // counted.
    SiteCounts n = site("ANC", {5, 5, 5, 5});
    n.finalize();
    EXPECT_EQ(n.depth, 0);
    EXPECT_EQ(n.ref_count, 0);
}

// Switching strand complements the alt base and swaps the read orientations, so each F1R2 count
// becomes the total minus itself: 10 - 4 = 6 for the reference and 3 - 1 = 2 for the alt. Totals
// don't change. finalize goes first because canonicalize converts the values it derived.
TEST(SiteCountsTest, CanonicalizeAndUsable) {
    SiteCounts s = site("TTG", {3, 0, 0, 10}, {1, 0, 0, 4});
    s.finalize();
    s.canonicalize();
    EXPECT_EQ(s.context, "CAA");
    EXPECT_EQ(s.alt_base, 'T');
    EXPECT_EQ(s.ref_f1r2, 6);
    EXPECT_EQ(s.alt_f1r2, 2);
    EXPECT_EQ(s.ref_count, 10);
    EXPECT_EQ(s.alt_count, 3);

    SiteCounts same = site("CAA", {10, 0, 0, 3});
    same.finalize();
    same.canonicalize();
    EXPECT_EQ(same.context, "CAA");
    EXPECT_EQ(same.alt_base, 'T');

    SiteCounts u;
    u.depth = 100;
    u.median_map_qual = 60;
    // One indel at depth 100 sits right at the allowed share of 0.01 and still passes; two exceed
    // it.
    u.indel_count = 1;
    EXPECT_TRUE(u.isUsable(50, 0.01f));
    u.indel_count = 2;
    EXPECT_FALSE(u.isUsable(50, 0.01f));
    u.indel_count = 0;
    u.median_map_qual = 49;
    EXPECT_FALSE(u.isUsable(50, 0.01f));
    // Quality goes back up to the threshold and indels stay at 0, which leaves the zero depth as
    // the reason for rejection.
    u.median_map_qual = 50;
    u.depth = 0;
    EXPECT_FALSE(u.isUsable(50, 0.01f));
}

TEST(SiteCountsTest, MapQualTallyAgreesWithTheMedian) {
    // The tally's verdict equals finalize's median compared with the
    // threshold, over random lists of every length up to 40, ties included.
    std::mt19937 rng(50);
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = static_cast<int>(rng() % 41);
        const int32_t t = static_cast<int32_t>(rng() % 70);
        SiteCounts s = site("ACG", {0, n, 0, 0});
        // Counting values at or above the threshold isn't enough for even lengths. With threshold
        // 50, the pair 49 and 51 averages 50 and passes, while 49 and 50 gives 49.5, cut to 49,
        // and fails.
        MapQualTally tally;
        for (int i = 0; i < n; ++i) {
            // About a third of the values are forced to 60 so that ties are common, also around
            // the middle of the list.
            const int32_t q = rng() % 3 == 0 ? 60 : static_cast<int32_t>(rng() % 70);
            s.map_quals.push_back(q);
            // The tally is given the threshold with each value, so the final query has to use the
            // same one.
            tally.add(q, t);
        }
        s.finalize();
        EXPECT_EQ(tally.medianAtLeast(t), s.median_map_qual >= t) << "n " << n << " t " << t;
    }
}

TEST(DepthHistogramSetTest, BinsAndTable) {
    // Bins stand for depths 1 to 200, so depth d goes to bin d - 1. Depth 0 is clamped into the
    // first bin and anything above 200 into the last.
    const DepthBins bins(200);
    EXPECT_EQ(bins.binOf(0), 0);
    EXPECT_EQ(bins.binOf(1), 0);
    EXPECT_EQ(bins.binOf(200), 199);
    EXPECT_EQ(bins.binOf(5000), 199);
    ASSERT_EQ(bins.edges.size(), 200u);
    EXPECT_EQ(bins.edges.front(), 1);
    EXPECT_EQ(bins.edges.back(), 200);

    const DepthBins small(3);
    // The order of names here fixes the column order in the written table, so B comes before A.
    DepthHistogramSet set({"B", "A"}, small);
    set.find("A")->add(1, 2);
    // Depth 9 is past the last of three bins and is counted at depth 3, which is the 1 in the
    // table's final row.
    set.find("A")->add(9, 1);
    set.find("B")->add(2, 5);
    EXPECT_EQ(set.find("A")->total, 3);
    EXPECT_EQ(set.find("C"), nullptr);
    const std::string path = testutil::tempPath("hist.txt");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(set.write(f));
    // Closing flushes the buffered output, so the file must be closed before it is read back.
    fclose(f);
    EXPECT_EQ(testutil::readFile(path), "depth\tB\tA\n1\t0\t2\n2\t5\t0\n3\t0\t1\n");
    // Folding adds B's bins to A's and removes B: {0, 5, 0} plus {2, 0, 1} gives {2, 5, 1}, and
    // the total grows from 3 to 8.
    set.fold("B", "A");
    EXPECT_EQ(set.find("B"), nullptr);
    EXPECT_EQ(set.find("A")->total, 8);
    EXPECT_EQ(set.find("A")->counts, (std::vector<int32_t>{2, 5, 1}));
}

} // namespace
} // namespace quiravel
