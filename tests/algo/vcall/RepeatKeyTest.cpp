// Repeat keys and the reference repeat scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/RepeatKey.h"

namespace quiravel {
namespace {

// "anchor:unit:copies" for every repeat found.
std::vector<std::string> found(const std::vector<RepeatSite>& sites, int64_t start) {
    std::vector<std::string> out;
    for (size_t i = 0; i < sites.size(); ++i)
        if (!sites[i].unit.empty())
            out.push_back(std::to_string(start + static_cast<int64_t>(i)) + ":" + sites[i].unit + ":" +
                          std::to_string(sites[i].copies));
    return out;
}

TEST(RepeatKey, PacksUnitLengthAndCopies) {
    EXPECT_EQ(makeRepeatKey("A", 6), 6u | 1u << 8);
    EXPECT_EQ(makeRepeatKey("AC", 4), 4u | 2u << 8 | 0u << 12 | 1u << 14);
    EXPECT_EQ(makeRepeatKey("T", 255), 255u | 1u << 8 | 3u << 12);
    const RepeatKey ten = makeRepeatKey("ACGTACGTTG", 12);
    ASSERT_NE(ten, 0u);
    EXPECT_EQ(repeatKeyUnit(ten), "ACGTACGTTG");
    EXPECT_EQ(repeatKeyCopies(ten), 12);
    EXPECT_EQ(repeatKeyUnitPart(ten), repeatKeyUnitPart(makeRepeatKey("ACGTACGTTG", 200)));
    EXPECT_NE(repeatKeyUnitPart(makeRepeatKey("AC", 5)), repeatKeyUnitPart(makeRepeatKey("CA", 5)));
    EXPECT_NE(repeatKeyUnitPart(makeRepeatKey("A", 5)), repeatKeyUnitPart(makeRepeatKey("AA", 5)));
}

TEST(RepeatKey, RoundTripsEveryShortUnit) {
    const std::string bases = "ACGT";
    for (int L = 1; L <= 3; ++L)
        for (int code = 0; code < (1 << (2 * L)); ++code) {
            std::string unit;
            for (int k = 0; k < L; ++k) unit += bases[static_cast<size_t>((code >> (2 * k)) & 3)];
            const RepeatKey key = makeRepeatKey(unit, 7);
            EXPECT_EQ(repeatKeyUnit(key), unit);
            EXPECT_EQ(repeatKeyCopies(key), 7);
        }
}

// Keys that would collide with another repeat's key are refused outright.
TEST(RepeatKey, MalformedRepeatsHaveNoKey) {
    struct Case {
        std::string unit;
        int copies;
    };
    for (const Case& c : std::vector<Case>{{"", 4},
                                           {"N", 4},
                                           {"ACN", 4},
                                           {"ac", 4},
                                           {"R", 4},
                                           {"ACGTACGTACG", 4},
                                           {"A", 256},
                                           {"A", 0},
                                           {"A", -1}})
        EXPECT_EQ(makeRepeatKey(c.unit, c.copies), 0u) << c.unit << " x" << c.copies;
}

struct ScanCase {
    const char* name;
    std::string window;
    int64_t winStart, start, end;
    int maxUnit, minCount;
    std::vector<std::string> expect;
};

TEST(RepeatScan, Cases) {
    const std::vector<ScanCase> cases = {
        {"homopolymer of four found", "GAAAAC", 0, 0, 6, 3, 4, {"0:A:4"}},
        {"homopolymer of three not found", "GAAAC", 0, 0, 5, 3, 4, {}},
        {"dinucleotide of four copies", "GACACACACT", 0, 0, 10, 3, 4, {"0:AC:4"}},
        {"six A are the unit A, never AA", "GAAAAAAC", 0, 0, 8, 3, 4, {"0:A:6"}},
        {"contig start has no anchor", "AAAAAC", 0, 0, 6, 3, 4, {}},
        {"anchor on the interval's last base, measured past its end", "TTTGAAAAAC", 0, 0, 4, 3, 4, {"3:A:5"}},
        {"first copy on the interval's first base belongs to the previous interval",
         "TTTGAAAAAC",
         0,
         4,
         10,
         3,
         4,
         {}},
        {"window offset keeps positions absolute", "CGAAAAC", 100, 103, 107, 3, 4, {}},
        {"window offset with an anchor in the interval", "TCGGAAAAC", 100, 103, 109, 3, 4, {"103:A:4"}},
        {"N is no repeat base", "GNNNNNC", 0, 0, 7, 3, 4, {}},
        {"unit longer than the limit is not found", "TACGACGACGACGT", 0, 0, 14, 2, 4, {}},
        {"trinucleotide within the limit", "TACGACGACGACGT", 0, 0, 14, 3, 4, {"0:ACG:4"}},
        {"a repeat running to the window end", "GAAAA", 0, 0, 5, 3, 4, {"0:A:4"}},
        {"the scan resumes at the last copy", "GAAAAGGGGC", 0, 0, 10, 3, 4, {"0:A:4", "4:G:4"}},
        {"a long unit is not tried inside a shorter repeat", "CAAAAAAAAT", 0, 0, 10, 4, 4, {"0:A:8"}},
        {"counts above any limit are reported as measured",
         std::string("C") + std::string(300, 'T') + "G",
         0,
         0,
         302,
         1,
         4,
         {"0:T:300"}},
        {"minimum count of one still advances", "GACT", 0, 0, 4, 1, 1, {}},
        {"empty interval", "GAAAAC", 0, 3, 3, 3, 4, {}},
    };
    for (const ScanCase& c : cases) {
        const std::vector<RepeatSite> sites =
            scanRepeats(c.window, c.winStart, c.start, c.end, c.maxUnit, c.minCount);
        EXPECT_EQ(sites.size(), static_cast<size_t>(c.end - c.start)) << c.name;
        EXPECT_EQ(found(sites, c.start), c.expect) << c.name;
    }
}

// Cutting a sequence into intervals finds each repeat exactly once, as a
// single interval over the whole sequence does.
TEST(RepeatScan, IntervalsTileTheWholeScan) {
    std::string seq;
    uint32_t state = 12345;
    const std::string bases = "ACGT";
    while (seq.size() < 5000) {
        state = state * 1103515245u + 12345u;
        const int kind = static_cast<int>((state >> 16) % 8);
        state = state * 1103515245u + 12345u;
        const int copies = 2 + static_cast<int>((state >> 16) % 9);
        std::string unit;
        for (int k = 0; k < (kind < 3 ? kind + 1 : 1); ++k) {
            state = state * 1103515245u + 12345u;
            unit += bases[(state >> 16) % 4];
        }
        for (int r = 0; r < (kind < 3 ? copies : 1); ++r) seq += unit;
    }
    const int U = 3, minC = 4;
    const int64_t len = static_cast<int64_t>(seq.size());
    const std::vector<std::string> whole = found(scanRepeats(seq, 0, 0, len, U, minC), 0);
    ASSERT_GT(whole.size(), 50u);
    std::vector<int64_t> steps = {97, 1000, 1001};
    for (int64_t step = 1; step <= 40; ++step) steps.push_back(step);
    for (int64_t step : steps) {
        std::vector<std::string> pieces;
        for (int64_t s = 0; s < len; s += step) {
            const int64_t e = std::min(len, s + step);
            const int64_t ws = std::max<int64_t>(0, s - U);
            // The window reaches far enough past the end for every repeat
            // of this sequence (at most 10 copies of 3 bases, runs merging).
            const std::string window = seq.substr(static_cast<size_t>(ws), static_cast<size_t>(e + 200 - ws));
            for (const std::string& f : found(scanRepeats(window, ws, s, e, U, minC), s)) pieces.push_back(f);
        }
        EXPECT_EQ(pieces, whole) << step;
    }
}

} // namespace
} // namespace quiravel
