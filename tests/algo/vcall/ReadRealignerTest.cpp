// The realignment rules: the germline caller's plain best column, the
// somatic caller's near-tie preference for simple haplotypes, and hard
// clips for the read bases outside the clip.
#include "algo/vcall/ReadRealigner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace {

TEST(ReadRealigner, BestHaplotypeColumn) {
    const std::string bases = "ACGTACGTAC";
    const GenomeLoc loc{100, 110, "c"};
    Haplotype complex{bases.c_str(), bases.size(), loc}, ref{bases.c_str(), bases.size(), loc, true},
        other{bases.c_str(), bases.size(), loc}, plain{bases.c_str(), bases.size(), loc};
    complex.cigar.add(4, M);
    complex.cigar.add(1, I);
    complex.cigar.add(5, M);
    ref.cigar.add(10, M);
    other.cigar.add(10, M);
    plain.cigar.add(10, M);
    RealignRule somatic;
    somatic.preferSimple = true;
    struct Case {
        const char* what;
        std::vector<const Haplotype*> haps;
        std::vector<double> row;
        int germline, wantSomatic;
    };
    const Case cases[] = {
        {"runner-up within 0.2: the reference wins", {&complex, &ref, &other}, {-10.0, -10.05, -30.0}, 0, 1},
        {"not 0.0001 above the best: the first stays", {&other, &plain}, {-10.0, -9.99995}, 1, 0},
        {"clear best", {&ref, &complex}, {-20.0, -10.0}, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bestHaplotype(c.haps, c.row.data(), RealignRule()), c.germline) << c.what;
        EXPECT_EQ(bestHaplotype(c.haps, c.row.data(), somatic), c.wantSomatic) << c.what;
    }
}

TEST(ReadRealigner, HardClipsOutsideTheClip) {
    // A 100-base read of the reference at 1000, clipped to bases [5, 95).
    const std::string refBases = testutil::lcgText(300, 62, "ACGT");
    const GenomeLoc loc{900, 1200, "c"};
    Haplotype ref{refBases.c_str(), refBases.size(), loc, true};
    ref.cigar.add(300, M);
    const std::string seq = refBases.substr(100, 100);
    const std::vector<uint8_t> quals(100, 30);
    const uint32_t cigar = 100u << 4;
    BamRecordPtr rec(bam_record_alloc());
    ASSERT_EQ(bam_build_record(rec.get(), "r", 1, 0, 0, 1000, 1100, 60, 1, &cigar, 0, -1, 0, 100, seq.c_str(),
                               quals.data(), 0, nullptr),
              0);
    BAMRead read(rec.get(), nullptr, 0);
    std::vector<ReadClip> clips(1);
    clips[0].read = &read;
    clips[0].soff = 5;
    clips[0].eoff = 95;
    clips[0].sloc = 1005;
    clips[0].eloc = 1095;
    const std::vector<double> lik{-1.0};
    RealignRule rule;
    rule.preferSimple = rule.leftAlignSingleIndel = rule.hardClipEnds = true;
    rule.trimEndInsertions = false;
    realignReadChunk({&ref}, lik, &ref, clips, 0, 1, 0, rule);
    ASSERT_NE(clips[0].read, &read);
    std::unique_ptr<Read> realigned(clips[0].read);
    EXPECT_EQ(realigned->getCigarString(), "5H90M5H");
    EXPECT_EQ(realigned->pos, 1005u);
    EXPECT_EQ(static_cast<RealignedRead*>(realigned.get())->hapIndex, 0);
}

} // namespace
} // namespace quiravel
