// Alleles from consensus sequences: haplotypes against the window, events
// grouped by position, ALT texts, haplotype lists, support; and the records
// they make.

#include "algo/sv/SvAlleleCaller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/sv/SvRecord.h"

namespace quiravel {

using namespace testutil;

namespace {

// Feeds consensus haplotypes to the allele caller and checks the candidates that come back.
// Haplotypes are edits of one 600-base reference placed at 1000 to 1600, so a candidate position
// minus 1000 indexes the reference text. cluster() wraps a haplotype with its supporting clips and
// call() runs the caller with default settings. Several tests put REF and ALT back together to
// regain the haplotype, which holds wherever the alignment placed the event.
const std::string kRef = lcgText(600, 41, "ACGT");

// A negative twoSided marks every clip as two-sided; otherwise the first twoSided clips are and
// the rest are one-sided, so (3, 1) gives one two-sided and two one-sided clips.
ConsensusCluster cluster(const std::string& consensus, int clips, int twoSided = -1) {
    ConsensusCluster c;
    c.consensus = consensus;
    c.clips.resize(static_cast<size_t>(clips));
    for (int i = 0; i < clips; ++i) c.clips[static_cast<size_t>(i)].twoSided = twoSided < 0 || i < twoSided;
    return c;
}

// The window end follows the length of ref, so a test passing its own reference keeps text and
// coordinates in step.
std::deque<SVCalledCandidate> call(const std::vector<ConsensusCluster>& clusters, bool combine = true,
                                   bool noBaseCheck = false, bool countReads = false,
                                   const std::string& ref = kRef) {
    std::deque<SVCalledCandidate> out;
    SvAlleleCaller::callFromConsensus(0, "1", 1000, 1000 + static_cast<uint32_t>(ref.size()), ref, clusters,
                                      combine, noBaseCheck, countReads, SvAlleleCallSettings(), out);
    return out;
}

// Drops the n bases from offset at, counted from the window start; at + n must not pass 600, or
// substr throws.
std::string withDeletion(int at, int n) {
    return kRef.substr(0, static_cast<size_t>(at)) + kRef.substr(static_cast<size_t>(at + n));
}

} // namespace

TEST(SvAlleleCaller, ADeletionHaplotypeGivesOnePhasedCandidate) {
    const auto out = call({cluster(kRef, 2), cluster(withDeletion(250, 100), 3)});
    ASSERT_EQ(out.size(), 1u);
    const SVCalledCandidate& c = out[0];
    const uint32_t p = c.bnds[0].pos;
    // One deletion can be written at several positions when the bases at its edges repeat, so a
    // small range is accepted and later checks are relative to p.
    EXPECT_GE(p, 1000u + 240u);
    EXPECT_LE(p, 1000u + 250u);
    // The base at p is kept as anchor and 100 bases follow it, so the next kept base is p + 101.
    EXPECT_EQ(c.bnds[1].pos, p + 101);
    ASSERT_EQ(c.consensuses.size(), 1u);
    EXPECT_EQ(c.consensuses[0], kRef.substr(p - 1000, 1));
    EXPECT_EQ(c.allele_depths, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(c.hap_count, 2);
    EXPECT_EQ(c.allele_haps, (std::vector<std::vector<int32_t>>{{0}, {1}}));
    EXPECT_EQ(c.phase_id, "1_1000_1600");
    EXPECT_EQ(c.cid, -1);
    // The record it makes.
    std::string line;
    uint32_t idx;
    const std::vector<Contig> contigs = {{"1", 0, 5000}};
    ASSERT_TRUE(SvRecord::format(
        c, LongReadSvParam(), contigs,
        [](int32_t, uint32_t b, uint32_t e) { return kRef.substr(b - 1000, e - b); }, line, idx));
    const auto col = splitTabs(line.substr(0, line.size() - 1));
    // AF is 3 / (2 + 3). END is 1-based, so p + 101 names the last deleted base, which is p + 100
    // counted from 0.
    EXPECT_EQ(col[7], "SVTYPE=DEL;SVLEN=-100;AF=0.600;END=" + std::to_string(p + 101));
    EXPECT_EQ(col[8], "GT:AD:PID:PGT");
    EXPECT_EQ(col[9], "0/1:2,3:1_1000_1600:0|1");
}

TEST(SvAlleleCaller, AnInsertionHaplotypeCarriesItsBases) {
    const std::string ins = lcgText(200, 8, "ACGT");
    const std::string alt = kRef.substr(0, 300) + ins + kRef.substr(300);
    const auto out = call({cluster(alt, 4)});
    ASSERT_EQ(out.size(), 1u);
    const SVCalledCandidate& c = out[0];
    EXPECT_EQ(c.bnds[1].pos - c.bnds[0].pos, 1u);
    ASSERT_EQ(c.consensuses.size(), 1u);
    // The anchor base plus 200 inserted ones.
    EXPECT_EQ(c.consensuses[0].size(), 201u);
    // REF base + inserted bases reproduce the haplotype at that place.
    const size_t at = c.bnds[0].pos - 1000;
    EXPECT_EQ(kRef.substr(0, at) + c.consensuses[0] + kRef.substr(at + 1), alt);
    EXPECT_EQ(c.allele_depths, (std::vector<int32_t>{0, 4}));
}

TEST(SvAlleleCaller, WindowsThatCallNothing) {
    EXPECT_TRUE(call({cluster(kRef, 5)}).empty()) << "reference only";
    // Each deletion has 50 bases, so it is the number of alternative haplotypes that empties the
    // result here.
    EXPECT_TRUE(call({cluster(withDeletion(100, 50), 1), cluster(withDeletion(200, 50), 1),
                      cluster(withDeletion(300, 50), 1)})
                    .empty())
        << "three alternatives";
    std::string snps = kRef;
    snps[100] = snps[100] == 'A' ? 'C' : 'A';
    snps[300] = snps[300] == 'A' ? 'C' : 'A';
    EXPECT_TRUE(call({cluster(snps, 3)}).empty()) << "substitutions only";
    const std::string ins39 = kRef.substr(0, 300) + lcgText(39, 3, "ACGT") + kRef.substr(300);
    EXPECT_TRUE(call({cluster(ins39, 3)}).empty()) << "39 bases";
    const std::string ins40 = kRef.substr(0, 300) + lcgText(40, 3, "ACGT") + kRef.substr(300);
    EXPECT_EQ(call({cluster(ins40, 3)}).size(), 1u) << "40 bases";
}

TEST(SvAlleleCaller, TwoHaplotypesWithOneEventShareTheAllele) {
    std::string alt2 = withDeletion(250, 100);
    // Offset 450 lies behind the deletion and matches reference offset 550.
    alt2[450] = alt2[450] == 'A' ? 'C' : 'A'; // and a substitution far from it
    const auto out = call({cluster(withDeletion(250, 100), 3), cluster(alt2, 2)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].consensuses.size(), 1u);
    // Haplotype 0 stands for the reference even though no cluster carries it, so the two clusters
    // are 1 and 2 and hap_count is 3.
    EXPECT_EQ(out[0].allele_haps, (std::vector<std::vector<int32_t>>{{0}, {1, 2}}));
    EXPECT_EQ(out[0].allele_depths, (std::vector<int32_t>{0, 5}));
    EXPECT_EQ(out[0].hap_count, 3);
}

TEST(SvAlleleCaller, ShorterEventsArePaddedToTheLongestReference) {
    // Two deletions starting at one place, 100 and 60 bases: one REF span,
    // two ALTs; the shorter one is padded with the following reference.
    const auto out = call({cluster(withDeletion(250, 100), 3), cluster(withDeletion(250, 60), 2)}, false);
    ASSERT_EQ(out.size(), 1u);
    const SVCalledCandidate& c = out[0];
    ASSERT_EQ(c.consensuses.size(), 2u);
    // Both ALTs replace the same R reference bases. With R at 101, they have 1 and 41 bases.
    const uint32_t R = c.bnds[1].pos - c.bnds[0].pos;
    const size_t at = c.bnds[0].pos - 1000;
    EXPECT_EQ(kRef.substr(0, at) + c.consensuses[0] + kRef.substr(at + R), withDeletion(250, 100));
    EXPECT_EQ(kRef.substr(0, at) + c.consensuses[1] + kRef.substr(at + R), withDeletion(250, 60));
}

TEST(SvAlleleCaller, SupportInReadsCountsOneSidedClipsAsHalf) {
    const ConsensusCluster alt = cluster(withDeletion(250, 100), 3, 1);
    EXPECT_EQ(call({alt}, true, false, false)[0].allele_depths[1], 3);
    // One two-sided clip plus two halves makes 2.
    EXPECT_EQ(call({alt}, true, false, true)[0].allele_depths[1], 2);
}

TEST(SvAlleleCaller, BaseCheckDropsEventsOverN) {
    std::string ref = kRef;
    // The N sits inside the deleted stretch 250 to 350, so the haplotype has none and only the
    // reference side can trigger the check.
    ref[300] = 'N';
    const std::string alt = ref.substr(0, 250) + ref.substr(350);
    EXPECT_TRUE(call({cluster(alt, 3)}, true, false, false, ref).empty());
    EXPECT_EQ(call({cluster(alt, 3)}, true, true, false, ref).size(), 1u);
}

TEST(SvAlleleCaller, CigarHelpers) {
    struct Case {
        const char* in;
        const char* anchored;
    };
    // A leading indel takes one base from the match right behind it, and a match of one base
    // disappears. Without a match directly after the indel the CIGAR stays as it is.
    const Case cases[] = {{"5D100M", "1M5D99M"}, {"5I1M", "1M5I"}, {"5D1M3I", "1M5D3I"},
                          {"10M", "10M"},        {"5D", "5D"},     {"5D3I", "5D3I"}};
    for (const Case& t : cases) {
        Cigar c(t.in);
        SvAlleleCaller::anchorLeadingIndel(c);
        EXPECT_EQ(c.toString(), t.anchored) << t.in;
    }
    // The deletion and insertion must touch and both reach the minimum: 39D beside 50I fails, and
    // so does a 5-base match between them.
    EXPECT_TRUE(SvAlleleCaller::hasLinkedIndel(Cigar("10M40D50I10M"), 40));
    EXPECT_FALSE(SvAlleleCaller::hasLinkedIndel(Cigar("10M39D50I10M"), 40));
    EXPECT_FALSE(SvAlleleCaller::hasLinkedIndel(Cigar("10M40D5M50I10M"), 40));
    EXPECT_FALSE(SvAlleleCaller::hasLinkedIndel(Cigar("40D"), 40));
}

} // namespace quiravel
