// IndelRealigner on reads built by hand around a one-base deletion in a run
// of A: reads aligned without the deletion (mismatches after it) and reads
// with the deletion placed at the right end of the run both end up with the
// deletion at the left end of the run; too little evidence moves nothing.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/realign/IndelRealigner.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

std::vector<uint32_t> cigarOf(const std::string& text) {
    std::vector<uint32_t> out;
    int n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            continue;
        }
        out.push_back(static_cast<uint32_t>(n) << 4 |
                      static_cast<uint32_t>(std::string("MIDNSHP=X").find(c)));
        n = 0;
    }
    return out;
}

struct Reads {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<const Read*> reads;

    void add(const std::string& name, Locus pos, const std::string& cigarText, const std::string& seq) {
        BamRecordPtr rec(bam_record_alloc());
        const std::vector<uint32_t> cigar = cigarOf(cigarText);
        const std::vector<uint8_t> quals(seq.size(), 30);
        int32_t ref = 0;
        for (uint32_t c : cigar)
            if (bam_cigar_consumes_ref(c & 0xf)) ref += static_cast<int32_t>(c >> 4);
        EXPECT_EQ(bam_build_record(rec.get(), name.c_str(), static_cast<int>(name.size()), 0, 0,
                                   static_cast<int32_t>(pos), static_cast<int32_t>(pos) + ref, 60,
                                   static_cast<int>(cigar.size()), cigar.data(), -1, -1, 0,
                                   static_cast<int>(seq.size()), seq.c_str(), quals.data(), 0, nullptr),
                  0);
        owned.emplace_back(new BAMRead(rec.get(), nullptr, 0));
        reads.push_back(owned.back().get());
    }
};

std::string cigarText(const std::vector<uint32_t>& c) {
    return cigarToString(static_cast<int>(c.size()), c.data());
}

class IndelRealignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(51);
        for (int i = 0; i < 300; ++i) ref += "CGT"[rng() % 3]; // no A outside the run
        ref.replace(150, 4, "AAAA");
        hap = ref.substr(0, 150) + "AAA" + ref.substr(154);
    }
    std::string ref, hap; // the haplotype lacks one A of the run at 150..153
};

TEST_F(IndelRealignerTest, ReadsMoveOntoTheLeftAlignedDeletion) {
    Reads r;
    // Aligned without the deletion: their last bases mismatch.
    for (int start : {110, 115, 120})
        r.add("end" + std::to_string(start), start, "50M", hap.substr(start, 50));
    // The deletion at the right end of the run.
    for (int start : {130, 135})
        r.add("right" + std::to_string(start), start,
              std::to_string(153 - start) + "M1D" + std::to_string(50 - (153 - start)) + "M",
              hap.substr(start, 50));
    // Already left-aligned: stays.
    r.add("left", 140, "10M1D40M", hap.substr(140, 50));
    const std::vector<bool> movable(r.reads.size(), true);
    const IndelRealigner::Outcome o = IndelRealigner::realign(149, 155, r.reads, movable, {}, ref.data(), 0,
                                                              static_cast<Locus>(ref.size()));
    ASSERT_TRUE(o.realigned);
    std::vector<std::string> got;
    for (size_t i = 0; i < o.moved.size(); ++i)
        got.push_back(std::string(r.reads[static_cast<size_t>(o.moved[i])]->name) + " " +
                      std::to_string(o.moves[i].pos) + " " + cigarText(o.moves[i].cigar));
    EXPECT_EQ(got,
              (std::vector<std::string>{"end110 110 40M1D10M", "end115 115 35M1D15M", "end120 120 30M1D20M",
                                        "right130 130 20M1D30M", "right135 135 15M1D35M"}));
    EXPECT_TRUE(o.heldBack.empty());
}

TEST_F(IndelRealignerTest, UnmovableReadsAreHeldBack) {
    Reads r;
    for (int start : {110, 115, 120})
        r.add("end" + std::to_string(start), start, "50M", hap.substr(start, 50));
    r.add("left", 140, "10M1D40M", hap.substr(140, 50));
    std::vector<bool> movable(r.reads.size(), true);
    movable[1] = false;
    const IndelRealigner::Outcome o = IndelRealigner::realign(149, 155, r.reads, movable, {}, ref.data(), 0,
                                                              static_cast<Locus>(ref.size()));
    ASSERT_TRUE(o.realigned);
    EXPECT_EQ(o.moved, (std::vector<int>{0, 2}));
    EXPECT_EQ(o.heldBack, (std::vector<int>{1}));
}

TEST_F(IndelRealignerTest, TooLittleEvidenceMovesNothing) {
    // One read whose only difference is its last base (quality 30) past the
    // run, and the deletion given as a known indel: the consensus would
    // lower the sum by 30, below the least improvement.
    Reads r;
    r.add("one", 104, "50M", hap.substr(104, 50));
    RealignIndel known;
    known.pos = 150;
    known.deleted = 1;
    const std::vector<bool> movable(r.reads.size(), true);
    IndelRealigner::Outcome o = IndelRealigner::realign(149, 155, r.reads, movable, {known}, ref.data(), 0,
                                                        static_cast<Locus>(ref.size()));
    EXPECT_FALSE(o.realigned);
    EXPECT_TRUE(o.moved.empty());
    // A second read, with three bases past the run, brings the drop to at
    // least 60: both move.
    r.add("two", 106, "50M", hap.substr(106, 50));
    const std::vector<bool> both(r.reads.size(), true);
    o = IndelRealigner::realign(149, 155, r.reads, both, {known}, ref.data(), 0,
                                static_cast<Locus>(ref.size()));
    EXPECT_TRUE(o.realigned);
    EXPECT_EQ(o.moved.size(), 2u);
}

} // namespace

} // namespace quiravel
