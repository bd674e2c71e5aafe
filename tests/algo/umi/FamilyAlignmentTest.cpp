/*
 * Checks how a family of reads is reduced to one consensus alignment and how tandem repeats are
 * marked. call_family_columns turns counts per reference column into one op each and a set of
 * selected insertions, moving start and end inwards; build_family_cigar then needs those same ops,
 * insertions and bounds. vote_family_alignment covers the whole way from reads to cigar. The
 * repeat tests number short units, mark runs in a sequence and merge the marks of several reads
 * onto the consensus columns.
 */
#include "algo/umi/FamilyAlignment.h"

#include <gtest/gtest.h>

#include "algo/umi/RepeatCategory.h"
#include "algo/umi/UmiTestReads.h"

namespace quiravel {
namespace {

using namespace umitest;

std::unique_ptr<BAMRead> rd(const std::string& name, int pos, const std::string& cigar,
                            const std::string& bases) {
    ReadSpec s;
    s.name = name;
    s.pos = pos;
    s.cigar = cigar;
    s.bases = bases;
    return makeRead(s);
}

// The result borrows from v, so the reads must outlive it.
std::vector<const Read*> ptrs(const std::vector<std::unique_ptr<BAMRead>>& v) {
    std::vector<const Read*> p;
    for (const auto& r : v) p.push_back(r.get());
    return p;
}

std::string cigarStr(const std::vector<uint32_t>& c) {
    return c.empty() ? "*" : cigarToString((int)c.size(), c.data());
}

TEST(FamilyAlignmentTest, ColumnVotes) {
    // Ties go to the aligned op first and then to the deleted one: 3/3/3 gives M and 1/3/3 gives
    // D. The last case has just 2 counts against nine reads and is expected as M, although nothing
    // is aligned there.
    struct Case {
        int aligned, deleted, clipped;
        uint8_t want;
    } cases[] = {{3, 3, 3, kColM}, {1, 3, 3, kColD}, {1, 2, 3, kColS},
                 {2, 2, 0, kColM}, {0, 5, 0, kColD}, {0, 1, 1, kColM}};
    for (const Case& c : cases) {
        // A window of three columns; the middle one carries the counts, its
        // neighbours are plain aligned columns so nothing is trimmed.
        std::vector<ColumnCount> counts(3);
        counts[0].aligned = counts[2].aligned = 9;
        counts[1] = ColumnCount{c.aligned, c.deleted, c.clipped};
        std::vector<std::unique_ptr<BAMRead>> reads;
        for (int i = 0; i < 9; ++i) reads.push_back(rd("r" + std::to_string(i), 100, "3M", "ACG"));
        int64_t start = 100, end = 103;
        std::vector<uint8_t> ops;
        std::set<InsertionKey> sel;
        call_family_columns(ptrs(reads), counts, {}, start, end, ops, sel);
        ASSERT_EQ(ops.size(), 3u);
        // An S between M columns becomes M or D.
        const uint8_t want = c.want == kColS ? (c.deleted > c.aligned ? kColD : kColM) : c.want;
        EXPECT_EQ(ops[1], want) << c.aligned << "/" << c.deleted << "/" << c.clipped;
    }
}

TEST(FamilyAlignmentTest, DepthThresholdAndTrim) {
    // Four reads: a column needs depth 2; a paired family of four needs 1.
    for (bool paired : {false, true}) {
        // Two reads sharing a name are what makes the family paired; no flag is set on them.
        std::vector<std::unique_ptr<BAMRead>> reads;
        for (int i = 0; i < 4; ++i)
            reads.push_back(rd(paired && i < 2 ? "same" : "r" + std::to_string(i), 100, "4M", "ACGT"));
        std::vector<ColumnCount> counts(6);
        counts[0].aligned = 1; // depth 1
        for (int i = 1; i < 5; ++i) counts[i].aligned = 4;
        counts[5].deleted = 2; // a trailing D leaves the window
        // The six columns are 99 to 104. Column 99 has depth 1, too little for the unpaired
        // family, so start moves to 100 there, but enough for the paired one. The D at 104 is
        // trimmed in both, which leaves the exclusive end at 104.
        int64_t start = 99, end = 105;
        std::vector<uint8_t> ops;
        std::set<InsertionKey> sel;
        call_family_columns(ptrs(reads), counts, {}, start, end, ops, sel);
        EXPECT_EQ(start, paired ? 99 : 100);
        EXPECT_EQ(end, 104);
    }
    // Every column undecided: empty window and cigar.
    std::vector<std::unique_ptr<BAMRead>> reads;
    for (int i = 0; i < 4; ++i) reads.push_back(rd("r" + std::to_string(i), 100, "4M", "ACGT"));
    // Zero counts leave no column to call. The window shrinks until start equals end, and
    // build_family_cigar has to accept that and empty ops.
    std::vector<ColumnCount> counts(3);
    int64_t start = 10, end = 13;
    std::vector<uint8_t> ops;
    std::set<InsertionKey> sel;
    call_family_columns(ptrs(reads), counts, {}, start, end, ops, sel);
    EXPECT_EQ(start, end);
    std::vector<uint32_t> cigar;
    build_family_cigar(ops, sel, start, end, cigar);
    EXPECT_TRUE(cigar.empty());
}

TEST(FamilyAlignmentTest, InsertionSelection) {
    struct Case {
        const char* what;
        int reads;
        bool paired;
        int read1, other; // support of the insertion at column 2 of 5
        bool want;
    } cases[] = {
        {"two of four", 4, false, 0, 2, true},       {"one of two", 2, false, 0, 1, false},
        {"three of four", 4, false, 1, 2, true},     {"paired six, read-2 only", 6, true, 0, 2, true},
        {"paired six, split", 6, true, 1, 1, false},
    };
    // One of two reads is half of the family, just like two of four, yet a single supporter is not
    // enough. In the paired family of six, two supporters pass when both are on the same side (0
    // and 2) and fail when split (1 and 1).
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<BAMRead>> reads;
        for (int i = 0; i < c.reads; ++i)
            reads.push_back(rd(c.paired && i < 2 ? "p" : "r" + std::to_string(i), 100, "5M", "ACGTA"));
        std::vector<ColumnCount> counts(5);
        for (auto& k : counts) k.aligned = c.reads;
        std::map<InsertionKey, InsertionSupport> ins;
        // The key is the column that follows the insertion, and its length. For {102, 2} the
        // columns 100 and 101 come first, then the two inserted bases, then 102 to 104: 2M2I3M.
        ins[{102, 2}] = InsertionSupport{c.read1, c.other};
        ins[{100, 1}] = InsertionSupport{0, c.reads}; // first column: never selected
        ins[{104, 1}] = InsertionSupport{0, c.reads}; // last column: never selected
        int64_t start = 100, end = 105;
        std::vector<uint8_t> ops;
        std::set<InsertionKey> sel;
        call_family_columns(ptrs(reads), counts, ins, start, end, ops, sel);
        EXPECT_EQ(sel.count({102, 2}), c.want ? 1u : 0u) << c.what;
        EXPECT_EQ(sel.count({100, 1}), 0u) << c.what;
        EXPECT_EQ(sel.count({104, 1}), 0u) << c.what;
        std::vector<uint32_t> cigar;
        build_family_cigar(ops, sel, start, end, cigar);
        EXPECT_EQ(cigarStr(cigar), c.want ? "2M2I3M" : "5M") << c.what;
    }
}

TEST(FamilyAlignmentTest, VoteOverReads) {
    // The position is that of the first aligned base, so 3S7M at 100 has its clipped bases over 97
    // to 99. Three clips outvote the one aligned read there, and the window still starts at 97:
    // clipped columns at the edge are kept, unlike a deleted one.
    struct Case {
        std::vector<std::pair<int, std::string>> reads; // pos, cigar
        std::string cigar;
        int64_t start;
    } cases[] = {
        {{{100, "10M"}, {100, "10M"}, {100, "4M2D6M"}}, "10M", 100},
        {{{100, "4M2D6M"}, {100, "4M2D6M"}, {100, "10M"}}, "4M2D6M", 100},
        {{{100, "3S7M"}, {100, "3S7M"}, {100, "3S7M"}, {97, "10M"}}, "3S7M", 97},
        {{{100, "5M2I5M"}, {100, "5M2I5M"}, {100, "10M"}}, "5M2I5M", 100},
        {{{100, "5M1I5M"}, {100, "10M"}, {100, "10M"}}, "10M", 100},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<BAMRead>> reads;
        int i = 0;
        for (const auto& r : c.reads) {
            const auto cig = cigarOf(r.second);
            // The sequence must be as long as the query part of the cigar: 4M2D6M needs 10 bases
            // and 5M2I5M needs 12.
            int q = 0;
            for (uint32_t w : cig)
                if (bam_cigar_consumes_query(bam_cigar_op(w))) q += bam_cigar_len(w);
            reads.push_back(rd("r" + std::to_string(i++), r.first, r.second, std::string(q, 'A')));
        }
        std::vector<std::pair<int, int>> clips;
        FamilyColumns cols;
        int64_t start = 0, end = 0;
        std::vector<uint32_t> cigar;
        vote_family_alignment(ptrs(reads), INT64_MIN, INT64_MAX, clips, cols, start, end, cigar);
        EXPECT_EQ(cigarStr(cigar), c.cigar);
        EXPECT_EQ(start, c.start) << c.cigar;
    }
}

TEST(RepeatCategoryTest, Categories) {
    // The numbers follow from reading the unit in base 4, with A, C, G, T as 0 to 3, plus 1, 5 or
    // 21 for unit length 1, 2 or 3. AC is 5 + 1 = 6 and TTT is 21 + 63 = 84. CA would be 9 but
    // takes the 6 of its rotation AC, so a run keeps its category whichever base it starts on.
    struct Case {
        const char* unit;
        int want;
    } cases[] = {{"A", 1},   {"T", 4},  {"N", 0},    {"AC", 6},  {"CA", 6},
                 {"TT", 20}, {"AN", 0}, {"AAA", 21}, {"TTT", 84}};
    for (const Case& c : cases)
        EXPECT_EQ(UMI_RepeatingPatternCategory::getCategory(c.unit, (int)strlen(c.unit)), c.want) << c.unit;
    const int acg = UMI_RepeatingPatternCategory::getCategory("ACG", 3);
    EXPECT_EQ(UMI_RepeatingPatternCategory::getCategory("CGA", 3), acg);
    EXPECT_EQ(UMI_RepeatingPatternCategory::getCategory("GAC", 3), acg);
    // AGC has the same bases but is not a rotation of ACG.
    EXPECT_NE(UMI_RepeatingPatternCategory::getCategory("AGC", 3), acg);
}

TEST(RepeatCategoryTest, TandemRuns) {
    // L is the least run length in bases and u the unit length. A run may end inside a unit:
    // ACACACA marks all 7 bases. Nine bases of AC repeat fall short of L = 10, ten are enough. A
    // homopolymer is not taken for a repeat of unit 2.
    struct Case {
        std::string seq;
        int L, u;
        std::string want; // one character per base: '.' for 0, else the category + '0'
    } cases[] = {
        {"ACACACAG", 4, 2, "66666660"},
        {"AAAAAA", 4, 2, "000000"},
        {"AAAAAA", 6, 1, "111111"},
        {"AAAAAA", 7, 1, "000000"},
        {"AA", 1, 1, "00"},
        {"GAAAAAAAAAAC", 10, 1, "011111111110"},
        {"GAAAAAAAAAC", 10, 1, "00000000000"},
        {"TACACACACAT", 10, 2, "00000000000"},
        {"TACACACACACT", 10, 2, "066666666660"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> mask(c.seq.size(), 0);
        const int n = mark_tandem_repeats(c.seq.c_str(), (int)c.seq.size(), &mask, c.L, c.u);
        std::string got;
        int set = 0;
        for (unsigned char v : mask) {
            got += (char)('0' + v);
            set += v != 0;
        }
        EXPECT_EQ(got, c.want) << c.seq << " L=" << c.L << " u=" << c.u;
        EXPECT_EQ(n, set);
    }
    // Shorter units win.
    std::vector<unsigned char> mask(12, 0);
    mark_repeats_up_to_unit("AAAAAAAAAAAA", 12, &mask, 4, 2);
    EXPECT_EQ(mask[5], 1);
    // Without a mask the count is 0, though the same sequence marks 7 bases above.
    EXPECT_EQ(mark_tandem_repeats("ACACACAG", 8, nullptr, 4, 2), 0);
}

TEST(RepeatCategoryTest, CommonRepeatsTakeTheSmallerCategory) {
    // Read 1 has an A homopolymer over offsets 0-9, read 2 an AC repeat over
    // the same columns; where both mark, the smaller category wins.
    std::vector<std::unique_ptr<BAMRead>> reads;
    reads.push_back(rd("a", 100, "12M", "AAAAAAAAAAGT"));
    reads.push_back(rd("b", 100, "12M", "ACACACACACGT"));
    std::vector<std::pair<int, int>> clips;
    FamilyColumns cols;
    int64_t start = 0, end = 0;
    std::vector<uint32_t> cigar;
    vote_family_alignment(ptrs(reads), INT64_MIN, INT64_MAX, clips, cols, start, end, cigar);
    std::vector<unsigned char> out;
    // The clips, bounds and cigars come from the vote, so it has to run first. Both runs are
    // exactly 10 bases, the minimum passed here, and the G and T after them stay 0.
    mark_reads_common_repeating(ptrs(reads), clips, start, end, 12, cols.rawCigar, cigar, out, 10, 2);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0], 1); // both mark: A (1) and AC (6)
    EXPECT_EQ(out[9], 1);
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[11], 0);
    // Without read 1, read 2's category stands.
    std::vector<const Read*> second = {reads[1].get()};
    std::vector<std::pair<int, int>> clips2(1);
    mark_reads_common_repeating(second, clips2, start, end, 12, cols.rawCigar, cigar, out, 10, 2);
    // The vector still held 1 from the first call; 6 shows that old marks do not enter the
    // minimum.
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[9], 6);
}

} // namespace
} // namespace quiravel
