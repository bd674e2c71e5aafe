// The realignment rules: the germline caller's plain best column, the
// somatic caller's near-tie preference for simple haplotypes, and hard
// clips for the read bases outside the clip.
#include "algo/vcall/ReadRealigner.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/vcall/HapBamWriter.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace {

// Checks how a read is given a haplotype and a new alignment. bestHaplotype picks a column from a
// row of likelihoods, exactPlacement finds a read that occurs unchanged at a single place, and
// realignReadChunk swaps the read in a clip for a realigned one. The first two are tried on small
// tables, and exactPlacement is also compared with a full Smith-Waterman alignment on random
// sequences. The last is run on one read with a single haplotype.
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
    // In the first row the gapped haplotype leads by only 0.05, so the somatic rule moves to the
    // reference while the default rule keeps the top score. In the second the lead is 0.00005, too
    // small for the somatic rule to leave column 0. In the third a lead of 10 outweighs
    // simplicity.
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

// A read found base for base at one place of its haplotype skips the
// Smith-Waterman fill; the placement taken must be the one the fill gives.
TEST(ReadRealigner, ExactPlacementAgreesWithSmithWaterman) {
    struct Case {
        const char* what;
        std::string hap, read;
        int want;
    };
    // The result is the offset of the only match, and -1 means the aligner has to decide. CGNAC
    // does occur at offset 1 of its haplotype, yet an N rules out the shortcut.
    const Case cases[] = {
        {"inside", "TTGACCATGCA", "ACCAT", 3},    {"whole haplotype", "ACGTTGCA", "ACGTTGCA", 0},
        {"twice", "ACGTAAACGTA", "ACGTA", -1},    {"overlapping twice", "AAAAAAAA", "AAAA", -1},
        {"absent", "ACGTACGTAC", "ACGGA", -1},    {"N in the read", "ACGNACGTAC", "CGNAC", -1},
        {"lower case", "ACGTACGTAC", "cgta", -1}, {"longer than the haplotype", "ACGT", "ACGTA", -1},
        {"empty read", "ACGT", "", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exactPlacement(c.hap.data(), (int)c.hap.size(), c.read.data(), (int)c.read.size()), c.want)
            << c.what;

    // Random haplotypes, some of them repetitive, and reads cut from them
    // with and without changes: every exact placement is the fill's.
    std::mt19937 rng(49);
    const char* alphabets[] = {"ACGT", "AC", "A"};
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::CLIP_OVERHANG);
    int exact = 0;
    for (int round = 0; round < 600; ++round) {
        const std::string alphabet = alphabets[round % 9 == 8 ? 2 : round % 3 == 2 ? 1 : 0];
        std::string hap(80 + rng() % 300, 'A');
        for (char& b : hap) b = alphabet[rng() % alphabet.size()];
        // A copied stretch now and then, so that some reads occur twice.
        if (round % 4 == 1) hap += hap.substr(rng() % 40, 60);
        // Reads have 20 to 79 bases and haplotypes at least 80, so the modulus for the start is at
        // least 2. An unchanged all-A read therefore fits in several places and is skipped below.
        const int len = 20 + (int)(rng() % 60);
        const int at = (int)(rng() % (hap.size() - (size_t)len + 1));
        std::string read = hap.substr((size_t)at, (size_t)len);
        // The drawn base may equal the old one, so some of these reads stay exact.
        if (round % 5 == 3) read[rng() % read.size()] = "ACGT"[rng() % 4];
        const int placed = exactPlacement(hap.data(), (int)hap.size(), read.data(), len);
        if (placed < 0) continue;
        ++exact;
        Cigar cigar;
        SMITHWATERMAN::SWPairwiseAlignmentResult res;
        res.reset(&cigar);
        sw.align(res, hap.data(), (int)hap.size(), read.data(), len, CigarUtils::swParameters);
        EXPECT_EQ(res.alignment_offset, placed) << hap << " " << read;
        EXPECT_EQ(cigar.toString(), std::to_string(len) + "M") << hap << " " << read;
    }
    // Without this the test could pass with nearly every round skipped.
    EXPECT_GT(exact, 200);
}

TEST(ReadRealigner, HardClipsOutsideTheClip) {
    // A 100-base read of the reference at 1000, clipped to bases [5, 95).
    const std::string refBases = testutil::lcgText(300, 62, "ACGT");
    const GenomeLoc loc{900, 1200, "c"};
    Haplotype ref{refBases.c_str(), refBases.size(), loc, true};
    ref.cigar.add(300, M);
    const std::string seq = refBases.substr(100, 100);
    const std::vector<uint8_t> quals(100, 30);
    // BAM packs the length above a four-bit operation code, and code 0 is M, so this is 100M.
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
    // Must come before the unique_ptr: the clip now holds a heap object the test has to free,
    // whereas deleting the local read would be undefined.
    ASSERT_NE(clips[0].read, &read);
    std::unique_ptr<Read> realigned(clips[0].read);
    EXPECT_EQ(realigned->getCigarString(), "5H90M5H");
    // The five bases cut at the front move the start from 1000 to 1005.
    EXPECT_EQ(realigned->pos, 1005u);
    EXPECT_EQ(static_cast<RealignedRead*>(realigned.get())->hapIndex, 0);
}

} // namespace
} // namespace quiravel
