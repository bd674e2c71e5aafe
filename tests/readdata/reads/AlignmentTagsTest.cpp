// NM and MD from the reference, against values worked out by hand (the
// end-to-end realigner test also compares them with samtools calmd).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/AlignmentTags.h"

namespace quiravel {

namespace {

// Runs computeAlignmentTags over a table of short alignments to one 16-base reference, then
// refreshAlignmentTags twice on a built record. Both tests get their CIGAR from this helper, which
// packs text into BAM words: length above the low four bits, the letter's index in MIDNSHP=X
// within them, so 2D becomes 2 << 4 | 2 = 34. A letter outside that list has no valid index, so
// callers pass only listed ones.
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

TEST(AlignmentTags, NmAndMdOfCigars) {
    //                 0123456789012345
    const std::string ref = "ACGTACGTACGTACGT";
    // With 8M at 0, ACTTACGA differs from ACGTACGT at offsets 2 and 7, giving NM 2 and MD 2G4T0,
    // where the last 0 says no match follows. Inserted bases count in NM but leave no trace in MD;
    // skipped (N) and soft-clipped bases count in neither.
    struct Case {
        const char* cigar;
        const char* read;
        Locus pos;
        int nm;
        const char* md;
    } cases[] = {
        {"8M", "ACGTACGT", 0, 0, "8"},
        {"8M", "ACTTACGA", 0, 2, "2G4T0"},
        {"8M", "acgtacgt", 0, 0, "8"},
        {"3M2D3M", "ACGCGT", 0, 2, "3^TA3"},
        {"2M1D0M1D2M", "ACAC", 0, 2, "2^G0^T2"},
        {"2M2I3M", "ACTTGTA", 0, 2, "5"},
        {"2S4M1S", "TTGTACA", 2, 0, "4"},
        {"3M1D1M", "ACGC", 0, 2, "3^T0A0"},
        {"4M", "NCGT", 4, 1, "0A3"},
        {"2M3N2M", "ACCG", 0, 0, "4"},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> cigar = cigarOf(c.cigar);
        const AlignmentTags t =
            computeAlignmentTags(cigar.data(), static_cast<int>(cigar.size()), c.read, c.pos, ref.data(), 0);
        EXPECT_EQ(t.nm, c.nm) << c.cigar << " " << c.read;
        EXPECT_EQ(t.md, c.md) << c.cigar << " " << c.read;
    }
}

TEST(AlignmentTags, RefreshReplacesTheTags) {
    const std::string ref = "ACGTACGTACGTACGT";
    BamRecordPtr rec(bam_record_alloc());
    const std::vector<uint32_t> cigar = cigarOf("4M");
    const std::string name = "r";
    ASSERT_EQ(bam_build_record(rec.get(), name.c_str(), 1, 0, 0, 4, 8, 60, 1, cigar.data(), -1, -1, 0, 4,
                               "ACTT", nullptr, 0, nullptr),
              0);
    // A value the refresh cannot produce here: ACTT against the reference ACGT at position 4 has
    // one mismatch, so NM must become 1.
    const int32_t stale = 9;
    ASSERT_EQ(bam_tag_append(rec.get(), "NM", 'i', 4, reinterpret_cast<const uint8_t*>(&stale)), 0);
    ASSERT_EQ(refreshAlignmentTags(rec.get(), ref.data(), 0), 0);
    EXPECT_EQ(bam_tag_int(bam_tag_find(rec.get(), "NM")), 1);
    EXPECT_STREQ(bam_tag_string(bam_tag_find(rec.get(), "MD")), "2G1");
    // Once more: the values are replaced, not appended.
    ASSERT_EQ(refreshAlignmentTags(rec.get(), ref.data(), 0), 0);
    std::vector<uint8_t*> tags;
    bam_tag_list(rec.get(), tags);
    EXPECT_EQ(tags.size(), 2u);
}

} // namespace

} // namespace quiravel
