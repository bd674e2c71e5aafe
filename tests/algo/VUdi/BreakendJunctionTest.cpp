// Breakend junction matching: the word-wise match counters against a
// per-base loop at every word offset, and the overlap test and the shifts on
// hand-built pairs cut from one junction sequence (perfect overlap, one
// mismatch on either side of the minimum, inserted bases at a positive
// shift, a negative shift moving pos1, no shared seed, pair distance).
#include "algo/VUdi/BreakendJunction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

using testutil::lcgText;

int code(char c) {
    return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3;
}

// s packed from base offset pad, in whole words plus one spare zero word.
std::vector<BASE_BIN_TYPE> pack(const std::string& s, int pad = 0) {
    std::vector<BASE_BIN_TYPE> w((pad + s.size()) / BASE_PER_DATA + 2, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        const size_t p = pad + i;
        w[p / BASE_PER_DATA] |= static_cast<BASE_BIN_TYPE>(code(s[i])) << (2 * (p % BASE_PER_DATA));
    }
    return w;
}

std::string rc(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

TEST(BreakendJunctionTest, CountsEqualAPerBaseLoop) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        // Mostly equal sequences with a few differences, so that long matches occur.
        std::string a = lcgText(200, rng(), "ACGT");
        std::string b = a;
        const int shiftB = static_cast<int>(rng() % 40);
        b = b.substr(static_cast<size_t>(shiftB)) + lcgText(static_cast<size_t>(shiftB), rng(), "ACGT");
        for (int d = static_cast<int>(rng() % 4); d > 0; --d) b[rng() % b.size()] = "ACGT"[rng() % 4];
        const int pad = static_cast<int>(rng() % BASE_PER_DATA);
        const auto wa = pack(a, pad);
        const auto wb = pack(b);
        for (int iA = 0; iA < 100; iA += 7) {
            const int iB = iA >= shiftB ? iA - shiftB : iA;
            for (int len : {-1, 0, 1, 5, 31, 32, 33, 64, 90}) {
                int fwd = 0;
                while (fwd < len && a[iA + fwd] == b[iB + fwd]) ++fwd;
                ASSERT_EQ(CountForwardMatch(wa.data(), pad, iA, wb.data(), iB, len), fwd)
                    << round << " " << iA << " " << iB << " " << len << " pad " << pad;
                const int topA = iA + 95, topB = iB + 95;
                int bwd = 0;
                while (bwd < len && a[topA - bwd] == b[topB - bwd]) ++bwd;
                ASSERT_EQ(CountBackwardMatch(wa.data(), pad, topA, wb.data(), topB, len), bwd)
                    << round << " " << topA << " " << topB << " " << len << " pad " << pad;
            }
        }
    }
}

// A pair cut from one junction sequence j: A (B1's reverse complement) is
// j[ja - t1, ja + h1) with B1's junction at ja, B is j[jb - h2, jb + t2)
// with B2's junction at jb.
struct Pair {
    std::string aText, bText;
    std::vector<BASE_BIN_TYPE> a, b;
    PointMtStruct b1, b2;
    std::unordered_set<uint64_t> kmers;
    JunctionPair p;

    Pair(const std::string& j, int ja, int t1, int h1, int jb, int h2, int t2, int pad = 7) {
        aText = j.substr(static_cast<size_t>(ja - t1), static_cast<size_t>(t1 + h1));
        bText = j.substr(static_cast<size_t>(jb - h2), static_cast<size_t>(h2 + t2));
        finish(t1, h1, h2, t2, pad);
    }
    void finish(int t1, int h1, int h2, int t2, int pad) {
        a = pack(aText, pad);
        b = pack(bText);
        b1.tailLen = static_cast<uint16_t>(t1);
        b1.headLen = static_cast<uint16_t>(h1);
        b1.pos = 1000;
        b1.orient = 'R';
        b2.seq = b.data();
        b2.headLen = static_cast<uint16_t>(h2);
        b2.tailLen = static_cast<uint16_t>(t2);
        b2.pos = 5000;
        b2.orient = 'L';
        // The junction k-mer: ten bases either side of B2's junction.
        b2.junctionKmer = packedKmer(b.data(), h2 - 10, 20);
        b2.lastKmer = b2.firstKmer = ~uint64_t(0);
        kmers = breakendKmerSet(a.data(), pad, t1 + h1, 20);
        p.b1 = &b1;
        p.b2 = &b2;
        p.a = a.data();
        p.pad = pad;
        p.lenA = t1 + h1;
        p.kmers = &kmers;
    }
};

JunctionSettings settings(int maxShift = 5) {
    JunctionSettings s;
    s.minOverlap = 40;
    s.minSideMatch = 10;
    s.maxShift = maxShift;
    s.k = 20;
    s.minDistance = 150;
    return s;
}

TEST(BreakendJunctionTest, PerfectOverlapAtShiftZero) {
    const std::string j = lcgText(140, 17, "ACGT");
    Pair pr(j, 60, 50, 30, 60, 40, 40);
    int startA, startB, n;
    uint32_t c1 = 0, c2 = 0;
    ASSERT_FALSE(checkPartialMatch2(pr.p, 10, 40, 10, startA, startB, n, c1, c2));
    EXPECT_EQ(startA, 10);
    EXPECT_EQ(startB, 0);
    EXPECT_EQ(n, 70);
    EXPECT_EQ(c1, 30u); // past B1's junction in A
    EXPECT_EQ(c2, 40u); // before it
    const auto link = MatchJunctionShifts(pr.p, 0, 1, settings());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->shift, 0);
    EXPECT_EQ(link->pos1, 999u); // an "R" end names the base before
    EXPECT_EQ(link->pos2, 5000u);
    EXPECT_EQ(link->count1, 30u);
    EXPECT_EQ(link->count2, 40u);
    EXPECT_TRUE(link->seq1.empty());
    EXPECT_EQ(link->end1, &pr.b1);
    EXPECT_EQ(link->contig2, 1);
}

TEST(BreakendJunctionTest, OneMismatch) {
    const std::string j = lcgText(140, 19, "ACGT");
    const struct {
        int at; // B index of the changed base (B's junction at 40)
        bool link;
        uint32_t count1, count2;
    } cases[] = {
        {55, true, 15, 41}, // 15 equal bases after the junction
        {50, true, 10, 41}, // exactly the minimum side match
        {49, false, 0, 0},  // one short
        {25, true, 30, 15}, // before the junction: 14 equal bases, plus one
        {29, true, 30, 11}, // 10 equal before it
        {30, false, 0, 0},  // 9: one short
    };
    for (const auto& c : cases) {
        Pair pr(j, 60, 50, 30, 60, 40, 40);
        pr.bText[static_cast<size_t>(c.at)] = pr.bText[static_cast<size_t>(c.at)] == 'A' ? 'C' : 'A';
        pr.finish(50, 30, 40, 40, 7);
        const auto link = MatchJunctionShifts(pr.p, 0, 1, settings(0));
        ASSERT_EQ(static_cast<bool>(link), c.link) << c.at;
        if (!link) continue;
        EXPECT_EQ(link->count1, c.count1) << c.at;
        EXPECT_EQ(link->count2, c.count2) << c.at;
    }
}

TEST(BreakendJunctionTest, PositiveShiftCarriesTheInsertedBases) {
    std::string j = lcgText(140, 23, "ACGT");
    // Three inserted bases at 60..63: B1's junction before them, B2's after.
    Pair pr(j, 60, 50, 30, 63, 40, 40);
    for (char o1 : {'R', 'L'})
        for (char o2 : {'R', 'L'}) {
            pr.b1.orient = o1;
            pr.b2.orient = o2;
            const auto link = MatchJunctionShifts(pr.p, 0, 1, settings());
            ASSERT_TRUE(link);
            EXPECT_EQ(link->shift, 3);
            const std::string ins = j.substr(60, 3);
            EXPECT_EQ(link->seq1, o1 == 'L' ? rc(ins) : ins);
            EXPECT_EQ(link->seq2, o2 == 'R' ? rc(ins) : ins);
            EXPECT_EQ(link->pos1, o1 == 'R' ? 999u : 1000u); // never moved
        }
    // Without room to shift there is no link.
    EXPECT_FALSE(MatchJunctionShifts(pr.p, 0, 1, settings(2)));
    EXPECT_FALSE(MatchJunctionShifts(pr.p, 0, 1, settings(-1)));
}

TEST(BreakendJunctionTest, NegativeShiftMovesPos1) {
    std::string j = lcgText(140, 29, "ACGT");
    // B2's junction three bases before B1's.
    Pair pr(j, 60, 50, 30, 57, 40, 40);
    const struct {
        char orient;
        uint32_t pos;
        bool link;
    } cases[] = {{'L', 1003, true}, {'R', 996, true}, {'R', 0, false}};
    for (const auto& c : cases) {
        pr.b1.orient = c.orient;
        pr.b1.pos = c.link ? 1000 : 4; // an "R" end moved to 0 or below is dropped
        const auto link = MatchJunctionShifts(pr.p, 0, 1, settings(3));
        ASSERT_EQ(static_cast<bool>(link), c.link) << c.orient;
        if (!link) continue;
        EXPECT_EQ(link->shift, -3);
        EXPECT_EQ(link->pos1, c.pos);
        EXPECT_TRUE(link->seq1.empty());
    }
}

TEST(BreakendJunctionTest, SeedsAndDistance) {
    const std::string j = lcgText(140, 31, "ACGT");
    Pair pr(j, 60, 50, 30, 60, 40, 40);
    const std::vector<PMUGroup> groups(1);
    // On two contigs distance does not matter; on one the pair must lie
    // beyond the minimum and within the maximum distance.
    EXPECT_TRUE(CheckBreakendPair(pr.p, 0, 1, groups, settings()));
    pr.b2.pos = pr.b1.pos + 100;
    EXPECT_TRUE(CheckBreakendPair(pr.p, 0, 1, groups, settings()));
    EXPECT_FALSE(CheckBreakendPair(pr.p, 2, 2, groups, settings()));
    pr.b2.pos = pr.b1.pos + 151;
    EXPECT_TRUE(CheckBreakendPair(pr.p, 2, 2, groups, settings()));
    JunctionSettings near = settings();
    near.maxDistance = 150;
    EXPECT_FALSE(CheckBreakendPair(pr.p, 2, 2, groups, near));
    // A switched-off breakend or group.
    pr.b1.active = 0;
    EXPECT_FALSE(CheckBreakendPair(pr.p, 0, 1, groups, settings()));
    pr.b1.active = 1;
    std::vector<PMUGroup> off(1);
    off[0].active = 0;
    pr.b2.group = 0;
    EXPECT_FALSE(CheckBreakendPair(pr.p, 0, 1, off, settings()));
    EXPECT_TRUE(CheckBreakendPair(pr.p, 0, 1, groups, settings()));
    pr.b2.group = -1;
    // No shared seed: the same sequences, a k-mer set of other bases.
    const auto other = pack(lcgText(80, 99, "ACGT"));
    const auto otherSet = breakendKmerSet(other.data(), 0, 80, 20);
    pr.p.kmers = &otherSet;
    EXPECT_FALSE(ShareSeedKmer(pr.p, 20));
    EXPECT_FALSE(CheckBreakendPair(pr.p, 0, 1, groups, settings()));
    pr.p.kmers = &pr.kmers;
    EXPECT_TRUE(ShareSeedKmer(pr.p, 20));
    // Without its seed k-mers B2 still shares one when its junction lies
    // further in than B1's (the k-mer at base -d).
    pr.b2.junctionKmer = ~uint64_t(0);
    EXPECT_FALSE(ShareSeedKmer(pr.p, 20));
    Pair deep(j, 60, 30, 50, 60, 40, 40);
    deep.b2.junctionKmer = ~uint64_t(0);
    EXPECT_TRUE(ShareSeedKmer(deep.p, 20));
}

TEST(BreakendJunctionDeathTest, OverlapBelowOneWordIsAProgrammingError) {
    const std::string j = lcgText(140, 37, "ACGT");
    Pair pr(j, 60, 50, 30, 60, 40, 40);
    JunctionSettings s = settings();
    s.minOverlap = 31;
    const std::vector<PMUGroup> groups;
    EXPECT_DEATH(CheckBreakendPair(pr.p, 0, 1, groups, s), "minOverlap");
}

} // namespace
} // namespace quiravel
