// The read list of the multi-k-mer assembler with its masking of mismatches
// at positions that are not active: a masked base splits the read there,
// bases at active positions keep their qualities, the reads themselves stay
// untouched, and the debug text lists the active positions first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FeatureGraphTestReads.h"
#include "TestUtil.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

using testreads::ReadStore;
using testreads::wholeClip;

const std::string kRef = "ACGTTGCATGCCAGTACGATCGGATCCTAG"; // 30 bases at 100

std::vector<std::pair<int, int>> runs(const GRAPH::ReadSequenceList& list) {
    std::vector<std::pair<int, int>> out;
    for (size_t k = 1; k < list.sequences.size(); ++k)
        out.push_back({list.sequences[k].start, list.sequences[k].stop});
    return out;
}

TEST(MultiKmerMasking, MismatchesSplitReadsOnlyAwayFromActivePositions) {
    ReadStore rs;
    std::string b = kRef;
    b[10] = 'T'; // a mismatch at 110, 111 and 120
    b[11] = 'A';
    b[20] = 'A';
    ReadClip c = wholeClip(rs.add(100, "30M", b, 30, "r1"));
    Haplotype ref(kRef.data(), kRef.size(), GenomeLoc{100, 130, "chr1"}, true);
    std::vector<double> scores(30, 100.0);
    scores[10] = 90.0;   // exactly the threshold: not active, masked
    scores[11] = 89.999; // just below: active, kept
    scores[20] = 0.0;    // active
    struct Case {
        const char* what;
        bool mask;
        double threshold;
        std::vector<double> scores;
        std::vector<std::pair<int, int>> want;
    };
    const Case cases[] = {
        {"masking off", false, 90.0, scores, {{0, 30}}},
        {"a mismatch at a score equal to the threshold splits the read",
         true,
         90.0,
         scores,
         {{0, 10}, {11, 30}}},
        {"every position active", true, 90.0, std::vector<double>(30, 0.0), {{0, 30}}},
        {"no scores given", true, 90.0, {}, {{0, 30}}},
        {"scores for part of the window", true, 90.0, std::vector<double>(5, 100.0), {{0, 30}}},
        {"threshold 0 masks every mismatch", true, 0.0, scores, {{0, 10}, {12, 20}, {21, 30}}},
    };
    for (const auto& k : cases) {
        MultiKmerAssembler a;
        a.minBaseQuality = 10;
        a.maskInactiveMismatches = k.mask;
        a.activeThreshold = k.threshold;
        auto list = a.addReads({c}, ref, {}, nullptr, 5, k.scores);
        EXPECT_EQ(runs(*list), k.want) << k.what;
        EXPECT_EQ(list->sequences[0].isRef, true);
        for (int q = 0; q < 30; ++q) ASSERT_EQ(c.read->quals[q], 30) << k.what; // the read is not changed
    }
}

TEST(MultiKmerMasking, DebugTextListsActivePositions) {
    ReadStore rs;
    std::string b = kRef;
    b[4] = 'A';
    ReadGroup rg;
    rg.sample = "S1";
    Read* r = rs.add(100, "30M", b, 30, "r1");
    r->rg = &rg;
    Haplotype ref(kRef.data(), kRef.size(), GenomeLoc{100, 130, "chr1"}, true);
    std::vector<double> scores(30, 100.0);
    scores[3] = 12.5;
    MultiKmerAssembler a;
    a.minBaseQuality = 10;
    a.maskInactiveMismatches = true;
    a.activeThreshold = 90.0;
    const std::string path = testutil::tempPath("mask.txt");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    auto list = a.addReads({wholeClip(r)}, ref, {}, f, 5, scores);
    fclose(f);
    // The masked base shows quality 0 ('!').
    EXPECT_EQ(testutil::readFile(path),
              "sorted read clips : \nactive locus in active region:\n103:12.500000 \n"
              "S1 0:101:r1\n" +
                  b + " Q:" + std::string(4, '?') + "!" + std::string(25, '?') + "\n");
    EXPECT_EQ(runs(*list), (std::vector<std::pair<int, int>>{{5, 30}}));
}

} // namespace
} // namespace quiravel
