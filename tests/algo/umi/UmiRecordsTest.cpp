/*
 * Tests the helpers that work on single BAM records and read pairs: CIGAR text, clip lengths,
 * overlap, ordering, mate fixing, soft-clip polishing and the text view of an alignment. Records
 * are built in memory by rec() or makeRead(), changed in place by the function under test and then
 * compared with expected values. Two randomized tests write the records as SAM text through
 * samLine() and take samtools as the judge, fixmate for the mate fields and calmd for mismatch
 * counts. They are skipped when samtools is not installed. Their random generators have fixed
 * seeds, so a failing pair or read can be reproduced.
 */
#include "algo/umi/UmiRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "TestUtil.h"
#include "algo/umi/SoftClipPolish.h"
#include "algo/umi/UmiTestReads.h"

namespace quiravel {
namespace {

using namespace umitest;
using testutil::run;
using testutil::tempPath;
using testutil::writeFile;

// Builds a record with base quality 30 throughout and no mate: mate contig and mate position are
// -1 and the template length is 0. Tests rely on these values, for instance to see that mate
// fixing left a pair alone. The bases must be as many as the CIGAR consumes, since the sequence
// length is taken from them.
BamRecordPtr rec(const std::string& name, uint16_t flag, int32_t tid, int32_t pos,
                 const std::string& cigarText, const std::string& bases, uint8_t mapq = 60) {
    const std::vector<uint32_t> cigar = cigarOf(cigarText);
    // A scratch core that carries just the position and the operation count, so that the reference
    // end can be computed before the record itself exists.
    bam1_core_t core{};
    core.pos = pos;
    core.cigar_ops = (uint16_t)cigar.size();
    // A record without a CIGAR is given a span of one base, so its end is pos + 1.
    const int32_t end = cigar.empty() ? pos + 1 : bam_ref_end(&core, cigar.data());
    BamRecordPtr b(bam_record_alloc());
    std::vector<uint8_t> q(bases.size(), 30);
    bam_build_record(b.get(), name.c_str(), (int)name.size(), flag, tid, pos, end, mapq, (int)cigar.size(),
                     cigar.data(), -1, -1, 0, (int)bases.size(), bases.c_str(), q.data(), 0, nullptr);
    return b;
}

TEST(UmiRecordsTest, CigarTextAndClips) {
    auto b = rec("r", 0, 0, 10, "5H3S70M2S4H", std::string(75, 'A'));
    EXPECT_EQ(bam_cigar_string(b.get()), "5H3S70M2S4H");
    int lead = 0, trail = 0, li = -1, ti = -1;
    EXPECT_TRUE(bam_soft_clip_lengths(b.get(), lead, trail, &li, &ti));
    EXPECT_EQ(lead, 3);
    EXPECT_EQ(trail, 2);
    // The indices count all operations, hard clips included: in 5H 3S 70M 2S 4H the soft clips are
    // operations 1 and 3.
    EXPECT_EQ(li, 1);
    EXPECT_EQ(ti, 3);
    auto u = rec("u", BAM_FLAG_UNMAPPED, -1, -1, "", "ACGT");
    EXPECT_EQ(bam_cigar_string(u.get()), "");
    EXPECT_FALSE(bam_soft_clip_lengths(u.get(), lead, trail));
    // With no aligned base between them, the one soft clip counts as both the leading and the
    // trailing clip, so both lengths are 3.
    auto s = rec("s", 0, 0, 10, "3S2H", "ACG");
    EXPECT_TRUE(bam_soft_clip_lengths(s.get(), lead, trail));
    EXPECT_EQ(lead, 3);
    EXPECT_EQ(trail, 3);
}

TEST(UmiRecordsTest, OverlapAndOrder) {
    // Ends are exclusive: 10M at 90 covers 90 to 99 and misses a read at 100, while 11M reaches
    // it. In the last row both reads sit at 100, but an unmapped read overlaps nothing.
    struct Case {
        int apos;
        std::string acig;
        int bpos;
        uint16_t bflag;
        bool want;
    } cases[] = {{90, "10M", 100, 0, false},
                 {90, "11M", 100, 0, true},
                 {100, "10M", 95, 0, true},
                 {100, "10M", 100, BAM_FLAG_UNMAPPED, false}};
    for (const Case& c : cases) {
        ReadSpec a, b;
        a.pos = c.apos;
        a.cigar = c.acig;
        // The read length comes from the first operation alone, so each acig in the table must be
        // a single M.
        a.bases = std::string(bam_cigar_len(cigarOf(c.acig)[0]), 'A');
        b.pos = c.bpos;
        b.flag = c.bflag;
        b.cigar = "10M";
        b.bases = std::string(10, 'C');
        auto ra = makeRead(a), rb = makeRead(b);
        EXPECT_EQ(reads_overlap(*ra, *rb), c.want) << c.apos << c.acig << " " << c.bpos;
    }
    // Equal names and flags leave the position to decide. The last check, that a record is not
    // less than itself, is what std::sort demands of a comparison.
    auto x = rec("a", 0, 0, 10, "4M", "ACGT"), y = rec("a", 0, 0, 11, "4M", "ACGT");
    EXPECT_TRUE(bam_record_less(x.get(), y.get()));
    EXPECT_FALSE(bam_record_less(y.get(), x.get()));
    EXPECT_FALSE(bam_record_less(x.get(), x.get()));
}

TEST(UmiRecordsTest, FixMateInfoCases) {
    // Read 2 unmapped elsewhere moves to its mate.
    auto r1 = rec("t", BAM_FLAG_PAIRED | BAM_FLAG_READ1, 2, 1000, "10M", "ACGTACGTAC");
    auto r2 = rec("t", BAM_FLAG_PAIRED | BAM_FLAG_READ2 | BAM_FLAG_UNMAPPED, 5, 77, "", "ACGTACGTAC");
    bam1_t* recs[] = {r1.get(), r2.get()};
    fix_mate_info(recs, 2);
    EXPECT_EQ(r2->core.tid, 2);
    EXPECT_EQ(r2->core.pos, 1000);
    EXPECT_EQ(r1->core.mpos, 1000);
    EXPECT_EQ(r2->core.mpos, 1000);
    EXPECT_TRUE(r1->core.flag & BAM_FLAG_MATE_UNMAPPED);
    EXPECT_FALSE(r2->core.flag & BAM_FLAG_MATE_UNMAPPED);
    // A secondary read 1 and a primary read 2: nothing changes.
    auto s1 = rec("s", BAM_FLAG_PAIRED | BAM_FLAG_READ1 | BAM_FLAG_SECONDARY, 0, 50, "4M", "ACGT");
    auto s2 = rec("s", BAM_FLAG_PAIRED | BAM_FLAG_READ2, 0, 80, "4M", "ACGT");
    bam1_t* srecs[] = {s1.get(), s2.get()};
    fix_mate_info(srecs, 2);
    // Still the -1 that rec() put there, which shows that the pair was skipped.
    EXPECT_EQ(s1->core.mpos, -1);
    EXPECT_EQ(s2->core.mpos, -1);
    // MQ: type C equal stays; type f is never rewritten; Q2 and R2 follow the mate.
    auto m1 = rec("m", BAM_FLAG_PAIRED | BAM_FLAG_READ1, 0, 100, "4M", "ACGT", 60);
    auto m2 = rec("m", BAM_FLAG_PAIRED | BAM_FLAG_READ2 | BAM_FLAG_REVERSE, 0, 200, "4M", "TTGA", 17);
    // Equal to the mapping quality of m2, so the tag already holds the right value and need not be
    // rewritten.
    const uint8_t c17 = 17;
    bam_tag_append(m1.get(), "MQ", 'C', 1, &c17);
    const float f = 3.5f;
    bam_tag_append(m2.get(), "MQ", 'f', 4, reinterpret_cast<const uint8_t*>(&f));
    // Z lengths count the closing NUL, hence 3 for two characters. The old text is shorter than
    // the mate's four bases, so the tag has to grow.
    bam_tag_append(m1.get(), "R2", 'Z', 3, reinterpret_cast<const uint8_t*>("AA"));
    bam_tag_append(m1.get(), "Q2", 'Z', 5, reinterpret_cast<const uint8_t*>("!!!!"));
    bam1_t* mrecs[] = {m1.get(), m2.get()};
    fix_mate_info(mrecs, 2);
    EXPECT_EQ(bam_tag_int(bam_tag_find(m1.get(), "MQ")), 17);
    EXPECT_EQ(bam_tag_float(bam_tag_find(m2.get(), "MQ")), 3.5f);
    EXPECT_EQ(tagText(m1.get(), "R2"), "TTGA");
    // The mate's qualities are all 30, and 30 + 33 is 63, the character '?'.
    EXPECT_EQ(tagText(m1.get(), "Q2"), "????");
    EXPECT_TRUE(m1->core.flag & BAM_FLAG_MATE_REVERSE);
    // The forward read starts at 100 and the reverse one covers 200 to 203, so the template spans
    // 204 - 100 = 104 bases. The leftmost read takes the plus sign, its mate the minus sign.
    EXPECT_EQ(m1->core.isize, 104);
    EXPECT_EQ(m2->core.isize, -104);
}

// Writes a record as one SAM line, with MC and MQ as its only optional tags. Positions become
// 1-based, so an unset -1 turns into 0, which is SAM's value for no position. `names` must have an
// entry for each contig index used; a negative index prints as *.
std::string samLine(const bam1_t* b, const char* const* names) {
    std::ostringstream o;
    auto contig = [&](int32_t t) { return t < 0 ? std::string("*") : std::string(names[t]); };
    const std::string cig = b->core.cigar_ops ? bam_cigar_string(b) : "*";
    std::string qual;
    for (uint8_t q : qualsOf(b)) qual += (char)(q + 33);
    // The mate contig is written by its full name even when it equals the read's own contig;
    // mateFields() evens this out against the "=" that samtools writes.
    o << bam_rec_name(b) << '\t' << b->core.flag << '\t' << contig(b->core.tid) << '\t' << b->core.pos + 1
      << '\t' << (int)b->core.qual << '\t' << cig << '\t' << contig(b->core.mtid) << '\t' << b->core.mpos + 1
      << '\t' << b->core.isize << '\t' << basesOf(b) << '\t' << qual;
    if (const uint8_t* t = bam_tag_find(b, "MC")) o << "\tMC:Z:" << bam_tag_string(t);
    if (const uint8_t* t = bam_tag_find(b, "MQ")) o << "\tMQ:i:" << bam_tag_int(t);
    return o.str();
}

// The fields of a SAM line that mate fixing sets; 0x2 left out (the peer
// also judges proper pairs).
std::string mateFields(const std::string& line) {
    std::vector<std::string> f = testutil::splitTabs(line);
    std::ostringstream o;
    // Fields 2 and 3 are contig and position, 6 to 8 the mate contig, mate position and template
    // length. Contig and position are kept because fixing moves an unmapped read to its mate.
    o << f[0] << ' ' << (std::stoi(f[1]) & ~2) << ' ' << f[2] << ' ' << f[3] << ' '
      << (f[6] == f[2] ? "=" : f[6]) << ' ' << f[7] << ' ' << f[8];
    std::vector<std::string> tags;
    // The first 11 columns of a SAM line are mandatory, so tags start at index 11. They are sorted
    // below because the order in which two programs write their tags carries no meaning.
    for (size_t i = 11; i < f.size(); ++i)
        if (f[i].compare(0, 3, "MC:") == 0 || f[i].compare(0, 3, "MQ:") == 0) tags.push_back(f[i]);
    std::sort(tags.begin(), tags.end());
    for (const std::string& t : tags) o << ' ' << t;
    return o.str();
}

TEST(UmiRecordsTest, FixMateInfoAgreesWithSamtoolsFixmate) {
    if (!testutil::haveTool("samtools")) GTEST_SKIP() << "needs samtools";
    const char* names[] = {"c1", "c2"};
    std::mt19937 rng(120);
    // Each of these consumes exactly 30 read bases, the length generated below; for example
    // 12M3I15M takes 12 + 3 + 15, and the deletion in 10M2D20M takes none.
    const char* cigars[] = {"30M", "5S25M", "10M2D20M", "12M3I15M", "28M2S"};
    std::vector<std::pair<BamRecordPtr, BamRecordPtr>> pairs;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "p" + std::to_string(i);
        std::string bases;
        for (int k = 0; k < 30; ++k) bases += "ACGT"[rng() % 4];
        const int32_t p1 = 1000 + rng() % 500, p2 = p1 + rng() % 300;
        // Kinds 0 to 2 place both reads on c1, 3 puts the second read on c2, and 4 leaves the
        // second read unmapped.
        const int kind = rng() % 5;
        // The mate-reverse bit is set at random, so it is often wrong and the fix has to set or
        // clear it. The first read is in fact always forward and the second always reverse.
        uint16_t f1 = BAM_FLAG_PAIRED | BAM_FLAG_READ1 | BAM_FLAG_MATE_REVERSE * (rng() % 2);
        uint16_t f2 =
            BAM_FLAG_PAIRED | BAM_FLAG_READ2 | BAM_FLAG_REVERSE | BAM_FLAG_MATE_REVERSE * (rng() % 2);
        if (kind == 4) f2 |= BAM_FLAG_UNMAPPED;
        const bool unmapped = kind == 4;
        auto a = rec(name, f1, 0, p1, cigars[rng() % 5], bases, 10 + rng() % 50);
        auto b = unmapped ? rec(name, f2, -1, -1, "", bases, 0)
                          : rec(name, f2, kind == 3 ? 1 : 0, p2, cigars[rng() % 5], bases, 10 + rng() % 50);
        // Stale mate fields and tags.
        for (bam1_t* r : {a.get(), b.get()}) {
            r->core.mtid = 0;
            r->core.mpos = 5;
            r->core.isize = 999;
            bam_tag_append(r, "MC", 'Z', 3, reinterpret_cast<const uint8_t*>("1M"));
            const int32_t mq = 0;
            bam_tag_append(r, "MQ", 'i', 4, reinterpret_cast<const uint8_t*>(&mq));
        }
        pairs.emplace_back(std::move(a), std::move(b));
    }
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:100000\n@SQ\tSN:c2\tLN:100000\n";
    // The SAM text has to be made before fix_mate_info() runs, since that changes the records in
    // place and samtools must start from the same stale fields. The two reads of a pair go on
    // adjacent lines because fixmate expects input grouped by name.
    for (auto& p : pairs) sam += samLine(p.first.get(), names) + "\n" + samLine(p.second.get(), names) + "\n";
    const std::string in = tempPath("fixmate_in.sam");
    writeFile(in, sam);
    std::string peer;
    ASSERT_EQ(run("samtools fixmate -O sam " + in + " - 2>&1", &peer), 0) << peer;
    std::vector<std::string> want;
    for (const std::string& l : testutil::splitLines(peer))
        if (!l.empty() && l[0] != '@') want.push_back(mateFields(l));
    std::vector<std::string> got;
    for (auto& p : pairs) {
        bam1_t* recs[] = {p.first.get(), p.second.get()};
        fix_mate_info(recs, 2);
        // First read, then second, as in the input file, so that got[i] and want[i] describe the
        // same read.
        got.push_back(mateFields(samLine(p.first.get(), names)));
        got.push_back(mateFields(samLine(p.second.get(), names)));
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
}

// One row of the table in Examples. Positions are 0-based and name the first aligned base, not the
// first clipped one, so moving the left boundary changes both position and CIGAR: 2S8M at 100
// becomes 3S7M at 101 when one more base is clipped.
struct PolishCase {
    const char* what;
    int pos;
    const char* cigar;
    const char* bases;
    int minClip;
    int wstart; // window start; the window holds the reference below
    bool changed;
    int wantPos;
    const char* wantCigar;
};

// Reference: positions 90..129 of a made-up contig.
const char* kRef = "TTGCATGCAAACGTACGTACGTACGTACGTACGTACGTAC";

TEST(SoftClipPolishTest, Examples) {
    // Positions 90-99 hold TTGCATGCAA, 100 on ACGTACGTAC repeated.
    const std::string ref = kRef;
    // In the first row the clip GGA lies over 97 to 99 of the reference, CAA. The A at 99 agrees
    // and joins the alignment, the G at 98 does not, so 3S7M at 100 becomes 2S8M at 99. A clip
    // that remains shorter than the minimum is aligned whole, mismatches included, if it borders
    // an M; beside an insertion it stays. When clipping uses up an M, a following insertion is
    // kept, but a following deletion is dropped and the position skips it: 100 becomes 102.
    PolishCase cases[] = {
        // Last clipped base equals the reference at 99, the second-last not.
        {"3S7M to 2S8M", 100, "3S7M", "GGAACGTACG", 0, 90, true, 99, "2S8M"},
        // Last aligned base differs, the one before agrees.
        {"10M2S to 9M3S", 100, "10M2S", "ACGTACGTAGTT", 0, 90, true, 100, "9M3S"},
        // A boundary that stays, with a minimum of 5: aligned completely.
        {"minimum 5", 100, "3S7M", "GGGACGTACG", 5, 90, true, 97, "10M"},
        // Window start at pos: no move to the left; minimum 5 still aligns.
        {"window start", 100, "3S7M", "CAAACGTACG", 0, 100, false, 100, "3S7M"},
        {"window start, minimum 5", 100, "3S7M", "CAAACGTACG", 5, 100, true, 97, "10M"},
        {"all clipped bases agree", 100, "4S6M", "GCAAACGTAC", 0, 90, true, 96, "10M"},
        {"first aligned differs", 100, "2S8M", "AAGCGTACGT", 0, 90, true, 101, "3S7M"},
        {"empty M removed", 100, "2S1M1I7M", "AAGTCGTACGT", 0, 90, true, 101, "3S1I7M"},
        {"D next to clip removed", 100, "2S1M1D7M", "AAGGTACGTA", 0, 90, true, 102, "3S7M"},
        {"single operation", 100, "10M", "AACGTACGTA", 0, 90, false, 100, "10M"},
        {"no clip", 100, "5M1I4M", "AACGTTACGT", 0, 90, false, 100, "5M1I4M"},
        {"clip beside insertion, minimum 5", 100, "3S2I5M", "GGGTTACGTA", 5, 90, false, 100, "3S2I5M"},
    };
    for (const PolishCase& c : cases) {
        auto b = rec("r", 0, 0, c.pos, c.cigar, c.bases);
        const int qlen = b->core.seq_len;
        // kRef starts at 90, so a window starting at 100 begins at its index 10. The window
        // pointer and wstart must move together.
        const char* window = ref.c_str() + (c.wstart - 90);
        const bool changed = polish_soft_clip(b.get(), window, c.wstart, 130, c.minClip);
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(b->core.pos, c.wantPos) << c.what;
        EXPECT_EQ(bam_cigar_string(b.get()), c.wantCigar) << c.what;
        // Polishing moves the boundary between clipped and aligned bases only; the read keeps its
        // length and its bases.
        EXPECT_EQ(b->core.seq_len, qlen) << c.what;
        EXPECT_EQ(basesOf(b.get()), c.bases) << c.what;
        if (changed) {
            // The record stores its reference end beside position and CIGAR, so a change to these
            // has to refresh it.
            EXPECT_EQ(b->end, bam_ref_end(&b->core, bam_rec_cigar(b.get()))) << c.what;
        }
        // Expected to hold for changed and unchanged rows alike, also for those without any clip.
        EXPECT_TRUE(report_soft_clip_boundary(b.get(), window, c.wstart, 130));
    }
}

TEST(SoftClipPolishTest, CalmdFindsNoMoreMismatches) {
    if (!testutil::haveTool("samtools")) GTEST_SKIP() << "needs samtools";
    std::mt19937 rng(121);
    std::string ref;
    for (int i = 0; i < 3000; ++i) ref += "ACGT"[rng() % 4];
    const char* names[] = {"c1"};
    std::string before = "@SQ\tSN:c1\tLN:3000\n", after = before;
    int changed = 0;
    for (int i = 0; i < 200; ++i) {
        const int lead = rng() % 6, trail = rng() % 6, alen = 20 + rng() % 20;
        // Positions run from 50 to 2849. The window below, 40 bases to the left and 100 to the
        // right, thus stays inside the 3000-base reference.
        const int pos = 50 + rng() % 2800;
        // The bases under the clips are copied from the reference too, so a clip often agrees with
        // it and can be aligned. Errors then go into the clips and the three aligned bases next to
        // each boundary. A replaced base may draw its old letter again, so about 3 in 16 of these
        // bases really differ.
        std::string bases = ref.substr(pos - lead, lead + alen + trail);
        // Errors near the boundaries, on both sides.
        for (int k = 0; k < (int)bases.size(); ++k)
            if (rng() % 4 == 0 && (k < lead + 3 || k >= lead + alen - 3)) bases[k] = "ACGT"[rng() % 4];
        // A clip of length 0 is left out, as an operation such as 0S would have no meaning in the
        // CIGAR.
        std::string cigar = (lead ? std::to_string(lead) + "S" : "") + std::to_string(alen) + "M" +
                            (trail ? std::to_string(trail) + "S" : "");
        auto b = rec("r" + std::to_string(i), 0, 0, pos, cigar, bases);
        // Must be written before the call below, which rewrites b in place.
        before += samLine(b.get(), names) + "\n";
        // The minimum is 0 because a larger one would align short clips whole, mismatches
        // included, and could raise the count that this test compares.
        changed += polish_soft_clip(b.get(), ref.c_str() + (pos - 40), pos - 40, pos + 100, 0);
        EXPECT_EQ(b->core.seq_len, (int)bases.size());
        after += samLine(b.get(), names) + "\n";
    }
    // Without enough changed reads the comparison at the end would hold trivially.
    EXPECT_GT(changed, 20);
    writeFile(tempPath("polish_ref.fa"), ">c1\n" + ref + "\n");
    writeFile(tempPath("polish_before.sam"), before);
    writeFile(tempPath("polish_after.sam"), after);
    // Sums the NM tags that calmd computes against the reference. NM counts mismatches, insertions
    // and deletions of the aligned part; soft-clipped bases do not enter. The shell pipe drops the
    // header and cuts each line down to its number.
    auto nm = [&](const std::string& f) {
        std::string out;
        EXPECT_EQ(run("samtools calmd " + tempPath(f) + " " + tempPath("polish_ref.fa") +
                          " 2>/dev/null | grep -v '^@' | sed 's/.*NM:i:\\([0-9]*\\).*/\\1/'",
                      &out),
                  0);
        long total = 0;
        for (const std::string& l : testutil::splitLines(out))
            if (!l.empty()) total += std::stol(l);
        return total;
    };
    const long nb = nm("polish_before.sam"), na = nm("polish_after.sam");
    // Proves that the unpolished reads do have mismatches, so the next check can fail. Polishing
    // may take in bases that agree and clip ones that differ, hence the total must not rise.
    EXPECT_GT(nb, 0);
    EXPECT_LE(na, nb);
}

} // namespace
} // namespace quiravel

namespace quiravel {
namespace {

TEST(SoftClipPolishTest, AlignmentView) {
    const std::vector<uint32_t> cigar = umitest::cigarOf("2S3M1I1D2M");
    const char* bases = "AACGTTAC";
    char buf[256];
    // The last argument picks the style: 1 draws symbols, ~ for clipped and * for aligned bases,
    // and 0 draws the bases. Both show a deletion as a dash. The inserted base, the second T of
    // GTT, gets no column, so 2S3M1I1D2M takes 2 + 3 + 1 + 2 = 8 columns.
    format_alignment_row(buf, sizeof buf, cigar.data(), (int)cigar.size(), bases, 1);
    EXPECT_STREQ(buf, "~~***-**");
    format_alignment_row(buf, sizeof buf, cigar.data(), (int)cigar.size(), bases, 0);
    EXPECT_STREQ(buf, "AACGT-AC");
    // The view starts two bases before a window that starts at 100.
    const int n = format_alignment_view(buf, sizeof buf, cigar.data(), (int)cigar.size(), bases, 98, 106,
                                        "CGTAACGG", 100, 108);
    // Each row starts with a four-character label. Columns 98 and 99 lie before the window and
    // stay blank under REF; the view ends before 106, so only the first six of the eight window
    // bases appear. The returned count is the length of the text.
    EXPECT_EQ(std::string(buf, n), "    ~~***-**\nSEQ AACGT-AC\nREF   CGTAAC\n");
}

} // namespace
} // namespace quiravel
