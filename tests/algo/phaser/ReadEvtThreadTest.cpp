// Read evidence threads over a region's events: which events a read spans,
// what it shows there (aligned bases only, deletions as 'N'), the allele
// codes and the mismatch weight.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PhaserTestReads.h"
#include "algo/phaser/ReadEvtThread.h"
#include "algo/phaser/ReadPhaser.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// A read "r1" at `pos` (0-based) with the given CIGAR and bases, quality
// 30 except where `quals` says otherwise.
std::unique_ptr<BAMRead> readAt(int32_t pos, const std::string& cigarText, const std::string& seq,
                                std::vector<uint8_t> quals = {}) {
    phasertest::ReadSpec s;
    s.name = "r1";
    s.pos = pos;
    s.cigar = cigarText;
    s.seq = seq;
    s.quals = std::move(quals);
    return phasertest::makeRead(s);
}

std::string shown(const ReadEvtThread& t) {
    std::string s;
    for (const auto& bq : t.basequals) s += bq.first;
    return s;
}

struct ThreadCase {
    const char* what;
    int32_t pos;
    const char* cigar;
    const char* seq;
    std::vector<uint32_t> loci;
    uint64_t s, e;
    const char* bases; // the bases recorded, in event order
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.what;
}

class ThreadTable : public testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadTable, RecordsTheEventsSpanned) {
    const ThreadCase& c = GetParam();
    const auto read = readAt(c.pos, c.cigar, c.seq);
    ReadEvtThread t;
    t.basequals.assign(3, {'X', 1}); // refilled from scratch
    getReadEvtThread(*read, c.loci, t);
    EXPECT_EQ(t.iEvt_s, c.s);
    EXPECT_EQ(t.iEvt_e, c.e);
    EXPECT_EQ(shown(t), c.bases);
    EXPECT_EQ(t.start, static_cast<uint32_t>(c.pos));
    EXPECT_STREQ(t.name, "r1");
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ThreadTable,
    testing::Values(
        ThreadCase{"no event spanned", 100, "10M", "ACGTACGTAC", {50, 200}, 1, 1, ""},
        // Start belongs to the read, end does not.
        ThreadCase{"events at start and end", 100, "10M", "ACGTACGTAC", {99, 100, 109, 110}, 1, 3, "AC"},
        ThreadCase{"deletion", 100, "4M3D6M", "ACGTACGTAC", {103, 105, 107, 108}, 0, 4, "TNAC"},
        ThreadCase{"reference skip", 100, "4M100N6M", "ACGTACGTAC", {150, 204}, 0, 2, "NA"},
        // Clipped and inserted bases never give an entry.
        ThreadCase{
            "soft clip and insertion", 100, "2S3M2I3M", "GGACGTTTAC", {100, 102, 103, 105}, 0, 4, "AGTC"},
        // A trailing deletion spans events past the last aligned block.
        ThreadCase{"trailing deletion", 100, "5M5D", "ACGTA", {102, 106, 109}, 0, 3, "GNN"},
        ThreadCase{"trailing skip", 100, "5M20N", "ACGTA", {104, 110, 124, 125}, 0, 3, "ANN"}));

TEST(AlleleCode, ReadsQualityAndAlleles) {
    // Bases at 100..105: A C G T A C; qualities 30 except 9 at 101 and 10 at 102.
    const auto read = readAt(100, "3M2D3M", "ACGTAC", {30, 9, 10, 30, 30, 30});
    const std::vector<uint32_t> loci = {99, 100, 101, 102, 103, 105, 200};
    ReadEvtThread t;
    getReadEvtThread(*read, loci, t);
    ASSERT_EQ(t.iEvt_s, 1u);
    ASSERT_EQ(t.iEvt_e, 6u);
    auto ev = [](char ref, std::string alts) {
        SNPEvent e;
        e.ref = ref;
        e.alts.assign(alts.begin(), alts.end());
        return e;
    };
    EXPECT_EQ(alleleCode(t, 0, ev('A', "C")), -1); // before the read
    EXPECT_EQ(alleleCode(t, 1, ev('A', "C")), 0);  // reference
    EXPECT_EQ(alleleCode(t, 1, ev('G', "TC")), -1) << "base is neither allele";
    EXPECT_EQ(alleleCode(t, 1, ev('G', "TA")), 2); // second alternative
    EXPECT_EQ(alleleCode(t, 2, ev('A', "C")), -1); // quality 9
    EXPECT_EQ(alleleCode(t, 3, ev('A', "G")), 1);  // quality 10
    EXPECT_EQ(alleleCode(t, 4, ev('A', "C")), -1); // deleted in the read
    EXPECT_EQ(alleleCode(t, 4, ev('A', "N")), 1);  // unless N is an allele
    EXPECT_EQ(alleleCode(t, 6, ev('A', "C")), -1); // after the read
}

TEST(MismatchWeight, SumsInputOnlyMismatches) {
    const auto read = readAt(100, "4M", "ACGT", {20, 30, 50, 255});
    std::vector<SNPEvent> events(4);
    const char refs[] = "AGCC";
    for (int i = 0; i < 4; ++i) {
        events[i].pos = 100 + i;
        events[i].ref = refs[i];
    }
    events[2].flags = SNPEvent::kPileup; // not counted
    ReadEvtThread t;
    getReadEvtThread(*read, {100, 101, 102, 103}, t);
    // Mismatches at 101 (q30) and 103 (q255, weight 0); 102 is a pileup site.
    EXPECT_DOUBLE_EQ(mismatchWeight(t, events), qualWeights[30]);
    EXPECT_DOUBLE_EQ(qualWeights[30], 1000.0);
}

} // namespace

} // namespace quiravel
