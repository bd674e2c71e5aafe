// Pair clustering: the phases in their order on hand-built candidates
// without a read pass (the driver's breakend pairs released after use,
// switched-off phases leaving their candidates alone), the seeding of the
// breakends, the progress line; then the read-pair mode end to end through
// the test driver's TestSomaticSV with the default options on seeded,
// error-free tumor/normal sets (tests/tools/make_sv_fixture.py ... long and
// ... germline): the planted translocation and the insertions longer than a
// read pair found (scored by bench/score-sv.py), tumor support in AD, no PASS
// call at a germline deletion or from a tumor that carries no somatic event,
// and the same VCF at one and eight threads.
#include "algo/VUdi/ClusterPairs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/PackedSeq.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runTestDriver;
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

TEST_F(ClusterPairsTest, ProgressLine) {
    EXPECT_EQ(chunkProgressLine(7, 1.4, int64_t(5) << 20, int64_t(9) << 20),
              "VUdi 3rd stage: progress 7%, elapsed 1.4s, est remaining 18.6s, cur mem 5MB, peak mem 9MB\n");
    EXPECT_EQ(
        chunkProgressLine(100, 3, 0, int64_t(1) << 30),
        "VUdi 3rd stage: progress 100%, elapsed 3.0s, est remaining 0.0s, cur mem 0MB, peak mem 1024MB\n");
}

const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools";
const std::string kRepo = std::string(TEST_DATA_DIR) + "/../..";

class ClusterPairsRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir("clusterpairs_");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path("long") + " 7 long");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path("germline") +
                  " 7 germline");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static DriverRun run(const std::string& set, int threads, std::vector<std::string> algoArgs) {
        std::vector<std::string> a = {"-r",
                                      dir->path(set + "/ref.fa"),
                                      "-i",
                                      dir->path(set + "/tn.bam"),
                                      "-t",
                                      std::to_string(threads),
                                      "--algo",
                                      "TestSomaticSV",
                                      "--tumor_sample",
                                      "TUMOR",
                                      "--normal_sample",
                                      "NORMAL"};
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        return runTestDriver(a);
    }
    static std::vector<std::vector<std::string>> records(const std::string& gz) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& l : splitLines(capture("zcat '" + gz + "'")))
            if (!l.empty() && l[0] != '#') out.push_back(splitTabs(l));
        return out;
    }
    static TempDir* dir;
};
TempDir* ClusterPairsRun::dir = nullptr;

TEST_F(ClusterPairsRun, DefaultOptionsCallTheTranslocationAndInsertions) {
    const std::string out = dir->path("default.vcf.gz");
    const DriverRun r = run("long", 3, {"--sv_map_cmd", kRepo + "/scripts/sv-map-bwa.sh", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("VUdi 3rd stage: progress 100%"), std::string::npos) << r.err;
    EXPECT_EQ(capture("bcftools view '" + out + "' 2>&1 >/dev/null"), "");
    // The truth holds the translocation and the two long insertions.
    const std::string scored = capture("/usr/bin/python3 " + kRepo + "/bench/score-sv.py '" + out + "' '" +
                                       dir->path("long/somatic-sv.vcf") + "' | head -1");
    double recall = 0;
    ASSERT_EQ(sscanf(scored.c_str(), "PASS calls: recall %lf", &recall), 1) << scored;
    EXPECT_GE(recall, 0.8) << scored;
    // Both junctions of the translocation are PASS pairs whose AD shows
    // tumor reads; nothing passes at the germline deletion (chr1:45000).
    int junctionSides = 0;
    for (const auto& f : records(out)) {
        const long pos = std::stol(f[1]);
        const bool translocation =
            (f[0] == "chr1" && std::labs(pos - 52000) <= 10 && f[4].find("chr_2:") != std::string::npos) ||
            (f[0] == "chr_2" && std::labs(pos - 21000) <= 10 && f[4].find("chr1:") != std::string::npos);
        if (translocation) {
            ++junctionSides;
            EXPECT_EQ(f[6], "PASS") << f[1];
            const std::string ad = f[9].substr(f[9].find(':') + 1);
            EXPECT_GT(std::stoi(ad.substr(ad.find(',') + 1)), 0) << f[9];
        }
        EXPECT_FALSE(f[0] == "chr1" && std::labs(pos - 45000) < 1000 && f[6] == "PASS") << f[1];
    }
    EXPECT_EQ(junctionSides, 4);
}

TEST_F(ClusterPairsRun, SameCallsAtOneAndEightThreads) {
    const std::string a = dir->path("t1.vcf.gz"), b = dir->path("t8.vcf.gz");
    ASSERT_EQ(run("long", 1, {"--sv_type", "ALL", a}).status, 0);
    ASSERT_EQ(run("long", 8, {"--sv_type", "ALL", b}).status, 0);
    const std::string one = capture("zcat '" + a + "'");
    EXPECT_NE(one.find("\tins_"), std::string::npos);
    EXPECT_NE(one.find("\tbnd_"), std::string::npos);
    EXPECT_EQ(one, capture("zcat '" + b + "'"));
}

TEST_F(ClusterPairsRun, TumorWithoutSomaticEventsGivesNoPassCall) {
    const std::string out = dir->path("germline.vcf.gz");
    const DriverRun r = run("germline", 2, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : records(out)) EXPECT_NE(f[6], "PASS") << f[0] << ":" << f[1];
}

} // namespace
} // namespace quiravel
