// Pair clustering: the phases in their order on hand-built candidates
// without a read pass (the driver's breakend pairs released after use,
// switched-off phases leaving their candidates alone), the seeding of the
// breakends, the progress line. The read pass itself is checked end to end
// in DetectSomaticSVRunTest (ReadPairModeRun).
#include "algo/VUdi/ClusterPairs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/PackedSeq.h"

namespace quiravel {
namespace {

using namespace testutil;

// The candidates and settings of one ClusterPairs call.
struct Scene {
    WordPool pool;
    RecordMap records;
    std::vector<PMUGroup> groups;
    CalledPositions called = CalledPositions(2);
    QualScore score;
    uint32_t bndCounter = 0, insCounter = 0;
    Contig chr1{"chr1", 0, 100000}, chr2{"chr2", 0, 100000};
    std::vector<const Contig*> contigs{&chr1, &chr2};
    std::map<std::string, int> numbers{{"chr1", 0}, {"chr2", 1}};
    BNDMap pairs, insertions;
    RPRangeIndex ranges;
    FILE* out = tmpfile();
    ClusterPairsInputs in;

    Scene() {
        // chr1: an 'L' end at 1000 (with chr2's 'R' end a breakend pair),
        // then an insertion's 'L' and 'R' ends at 2000 and 2001, and one end
        // with too little support to be seeded.
        add("chr1", 'L', 1000, 10, 1);
        add("chr1", 'L', 2000, 12, 2);
        add("chr1", 'R', 2001, 12, 3);
        add("chr1", 'R', 3000, 1, 4);
        add("chr2", 'R', 5000, 10, 5);
        auto pair = std::make_unique<BNDIndex>();
        pair->end1 = &records["chr1"][0];
        pair->end2 = &records["chr2"][0];
        pair->contig1 = 0;
        pair->contig2 = 1;
        pair->pos1 = 1000;
        pair->pos2 = 5000;
        pair->count1 = pair->count2 = 30;
        pair->count3 = 6;
        pairs["chr1"][0].push_back(std::move(pair));
        auto ins = std::make_unique<BNDIndex>();
        ins->end1 = &records["chr1"][1];
        ins->end2 = &records["chr1"][2];
        ins->pos1 = 2000;
        ins->count1 = ins->count2 = 12;
        insertions["chr1"][1].push_back(std::move(ins));
        in.contigs = &contigs;
        in.contigNumbers = &numbers;
        in.breakends = &records;
        in.groups = &groups;
        in.score = &score;
        in.called = &called;
        in.out = out;
        in.insertionCounter = &insCounter;
        in.breakendCounter = &bndCounter;
        in.breakendPairs = &pairs;
        in.insertionPairs = &insertions;
        in.ranges = &ranges;
        in.hasNormal = false;
    }
    ~Scene() { fclose(out); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void add(const std::string& contig, char orient, uint32_t pos, uint32_t rct, uint32_t seed) {
        PointMtStruct b;
        b.orient = orient;
        packPointMt(b, lcgText(30, seed, "ACGT"), lcgText(40, seed + 7, "ACGT"), pool);
        b.pos = pos;
        b.rct = rct;
        b.rd = rct + 2;
        b.tmapq = 60 * rct;
        records[contig].push_back(b);
    }
    // The ID column of every line written.
    std::vector<std::string> ids() {
        fflush(out);
        rewind(out);
        std::string text;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof(buf), out)) > 0;) text.append(buf, n);
        std::vector<std::string> out;
        for (const std::string& l : splitLines(text))
            if (!l.empty()) out.push_back(splitTabs(l)[2]);
        return out;
    }
};

class ClusterPairsTest : public ::testing::Test, public Scene {};

TEST_F(ClusterPairsTest, PhasesInOrderWithoutAReadPass) {
    ClusterPairs(in);
    // Phase 1 writes the read-pair supported pair, phase 2 the insertion.
    EXPECT_EQ(ids(), (std::vector<std::string>{"bnd_0", "bnd_1", "ins_0"}));
    EXPECT_EQ(bndCounter, 2u);
    EXPECT_EQ(insCounter, 1u);
    EXPECT_TRUE(pairs.empty()); // released after phase 3
    // The insertion candidates stay the driver's.
    EXPECT_EQ(insertions.at("chr1").at(1).size(), 1u);
    for (const auto& kv : records)
        for (const PointMtStruct& b : kv.second) {
            // Seeded: rct 2 or more and at least k bases (k 20 from the
            // defaults: overlap 40, side match 10).
            const bool seeded = b.rct >= 2;
            EXPECT_EQ(b.firstKmer != 0, seeded) << kv.first << ":" << b.pos;
            if (seeded) {
                EXPECT_EQ(b.seedOffset, 30 - 10);
            }
            if (b.pos != 3000) {
                EXPECT_EQ(b.active, 0) << kv.first << ":" << b.pos;
            }
        }
}

TEST_F(ClusterPairsTest, SwitchedOffPhasesLeaveTheirCandidates) {
    struct Case {
        bool breakends, insertions;
        std::vector<std::string> ids;
    };
    for (const Case& c : {Case{false, true, {"ins_0"}}, Case{true, false, {"bnd_0", "bnd_1"}}}) {
        Scene t;
        t.in.resolveBreakends = c.breakends;
        t.in.resolveInsertions = c.insertions;
        ClusterPairs(t.in);
        EXPECT_EQ(t.ids(), c.ids) << c.breakends;
        EXPECT_EQ(t.pairs.empty(), c.breakends);
    }
}

TEST_F(ClusterPairsTest, EmptyBreakendMapSeedsNothingAndThePhasesStillRun) {
    RecordMap none;
    in.breakends = &none;
    ClusterPairs(in);
    EXPECT_EQ(ids(), (std::vector<std::string>{"bnd_0", "bnd_1", "ins_0"}));
    for (const auto& kv : records)
        for (const PointMtStruct& b : kv.second) EXPECT_EQ(b.firstKmer, 0u) << kv.first << ":" << b.pos;
}

TEST_F(ClusterPairsTest, ProgressLine) {
    EXPECT_EQ(chunkProgressLine(7, 1.4, int64_t(5) << 20, int64_t(9) << 20),
              "VUdi 3rd stage: progress 7%, elapsed 1.4s, est remaining 18.6s, cur mem 5MB, peak mem 9MB\n");
    EXPECT_EQ(
        chunkProgressLine(100, 3, 0, int64_t(1) << 30),
        "VUdi 3rd stage: progress 100%, elapsed 3.0s, est remaining 0.0s, cur mem 0MB, peak mem 1024MB\n");
}

} // namespace
} // namespace quiravel
