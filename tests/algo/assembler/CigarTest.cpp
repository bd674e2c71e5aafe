/*
 * Checks cigar text, lengths, trimming, projection through a haplotype and left alignment of
 * indels on small hand-made cases. Each test walks a table, builds its cigars from text, runs one
 * operation and compares the printed result. Parsing and printing therefore carry the other tests,
 * and a fault in either shows up in all of them.
 */
#include "algo/assembler/Cigar.h"

#include <gtest/gtest.h>

#include "algo/assembler/CigarUtils.h"

namespace quiravel {
namespace {

TEST(Cigar, TextFormsAndLengths) {
    const std::pair<const char*, const char*> cases[] = {
        {"5M5M", "10M"},    {"10M3", ""}, {"3Q", ""},  {"0M", ""},
        {"", ""},           {"M", ""},    {"-2M", ""}, {"3S2M1I4M2D3=1X1H", "3S2M1I4M2D3=1X1H"},
        {"2M3M1D", "5M1D"},
    };
    for (auto& c : cases) EXPECT_EQ(Cigar(c.first).toString(), c.second) << c.first;
    Cigar c("3S2M1I4M2D1N3=1X1H1P");
    EXPECT_EQ(c.getReadLength(), 3 + 2 + 1 + 4 + 3 + 1);
    EXPECT_EQ(c.getReferenceLength(), 2 + 4 + 2 + 1 + 3 + 1);
    EXPECT_TRUE(cigarHasNOp(c));
    EXPECT_FALSE(cigarHasNOp(Cigar("10M")));
    Cigar a;
    a.add(3, M);
    a.add(2, M);
    a.add(1, I);
    EXPECT_EQ(a.toString(), "5M1I");
    EXPECT_EQ(Cigar::getOp(a[1]), I);
}

TEST(Cigar, TrimToReadRange) {
    // start and end count read bases, with end excluded. A deletion on either edge of the range
    // stays: 5M2D5M cut to [5, 10) gives 2D5M.
    struct Case {
        const char* in;
        int start, end;
        const char* out;
    } cases[] = {
        {"10M2D5M", 0, 10, "10M2D"}, {"5M2D5M", 5, 10, "2D5M"}, {"4M3I4M", 0, 6, "4M2I"},
        {"2S8M", 1, 5, "1S3M"},      {"10M", 3, 3, ""},         {"3M1D3M", 0, 6, "3M1D3M"},
    };
    for (auto& c : cases) {
        Cigar cig(c.in);
        trimCigar(cig, c.start, c.end);
        EXPECT_EQ(cig.toString(), c.out) << c.in << " " << c.start << " " << c.end;
    }
    // A cigar with an N element is outside what trimCigar accepts, and the process must stop.
    EXPECT_DEATH(
        {
            Cigar cig("2M3N2M");
            trimCigar(cig, 0, 4);
        },
        "0");
}

TEST(CigarUtils, ProjectThroughHaplotype) {
    // start is an offset in the haplotype, and offset is the resulting one on the reference. 5M at
    // 2 over 3M2I5M takes the last base of 3M, both inserted bases and two more, hence 1M2I2M.
    struct Case {
        const char *read, *hap;
        int start;
        const char* out;
        int offset;
    } cases[] = {
        {"5M", "3M2I5M", 2, "1M2I2M", 2}, {"6M", "3M2D5M", 0, "3M2D3M", 0},
        {"2D4M", "10M", 0, "4M", 2},      {"4M", "3M2D5M", 12, "4M", 10 + 4},
        {"2S4M", "10M", 3, "2S4M", 3},    {"3M1D3M", "2M2I6M", 1, "1M2I1D3M", 1},
    };
    for (auto& c : cases) {
        Cigar out;
        int off = CigarUtils::projectCigar(Cigar(c.read), Cigar(c.hap), out, c.start);
        EXPECT_EQ(out.toString(), c.out) << c.read << " over " << c.hap << " at " << c.start;
        EXPECT_EQ(off, c.offset) << c.read << " over " << c.hap;
    }
}

TEST(CigarUtils, LeftAlignSequentially) {
    // In 4M1D3M over ACAAAAGT the deleted A can slide left through the run of A until the C at
    // index 1 stops it, which gives 2M1D5M.
    struct Case {
        const char *cigar, *ref, *read;
        bool checkRef;
        const char* out;
    } cases[] = {
        {"4M1D3M", "ACAAAAGT", "ACAAAGT", false, "2M1D5M"},
        {"1S3M1D3M", "CAAAAGT", "ACAAAGT", false, "1S3M1D3M"},
        {"", "", "", false, ""},
        {"4M2I2M", "ACGTGT", "ACGTGTGT", false, "2M2I4M"},
        // The read allows the shift, the reference does not.
        {"3M1I2M", "ACATT", "ACGGTT", false, "2M1I3M"},
        {"3M1I2M", "ACATT", "ACGGTT", true, "3M1I2M"},
        // Each indel moves only within the M element right before it.
        {"2M1D2M1I2M", "AAACCC", "AACCCC", false, "1D2M1I4M"},
    };
    for (auto& c : cases) {
        Cigar in(c.cigar), out;
        CigarUtils::leftAlignCigarSequentially(in, c.ref, int(strlen(c.ref)), c.read, int(strlen(c.read)), 0,
                                               0, out, c.checkRef);
        EXPECT_EQ(out.toString(), c.out) << c.cigar << " " << c.ref << " " << c.read;
        // In place gives the same.
        CigarUtils::leftAlignCigarSequentially(in, c.ref, int(strlen(c.ref)), c.read, int(strlen(c.read)), 0,
                                               0, in, c.checkRef);
        EXPECT_EQ(in.toString(), c.out);
    }
}

} // namespace
} // namespace quiravel
