// The UMI context of duplicate marking on its own: statistics blocks, the
// checked UMI settings, the reference window, and the duplex strand class.
#include "algo/dedup/UmiContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/UmiTestReads.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace {

using namespace testutil;

std::string printed(const UmiConsensusStats& s, std::string* err = nullptr) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    testing::internal::CaptureStderr();
    s.print(out);
    const std::string e = testing::internal::GetCapturedStderr();
    fclose(out);
    std::string text(buf, len);
    free(buf);
    if (err) *err = e;
    return text;
}

TEST(UmiConsensusStatsTest, BlankPrintsNothingAndSumsAdd) {
    UmiConsensusStats blank;
    std::string err;
    EXPECT_EQ(printed(blank, &err), "");
    EXPECT_EQ(err, "");

    UmiConsensusStats a, b;
    a.groupSizeHistogram[1] = 2;
    a.groupSizeHistogram[3] = 1;
    a.nobs = 1000;
    a.nsub = 10;
    a.necc[0] = 4;
    b.groupSizeHistogram[3] = 5;
    b.duplexHistogram[2] = 7;
    b.nobs = 1000;
    b.nins = 4;
    b.necc[1] = 1;
    a += b;
    EXPECT_EQ(printed(a, &err), "group size histogram:\n1\t2\n3\t6\nduplex stat:\n2\t7\n");
    EXPECT_EQ(err,
              "consensus stat: nobs 2000 nsub 10 sub rate 0.005 nins 4 ins rate 0.002 ndel 0 del rate 0\n"
              "necc[1] = 4\nnecc[2] = 1\n");
    // The insertion and deletion part only when one was counted.
    UmiConsensusStats c;
    c.nobs = 10;
    c.nsub = 1;
    printed(c, &err);
    EXPECT_EQ(err, "consensus stat: nobs 10 nsub 1 sub rate 0.1\n");
}

TEST(UmiOptionsTest, RangesAndTags) {
    const struct {
        std::map<std::string, std::string> items;
        const char* message; // null: accepted
    } cases[] = {
        {{{"umi_tag", "RX"}, {"umi_min_reads", "1"}, {"umi_min_base_qual", "255"}}, nullptr},
        {{{"umi_tag", "RX"}, {"umi_ecc_dist", "0"}, {"umi_polish_sc", "0"}, {"umi_err_model_mode", "3"}},
         nullptr},
        {{{"umi_tag", "RX"}, {"unknown", "x"}}, nullptr},
        {{{"umi_min_reads", "0"}}, "S: f: umi_min_reads value 0 is"},
        {{{"umi_min_base_qual", "-1"}}, "umi_min_base_qual value -1 is"},
        {{{"umi_min_base_qual", "256"}}, "umi_min_base_qual value 256 is"},
        {{{"umi_polish_sc", "-2"}}, "umi_polish_sc value -2 is"},
        {{{"umi_err_model_mode", "0"}}, "umi_err_model_mode value 0 is"},
        {{{"umi_ecc_dist", "-1"}}, "umi_ecc_dist value -1 is"},
        {{{"umi_min_reads", "many"}}, "Invalid umi_min_reads value many"},
        {{{"umi_tag", "R"}}, "Invalid umi_tag value R"},
        {{{"umi_tag", "1X"}}, "Invalid umi_tag value 1X"},
        {{{"umi_group_size_tag", "XZZ"}}, "Invalid umi_group_size_tag value XZZ"},
    };
    for (const auto& c : cases) {
        if (!c.message) {
            EXPECT_NO_THROW(UmiOptions::parse("S", "f", c.items));
            continue;
        }
        try {
            UmiOptions::parse("S", "f", c.items);
            ADD_FAILURE() << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    const UmiOptions o = UmiOptions::parse("S", "", {{"umi_tag", "RX"}, {"umi_min_reads", "3"}});
    EXPECT_EQ(o.umiTag, "RX");
    EXPECT_EQ(o.minReads, 3);
    EXPECT_EQ(o.eccDistance, -1); // not given
    UmiContext ctx(nullptr);
    ctx.configure(o);
    ctx.init();
    EXPECT_EQ(ctx.params.min_reads, 3);
    EXPECT_EQ(ctx.params.min_base_qual, 10);
    EXPECT_EQ(ctx.params.group_size_tag, "XZ");
    ASSERT_TRUE(ctx.barcodeModel);
    EXPECT_NE(dynamic_cast<BarcodeECCModelByMatch*>(ctx.barcodeModel.get()), nullptr);
    EXPECT_FALSE(ctx.consensusMode());
    // Exact UMIs: the plain model.
    UmiContext exact(nullptr);
    exact.configure(UmiOptions::parse("S", "", {{"umi_tag", "RX"}, {"umi_ecc_dist", "0"}}));
    exact.init();
    EXPECT_EQ(dynamic_cast<BarcodeECCModelByMatch*>(exact.barcodeModel.get()), nullptr);
    // An engine copy shares the model and keeps its own statistics.
    auto copy = ctx.makeEngineCopy();
    EXPECT_EQ(copy->barcodeModel, ctx.barcodeModel);
    EXPECT_TRUE(copy->borrowed);
}

TEST(UmiContextTest, ReferenceWindow) {
    TempDir dir;
    std::string seq;
    for (int i = 0; i < 100; ++i) seq += "ACGT"[i % 4];
    dir.write("ref.fa", ">c1\n" + seq + "\n");
    dir.write("ref.fa.fai", "c1\t100\t4\t100\t101\n");
    FAHandle fa(dir.path("ref.fa").c_str());
    static const Contig contig{"c1", 0, 100};
    AlgoContext ctx;
    ctx.reference = &fa;
    ctx.contig = &contig;
    UmiContext u(nullptr);
    u.algoName = "Dedup";
    const struct {
        int64_t start, end, refStart, refEnd;
    } cases[] = {
        {5, 20, 0, 30},    // the window starts at 0
        {40, 50, 30, 60},  // 10 bases either side
        {85, 95, 75, 100}, // cut at the contig's end
        {50, 50, 0, 0},    // empty
        {60, 40, 0, 0},
    };
    for (const auto& c : cases) {
        u.fetchReference(ctx, c.start, c.end);
        EXPECT_EQ(u.refStart, c.refStart) << c.start;
        EXPECT_EQ(u.refEnd, c.refEnd) << c.start;
        ASSERT_EQ((int64_t)u.refBases.size(), c.refEnd - c.refStart) << c.start;
        EXPECT_EQ(std::string(u.refBases.begin(), u.refBases.end()),
                  seq.substr((size_t)c.refStart, (size_t)(c.refEnd - c.refStart)));
    }
    // A contig the reference lacks ends the run naming reference and contig.
    static const Contig other{"c9", 0, 100};
    ctx.contig = &other;
    try {
        u.fetchReference(ctx, 10, 20);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("c9"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("ref.fa"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(u.refBases.empty());
}

// Deep positions: enough candidates (600 without a UMI tag), runs of at
// least 10 deep positions, and the training quality threshold below which
// a tenth of the bases of the block's reads lie (at least 25).
TEST(UmiContextTest, TrainingLoci) {
    struct Case {
        int reads;
        const char* cigar;
        int lowQual; // bases of quality 20 among 20 (the others 37)
        bool found;
        int threshold; // -1: not checked
    } cases[] = {
        {599, "20M", 4, false, -1},   {600, "20M", 4, true, 25},    {600, "20M", 1, true, 37},
        {600, "9M11S", 4, false, -1}, {600, "10M10S", 4, true, -1},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<BAMRead>> owned;
        std::vector<const Read*> reads;
        std::vector<uint8_t> q(20, 37);
        for (int i = 0; i < c.lowQual; ++i) q[(size_t)i] = 20;
        for (int i = 0; i < c.reads; ++i) {
            umitest::ReadSpec s;
            s.name = "r" + std::to_string(i);
            s.pos = 100;
            s.cigar = c.cigar;
            s.bases = "ACGTACGTACGTACGTACGT";
            s.quals = q;
            owned.push_back(umitest::makeRead(s));
            reads.push_back(owned.back().get());
        }
        UmiContext u(nullptr);
        u.init();
        auto lac = u.selectTrainingLoci(90, 200, reads);
        EXPECT_EQ(lac != nullptr, c.found) << c.reads << " " << c.cigar;
        if (c.threshold >= 0) {
            EXPECT_EQ(u.trainingQualityThreshold(0, 600, reads), c.threshold) << c.lowQual;
        }
    }
}

// The counts of one training step, record by record, as text.
std::string countsText(const UMI_MODEL::LocusAlleleCount& lac) {
    std::string t;
    const UMI_MODEL::DuplexCount& d = lac.duplexCount;
    t += std::to_string(d.nBasePair) + " " + std::to_string(d.nBaseDiff) + " " +
         std::to_string(d.nIndelPair) + "\n";
    for (const auto& iv : lac.statsByInterval)
        for (const UMI_MODEL::AlleleCount& a : iv.second) {
            t += std::to_string(a.base.major) + " " + std::to_string(a.base.nObs) + " " +
                 std::to_string(a.base.qualSum) + " " + std::to_string(a.indel.nObs) + ":";
            for (int k = 0; k < 8; ++k)
                t += " " + std::to_string(a.base.famCount[k]) + "/" + std::to_string(a.base.famQual[k]) +
                     "/" + std::to_string(a.indel.famCount[k]);
            for (const auto& b : a.base.hist)
                t += " " + std::to_string(b.count) + "/" + std::to_string(b.qual);
            for (int32_t h : a.indel.hist) t += " " + std::to_string(h);
            t += "\n";
        }
    return t;
}

// A deep step cut into tasks (3,000 reads: two chunks of depths, two of
// families) gives the counts, sites and quality threshold of the same step
// on the calling thread alone.
TEST(UmiContextTest, TrainingTasksGiveTheSerialCounts) {
    const std::string ref = "ACGTTGCAACGGTACCATGA";
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<const Read*> reads;
    std::vector<SingleReadCluster> scs;
    for (int f = 0; f < 300; ++f) {
        scs.emplace_back();
        scs.back().id = f;
        scs.back().key = "f" + std::to_string(f);
        scs.back().pos = 100;
        for (int i = 0; i < 10; ++i) {
            umitest::ReadSpec s;
            s.name = "f" + std::to_string(f) + "_" + std::to_string(i);
            s.pos = 100;
            s.cigar = "20M";
            s.bases = ref;
            // Errors of one read, of the family and of the quality mix.
            if (i % 3 == 0) s.bases[(size_t)((i * 7 + f) % 20)] = "CAGT"[(f + i) % 4];
            if (f % 7 == 0) s.bases[5] = 'T';
            s.quals.assign(20, (uint8_t)(i % 4 ? 37 : 20));
            owned.push_back(umitest::makeRead(s));
            reads.push_back(owned.back().get());
            scs.back().reads.push_back(reads.back());
            scs.back().scores.push_back(0);
        }
    }
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.start(nullptr);
    std::string text[2];
    int threshold[2];
    for (int k = 0; k < 2; ++k) {
        thread_coop* coop = k ? &pool : nullptr;
        UmiContext u(nullptr);
        u.init();
        auto lac = u.selectTrainingLoci(90, 200, reads, coop);
        ASSERT_NE(lac, nullptr);
        threshold[k] = u.trainingQualityThreshold(0, 600, reads);
        u.params.model.err_model_train_min_base_qual = threshold[k];
        text[k] = countsText(*lac);
        u.collectTrainingData({}, scs, *lac, coop);
        text[k] += countsText(*lac);
    }
    pool.shutdown();
    EXPECT_EQ(threshold[0], threshold[1]);
    EXPECT_EQ(text[0], text[1]);
    EXPECT_NE(text[0].find(" 300/"), std::string::npos) << text[0];
}

// Families of unpaired reads on both strands over one deep stretch, each
// at its own 5' position (without a UMI tag a family is all reads of one
// position and strand): each family is counted by the step holding its 5'
// position, at every position its reads cover, so the steps of any cut
// (inside the stretch, between forward and reverse 5' ends) add up to one
// step over everything.
TEST(UmiContextTest, TrainingStepsCountEachFamilyOnce) {
    std::string ref;
    for (int i = 0; i < 100; ++i) ref += "ACGTTGCAACGGTACCATGA"[(i * 7) % 20];
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<const Read*> reads;
    for (int f = 0; f < 140; ++f)
        for (int i = 0; i < 10; ++i) {
            umitest::ReadSpec s;
            s.name = "f" + std::to_string(f) + "_" + std::to_string(i);
            s.flag = f < 70 ? 0 : BAM_FLAG_REVERSE;
            s.pos = 100 + f % 70;
            s.cigar = "100M";
            s.bases = ref;
            if (i % 3 == 0) s.bases[(size_t)((i * 7 + f) % 100)] = "CAGT"[(f + i) % 4];
            s.quals.assign(100, (uint8_t)(i % 4 ? 37 : 20));
            owned.push_back(umitest::makeRead(s));
            reads.push_back(owned.back().get());
        }
    const LibraryTable libraries;
    const std::vector<std::vector<int64_t>> cuts = {
        {0, 400}, {0, 150, 400}, {0, 185, 400}, {0, 120, 121, 250, 400}};
    std::string text[4];
    for (size_t k = 0; k < cuts.size(); ++k) {
        UmiContext u(nullptr);
        u.alleleCounts = std::make_unique<UMI_MODEL::LocusAlleleCount>();
        u.init();
        for (size_t i = 0; i + 1 < cuts[k].size(); ++i)
            u.collectWindow(cuts[k][i], cuts[k][i + 1], reads, libraries);
        text[k] = countsText(*u.alleleCounts);
        EXPECT_EQ(text[k], text[0]) << "cut " << k;
    }
    // Positions 129 to 239, covered by at least 60 of the families (30 of
    // each strand), each holding the families of seven units (three of the
    // ten reads are below the threshold) that cover it; 140 in the middle.
    EXPECT_EQ(std::count(text[0].begin(), text[0].end(), '\n'), 1 + 111) << text[0];
    EXPECT_NE(text[0].find(" 140/"), std::string::npos) << text[0];
}

// Duplex families (both strands of a molecule under one UMI) over a deep
// stretch, and a few more away from it: the families away from it never
// count, whichever families share their step, so the duplex counters (which
// take every position a family covers) are the same for every cut.
TEST(UmiContextTest, DuplexCountersDoNotDependOnTheCut) {
    std::string ref;
    for (int i = 0; i < 100; ++i) ref += "ACGTTGCAACGGTACCATGA"[(i * 7) % 20];
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<const Read*> reads;
    auto family = [&](int f, int32_t pos) {
        for (int i = 0; i < 10; ++i) {
            umitest::ReadSpec s;
            s.name = "f" + std::to_string(f) + "_" + std::to_string(i);
            s.pos = pos;
            s.cigar = "100M";
            s.bases = ref;
            s.quals.assign(100, 37);
            std::string umi;
            for (int k = 0, v = f; k < 6; ++k, v /= 4) umi += "ACGT"[v % 4];
            s.tags = std::string("RXZ") + umi + (i % 2 ? "-1" : "-0") + '\0';
            owned.push_back(umitest::makeRead(s));
            reads.push_back(owned.back().get());
        }
    };
    for (int f = 0; f < 140; ++f) family(f, 100 + f % 70);
    for (int f = 140; f < 144; ++f) family(f, 700 + f % 2);
    const LibraryTable libraries;
    const std::vector<std::vector<int64_t>> cuts = {{0, 1000}, {0, 500, 1000}, {0, 150, 701, 1000}};
    std::string text[3];
    for (size_t k = 0; k < cuts.size(); ++k) {
        UmiContext u(nullptr);
        u.configure(UmiOptions::parse("S", "", {{"umi_tag", "RX"}, {"umi_ecc_dist", "0"}}));
        u.alleleCounts = std::make_unique<UMI_MODEL::LocusAlleleCount>();
        u.init();
        for (size_t i = 0; i + 1 < cuts[k].size(); ++i)
            u.collectWindow(cuts[k][i], cuts[k][i + 1], reads, libraries);
        ASSERT_TRUE(u.duplexUmis());
        text[k] = countsText(*u.alleleCounts);
        EXPECT_EQ(text[k].substr(0, text[k].find('\n')), text[0].substr(0, text[0].find('\n')))
            << "cut " << k;
        EXPECT_EQ(text[k], text[0]) << "cut " << k;
    }
    // Each of the 140 families over the stretch pairs its strands at its
    // 100 positions; the four away from it pair none.
    EXPECT_EQ(text[0].substr(0, text[0].find(' ')), "14000") << text[0].substr(0, 80);
}

} // namespace
} // namespace quiravel
