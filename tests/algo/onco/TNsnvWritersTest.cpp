// Text outputs of the pileup caller: the call-statistics table, its context
// and panel-of-normals columns, failure reasons and the wiggle tracks.
#include "algo/onco/TNsnvWriters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

// Starts with one empty field and opens another at each tab, so n tabs give n + 1 fields and empty
// ones survive: "a\t\tb\n" becomes "a", "", "b". The header and row tests rely on this to compare
// both against the same 51 columns and to pick fields by fixed index.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\n')
            out.back() += c;
    }
    return out;
}

TEST(TNsnvWritersTest, HeaderHasFiftyOneColumns) {
    const std::string h = callStatsHeader("TNsnv");
    const size_t nl = h.find('\n');
    EXPECT_EQ(h.substr(0, nl), "##quiravel TNsnv");
    // The header is two lines; the column names start after the first newline.
    const auto cols = splitTabs(h.substr(nl + 1));
    ASSERT_EQ(cols.size(), 51u);
    EXPECT_EQ(cols.front(), "contig");
    EXPECT_EQ(cols[43], "strand_bias_counts");
    EXPECT_EQ(cols.back(), "judgement");
}

TEST(TNsnvWritersTest, ContextAndPanelCounts) {
    const std::string ref = "ACGTACGTAC";
    const std::vector<char> w(ref.begin(), ref.end());
    // The arguments are the bases, the position of the first one and the locus, all 0-based. The
    // locus itself prints as x; '-' fills places before position 0, and N fills places that exist
    // on the contig side but lie outside the bases given.
    EXPECT_EQ(sequenceContext(w, 0, 0), "---xCGT");
    EXPECT_EQ(sequenceContext(w, 0, 1), "--AxGTA");
    EXPECT_EQ(sequenceContext(w, 0, 5), "GTAxGTA");
    // The window starts at 4, so locus 5 is w[1]; only position 4 (A) is at hand on its left, and
    // 2 and 3 become N.
    EXPECT_EQ(sequenceContext(w, 4, 5), "NNAxGTA"); // before the window start
    EXPECT_EQ(sequenceContext(w, 0, 8), "CGTxC" + std::string("NN"));
    struct Case {
        const char* info;
        int count;
    };
    // The expected sum depends on where AC stands: followed by another key, 2,3 gives 5; as the
    // last key, only its first value counts, giving 2.
    for (const Case& c : {Case{"AC=2,3;AF=0.1", 5}, Case{"AF=0.1;AC=2,3", 2}, Case{"AC=4", 4},
                          Case{"AF=0.1", 0}, Case{"DP=9;AC=1,1,1;X=2", 3}})
        EXPECT_EQ(observedInNormalsCount(c.info), c.count) << c.info;
    EXPECT_EQ(failureReasons(0x1 | 0x8 | 0x800, ","), "fstar_tumor_lod,germline_risk,triallelic_site");
    EXPECT_EQ(failureReasons(0, ","), "");
}

TEST(TNsnvWritersTest, RowColumns) {
    TNsnvLocusCall call;
    // Positions are 0-based here and 1-based in the table, so 99 prints as 100.
    call.stat.pos = 99;
    call.stat.ref = 'A';
    call.stat.siteFlags = TNsnvLocusStat::kDbsnp | TNsnvLocusStat::kCosmic | TNsnvLocusStat::kCovered;
    call.stat.tumorQ20 = 40;
    call.power = 0.5;
    TNsnvAlleleCall& a = call.alleles[1];
    a.altAllele = 'C';
    a.tAltCount = 10;
    a.tRefCount = 30;
    a.strandCounts[0] = 15;
    a.strandCounts[3] = 5;
    a.normalBestGt = genotypeIndex(0, 1);
    a.fpirMedian = 12;
    a.fpirMad = 4.5;
    CallStatsNames names{"chr1", "TUMOR", "", 0.02};
    std::string row = callStatsRow(names, "ACGxTAC", 0, call, a);
    auto cols = splitTabs(row);
    ASSERT_EQ(cols.size(), 51u);
    EXPECT_EQ(row.back(), '\n');
    EXPECT_EQ(cols[0], "chr1");
    EXPECT_EQ(cols[1], "100");
    EXPECT_EQ(cols[4], "C");
    EXPECT_EQ(cols[6], "none");
    EXPECT_EQ(cols[8], "DBSNP+COSMIC");
    EXPECT_EQ(cols[9], "COVERED");
    EXPECT_EQ(cols[10], "0.500000");
    EXPECT_EQ(cols[22], "0.020000");
    EXPECT_EQ(cols[24], "40");
    EXPECT_EQ(cols[26], "10");
    EXPECT_EQ(cols[33], "AC");
    EXPECT_EQ(cols[43], "(15,0,0,5)");
    EXPECT_EQ(cols[44], "12.000000");
    // Columns 46 and 47 belong to values this test leaves at their defaults, which print as n/a
    // rather than as a number.
    EXPECT_EQ(cols[46], "n/a");
    EXPECT_EQ(cols[47], "n/a");
    EXPECT_EQ(cols[49], ""); // no failure: an empty field, then KEEP
    EXPECT_EQ(cols[50], "KEEP");
    // The reasons come out in the writer's own order, not the order of the flags here, and a
    // single failure is enough to turn KEEP into REJECT.
    a.failures = TNsnvAlleleCall::kStrandArtifact | TNsnvAlleleCall::kNormalLod;
    names.normal = "NORMAL";
    cols = splitTabs(callStatsRow(names, "ACGxTAC", 3, call, a));
    EXPECT_EQ(cols[6], "NORMAL");
    EXPECT_EQ(cols[48], "3");
    EXPECT_EQ(cols[49], "normal_lod,strand_artifact");
    EXPECT_EQ(cols[50], "REJECT");
}

TEST(TNsnvWritersTest, TrackBlocks) {
    for (bool verbose : {false, true}) {
        const std::string path = testutil::tempPath(verbose ? "track_v.wig" : "track.wig");
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Only the first track has a stream; the writer has to accept null for the others.
        FILE* const streams[5] = {f, nullptr, nullptr, nullptr, nullptr};
        TNsnvTrackWriter w("chr1", verbose);
        EXPECT_TRUE(w.noLocus());
        // Loci 10 to 12 are contiguous and 20 opens a new block.
        for (uint32_t locus : {10u, 11u, 12u, 20u, 21u})
            w.write(streams, locus, locus == 20 ? '0' : '1', '0', 0, 0, 0);
        // Closing flushes the buffered text, which is read back by path below.
        fclose(f);
        EXPECT_EQ(w.firstLocus(), 10);
        // One past the last locus written, 21.
        EXPECT_EQ(w.nextLocus(), 22);
        // No fixedStep line precedes the first value in either mode. After that, verbose repeats
        // it for each locus, while the plain form writes it only at the jump from 12 to 20, as
        // start=21 because wiggle positions are 1-based.
        const std::string want =
            verbose ? "1\nfixedStep chrom=chr1 start=12 step=1\n1\nfixedStep chrom=chr1 start=13 step=1\n1\n"
                      "fixedStep chrom=chr1 start=21 step=1\n0\nfixedStep chrom=chr1 start=22 step=1\n1\n"
                    : "1\n1\n1\nfixedStep chrom=chr1 start=21 step=1\n0\n1\n";
        EXPECT_EQ(testutil::readFile(path), want) << verbose;
    }
}

} // namespace
} // namespace quiravel
