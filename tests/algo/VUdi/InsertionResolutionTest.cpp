// Insertion resolution: the three phases on hand-built candidates: two
// normal reads (phase 2 skips, phase 4 writes), shared and consumed ends,
// the call threshold, distances to called positions (0 and the proximity
// bound), REF from the breakend's bases, the AD reference count.
#include "algo/VUdi/InsertionResolution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/PackedSeq.h"

namespace quiravel {
namespace {

using testutil::splitLines;
using testutil::splitTabs;

// Runs hand-built candidates through ResolveInsertionPairs, ResolveUnmappedInsertions and
// ResolveNearInsertionPairs and checks the VCF rows they write. The fixture owns the records,
// groups, called positions, counter and output file and passes them to the resolvers as pointers
// in one InsertionOutput, so successive calls in a test see each other's effects. A test builds
// ends with end(), joins them with candidate(), files them in an InsertionMap, resolves, and reads
// the rows back with lines(). DistanceToCalled is called directly and needs no output.
char complementOf(char c) {
    return c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
}

class InsertionResolutionTest : public ::testing::Test {
protected:
    WordPool pool;
    // Candidates and tests keep raw pointers to these records. A deque leaves them valid when
    // emplace_back adds another; a vector could move the records and leave the pointers dangling.
    std::deque<PointMtStruct> ends;
    std::vector<PMUGroup> groups;
    // Slot 0 is searched backward from a candidate and slot 1 forward.
    CalledPositions called = CalledPositions(2);
    QualScore score;
    uint32_t counter = 0;
    Contig chr1{"chr1", 0, 100000};
    std::vector<const Contig*> contigs{&chr1};
    FILE* out = tmpfile();
    InsertionOutput o;

    InsertionResolutionTest() {
        o.out = out;
        o.groups = &groups;
        o.called = &called;
        o.score = &score;
        o.counter = &counter;
        o.contigs = &contigs;
    }
    ~InsertionResolutionTest() override { fclose(out); }

    PointMtStruct* end(char orient, uint32_t pos, uint32_t rct = 10, uint32_t rd = 12, uint32_t seed = 1) {
        ends.emplace_back();
        PointMtStruct& b = ends.back();
        b.orient = orient;
        packPointMt(b, testutil::lcgText(30, seed, "ACGT"), testutil::lcgText(40, seed + 7, "ACGT"), pool);
        b.pos = pos;
        b.rct = rct;
        b.rd = rd;
        // tmapq is a sum over the reads, so every end has a mean mapping quality of 60.
        b.tmapq = 60 * rct;
        return &b;
    }
    BNDIndex candidate(PointMtStruct* a, PointMtStruct* b, uint32_t pos, uint32_t t1, uint32_t t2,
                       uint32_t n1, uint32_t n2) {
        BNDIndex e;
        e.end1 = a;
        e.end2 = b;
        e.contig1 = 0;
        e.pos1 = pos;
        e.count1 = t1;
        e.count2 = t2;
        e.count3 = n1;
        e.count4 = n2;
        return e;
    }
    std::vector<std::vector<std::string>> lines() {
        // The stream was last written, so it must be flushed and repositioned before reading. The
        // loop below reads to end of file, after which a resolver may write again and append; the
        // next call rereads everything from the start.
        fflush(out);
        rewind(out);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& l : splitLines(text))
            if (!l.empty()) rows.push_back(splitTabs(l));
        return rows;
    }
};

TEST_F(InsertionResolutionTest, TwoNormalReadsSkipPhase2ButNotPhase4) {
    InsertionMap m;
    m["chr1"][999].push_back(candidate(end('L', 1000), end('R', 1001), 1000, 100, 100, 1, 1));
    // The two normal reads are split 1 + 1 above and 2 + 0 here, so it is their sum that makes
    // phase 2 skip both.
    m["chr1"][1999].push_back(candidate(end('L', 2000), end('R', 2001), 2000, 100, 100, 2, 0));
    ResolveInsertionPairs(m, o);
    EXPECT_TRUE(lines().empty());
    // The same map goes in again: a skip must leave both ends enabled, or nothing would be written
    // here.
    ResolveNearInsertionPairs(m, o);
    const auto rows = lines();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "1000");
    EXPECT_EQ(rows[0][2], "ins_0");
    EXPECT_EQ(rows[1][2], "ins_1");
    EXPECT_EQ(rows[0][6], "PASS");
    // No normal penalty in phase 4; phase 4 records no called position.
    EXPECT_EQ(rows[0][5], rows[1][5]);
    EXPECT_TRUE(called[0].empty() && called[1].empty());
    EXPECT_EQ(counter, 2u);
}

TEST_F(InsertionResolutionTest, Phase2LineCallsAndConsumedEnds) {
    InsertionMap m;
    PointMtStruct* a = end('L', 1000, 10, 12);
    PointMtStruct* b = end('R', 1001, 10, 12);
    m["chr1"][999].push_back(candidate(a, b, 1000, 100, 100, 1, 0));
    // The order matters: the candidate before this one is written first and switches off a, which
    // drops this one.
    m["chr1"][999].push_back(candidate(a, end('R', 1003), 1002, 100, 100, 0, 0)); // shares a
    // A weak candidate: written below the call threshold, not recorded.
    m["chr1"][4999].push_back(candidate(end('L', 5000, 6, 2), end('R', 5001, 6, 2), 5000, 2, 2, 0, 0));
    // One of a consumed group.
    groups.resize(1);
    groups[0].active = 0;
    PointMtStruct* g = end('L', 7000);
    g->group = 0;
    m["chr1"][6999].push_back(candidate(g, end('R', 7001), 7000, 100, 100, 0, 0));
    ResolveInsertionPairs(m, o);
    const auto rows = lines();
    ASSERT_EQ(rows.size(), 2u);
    const std::string ref(1, a->orient == 'L' ? decodeTail(*a)[0] : 'N');
    // Both AD numbers are summed over the two ends: reference reads (12 - 10) + (12 - 10) = 4,
    // supporting reads 10 + 10 = 20. QUAL is copied from the row itself and only bounded below.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"chr1", "1000", "ins_0", ref, "<INS>", rows[0][5], "PASS",
                                                 "SVTYPE=INS;SOMATIC", "GT:AD", "./.:4,20", "./.:."}));
    EXPECT_GE(std::stoi(rows[0][5]), 30);
    EXPECT_EQ(rows[1][1], "5000");
    EXPECT_LT(std::stoi(rows[1][5]), 30);
    EXPECT_EQ(rows[1][6], "q30");
    EXPECT_EQ(rows[1][9], "./.:0,12"); // rct above rd: no reference reads
    // 5000 is absent although its row was written, because its QUAL is under 30.
    EXPECT_EQ(called[0]["chr1"], (std::map<uint32_t, uint32_t>{{1000, 1}}));
    EXPECT_EQ(called[1]["chr1"], (std::map<uint32_t, uint32_t>{{1000, 1}}));
    EXPECT_FALSE(IsEnabled(*a, groups));
    EXPECT_FALSE(IsEnabled(*b, groups));
}

TEST_F(InsertionResolutionTest, RefFromTheBreakendWithoutReference) {
    InsertionMap m;
    PointMtStruct* l = end('L', 1000, 10, 12, 3);
    PointMtStruct* r = end('R', 3000, 10, 12, 5);
    m["chr1"][1].push_back(candidate(l, end('R', 1001), 1000, 100, 100, 0, 0));
    // Here end1 is the R end, so the two rows cover both orientations.
    m["chr1"][2].push_back(candidate(r, end('L', 3001), 3000, 100, 100, 0, 0));
    o.hasNormal = false;
    ResolveUnmappedInsertions(m, o);
    const auto rows = lines();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], std::string(1, decodeTail(*l)[0]));
    // An L end gives the first base of its tail unchanged; an R end gives the complement of the
    // last one.
    EXPECT_EQ(rows[1][3], std::string(1, complementOf(decodeTail(*r).back())));
    EXPECT_EQ(rows[0].size(), 10u); // no normal column
}

TEST_F(InsertionResolutionTest, DistanceToCalled) {
    BNDIndex e = candidate(end('L', 1000), end('R', 1001), 1000, 0, 0, 0, 0);
    int64_t back, fwd;
    DistanceToCalled(e, called, contigs, back, fwd);
    // With no called position on a side the distance is the largest 32-bit signed value, which no
    // proximity bound can accept.
    EXPECT_EQ(back, 2147483647);
    EXPECT_EQ(fwd, 2147483647);
    called[0]["chr1"][1000] = 1;
    called[1]["chr1"][1000] = 1;
    DistanceToCalled(e, called, contigs, back, fwd);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(fwd, 0);
    // Each slot also holds a position on the wrong side, which must be ignored. Backward, 1001 is
    // passed over and 1000 - 700 = 300; forward, 999 is passed over and 1299 - 1000 = 299.
    called[0]["chr1"] = {{700, 1}, {1001, 1}};
    called[1]["chr1"] = {{999, 1}, {1299, 1}};
    DistanceToCalled(e, called, contigs, back, fwd);
    EXPECT_EQ(back, 300);
    EXPECT_EQ(fwd, 299);
}

TEST_F(InsertionResolutionTest, NearCandidatesNeedSupportOrACalledNeighbour) {
    called[0]["chr1"] = {{701, 1}};  // 299 before 1000
    called[1]["chr1"] = {{1300, 1}}; // 300 after 1000
    InsertionMap m;
    // count1 short but a called breakpoint 299 before: the backward side holds.
    m["chr1"][1].push_back(candidate(end('L', 1000), end('R', 1001), 1000, 0, 5, 0, 0));
    // count2 short and the forward called breakpoint 300 away: not written.
    m["chr1"][2].push_back(candidate(end('L', 1000), end('R', 1001), 1000, 5, 0, 0, 0));
    // Each candidate has its own ends, so the second is not dropped for sharing one with the
    // first. Its distance of exactly 300 is already too far.
    ResolveNearInsertionPairs(m, o);
    const auto rows = lines();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "ins_0");
}

} // namespace
} // namespace quiravel
