// Splitting reads at their N operations, cutting records to a window and
// clipping overhangs into known splices, on reads built by hand.

#include "algo/readrewrite/OverhangFixer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/readrewrite/RNASplitReadsAtJunction.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// Digits build up a count until an operation letter arrives, and the letter's index in
// BAM_CIGAR_LETTERS becomes the operation code. "3M2D" gives two words, 3 of M and 2 of D. A count
// must come before its letter.
std::vector<uint32_t> parseCigar(const std::string& text) {
    std::vector<uint32_t> out;
    uint32_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + static_cast<uint32_t>(c - '0');
            continue;
        }
        const char* at = strchr(BAM_CIGAR_LETTERS, c);
        out.push_back(bam_cigar_gen(n, static_cast<uint32_t>(at - BAM_CIGAR_LETTERS)));
        // Without this reset the digits of the next count would be appended to the old one.
        n = 0;
    }
    return out;
}

std::string cigarText(const Read& r) {
    return cigarToString(r.cigar_ops, r.cigar);
}

// A read with the given alignment; bases and qualities made up unless given.
std::unique_ptr<BAMRead> makeRead(int32_t pos, const std::string& cigarStr, std::string bases = "",
                                  const std::string& name = "r1") {
    const std::vector<uint32_t> cigar = parseCigar(cigarStr);
    // Query and reference lengths are summed apart because the operations differ in what they
    // consume: 50M1000N50M has 100 read bases but spans 1100 on the reference.
    int qlen = 0, rlen = 0;
    for (uint32_t w : cigar) {
        if (bam_cigar_consumes_query(bam_cigar_op(w))) qlen += static_cast<int>(bam_cigar_len(w));
        if (bam_cigar_consumes_ref(bam_cigar_op(w))) rlen += static_cast<int>(bam_cigar_len(w));
    }
    // The made-up bases repeat TGCA and the qualities run 10 to 39 and start over. The different
    // periods, 4 and 30, help a slice taken at a wrong offset show up in at least one of the two.
    if (bases.empty())
        for (int i = 0; i < qlen; ++i) bases.push_back("ACGT"[(i * 7 + 3) % 4]);
    std::vector<uint8_t> quals(static_cast<size_t>(qlen));
    for (int i = 0; i < qlen; ++i) quals[static_cast<size_t>(i)] = static_cast<uint8_t>(10 + i % 30);
    // One aux field in BAM's binary form: tag NM, type C (one unsigned byte), value 3.
    const uint8_t nm[] = {'N', 'M', 'C', 3};
    BamRecordPtr b(bam_record_alloc());
    // Flag 0x63 marks a paired, properly paired first read whose mate is reversed. The flag,
    // mapping quality 255, mate position pos + 300 and insert size 400 are fixed here because the
    // split test checks that the pieces keep them.
    EXPECT_EQ(bam_build_record(b.get(), name.c_str(), static_cast<int>(name.size()), 0x63, 0, pos, pos + rlen,
                               255, static_cast<int>(cigar.size()), cigar.data(), 0, pos + 300, 400, qlen,
                               bases.c_str(), quals.data(), 4, nm),
              0);
    return std::unique_ptr<BAMRead>(new BAMRead(b.get(), nullptr, 0));
}

// Takes the length from the read, so the result does not depend on a terminator after the bases.
std::string basesOf(const Read& r) {
    return std::string(r.getBases(), static_cast<size_t>(r.len));
}

// The hard clip of a piece counts the reference bases of what was removed, N and D included, plus
// soft-clipped bases at the read's ends. In the second case the middle piece starts at 10000 + 45
// + 100 = 10145, with 5 + 45 + 100 = 150 clipped before it and 200 + 20 + 3 = 223 after it.
TEST(SplitRead, CutsAtEachNWithHardClipsBackToTheUnclippedEnds) {
    struct Case {
        int32_t pos;
        const char* cigar;
        std::vector<std::pair<int32_t, std::string>> pieces; // position, CIGAR
    };
    const std::vector<Case> cases = {
        {10000, "50M1000N50M", {{10000, "50M1050H"}, {11050, "1050H50M"}}},
        {10000,
         "5S45M100N30M200N20M3S",
         {{10000, "5S45M353H"}, {10145, "150H30M223H"}, {10375, "380H20M3S"}}},
        // A deletion next to a cut joins the hard clip.
        {500, "10M20N2D10M", {{500, "10M32H"}, {532, "32H10M"}}},
        {500, "10M3D5M20N10M", {{500, "10M3D5M30H"}, {538, "38H10M"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        auto read = makeRead(c.pos, c.cigar);
        std::deque<SplitRecord> plain;
        SplitScratch scratch;
        // The range is wide enough to keep each piece, and with no fixer passed the pieces land in
        // plain.
        splitRead(*read, 0, 1 << 30, nullptr, plain, scratch);
        ASSERT_EQ(plain.size(), c.pieces.size());
        int consumed = 0;
        int32_t lead, trail;
        softClipLengths(read->cigar, read->cigar_ops, lead, trail);
        for (size_t i = 0; i < plain.size(); ++i) {
            const Read& p = *plain[i].read;
            // A piece is a new read held by its record, unlike a read without N, which is only
            // pointed to.
            ASSERT_TRUE(plain[i].owned());
            EXPECT_EQ(static_cast<int32_t>(p.pos), c.pieces[i].first);
            EXPECT_EQ(cigarText(p), c.pieces[i].second);
            EXPECT_STREQ(p.name, "r1");
            EXPECT_EQ(p.flag, 0x63);
            EXPECT_EQ(p.mapq, 255);
            EXPECT_EQ(p.mpos, c.pos + 300);
            EXPECT_EQ(p.isize, 400);
            // Bases and qualities are the input's slice.
            EXPECT_EQ(basesOf(p),
                      basesOf(*read).substr(static_cast<size_t>(consumed), static_cast<size_t>(p.len)));
            for (int q = 0; q < p.len; ++q) EXPECT_EQ(p.quals[q], read->quals[consumed + q]);
            // Consumed is the piece's offset in the input read. N and D use up no read bases, so
            // the next piece begins right where this one stops.
            consumed += p.len;
            // The hard clips give back the input's unclipped ends.
            int hl, ht;
            p.getHardClips(hl, ht);
            int32_t pl, pt;
            softClipLengths(p.cigar, p.cigar_ops, pl, pt);
            // For the middle piece of the second case: 10145 - 0 - 150 = 9995, which is the
            // input's 10000 less its 5 soft-clipped bases.
            EXPECT_EQ(static_cast<int32_t>(p.pos) - pl - hl, c.pos - lead);
            EXPECT_EQ(static_cast<int32_t>(p.end) + pt + ht, static_cast<int32_t>(read->end) + trail);
            // The aux data travel unchanged.
            const BAMRead* b = dynamic_cast<const BAMRead*>(&p);
            // The aux data are reached through the underlying BAM record, which needs the concrete
            // type.
            ASSERT_NE(b, nullptr);
            ASSERT_NE(bam_tag_find(&b->bam, "NM"), nullptr);
            EXPECT_EQ(bam_tag_int(bam_tag_find(&b->bam, "NM")), 3);
        }
        // The piece lengths add up to the whole read, so no base was dropped or given to two
        // pieces.
        EXPECT_EQ(consumed, read->len);
    }
}

// A read without N is handed on by pointer and no copy is made, so the input must live as long as
// the record that points to it.
TEST(SplitRead, ReadsWithoutNPassAsTheSameObject) {
    auto read = makeRead(200, "10S80M2I8M");
    std::deque<SplitRecord> plain;
    SplitScratch scratch;
    splitRead(*read, 0, 1000, nullptr, plain, scratch);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].read, read.get());
    EXPECT_FALSE(plain[0].owned());
    // Even outside the step's range: the step decides what it writes.
    splitRead(*read, 5000, 6000, nullptr, plain, scratch);
    // The count is two because splitRead appends to the deque and does not clear it.
    EXPECT_EQ(plain.size(), 2u);
    // Pieces outside [lo, hi) are not made.
    auto spliced = makeRead(200, "50M1000N50M");
    plain.clear();
    // The pieces start at 200 and at 200 + 50 + 1000 = 1250, and only the second lies in [1000,
    // 2000).
    splitRead(*spliced, 1000, 2000, nullptr, plain, scratch);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(plain[0].read->pos), 1250);
}

// The CIGAR is edited in place and the return value is how far the alignment start moves. In
// 10H2D3N20M4D5H the leading 2D and 3N join the clip (10 + 2 + 3 = 15) and shift the start by 5;
// the trailing 4D makes 9H but moves nothing. A deletion with no hard clip beside it, as in 4D20M,
// stays.
TEST(NormalizeHardClips, MergesDeletionsAndSkipsNextToClips) {
    struct Case {
        const char* in;
        const char* out;
        int32_t shift;
    };
    const std::vector<Case> cases = {
        {"10H2D3N20M4D5H", "15H20M9H", 5}, {"20M", "20M", 0},     {"5H20M", "5H20M", 0},
        {"20M3D5H", "20M8H", 0},           {"4D20M", "4D20M", 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> cig = parseCigar(c.in);
        const int32_t shift = normalizeHardClips(cig);
        EXPECT_EQ(cigarToString(static_cast<int>(cig.size()), cig.data()), c.out) << c.in;
        EXPECT_EQ(shift, c.shift) << c.in;
    }
}

// The rows show that the cut is measured in read bases while the new H is measured on the
// reference. Cutting 5 from 3M2D30M takes the 3M and two bases of the 30M, and passes the
// deletion: 3 + 2 + 2 = 7H, new start 1007. In 3M2I30M the same 5 are 3M and 2I, which gives only
// 3H and start 1003.
TEST(ClipToWindow, KeepsTheRemainingBasesInPlace) {
    struct Case {
        int32_t pos;
        const char* cigar;
        int32_t cutLeft, cutRight; // reference bases cut from each unclipped end
        int32_t newPos;
        const char* newCigar;
        int queryFrom, queryLen;
    };
    const std::vector<Case> cases = {
        {1000, "35M", 0, 5, 1000, "30M5H", 0, 30},     {1000, "35M", 5, 0, 1005, "5H30M", 5, 30},
        {1003, "3S32M", 5, 0, 1005, "5H30M", 5, 30},   {1000, "3M2D30M", 5, 0, 1007, "7H28M", 5, 28},
        {1000, "3M2I30M", 5, 0, 1003, "3H30M", 5, 30}, {1000, "30M2D5M", 0, 5, 1000, "30M7H", 0, 30},
        {1000, "30M5S", 0, 5, 1000, "30M5H", 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        auto read = makeRead(c.pos, c.cigar);
        SplitRecord rec;
        rec.reset(read.get(), nullptr);
        // After reset the window spans the unclipped read, soft clips included: 3S32M at 1003
        // begins at 1000, so a cut of 5 moves the start to 1005.
        rec.windowStart += c.cutLeft;
        rec.windowEnd -= c.cutRight;
        SplitScratch scratch;
        std::unique_ptr<BAMRead> cut = clipToWindow(rec, scratch);
        ASSERT_TRUE(cut);
        EXPECT_EQ(static_cast<int32_t>(cut->pos), c.newPos);
        EXPECT_EQ(cigarText(*cut), c.newCigar);
        EXPECT_EQ(basesOf(*cut),
                  basesOf(*read).substr(static_cast<size_t>(c.queryFrom), static_cast<size_t>(c.queryLen)));
    }
    // Nothing to cut: no new read.
    auto read = makeRead(1000, "35M");
    SplitRecord rec;
    rec.reset(read.get(), nullptr);
    SplitScratch scratch;
    // An empty pointer means that the window still covers the whole read and the caller keeps
    // using the original.
    EXPECT_FALSE(clipToWindow(rec, scratch));
}

// Reference from 900: a fixed pattern, so that reads can copy it and differ
// at chosen places.
struct Reference {
    int32_t start = 900;
    std::string bases;
    Reference() {
        // The i / 7 term skips one letter of the ACGT cycle after each run of seven bases, so the
        // sequence does not simply repeat every four.
        for (int i = 0; i < 2000; ++i) bases.push_back("ACGT"[(i * 5 + i / 7) % 4]);
    }
    // Takes a reference position, not an index: position 1000 is index 100. The range must lie
    // within [900, 2900).
    std::string at(int32_t from, int32_t n) const {
        return bases.substr(static_cast<size_t>(from - start), static_cast<size_t>(n));
    }
};

// The result differs from the input for any base, so a changed offset is sure to be a mismatch.
char otherBase(char c) {
    return c == 'A' ? 'C' : 'A';
}

// The overhang is the part of the read that reaches into the splice. For 35M at 1000 it is offsets
// 30 to 34, so mismatches at 31 and 33 exceed the one allowed and clip it, while a single one at
// 32 does not. For 25M at 1020 it is 15 of 25 bases, too large a share to clip even with four
// mismatches.
TEST(OverhangFixer, ClipsShortOverhangsThatDisagreeWithTheReference) {
    const Reference ref;
    struct Case {
        int32_t pos;
        const char* cigar;
        std::vector<int> mismatches; // read offsets made to differ
        bool clipped;
        const char* result;
        int32_t resultPos;
    };
    // The splice [1030, 2030): a 35M read at 1000 overhangs it by 5 bases.
    const std::vector<Case> cases = {
        {1000, "35M", {31, 33}, true, "30M5H", 1000},
        {1000, "35M", {32}, false, "35M", 1000},
        {1000, "35M", {}, false, "35M", 1000},
        // Two bases overhanging: kept only when both match.
        {1000, "32M", {}, false, "32M", 1000},
        {1000, "32M", {31}, true, "30M2H", 1000},
        // 41 bases overhanging, beyond the default limit of 40.
        {990, "81M", {45, 50, 55, 60, 70}, false, "81M", 990},
        // More than half of the read.
        {1020, "25M", {12, 14, 16, 18}, false, "25M", 1020},
        // Left overhang: a read starting 4 bases before the splice's end.
        {2026, "40M", {0, 2}, true, "4H36M", 2030},
        {2026, "40M", {1}, false, "40M", 2026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cigar) + " at " + std::to_string(c.pos));
        // Reads the leading number only, which is the read length because these CIGARs are a
        // single M.
        const int len = std::stoi(c.cigar);
        std::string bases = ref.at(c.pos, len);
        for (int m : c.mismatches) bases[static_cast<size_t>(m)] = otherBase(bases[static_cast<size_t>(m)]);
        auto read = makeRead(c.pos, c.cigar, bases);
        // Both orders must end the same: a new record is checked against the splices already
        // known, and a new splice against the records already held.
        for (int order = 0; order < 2; ++order) {
            // The splice known before the record, and after it.
            OverhangFixer fixer;
            // The first two arguments are the longest overhang that may be clipped and the
            // mismatches tolerated in it. The reference bases come with the range [start, end)
            // they cover.
            fixer.reset(40, 1, ref.bases.data(), ref.start,
                        ref.start + static_cast<int32_t>(ref.bases.size()));
            SplitRecord rec;
            rec.reset(read.get(), nullptr);
            if (order == 0) fixer.addSplice(Splice{1030, 2030});
            fixer.addRecord(std::move(rec));
            if (order == 1) fixer.addSplice(Splice{1030, 2030});
            ASSERT_EQ(fixer.records().size(), 1u);
            const SplitRecord& out = fixer.records()[0];
            // Clipping replaces the record's read with a new one it owns; an untouched record
            // still points to the input.
            EXPECT_EQ(out.owned(), c.clipped);
            EXPECT_EQ(cigarText(*out.read), c.result);
            EXPECT_EQ(static_cast<int32_t>(out.read->pos), c.resultPos);
            if (c.clipped) {
                const int kept = out.read->len;
                // With M as the only operation, the shift in position equals the bases removed on
                // the left: 0 for a right overhang, 2030 - 2026 = 4 for the left one.
                const size_t from = static_cast<size_t>(c.resultPos - c.pos);
                EXPECT_EQ(basesOf(*out.read), bases.substr(from, static_cast<size_t>(kept)));
            }
            EXPECT_EQ(fixer.spliceCount(), 1u);
        }
    }
}

TEST(OverhangFixer, ClipsPiecesOfSplitReads) {
    const Reference ref;
    // 20M500N30M at 1000: the second piece starts at 1520, 3 bases before
    // the end of another read's splice [1400, 1523).
    std::string bases = ref.at(1000, 20) + ref.at(1520, 30);
    // Offsets 20 and 21 are positions 1520 and 1521, two of the three bases before 1523. Two
    // mismatches exceed the limit of one, so this overhang is clipped.
    bases[20] = otherBase(bases[20]);
    bases[21] = otherBase(bases[21]);
    auto read = makeRead(1000, "20M500N30M", bases);
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        OverhangFixer fixer;
        fixer.reset(40, 1, ref.bases.data(), ref.start, ref.start + 2000);
        std::deque<SplitRecord> plain;
        if (order == 0) fixer.addSplice(Splice{1400, 1523});
        // With a fixer passed, the pieces go into it instead of plain, and the read's own N is
        // registered as the splice [1020, 1520).
        splitRead(*read, 0, 5000, &fixer, plain, fixer.scratch());
        if (order == 1) fixer.addSplice(Splice{1400, 1523});
        EXPECT_TRUE(plain.empty());
        ASSERT_EQ(fixer.records().size(), 2u);
        EXPECT_EQ(cigarText(*fixer.records()[0].read), "20M530H");
        const Read& second = *fixer.records()[1].read;
        // The split alone gives 520H30M at 1520. Clipping the 3 overhanging bases makes it 523H27M
        // at 1523, and the kept bases start at read offset 20 + 3 = 23.
        EXPECT_EQ(cigarText(second), "523H27M");
        EXPECT_EQ(static_cast<int32_t>(second.pos), 1523);
        EXPECT_EQ(basesOf(second), bases.substr(23));
        // The read's own splice and the other one.
        EXPECT_EQ(fixer.spliceCount(), 2u);
    }
}

TEST(OverhangFixer, ASpliceRegisteredTwiceCountsOnce) {
    const Reference ref;
    OverhangFixer fixer;
    fixer.reset(40, 1, ref.bases.data(), ref.start, ref.start + 2000);
    fixer.addSplice(Splice{1030, 2030});
    fixer.addSplice(Splice{1030, 2030});
    // The same start with another end is a different splice, so both coordinates decide what
    // counts as a duplicate.
    fixer.addSplice(Splice{1030, 2040});
    EXPECT_EQ(fixer.spliceCount(), 2u);
    // Reset drops the splices and records of the previous use, so one fixer can serve again
    // without carrying them over.
    fixer.reset(40, 1, ref.bases.data(), ref.start, ref.start + 2000);
    EXPECT_EQ(fixer.spliceCount(), 0u);
    EXPECT_TRUE(fixer.records().empty());
}

// The largest key here is 99, and (99 + 10) / 20 is 5 in integer division, so 100 counts of one
// fall into 20 bins of five. Each output line holds a bin's lower edge and its total.
TEST(StepHistogram, BinWidthsFromTheLargestCount) {
    RNASplitReadsAtJunction::StepCounts counts;
    for (int i = 0; i < 100; ++i) counts[i] = 1;
    const std::string text = RNASplitReadsAtJunction::histogramText(counts);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "0 5");
    EXPECT_EQ(lines[1], "5 5");
    EXPECT_EQ(lines[19], "95 5");
    struct Case {
        int32_t largest;
        const char* firstLines;
    };
    // (m + 10) / 20: 0 -> width 1, 3 -> 5, 7 -> 10, 25 -> 20.
    const std::vector<Case> cases = {
        {0, "0 2\n"}, {9, "0 1\n1 0\n"}, {50, "0 1\n5 0\n"}, {130, "0 1\n10 0\n"}, {490, "0 1\n20 0\n"}};
    for (const Case& c : cases) {
        RNASplitReadsAtJunction::StepCounts one{{0, 1}, {c.largest, 1}};
        // With a largest key of 0 both entries would share one key, so the two observations are
        // given as a single entry.
        if (c.largest == 0) one = {{0, 2}};
        const std::string t = RNASplitReadsAtJunction::histogramText(one);
        // Only the beginning is compared, since further bins follow up to the largest key. Bins
        // without observations are printed too, as "1 0" for a largest key of 9 shows.
        EXPECT_EQ(t.compare(0, strlen(c.firstLines), c.firstLines), 0) << c.largest << ": " << t;
    }
    // No counts give an empty text, not a bin with zero in it.
    EXPECT_EQ(RNASplitReadsAtJunction::histogramText({}), "");
}

} // namespace

} // namespace quiravel
