// Repeat keys and the reference repeat scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/RepeatKey.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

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

TEST(RepeatKey, UnitClasses) {
    using Set = std::set<std::string>;
    EXPECT_EQ(repeatUnitMembers("A"), (Set{"A", "T"}));
    EXPECT_EQ(repeatUnitMembers("T"), (Set{"A", "T"}));
    EXPECT_EQ(repeatUnitMembers("AC"), (Set{"AC", "CA", "GT", "TG"}));
    EXPECT_EQ(repeatUnitMembers("TG"), (Set{"AC", "CA", "GT", "TG"}));
    EXPECT_EQ(repeatUnitMembers("AG"), (Set{"AG", "CT", "GA", "TC"}));
    EXPECT_EQ(repeatUnitMembers("AT"), (Set{"AT", "TA"}));
    EXPECT_EQ(*repeatUnitMembers("GTT").begin(), "AAC");
    EXPECT_EQ(repeatUnitMembers("GTT").size(), 6u);
    EXPECT_TRUE(repeatUnitMembers("").empty());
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

// A read over its own storage, from bases and a CIGAR text.
struct TextRead : Read {
    TextRead(int64_t start, const std::string& seq, const std::string& cigarText) : text(seq) {
        int64_t n = 0, ref = 0;
        for (char c : cigarText) {
            if (c >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
                continue;
            }
            const uint32_t code = static_cast<uint32_t>(std::string("MIDNSHP=XB").find(c));
            ops.push_back(static_cast<uint32_t>(n) << 4 | code);
            if (c == 'M' || c == 'D' || c == '=' || c == 'X' || c == 'N') ref += n;
            n = 0;
        }
        quality.assign(text.size(), 30);
        bases = &text[0];
        quals = quality.data();
        len = static_cast<int32_t>(text.size());
        cigar = ops.data();
        cigar_ops = static_cast<int32_t>(ops.size());
        tid = 0;
        pos = start;
        end = start + ref;
        mapq = 60;
    }
    std::string text;
    std::vector<uint8_t> quality;
    std::vector<uint32_t> ops;
};

// Reference: GGTTC then 5 copies of AC (anchor 4, first copy at 5) then GTTGCA.
const std::string kRef = "GGTTCACACACACACGTTGCA";
constexpr int64_t kFirst = 5;

TEST(RepeatErrors, CountsMismatchesInsertionsAndDeletions) {
    TextRead same(0, kRef, "21M");
    std::string mis = kRef;
    mis[2] = 'A';
    TextRead mismatch(0, mis, "21M");
    // 2 bases inserted before position 8, position 16 deleted.
    TextRead indels(0, kRef.substr(0, 8) + "GG" + kRef.substr(8, 8) + kRef.substr(17), "8M2I8M1D4M");
    std::vector<Read*> reads = {&same, &mismatch, &indels};
    std::vector<int> expect(kRef.size(), 0);
    expect[2] = 1;
    expect[8] = 1;
    expect[16] = 1;
    EXPECT_EQ(countReadErrors(reads, nullptr, kRef, 0), expect);
    // The read filter leaves reads out; a window offset keeps positions.
    expect[2] = 0;
    EXPECT_EQ(countReadErrors(
                  reads, [&](const Read& r) { return &r != &mismatch; }, kRef, 0),
              expect);
    std::vector<int> tail(expect.begin() + 4, expect.end());
    TextRead shifted(100, kRef.substr(0, 8) + "GG" + kRef.substr(8, 8) + kRef.substr(17), "8M2I8M1D4M");
    std::vector<Read*> one = {&shifted};
    std::vector<int> got = countReadErrors(one, nullptr, kRef.substr(4), 104);
    EXPECT_EQ(got, tail);
}

struct MeasureCase {
    const char* name;
    std::string seq;
    std::string cigar;
    std::vector<int64_t> errorsAt; // positions where a second read disagrees
    bool accepted;
    int64_t copies;
};

TEST(RepeatMeasure, Cases) {
    const std::string left = kRef.substr(0, 5), rep = kRef.substr(5, 10), right = kRef.substr(15);
    const std::vector<MeasureCase> cases = {
        {"reference read", kRef, "21M", {}, true, 5},
        {"unit insertion before the first copy", left + "ACAC" + rep + right, "5M4I16M", {}, true, 7},
        {"insertion not repeating the unit", left + "AGAC" + rep + right, "5M4I16M", {}, false, 0},
        {"insertion not a whole unit", left + "ACA" + rep + right, "5M3I16M", {}, false, 0},
        {"insertion after the last copy is ignored", left + rep + "AC" + right, "15M2I6M", {}, true, 5},
        {"one base inserted inside, rounding down",
         left + "ACA" + "T" + "CACACAC" + right,
         "8M1I13M",
         {},
         true,
         5},
        {"one base inserted where others disagree too",
         left + "ACA" + "T" + "CACACAC" + right,
         "8M1I13M",
         {8},
         false,
         0},
        {"unit deleted at the first copy", left + rep.substr(2) + right, "5M2D14M", {}, true, 4},
        {"deletion from before the repeat",
         kRef.substr(0, 4) + rep.substr(1) + right,
         "4M2D15M",
         {},
         false,
         0},
        {"deletion running past the end", left + rep.substr(0, 9) + right.substr(2), "14M3D4M", {}, false, 0},
        {"deletion inside of a unit", left + "ACA" + "ACACAC" + right, "8M1D12M", {}, true, 4},
        {"deletion inside at a disputed base", left + "ACA" + "ACACAC" + right, "8M1D12M", {8}, false, 0},
        {"deletion of a whole unit inside", left + "AC" + "ACACAC" + right, "7M2D12M", {}, false, 0},
        {"lone mismatch inside tolerated", left + "ACAGACACAC" + right, "21M", {}, true, 5},
        {"mismatch at a disputed base", left + "ACAGACACAC" + right, "21M", {8}, false, 0},
    };
    for (const MeasureCase& c : cases) {
        TextRead r(0, c.seq, c.cigar);
        std::vector<Read*> reads = {&r};
        std::vector<int> errors = countReadErrors(reads, nullptr, kRef, 0);
        for (int64_t p : c.errorsAt) ++errors[static_cast<size_t>(p)];
        const RepeatLength m = measureRepeatLength(r, kFirst, "AC", 5, kRef, 0, errors);
        EXPECT_EQ(m.accepted, c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(m.copies(2, 5), c.copies) << c.name;
        }
    }
}

TEST(RepeatMeasure, QueryRangeCoversTheRepeatInTheRead) {
    const std::string seq = kRef.substr(0, 5) + "ACAC" + kRef.substr(5);
    TextRead r(0, seq, "5M4I16M");
    std::vector<Read*> reads = {&r};
    const RepeatLength m =
        measureRepeatLength(r, kFirst, "AC", 5, kRef, 0, countReadErrors(reads, nullptr, kRef, 0));
    ASSERT_TRUE(m.accepted);
    EXPECT_EQ(m.delta, 4);
    EXPECT_EQ(seq.substr(static_cast<size_t>(m.qstart), static_cast<size_t>(m.qend - m.qstart)),
              "ACACACACACACAC");
}

TEST(RepeatCounts, CleanHistograms) {
    struct Case {
        const char* name;
        std::map<int64_t, int64_t> hist;
        int64_t accepted, rejected;
        bool phased;
        bool clean;
    };
    const std::vector<Case> cases = {
        {"50 at n, 30 at n+1 with decay 1.5", {{10, 50}, {11, 30}}, 80, 0, false, true},
        {"40 at n, 30 at n+1", {{10, 40}, {11, 30}}, 70, 0, false, false},
        {"20 accepted, 3 rejected", {{10, 20}}, 20, 3, false, false},
        {"20 accepted, 3 rejected, phased", {{10, 20}}, 20, 3, true, true},
        {"phased still needs twice the rejected", {{10, 5}}, 5, 3, true, false},
        {"no reads", {}, 0, 0, false, false},
        {"one count, not the reference", {{11, 12}}, 12, 0, false, false},
        {"runner-up two copies away", {{8, 3}, {10, 30}}, 33, 0, false, false},
        {"tie: the smaller count leads", {{9, 10}, {10, 10}}, 20, 0, false, false},
        {"tie behind the leader: smaller takes second", {{9, 2}, {10, 30}, {11, 2}}, 34, 0, false, true},
        {"third place does not matter", {{10, 30}, {11, 5}, {14, 4}}, 39, 0, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(repeatHistogramIsClean(c.hist, c.accepted, c.rejected, 10, c.phased, 1.5), c.clean)
            << c.name;
}

TEST(RepeatCounts, MergeAddsByKey) {
    const RepeatKey a = makeRepeatKey("A", 5), ac = makeRepeatKey("AC", 4);
    RepeatCountMap into, from;
    addRepeatHistogram(into, a, {{5, 7}, {4, 1}, {15, 9}});
    ASSERT_EQ(into[a].size(), 15u);
    EXPECT_EQ(into[a][5], 7u);
    EXPECT_EQ(into[a][4], 1u);
    addRepeatHistogram(from, a, {{5, 2}});
    addRepeatHistogram(from, ac, {{4, 3}});
    mergeRepeatCounts(into, from);
    EXPECT_EQ(into[a][5], 9u);
    ASSERT_EQ(into[ac].size(), 24u);
    EXPECT_EQ(into[ac][4], 3u);
}

TEST(RepeatCounts, CountsCleanRepeatsFromReads) {
    // Five more bases before the repeat, so that reads show the flank a
    // length needs on both sides.
    const std::string ref = "ATCGA" + kRef;
    std::vector<std::unique_ptr<TextRead>> owned;
    for (int i = 0; i < 10; ++i) owned.push_back(std::make_unique<TextRead>(0, ref, "26M"));
    owned.push_back(std::make_unique<TextRead>(0, ref.substr(0, 9) + "CA" + ref.substr(9), "9M2I17M"));
    // Ends one base before the repeat's end: neither accepted nor rejected.
    owned.push_back(std::make_unique<TextRead>(0, ref.substr(0, 18), "18M"));
    // Shows fewer than five bases after the repeat: not counted either.
    owned.push_back(std::make_unique<TextRead>(0, ref.substr(0, 23), "23M"));
    // A mismatch just after the repeat (the read's end aligned without its
    // gap): not counted.
    owned.push_back(std::make_unique<TextRead>(0, ref.substr(0, 20) + "A" + ref.substr(21), "26M"));
    // Left out by the read filter.
    owned.push_back(std::make_unique<TextRead>(0, ref.substr(0, 10) + "ACAC" + ref.substr(10), "10M4I16M"));
    owned.back()->mapq = 5;
    std::vector<Read*> reads;
    for (auto& r : owned) reads.push_back(r.get());
    const auto keep = [](const Read& r) { return r.mapq >= 20; };
    const std::vector<RepeatSite> sites = scanRepeats(ref, 0, 0, 15, 2, 4);
    RepeatCountMap counts;
    countRepeatLengths(sites, 0, reads, keep, ref, 0, RepeatCountOptions{}, counts);
    ASSERT_EQ(counts.size(), 1u);
    // The C before the first AC makes the scan see CA from position 9.
    const std::vector<uint32_t>& v = counts[makeRepeatKey("CA", 5)];
    std::vector<uint32_t> expect(30, 0);
    expect[5] = 10;
    expect[6] = 1;
    EXPECT_EQ(v, expect);

    // With eight reads one unit longer the ten reference reads no longer
    // lead by the decay factor (10 < 8 x 1.5).
    for (int i = 0; i < 7; ++i)
        owned.push_back(std::make_unique<TextRead>(0, ref.substr(0, 9) + "CA" + ref.substr(9), "9M2I17M"));
    reads.clear();
    for (auto& r : owned) reads.push_back(r.get());
    RepeatCountMap none;
    countRepeatLengths(sites, 0, reads, keep, ref, 0, RepeatCountOptions{}, none);
    EXPECT_TRUE(none.empty());
}

TEST(RepeatFit, DetailLines) {
    RepeatCountMap counts;
    addRepeatHistogram(counts, makeRepeatKey("AC", 12), {{11, 35}, {12, 1200}});
    addRepeatHistogram(counts, makeRepeatKey("A", 6), {{6, 3}});
    addRepeatHistogram(counts, makeRepeatKey("T", 7), {});
    EXPECT_EQ(repeatDetailText(counts), "A\t6\t6:3\nT\t7\nAC\t12\t11:35,12:1200\n");
    EXPECT_EQ(repeatDetailText(RepeatCountMap{}), "");
}

TEST(RepeatFit, DecayWalk) {
    std::vector<uint32_t> m(30, 0);
    const std::vector<uint32_t> around = {0, 12, 100, 1000, 150, 11, 3};
    for (size_t i = 0; i < around.size(); ++i) m[7 + i] = around[i];
    RepeatDecay d = repeatDecayWalk(m, 10, 1.5);
    EXPECT_EQ(d.lo, 8);
    EXPECT_EQ(d.hi, 12);
    EXPECT_EQ(d.total, 1273.0);
    // A right neighbour under 10 reads stops the walk at n.
    m[11] = 9;
    d = repeatDecayWalk(m, 10, 1.5);
    EXPECT_EQ(d.lo, 8);
    EXPECT_EQ(d.hi, 10);
    // A slower fall stops it too (700 x 1.5 > 1000).
    m[11] = 150;
    m[9] = 700;
    m[8] = 12;
    d = repeatDecayWalk(m, 10, 1.5);
    EXPECT_EQ(d.lo, 10);
    EXPECT_EQ(d.hi, 12);
    // n at the vector's last entry: no right walk.
    std::vector<uint32_t> edge = {0, 0, 50, 400};
    d = repeatDecayWalk(edge, 3, 1.5);
    EXPECT_EQ(d.lo, 2);
    EXPECT_EQ(d.hi, 3);
    EXPECT_EQ(d.total, 450.0);
}

TEST(RepeatFit, RateFitQualitiesStayInRange) {
    std::vector<uint32_t> m(30, 0);
    m[9] = 100;
    m[10] = 1000;
    m[11] = 150;
    int ins = 0, del = 0;
    repeatRateFit(m, 10, 1, 1250, ins, del);
    EXPECT_GE(ins, 10);
    EXPECT_LE(ins, 254);
    EXPECT_GE(del, 10);
    EXPECT_LE(del, 254);
    // More insertions than deletions: a lower insertion quality.
    EXPECT_LT(ins, del);
    // Rates of nearly one and no reads at all: held to the ends, never a
    // conversion of NaN or infinity.
    std::vector<uint32_t> wild(30, 0);
    wild[9] = 4000000000u;
    wild[11] = 4000000000u;
    repeatRateFit(wild, 10, 1, 1, ins, del);
    EXPECT_GE(ins, 10);
    EXPECT_LE(ins, 254);
    EXPECT_GE(del, 10);
    EXPECT_LE(del, 254);
    std::vector<uint32_t> none(30, 0);
    repeatRateFit(none, 10, 1, 0, ins, del);
    EXPECT_EQ(ins, 254);
    EXPECT_EQ(del, 254);
}

} // namespace
} // namespace quiravel
