#include "algo/umi/UMIConsensusCaller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "TestUtil.h"
#include "algo/umi/UmiTestReads.h"

namespace quiravel {
namespace {

using namespace umitest;
using namespace UMI_MODEL;
using testutil::run;
using testutil::tempPath;

struct Family {
    std::vector<std::unique_ptr<BAMRead>> owned;
    ReadArray reads;
    void add(const std::string& name, uint16_t flag, int pos, const std::string& cigar,
             const std::string& bases, std::vector<uint8_t> quals = {}) {
        ReadSpec s;
        s.name = name;
        s.flag = flag;
        s.pos = pos;
        s.cigar = cigar;
        s.bases = bases;
        s.quals = quals;
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
};

struct Out {
    BamQueue q;
    ~Out() {
        for (bam1_t* b : q) BamRecordDeleter()(b);
    }
};

// An indel container with one model for every family.
std::unique_ptr<UMIIndelErrorModel> indelContainer(const UMIModelParam& p, double io, double ie, double dl,
                                                   double de) {
    auto c = std::make_unique<UMIIndelErrorModel>(p);
    const double rates[4] = {io, ie, dl, de};
    c->setSingleModel(c->createErrorModel(rates, 4));
    return c;
}

std::vector<uint8_t> q(std::initializer_list<int> v) {
    return std::vector<uint8_t>(v.begin(), v.end());
}

TEST(UMIConsensusCallerTest, SingleReadShortcut) {
    UMIParam p;
    p.post_umi_error_rate = 30;
    p.init();
    auto indel = indelContainer(p.model, 1e-4, 0.25, 1e-4, 0.25);
    UMIConsensusCaller caller(&p, nullptr, indel.get());
    const std::vector<uint8_t>& table = caller.bq_lookup.data.at(caller.own_model.get());
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[40], 30); // the post-UMI rate dominates a Q40 base
    Family f;
    f.add("a", 0, 100, "2S6M", "ACGNTACG", q({40, 20, 40, 17, 40, 10, 0, 40}));
    Out out;
    ConsensusStats st;
    ConsensusProbs probs;
    ASSERT_EQ(caller.callConsensus("c1", UMIConsensusCaller::kNoLow, UMIConsensusCaller::kNoHigh, f.reads,
                                   nullptr, out.q, st, &probs),
              1);
    ASSERT_EQ(out.q.size(), 1u);
    const bam1_t* b = out.q.back();
    EXPECT_EQ(std::string(bam_rec_name(b)), "c1");
    EXPECT_EQ(b->core.pos, 100);
    EXPECT_EQ(cigarText(b), "2S6M");
    EXPECT_EQ(basesOf(b), "ACGNTACG");
    const std::vector<uint8_t> in = q({40, 20, 40, 17, 40, 10, 0, 40});
    std::vector<uint8_t> want;
    for (size_t i = 0; i < in.size(); ++i) want.push_back(i == 3 ? 17 : table[in[i]]);
    EXPECT_EQ(qualsOf(b), want);
    EXPECT_EQ(tagText(b, "BI").size(), 8u);
    EXPECT_EQ(tagText(b, "BI"), std::string(8, (char)(33 + 40))); // -10 log10(1e-4)
    EXPECT_EQ(probs.base_probs.size(), 32u);
    EXPECT_EQ(probs.indel_probs.size(), 8u * 22);

    // An unmapped read is copied with its own qualities and no BI or BD.
    Family u;
    u.add("u", BAM_FLAG_UNMAPPED, 100, "", "ACGT", q({5, 6, 7, 8}));
    u.add("v", BAM_FLAG_UNMAPPED, 100, "", "TTTT", q({9, 9, 9, 9}));
    ASSERT_EQ(caller.callConsensus("c2", UMIConsensusCaller::kNoLow, UMIConsensusCaller::kNoHigh, u.reads,
                                   nullptr, out.q, st, nullptr),
              1);
    EXPECT_EQ(basesOf(out.q.back()), "ACGT");
    EXPECT_EQ(qualsOf(out.q.back()), q({5, 6, 7, 8}));
    EXPECT_EQ(bam_tag_find(out.q.back(), "BI"), nullptr);
    // An empty family gives nothing.
    EXPECT_EQ(caller.callConsensus("c3", 0, 0, ReadArray(), nullptr, out.q, st, nullptr), 0);
    EXPECT_EQ(out.q.size(), 2u);
}

TEST(UMIConsensusCallerTest, ModeZeroAndSignatures) {
    UMIParam p;
    p.init();
    Family one;
    one.add("a", 0, 100, "4M", "ACNT", q({30, 30, 25, 30}));
    Out out;
    ConsensusStats st;
    // Mode 2: the shortcut keeps the N's raw quality; mode 0: the same-cigar
    // road gives N quality 0.
    for (int mode : {2, 0}) {
        p.mode = mode;
        UMIConsensusCaller caller(&p, nullptr, nullptr);
        caller.callConsensus("m", INT64_MIN, INT64_MAX, one.reads, nullptr, out.q, st, nullptr);
        EXPECT_EQ(qualsOf(out.q.back())[2], mode ? 25 : 0) << mode;
        EXPECT_EQ(bam_tag_find(out.q.back(), "BI"), nullptr);
    }
    // Hard clips do not split a family; the representative's cigar stands.
    p.mode = 2;
    UMIConsensusCaller caller(&p, nullptr, nullptr);
    Family h;
    h.add("x", 0, 100, "5H4M", "ACGT");
    h.add("y", 0, 100, "4M", "ACGT");
    caller.callConsensus("h", INT64_MIN, INT64_MAX, h.reads, nullptr, out.q, st, nullptr);
    EXPECT_EQ(cigarText(out.q.back()), "5H4M");
    // A tie between two signatures of two reads each: mode 1 takes the
    // smaller key (same 5' position, 2S8M's first word is smaller than 10M's).
    p.mode = 1;
    UMIConsensusCaller one1(&p, nullptr, nullptr);
    Family t;
    t.add("a", 0, 100, "10M", "ACGTACGTAC");
    t.add("b", 0, 100, "10M", "ACGTACGTAC");
    t.add("c", 0, 102, "2S8M", "ACGTACGTAC");
    t.add("d", 0, 102, "2S8M", "ACGTACGTAC");
    one1.callConsensus("t", INT64_MIN, INT64_MAX, t.reads, nullptr, out.q, st, nullptr);
    EXPECT_EQ(cigarText(out.q.back()), "2S8M");
    EXPECT_EQ(out.q.back()->core.pos, 102);
    // Two mates of one template go through the voted alignment.
    p.mode = 2;
    UMIConsensusCaller two(&p, nullptr, nullptr);
    Family m;
    m.add("tpl", BAM_FLAG_PAIRED | BAM_FLAG_READ1, 100, "10M", "ACGTACGTAC");
    m.add("tpl", BAM_FLAG_PAIRED | BAM_FLAG_READ2 | BAM_FLAG_REVERSE, 105, "10M", "CGTACCCCCC");
    two.callConsensus("p", INT64_MIN, INT64_MAX, m.reads, nullptr, out.q, st, nullptr);
    EXPECT_EQ(cigarText(out.q.back()), "15M");
    EXPECT_EQ(basesOf(out.q.back()), "ACGTACGTACCCCCC");
    EXPECT_EQ(out.q.back()->core.flag, BAM_FLAG_PAIRED | BAM_FLAG_READ1);
}

TEST(UMIConsensusCallerTest, CallBasesFromProbs) {
    UMIParam p;
    p.init();
    UMIConsensusCaller caller(&p, nullptr, nullptr);
    struct Case {
        const char* what;
        double row[4];
        uint32_t counts[4];
        char base;
        int qual;
    } cases[] = {
        {"no evidence", {1, 1, 1, 1}, {0, 0, 0, 0}, 'N', 0},
        {"tie A/C", {0.5, 0.5, 0, 0}, {1, 1, 0, 0}, 'A', 3},
        {"tie G/T", {0, 0, 0.5, 0.5}, {0, 0, 1, 1}, 'G', 3},
        {"certain", {0, 0, 0, 1}, {0, 0, 0, 5}, 'T', 93},
        {"even four", {0.25, 0.25, 0.25, 0.25}, {1, 1, 1, 1}, 'A', 1},
        {"nearly even", {0.2, 0.19, 0.2, 0.2}, {1, 1, 1, 1}, 'A', 1},
    };
    for (const Case& c : cases) {
        std::vector<char> b;
        std::vector<uint8_t> qq;
        ConsensusStats st;
        caller.callBasesFromProbs(c.row, c.counts, 1, b, qq, 0.5, st);
        EXPECT_EQ(b[0], c.base) << c.what;
        EXPECT_EQ(qq[0], c.qual) << c.what;
    }
    // Caps: 93, or 255 without the cap.
    double row[4] = {1e-300, 1, 1e-300, 1e-300};
    uint32_t counts[4] = {0, 3, 1, 0};
    for (bool cap : {true, false}) {
        UMIParam pc;
        pc.cap_base_qual = cap;
        pc.init();
        UMIConsensusCaller cc(&pc, nullptr, nullptr);
        std::vector<char> b;
        std::vector<uint8_t> qq;
        ConsensusStats st;
        cc.callBasesFromProbs(row, counts, 1, b, qq, 2.0 / 3, st);
        EXPECT_EQ(qq[0], cap ? 93 : 255);
        EXPECT_EQ(st.mismatches, 1);
        EXPECT_EQ(st.weighted_observations, 3); // rint(4 * 2/3)
    }
    // A pre-UMI rate caps and floors the error.
    UMIParam pp;
    pp.pre_umi_error_rate = 45;
    pp.init();
    UMIConsensusCaller cp(&pp, nullptr, nullptr);
    std::vector<char> b;
    std::vector<uint8_t> qq;
    ConsensusStats st;
    cp.callBasesFromProbs(row, counts, 1, b, qq, 0, st);
    EXPECT_EQ(qq[0], 45);
    // A pre-UMI rate of Phred 0 leaves no confidence: quality 0 makes an N.
    UMIParam p0;
    p0.pre_umi_error_rate = 0;
    p0.init();
    UMIConsensusCaller c0(&p0, nullptr, nullptr);
    c0.callBasesFromProbs(row, counts, 1, b, qq, 0, st);
    EXPECT_EQ(b[0], 'N');
    EXPECT_EQ(qq[0], 0);
}

TEST(UMIConsensusCallerTest, IndelStateProbs) {
    UMIParam p;
    p.init();
    UMIConsensusCaller caller(&p, nullptr, nullptr);
    IndelErrorModel m;
    const double ins[2] = {1e-4, 0.1}, del[2] = {1e-4, 0.1};
    m.init(ins, del, 3, nullptr);
    const int dim = 8;
    // Position 0: an insertion of length 3 at probability 0.5 (above 0.1^2):
    // BI 1. Position 1: no counts, the defaults. Positions 2 and 3: equal
    // rows, the same values.
    std::vector<double> rows(4 * dim, 0.0);
    std::vector<uint32_t> counts(4 * dim, 0);
    rows[0 * dim + 3] = 0.5;
    rows[0 * dim + 6] = 0.5;
    counts[0 * dim + 6] = 1;
    counts[0 * dim + 3] = 1;
    rows[1 * dim + 3] = 1;
    for (int i : {2, 3}) {
        rows[i * dim + 3] = 0.9;
        rows[i * dim + 2] = 0.1; // a deletion of 1
        counts[i * dim + 2] = 1;
        counts[i * dim + 3] = 2;
    }
    std::string bi, bd;
    ConsensusStats st;
    caller.indelStateProbs(&m, rows.data(), counts.data(), 4, bi, bd, st);
    ASSERT_EQ(bi.size(), 4u);
    EXPECT_EQ(bi[0], 34);
    EXPECT_EQ(bi[1], 33 + 40);
    EXPECT_EQ(bd[1], 33 + 40);
    EXPECT_EQ(bd[2], 33 + 10);
    EXPECT_EQ(bd[3], bd[2]);
    EXPECT_EQ(bi[3], bi[2]);
    EXPECT_EQ(st.insertion_observations, 1);
    EXPECT_EQ(st.deletion_observations, 2);
}

TEST(UMIConsensusCallerTest, MultiCigarIndelObservations) {
    UMIParam p;
    p.init();
    auto indel = indelContainer(p.model, 1e-4, 0.25, 1e-4, 0.25);
    UMIConsensusCaller caller(&p, nullptr, indel.get());
    Out out;
    // Three reads without the insertion, one with it: the consensus drops
    // it, and that read observes +2.
    {
        Family f;
        for (const char* n : {"a", "b", "c"}) f.add(n, 0, 100, "10M", "ACGTACGTAC");
        f.add("d", 0, 100, "5M2I5M", "ACGTAGGCGTAC");
        ConsensusStats st;
        caller.callConsensus("x", INT64_MIN, INT64_MAX, f.reads, nullptr, out.q, st, nullptr);
        EXPECT_EQ(cigarText(out.q.back()), "10M");
        EXPECT_EQ(basesOf(out.q.back()), "ACGTACGTAC");
        EXPECT_EQ(st.insertion_observations, 1);
        EXPECT_EQ(st.deletion_observations, 0);
        const std::string bi = tagText(out.q.back(), "BI");
        ASSERT_EQ(bi.size(), 10u);
    }
    // Three reads with the insertion, one without: the consensus keeps it,
    // and that read observes -2.
    {
        Family f;
        for (const char* n : {"a", "b", "c"}) f.add(n, 0, 100, "5M2I5M", "ACGTAGGCGTAC");
        f.add("d", 0, 100, "10M", "ACGTACGTAC");
        ConsensusStats st;
        caller.callConsensus("y", INT64_MIN, INT64_MAX, f.reads, nullptr, out.q, st, nullptr);
        EXPECT_EQ(cigarText(out.q.back()), "5M2I5M");
        EXPECT_EQ(basesOf(out.q.back()), "ACGTAGGCGTAC");
        EXPECT_EQ(st.deletion_observations, 1);
        EXPECT_EQ(st.insertion_observations, 0);
        EXPECT_EQ(tagText(out.q.back(), "BD").size(), 12u);
    }
    // Bounds clip the consensus: it starts no lower than the lower bound.
    {
        Family f;
        f.add("a", 0, 100, "10M", "ACGTACGTAC");
        f.add("b", 0, 100, "10M", "ACGTACGTAC");
        ConsensusStats st;
        caller.callConsensus("z", 103, 108, f.reads, nullptr, out.q, st, nullptr);
        EXPECT_EQ(out.q.back()->core.pos, 103);
        EXPECT_EQ(cigarText(out.q.back()), "5M");
        EXPECT_EQ(basesOf(out.q.back()), "TACGT");
    }
}

// The soft-clip consensus re-calls a leading clip only when fewer than half
// of the clipped reads agree with the consensus clip; a re-call adds the
// clip family's observations to the statistics.
TEST(UMIConsensusCallerTest, SoftClipConsensus) {
    struct Case {
        const char* what;
        std::vector<int> clips;
        bool repaired;
    } cases[] = {{"one of four agrees", {5, 3, 4, 6}, true},
                 {"three of four agree", {5, 5, 5, 3}, false},
                 {"one clipped read", {5, 0, 0, 0}, false}};
    const std::string before = "GGTTGCA", aligned = "ACGTACGTAC";
    for (const Case& c : cases) {
        int64_t weighted[2] = {0, 0};
        std::string bases[2];
        for (int mode : {0, 1}) {
            UMIParam p;
            p.softclip_consensus_mode = mode;
            p.init();
            UMIConsensusCaller caller(&p, nullptr, nullptr);
            Family f;
            int i = 0;
            for (int k : c.clips) {
                const std::string cig = (k ? std::to_string(k) + "S" : "") + "10M";
                f.add("r" + std::to_string(i++), 0, 105, cig, before.substr(before.size() - k) + aligned);
            }
            Out out;
            ConsensusStats st;
            ASSERT_EQ(caller.callConsensus("s", INT64_MIN, INT64_MAX, f.reads, nullptr, out.q, st, nullptr),
                      1);
            weighted[mode] = st.weighted_observations;
            bases[mode] = basesOf(out.q.back());
        }
        EXPECT_EQ(weighted[1] != weighted[0], c.repaired) << c.what;
        EXPECT_EQ(bases[1], bases[0]) << c.what; // the clips agree with each other
    }
}

// Duplex: the strand consensus records go through the caller again with
// their likelihoods as per-read tables; strands that agree give a sure base,
// strands that disagree an unsure one.
TEST(UMIConsensusCallerTest, DuplexFromStrandProbabilities) {
    UMIParam p;
    p.init();
    UMIConsensusCaller caller(&p, nullptr, nullptr);
    Out strands;
    ConsensusStats st;
    std::vector<ConsensusProbs> probs(2);
    const char* seqs[2] = {"ACGTACGTAC", "ACCTACGTAC"}; // position 2 differs between strands
    for (int k = 0; k < 2; ++k) {
        Family f;
        for (int i = 0; i < 3; ++i)
            f.add("s" + std::to_string(k) + std::to_string(i), 0, 100, "10M", seqs[k]);
        ASSERT_EQ(caller.callConsensus("s", INT64_MIN, INT64_MAX, f.reads, nullptr, strands.q, st, &probs[k]),
                  1);
        EXPECT_EQ(probs[k].base_probs.size(), 40u);
    }
    std::vector<std::unique_ptr<BAMRead>> recs;
    ReadArray reads;
    for (bam1_t* b : strands.q) {
        recs.push_back(std::make_unique<BAMRead>(b, nullptr, 0));
        recs.back()->flag_ext = 0;
        reads.push_back(recs.back().get());
    }
    const std::vector<const ConsensusProbs*> sp = {&probs[0], &probs[1]};
    Out out;
    ASSERT_EQ(caller.callConsensus("d", INT64_MIN, INT64_MAX, reads, &sp, out.q, st, nullptr), 1);
    const auto q = qualsOf(out.q.back());
    const std::string b = basesOf(out.q.back());
    EXPECT_EQ(b.substr(0, 2), "AC");
    EXPECT_EQ(b.substr(3), "TACGTAC");
    EXPECT_EQ(q[0], 93);
    EXPECT_LE(q[2], 3);
}

// Overlapping mates are judged together: a base below the minimum quality
// still counts when its mate covers it. With calc_overlap=0 (the child
// process below) the mates are singles and the position has no evidence.
void overlapCase(bool pairMode) {
    UMIParam p;
    p.min_base_qual = 10;
    p.init();
    UMIConsensusCaller caller(&p, nullptr, nullptr);
    Family f;
    f.add("t", BAM_FLAG_PAIRED | BAM_FLAG_READ1, 100, "6M", "ACGTAC", q({30, 30, 30, 30, 5, 30}));
    f.add("t", BAM_FLAG_PAIRED | BAM_FLAG_READ2, 102, "6M", "GTACGT", q({30, 30, 5, 30, 30, 30}));
    Out out;
    ConsensusStats st;
    caller.callConsensus("o", INT64_MIN, INT64_MAX, f.reads, nullptr, out.q, st, nullptr);
    const std::string b = basesOf(out.q.back());
    EXPECT_EQ(b[4], pairMode ? 'A' : 'N') << b;
}

TEST(UMIConsensusCallerTest, OverlappingMates) {
    overlapCase(true);
    std::string out;
    const int rc = run("calc_overlap=0 /proc/" + std::to_string(getpid()) +
                           "/exe --gtest_filter=UMIConsensusCallerTest.DISABLED_OverlapSwitchedOff "
                           "--gtest_also_run_disabled_tests 2>&1",
                       &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("1 test"), std::string::npos) << out;
}

TEST(UMIConsensusCallerTest, DISABLED_OverlapSwitchedOff) {
    overlapCase(false);
}

TEST(UMIConsensusCallerTest, ConsensusOverlap) {
    UMIParam p;
    p.debug = 101;
    p.init();
    UMIConsensusCaller caller(&p, nullptr, nullptr);
    Out out;
    ConsensusStats st;
    std::vector<ConsensusProbs> probs(5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(caller.consensusOverlap("e", INT64_MIN, INT64_MAX, {}, 0, out.q, st, &probs), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "+\n");
    EXPECT_EQ(probs.size(), 2u);
    Family f;
    f.add("t", BAM_FLAG_PAIRED | BAM_FLAG_READ1, 100, "4M", "ACGT");
    f.add("t", BAM_FLAG_PAIRED | BAM_FLAG_READ2 | BAM_FLAG_REVERSE, 120, "4M", "TTTT");
    testing::internal::CaptureStderr();
    EXPECT_EQ(caller.consensusOverlap("pair", INT64_MIN, INT64_MAX, {{f.reads[0], f.reads[1]}}, 0, out.q, st,
                                      nullptr),
              2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "+pair\t100\t4M\t120\t4M\n");
    ASSERT_EQ(out.q.size(), 2u);
    EXPECT_EQ(out.q[0]->core.flag & BAM_FLAG_READ1, BAM_FLAG_READ1);
    EXPECT_EQ(out.q[1]->core.flag & BAM_FLAG_READ2, BAM_FLAG_READ2);
}

// Random families sharing one alignment against an independent numpy
// computation of bases, qualities, BI and BD.
TEST(UMIConsensusCallerTest, SameCigarFamiliesAgreeWithNumpy) {
    if (run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-numpy";
    const std::string dump = tempPath("umi_same_cigar.txt");
    FILE* fp = fopen(dump.c_str(), "w");
    ASSERT_TRUE(fp);
    std::mt19937 rng(57);
    struct Setting {
        int post, preErr, preIns, preDel;
        bool cap;
        int minBq;
        double io, ie, dl, de;
    } settings[] = {{255, 255, 255, 255, true, 0, 1e-4, 0.25, 1e-4, 0.25},
                    {30, 45, 40, 255, true, 10, 3e-4, 0.1, 1e-3, 0.3},
                    {40, 255, 255, 35, false, 0, 1e-10, 0.25, 1e-10, 0.25},
                    {20, 60, 50, 50, false, 20, 1e-3, 0.5, 1e-5, 0.2}};
    const int qualsPick[] = {0, 2, 10, 15, 20, 25, 30, 37, 40, 41};
    int families = 0;
    for (const Setting& s : settings) {
        UMIParam p;
        p.post_umi_error_rate = s.post;
        p.pre_umi_error_rate = s.preErr;
        p.pre_umi_insertion_rate = s.preIns;
        p.pre_umi_deletion_rate = s.preDel;
        p.cap_base_qual = s.cap;
        p.min_base_qual = s.minBq;
        p.init();
        auto indel = indelContainer(p.model, s.io, s.ie, s.dl, s.de);
        UMIConsensusCaller caller(&p, nullptr, indel.get());
        for (int k = 0; k < 250; ++k, ++families) {
            const int L = 20 + rng() % 41;
            const int n = 1 + rng() % 8;
            std::string truth;
            for (int i = 0; i < L; ++i) truth += "ACGT"[rng() % 4];
            Family f;
            for (int r = 0; r < n; ++r) {
                std::string b = truth;
                std::vector<uint8_t> qq(L);
                for (int i = 0; i < L; ++i) {
                    const uint32_t x = rng() % 100;
                    if (x < 5)
                        b[i] = "ACGT"[rng() % 4];
                    else if (x < 7)
                        b[i] = 'N';
                    qq[i] = qualsPick[rng() % 10];
                }
                f.add("r" + std::to_string(r), 0, 1000, std::to_string(L) + "M", b, qq);
            }
            Out out;
            ConsensusStats st;
            ASSERT_EQ(caller.callConsensus("f", INT64_MIN, INT64_MAX, f.reads, nullptr, out.q, st, nullptr),
                      1);
            fprintf(fp, "F %d %d %d %d %d %d %.17g %.17g %.17g %.17g %d %d\n", s.post, s.preErr, s.preIns,
                    s.preDel, s.cap ? 1 : 0, s.minBq, s.io, s.ie, s.dl, s.de, p.model.indel_err_cutoff, n);
            for (const Read* r : f.reads) {
                fprintf(fp, "R %.*s ", r->len, r->getBases());
                for (int i = 0; i < r->len; ++i) fprintf(fp, i ? ",%d" : "%d", r->getQuals()[i]);
                fputc('\n', fp);
            }
            const bam1_t* b = out.q.back();
            fprintf(fp, "O %s ", basesOf(b).c_str());
            const auto oq = qualsOf(b);
            for (size_t i = 0; i < oq.size(); ++i) fprintf(fp, i ? ",%d" : "%d", oq[i]);
            const std::string bi = tagText(b, "BI"), bd = tagText(b, "BD");
            fprintf(fp, " %s %s\n", bi.empty() ? "-" : bi.c_str(), bd.empty() ? "-" : bd.c_str());
        }
    }
    fclose(fp);
    std::string res;
    EXPECT_EQ(run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/umi/same_cigar.py " + dump, &res), 0)
        << res;
    EXPECT_NE(res.find("ok"), std::string::npos) << res;
    EXPECT_EQ(families, 1000);
}

} // namespace
} // namespace quiravel
