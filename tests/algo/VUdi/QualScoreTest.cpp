// The candidate score's ramps on hand-made breakends, QUAL and FILTER at the
// threshold, and the insertion and breakend-pair lines.
#include <gtest/gtest.h>

#include <string>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "algo/VUdi/QualScore.h"

namespace quiravel {
namespace {

// Scores hand-made breakends whose terms can be added up by hand, then changes a field or argument
// at a time so that the difference between two expected scores shows what one term is worth. The
// candidate is reused within a test, so the expectations depend on their order. The last test
// takes fixed scores instead and checks their rounding, the filter and the exact text of the
// output lines, with ID counters that carry on from call to call.
PointMtStruct breakend(uint32_t pos, uint32_t rct, double meanMapq, uint16_t tail, uint16_t head) {
    PointMtStruct p;
    p.pos = pos;
    p.rct = rct;
    p.tmapq = static_cast<uint32_t>(meanMapq * rct);
    p.tailLen = tail;
    p.headLen = head;
    return p;
}

TEST(QualScore, InsertionScores) {
    const QualScore q;
    PointMtStruct a = breakend(5000, 10, 40, 40, 50), b = breakend(5000, 12, 60, 45, 70);
    BNDIndex e;
    e.end1 = &a;
    e.end2 = &b;
    e.count1 = 100;
    e.count2 = 150;
    const int64_t none = 2147483647;
    // Every ramp at its cap, no normal read, equal positions.
    EXPECT_DOUBLE_EQ(ScoreInsertion(q, e, none, none, false), 56);
    struct Case {
        uint32_t normal3, normal4;
        double score;
    };
    // Each normal read costs 15, whichever end it is on: 56 - 15 = 41 and 56 - 30 = 26. Twelve
    // reads would take off 180, so the score stops at 0.
    for (const Case& c : {Case{1, 0, 41}, Case{0, 1, 41}, Case{1, 1, 26}, Case{2, 0, 26}, Case{5, 7, 0}}) {
        e.count3 = c.normal3;
        e.count4 = c.normal4;
        EXPECT_NEAR(ScoreInsertion(q, e, none, none, false), c.score, 1e-9) << c.normal3 << " " << c.normal4;
    }
    e.count3 = e.count4 = 0;
    // Weak tumor support: the proximity of a called breakpoint gives the
    // credit instead (full at distance 0, none at 600).
    e.count1 = e.count2 = 0;
    // Without the 32 points of tumor support, 56 falls to 24. Proximity adds at most 10, and the
    // farther side decides: 600 and 0 add nothing, 300 and 0 add 5.
    EXPECT_NEAR(ScoreInsertion(q, e, none, none, false), 24, 1e-9);
    EXPECT_NEAR(ScoreInsertion(q, e, 0, 0, false), 34, 1e-9);
    EXPECT_NEAR(ScoreInsertion(q, e, 600, 0, false), 24, 1e-9);
    EXPECT_NEAR(ScoreInsertion(q, e, 300, 0, false), 29, 1e-9);
    // A distance of 20 or more between the breakends costs 3.
    b.pos = 5030;
    EXPECT_NEAR(ScoreInsertion(q, e, none, none, true), 21, 1e-9);
}

TEST(QualScore, BreakendPairScores) {
    const QualScore q;
    PointMtStruct a = breakend(1000, 10, 40, 40, 50), b = breakend(1400, 10, 40, 40, 50);
    BNDIndex e;
    e.end1 = &a;
    e.end2 = &b;
    e.pos1 = 1000;
    e.pos2 = 1400;
    e.count1 = e.count2 = 20;
    const int64_t none = -2147483647;
    // mapq 11 + tail 2 + match 14 + span 10 + support 1.
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, false), 38, 1e-9);
    // Different contigs earn no span credit: 38 - 10 = 28.
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "d", none, true, false), 28, 1e-9);
    // The span credit falls with distance: 10 at a span of 400, 5 at 750 and none at 1000.
    e.pos2 = 1750;
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, false), 33, 1e-9);
    e.pos2 = 2000;
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, false), 28, 1e-9);
    e.shift = -5; // no penalty
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, false), 28, 1e-9);
    // Only a positive shift is penalised; 25 costs 3.
    e.shift = 25;
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, false), 25, 1e-9);
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, true), 0, 1e-9);
    // Clearing the shift brings the base back to 28. In a breakend pair count3 adds to the score
    // and count4 lowers it, unlike in an insertion, where both count normal reads.
    e.shift = 0;
    e.count3 = 4;
    e.count4 = 1;
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", none, true, false), 28 + 12.8 - 15, 1e-9);
    // With the flag off the two read counts no longer enter, and a called position at distance 0
    // adds 10: 28 + 10 = 38.
    EXPECT_NEAR(ScoreBreakendPair(q, e, "c", "c", 0, false, false), 38, 1e-9);
}

TEST(QualScore, QualAndLines) {
    // The rounded value is what meets the threshold, so 29.5 passes as 30 while 29.49 becomes 29
    // and fails.
    EXPECT_EQ(qualAndFilter(29.5, 30), std::make_pair(30, std::string("PASS")));
    EXPECT_EQ(qualAndFilter(29.49, 30), std::make_pair(29, std::string("q30")));
    EXPECT_EQ(qualAndFilter(0, 30), std::make_pair(0, std::string("q30")));
    uint32_t bnd = 0, ins = 0;
    // The second end has 25 supporting reads against a depth of 20, so its reference count stops
    // at 0 instead of going negative. Each pair takes two IDs, and each line names the other as
    // its mate.
    EXPECT_EQ(breakendPairLines(true, true, "AC", "GT", "c1", 29.5, 30, "c2", 100, 200, 'A', 'G', 5, 20, 25,
                                20, false, bnd),
              "c1\t100\tbnd_0\tA\t]c2:200]ACA\t30\tPASS\tSVTYPE=BND;MATEID=bnd_1;SOMATIC\tGT:AD\t./.:15,5\n"
              "c2\t200\tbnd_1\tG\tGGT[c1:100[\t30\tPASS\tSVTYPE=BND;MATEID=bnd_0;SOMATIC\tGT:AD\t./.:0,25\n");
    EXPECT_EQ(bnd, 2u);
    EXPECT_EQ(
        breakendPairLines(false, false, "", "", "c1", 10, 30, "c1", 100, 900, 'A', 'C', 5, 20, 5, 20, true,
                          bnd),
        "c1\t100\tbnd_2\tA\tA[c1:900[\t10\tq30\tSVTYPE=BND;MATEID=bnd_3;SOMATIC\tGT:AD\t./.:15,5\t./.:.\n"
        "c1\t900\tbnd_3\tC\t]c1:100]C\t10\tq30\tSVTYPE=BND;MATEID=bnd_2;SOMATIC\tGT:AD\t./.:15,5\t./.:.\n");
    // A long inserted sequence keeps its bracket.
    const std::string longIns(3000, 'A');
    const std::string l = breakendPairLines(true, false, longIns, longIns, "c1", 50, 30, "c2", 1, 2, 'A', 'C',
                                            1, 2, 3, 4, false, bnd);
    EXPECT_NE(l.find("\t[c2:2[" + longIns + "A\t50\tPASS"), std::string::npos);
    // AD adds both ends: (30 - 10) + (40 - 12) = 48 reference reads and 10 + 12 = 22 supporting
    // ones.
    EXPECT_EQ(insertionLine("c1", 5000, 'T', 56, 30, 10, 30, 12, 40, true, ins),
              "c1\t5000\tins_0\tT\t<INS>\t56\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:48,22\t./.:.\n");
    EXPECT_EQ(insertionLine("c1", 7, 'N', 3, 30, 10, 3, 12, 4, false, ins),
              "c1\t7\tins_1\tN\t<INS>\t3\tq30\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:0,22\n");
}

} // namespace
} // namespace quiravel
