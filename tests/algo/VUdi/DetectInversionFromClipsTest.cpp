// Inversions from the four breakpoint records of a planted inversion: the
// exact path, the merge path from a single record and a pair, poorly mapped
// sides as remapping candidates (with pileup ratios), a short inversion
// consumed without a line, and clips that do not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/DetectInversionFromClips.h"

namespace quiravel {
namespace {

using namespace testutil;

const std::string G = lcgText(4000, 21, "ACGT");

std::string sub(int64_t a, int64_t b) {
    return G.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

struct Inversion {
    WordPool pool;
    SVDetectState st;
    // The records of an inversion of [a, b) (0-based) with clips of 30 and
    // anchors of 40; mapq per breakpoint.
    Inversion(int64_t a, int64_t b, uint32_t mapqX = 60, uint32_t mapqY = 60, bool withXR = true) {
        std::vector<PointMtStruct>& v = st.records["chr1"];
        if (withXR) v.push_back(rec('R', a, reverseComplement(sub(b - 30, b)), sub(a - 40, a), mapqX));
        v.push_back(rec('L', a, reverseComplement(sub(b, b + 30)), sub(a, a + 40), mapqX));
        v.push_back(rec('R', b, reverseComplement(sub(a - 30, a)), sub(b - 40, b), mapqY));
        v.push_back(rec('L', b, reverseComplement(sub(a, a + 30)), sub(b, b + 40), mapqY));
    }
    PointMtStruct rec(char orient, int64_t bp, const std::string& clip, const std::string& anchor,
                      uint32_t mapq) {
        PointMtStruct r;
        r.orient = orient;
        r.pos = static_cast<uint32_t>(bp + 1);
        r.end = r.pos + 1;
        packPointMt(r, clip, anchor, pool);
        r.rct = 5;
        r.tmapq = 5 * mapq;
        r.rd = 30;
        return r;
    }
    std::string run(int32_t minSv = 150) {
        TempDir dir;
        FILE* f = fopen(dir.path("o").c_str(), "w");
        inversionPasses(f, st, minSv, 2147483647, 20);
        fclose(f);
        return readFile(dir.path("o"));
    }
    int active() {
        int n = 0;
        for (const PointMtStruct& r : st.records["chr1"]) n += IsEnabled(r, st.groups);
        return n;
    }
};

TEST(Inversion, FindOverlap) {
    EXPECT_EQ(FindOverlap("ACGTAC", "A", 3), -1);
    EXPECT_EQ(FindOverlap("ACGTAC", "", 3), -1);
    // t starts at one of the positions p - |t| + 1 .. p - 1 of s (possibly
    // hanging off its left end); the smallest start, the longest overlap,
    // wins, and p minus that start is returned.
    EXPECT_EQ(FindOverlap("ACGTAC", "TACGG", 6), 3);
    EXPECT_EQ(FindOverlap("ACGTAC", "GTAC", 6), -1);
    EXPECT_EQ(FindOverlap("AAAA", "AA", 2), 1);
    EXPECT_EQ(FindOverlap("ACGT", "CAC", 1), 2);
    EXPECT_EQ(FindOverlap("ACGT", "GGAC", 2), -1);
}

TEST(Inversion, WellMappedPairsWriteOneLine) {
    Inversion inv(1000, 2000);
    const std::string out = inv.run();
    EXPECT_EQ(out,
              "chr1\t1001\t.\t" + sub(1000, 1001) +
                  "\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=1001;SOMATIC;CIEND=-100,100;"
                  "END=2002\tGT\t./.\n");
    EXPECT_EQ(inv.active(), 0);
    ASSERT_EQ(inv.st.junctions.size(), 2u);
    // The junction of the inverted genome at the left breakpoint.
    EXPECT_EQ(inv.st.junctions[0].first, sub(960, 1000) + reverseComplement(sub(1960, 2000)));
    EXPECT_EQ(inv.st.junctions[0].second, 40);
    EXPECT_EQ(inv.st.junctions[1].first, reverseComplement(sub(1000, 1040)) + sub(2000, 2040));
    EXPECT_EQ(inv.st.junctions[1].second, 40);
}

TEST(Inversion, SingleRecordAndPair) {
    Inversion inv(1000, 2000, 60, 60, false);
    const std::string out = inv.run();
    EXPECT_NE(out.find("chr1\t1001\t.\t"), std::string::npos) << out;
    EXPECT_NE(out.find("SVLEN=1001;"), std::string::npos) << out;
    EXPECT_EQ(inv.active(), 0);
}

TEST(Inversion, ShortOrMismatchedInversions) {
    Inversion shortInv(1000, 1100);
    EXPECT_EQ(shortInv.run(), "");
    EXPECT_EQ(shortInv.active(), 0);
    EXPECT_EQ(shortInv.st.junctions.size(), 2u);
    // Clips that are not the other breakpoint's reverse complement.
    Inversion bad(1000, 2000);
    std::vector<PointMtStruct>& v = bad.st.records["chr1"];
    v[0] = bad.rec('R', 1000, lcgText(30, 4, "ACGT"), sub(960, 1000), 60);
    v[1] = bad.rec('L', 1000, lcgText(30, 5, "ACGT"), sub(1000, 1040), 60);
    v[2] = bad.rec('R', 2000, lcgText(30, 6, "ACGT"), sub(1960, 2000), 60);
    v[3] = bad.rec('L', 2000, lcgText(30, 7, "ACGT"), sub(2000, 2040), 60);
    EXPECT_EQ(bad.run(), "");
    EXPECT_EQ(bad.active(), 4);
    EXPECT_TRUE(bad.st.junctions.empty());
}

TEST(Inversion, PoorlyMappedSidesBecomeCandidates) {
    TempDir dir;
    // Pileups: normal depth 20 everywhere, tumor 30 (ratio 1.5).
    auto pileup = [&](const std::string& prefix, uint32_t depth) {
        std::string bytes;
        for (int i = 0; i < 4000; ++i)
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((depth >> (8 * k)) & 0xFF));
        dir.write(prefix + "_chr1.bpu", bytes);
        return dir.path(prefix);
    };
    const std::vector<std::string> prefixes = {pileup("n", 20), pileup("t", 30)};
    struct Case {
        uint32_t mapqX, mapqY;
        bool id;
        int32_t orient, pos1, pos2;
    };
    for (const Case& c : {Case{2, 60, false, -1, 1001, 2001}, Case{60, 2, false, 1, 2001, 1001},
                          Case{2, 3, true, 0, 1001, 2001}}) {
        Inversion inv(1000, 2000, c.mapqX, c.mapqY);
        inv.st.pileupPrefixes = prefixes;
        inv.st.pileups.resize(2);
        EXPECT_EQ(inv.run(), "");
        EXPECT_EQ(inv.active(), 0);
        ASSERT_EQ(inv.st.IS.size(), c.id ? 0u : 1u);
        ASSERT_EQ(inv.st.ID.size(), c.id ? 1u : 0u);
        const SVRemapStruct& s = c.id ? inv.st.ID[0] : inv.st.IS[0];
        EXPECT_EQ(s.orient, c.orient);
        EXPECT_EQ(s.pos1, c.pos1);
        EXPECT_EQ(s.pos2, c.pos2);
        EXPECT_EQ(s.support, 20u);
        EXPECT_FLOAT_EQ(s.ratio1, 1.5f);
        ASSERT_EQ(s.cov1.size(), 2u);
        EXPECT_FLOAT_EQ(s.cov1[0], 20);
        const std::string j1 = inv.st.junctions[0].first, j2 = inv.st.junctions[1].first;
        const size_t lo = static_cast<size_t>(inv.st.junctions[0].second),
                     hi = static_cast<size_t>(inv.st.junctions[1].second);
        const std::string left = j1.substr(0, lo) + reverseComplement(j2.substr(0, hi));
        const std::string right = reverseComplement(j1.substr(lo)) + j2.substr(hi);
        EXPECT_EQ(s.seq, c.orient == 1 ? right : left);
        if (c.id) {
            EXPECT_EQ(s.seqR, right);
        }
        // The sequence sent for the poorly mapped first breakpoint is the
        // reference across it, so its alignment places the breakpoint.
        if (c.orient == -1) {
            EXPECT_EQ(s.seq, sub(960, 1040));
        }
    }
    // Without pileups the ratios are -1.
    Inversion inv(1000, 2000, 2, 60);
    inv.run();
    ASSERT_EQ(inv.st.IS.size(), 1u);
    EXPECT_EQ(inv.st.IS[0].ratio1, -1);
    EXPECT_TRUE(inv.st.IS[0].cov1.empty());
}

} // namespace
} // namespace quiravel
