// Clips of reads inside windows, mate overlaps with capped qualities, and
// moving mate pairs out of read lists. Window clips of random reads are
// checked against the aligned pairs pysam reports.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "readdata/filter/FilterTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadPairs.h"

namespace quiravel {

using filtertest::makeRead;
using filtertest::makeRecord;
using filtertest::RecordSpec;

namespace {

// Keeps the reads of one test alive. The vector holds pointers, so the raw pointers that add
// returns stay valid while it grows, and they die with this object. Reads stay in the order they
// were added, which the pysam comparison relies on for its index.
struct Reads {
    std::vector<std::unique_ptr<BAMRead>> owned;
    // The qualities are Phred+33 text, so '#' stores 2 and 'I' stores 40. They go into the record
    // before the read is built from it. The text must not be longer than the read, since its
    // length alone bounds the writes; an empty text leaves the qualities makeRecord chose.
    BAMRead* add(const RecordSpec& s, const std::string& quals = "") {
        BamRecordPtr b = makeRecord(s);
        if (!quals.empty())
            for (size_t i = 0; i < quals.size(); ++i)
                bam_rec_qual(b.get())[i] = static_cast<uint8_t>(quals[i] - 33);
        owned.push_back(makeRead(b.get()));
        return owned.back().get();
    }
    // A 50M read at `pos` with its mate at `mpos`.
    Read* add50M(const char* name, int pos, uint16_t flag, int mpos) {
        RecordSpec s;
        s.name = name;
        s.pos = pos;
        s.flag = flag;
        s.mpos = mpos;
        s.cigar = "50M";
        return add(s);
    }
};

// A failed clip becomes "none" before any of its fields are read, so callers may pass a clip that
// was never filled.
std::string clipText(bool ok, const ReadClip& c) {
    if (!ok) return "none";
    return std::to_string(c.soff) + " " + std::to_string(c.eoff) + " " + std::to_string(c.sloc) + " " +
           std::to_string(c.eloc);
}

// The clip goes to clipText by reference and is read only inside it, after getWindowClip has
// filled it, so the order in which the two arguments are evaluated does not matter.
std::string windowClip(const Read& r, Locus s, Locus e) {
    ReadClip c;
    return clipText(r.getWindowClip(s, e, c), c);
}

} // namespace

// Offsets and locations are half-open. In the first read, bases 0-9 lie at 100-109, the deletion
// at 110-114 and bases 10-19 at 115-124. In the second, bases 5-14 lie at 100-109, the insertion
// is bases 15-16 and bases 17-26 lie at 110-119. Window 105-115 on it thus starts at base 5 + 5 =
// 10 and ends at 17 + 5 = 22.
TEST(ReadClip, WindowClipEdges) {
    Reads rs;
    RecordSpec s;
    s.pos = 100;
    s.cigar = "10M5D10M";
    const Read* del = rs.add(s);
    s.cigar = "5S10M2I10M3S";
    const Read* ins = rs.add(s);
    struct Case {
        const Read* read;
        Locus start, end;
        const char* clip; // soff eoff sloc eloc
    } cases[] = {
        {del, 0, 1000, "0 20 100 125"},
        {del, 105, 112, "5 10 105 110"},  // ends inside the deletion: at its start
        {del, 105, 115, "5 10 105 110"},  // ends right after it
        {del, 112, 120, "10 15 115 120"}, // starts inside it: after it
        {del, 111, 114, "none"},          // inside it only
        {del, 125, 130, "none"},
        {ins, 0, 1000, "0 30 100 120"},   // soft clips at both ends belong to the clip
        {ins, 105, 115, "10 22 105 115"}, // the insertion after 109 is inside
        {ins, 110, 115, "15 22 110 115"}, // an insertion at either edge belongs to the clip
        {ins, 100, 110, "0 17 100 110"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowClip(*c.read, c.start, c.end), c.clip) << c.start << "-" << c.end;
}

TEST(ReadClip, WindowClipsAgreeWithAlignedPairs) {
    if (!testutil::haveTool("samtools") || system("/usr/bin/python3 -c 'import pysam' 2>/dev/null") != 0)
        GTEST_SKIP() << "pysam not installed";
    // The fixed seed makes a failure repeatable with the same standard library;
    // uniform_int_distribution may map the same generator output to other numbers elsewhere.
    std::mt19937 rng(17);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Reads rs;
    std::ostringstream sam, windows;
    sam << "@SQ\tSN:chr1\tLN:100000\n";
    const char* acgt = "ACGT";
    for (int i = 0; i < 10000; ++i) {
        RecordSpec s;
        s.name = "q" + std::to_string(i);
        s.pos = uni(0, 90000);
        // Indels are placed between M runs, so two never touch and none sits at the end of the
        // alignment or next to a soft clip. A soft clip is added at each end about one time in
        // three.
        std::string cigar;
        if (uni(0, 2) == 0) cigar += std::to_string(uni(1, 20)) + "S";
        cigar += std::to_string(uni(1, 40)) + "M";
        for (int k = uni(0, 3); k > 0; --k) {
            cigar += std::to_string(uni(1, 6)) + (uni(0, 1) ? "I" : "D");
            cigar += std::to_string(uni(1, 40)) + "M";
        }
        if (uni(0, 2) == 0) cigar += std::to_string(uni(1, 20)) + "S";
        s.cigar = cigar;
        // SAM wants the sequence as long as the query bases in the CIGAR. 5S10M2D3I needs 5 + 10 +
        // 3 = 18 letters, as the deletion uses none.
        int qlen = 0;
        for (uint32_t w : bamtest::parseCigar(cigar))
            if (bam_cigar_consumes_query(bam_cigar_op(w))) qlen += static_cast<int>(bam_cigar_len(w));
        s.seq.clear();
        for (int k = 0; k < qlen; ++k) s.seq += acgt[uni(0, 3)];
        const Read* r = rs.add(s);
        // SAM positions start at 1 while the spec's start at 0, hence the + 1.
        sam << s.name << "\t0\tchr1\t" << s.pos + 1 << "\t60\t" << cigar << "\t*\t0\t0\t" << s.seq << "\t*\n";
        for (int w = 0; w < 3; ++w) {
            // A read spans at most 40 + 3 * 46 = 178 reference bases, so starts from 30 before to
            // 200 after its position give windows that miss it on either side as well as ones that
            // cut it.
            const int a = static_cast<int>(r->pos) + uni(-30, 200);
            const int b = a + uni(1, 60);
            windows << s.name << " " << (a < 0 ? 0 : a) << " " << b << "\n";
        }
    }
    const testutil::TempDir dir("clips_");
    testutil::writeFile(dir.path("reads.sam"), sam.str());
    testutil::writeFile(dir.path("windows.txt"), windows.str());
    std::string expected;
    // A failing script stops the test here, before its partial output could be compared.
    ASSERT_EQ(testutil::run(std::string("/usr/bin/python3 ") + TEST_DATA_DIR +
                                "/../readdata/reads/clip_window_pairs.py " + dir.path("reads.sam") + " " +
                                dir.path("windows.txt"),
                            &expected),
              0);
    // Windows are read back from the text given to the script, so both sides work on the same
    // numbers, including starts raised to 0.
    std::istringstream in(windows.str());
    std::vector<std::string> ours;
    size_t idx = 0;
    for (std::string name; in >> name;) {
        Locus a, b;
        in >> a >> b;
        // Three windows were written per read, in the order the reads were added, so window 7
        // belongs to read 7 / 3 = 2. This divisor must follow the count in the loop above.
        const Read& r = *rs.owned[idx / 3];
        ++idx;
        ours.push_back(name + " " + std::to_string(a) + " " + std::to_string(b) + " " + windowClip(r, a, b));
    }
    EXPECT_TRUE(testutil::sameLines(ours, testutil::splitLines(expected)));
}

TEST(ReadClip, QualTrimmedClip) {
    Reads rs;
    RecordSpec s;
    s.pos = 1000;
    s.cigar = "10M";
    // Each base has quality 2, below the 20 asked for, so trimming leaves nothing and the call
    // returns false.
    const Read* low = rs.add(s, std::string(10, '#'));
    // A forward read of a pair with insert size 150 whose trailing soft clip
    // runs past pos + 150.
    s.cigar = "140M20S";
    s.flag = 0x1 | 0x20 | 0x40;
    s.mpos = 1100;
    s.isize = 150;
    s.mtid = 0;
    const Read* frag = rs.add(s);
    ReadClip c;
    EXPECT_FALSE(low->getQualTrimmedClip(0, 5000, 20, c, 0));
    // Here soft-clipped bases take up locations past the aligned end: 140 aligned bases reach 1140
    // and the 20 clipped ones 1160. The fragment end at 1000 + 150 cuts that to 1150, and leaving
    // soft clips out gives 1140. Window clips differ, as their end location stays at the aligned
    // end.
    ASSERT_TRUE(frag->getQualTrimmedClip(0, 5000, 20, c, kClipFragmentEnd));
    EXPECT_EQ(clipText(true, c), "0 150 1000 1150");
    ASSERT_TRUE(frag->getQualTrimmedClip(0, 5000, 20, c, 0));
    EXPECT_EQ(clipText(true, c), "0 160 1000 1160");
    ASSERT_TRUE(frag->getQualTrimmedClip(0, 5000, 20, c, kClipNoSoftClips));
    EXPECT_EQ(clipText(true, c), "0 140 1000 1140");
    EXPECT_EQ(c.qcap_match, 20);
    EXPECT_EQ(c.qcap_mismatch, 0);
    EXPECT_EQ(c.qcap_indel, 255);
}

TEST(ReadClip, MateOverlapAndCappedQualities) {
    Reads rs;
    RecordSpec s;
    s.name = "p";
    s.pos = 100;
    s.cigar = "10M";
    s.seq = "ACGTACGTAC";
    BAMRead* a = rs.add(s, std::string(10, 'I'));
    s.seq = "ACGTACGTAA"; // differs at the last base
    s.cigar = "10M";
    BAMRead* b = rs.add(s, std::string(10, 'I'));
    ReadClip ca, cb;
    ASSERT_TRUE(a->getWindowClip(0, 1000, ca));
    ASSERT_TRUE(b->getWindowClip(0, 1000, cb));
    // Same start: ooff 0 on both, overlap as long as the shorter clip.
    ASSERT_TRUE(ca.setMateOverlap(cb, 20, 0, 255));
    // The link is a pair of plain addresses, so neither clip may be moved or destroyed while the
    // other is still used.
    EXPECT_EQ(ca.mate, &cb);
    EXPECT_EQ(cb.mate, &ca);
    EXPECT_EQ(ca.ooff, 0);
    EXPECT_EQ(cb.ooff, 0);
    EXPECT_EQ(ca.olen, 10);
    uint8_t buf[16];
    // Quality 40 is capped to 20 where the mates agree and to 0 at offset 9, where C meets A. The
    // capped values need the caller's buffer, which must hold the whole clip.
    const uint8_t* q = ca.getQuals(buf);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(q[i], 20) << i;
    EXPECT_EQ(q[9], 0);
    EXPECT_EQ(ca.getQual(3), 20);
    EXPECT_EQ(ca.getQual(9), 0);
    // No BI tag: "N"s, capped over the overlap when an indel cap applies.
    char text[16];
    ReadClip lone;
    ASSERT_TRUE(a->getWindowClip(0, 1000, lone));
    EXPECT_EQ(std::string(lone.getBIQuals(text), 10), std::string(10, 'N'));
    // With no mate there is nothing to cap, so the read's own array is returned and the buffer is
    // not the result.
    EXPECT_EQ(lone.getQuals(buf), a->getQuals());
    // 'N' stands for 78 - 33 = 45. The cap of 255 would not lower it, but 10 does, giving '+',
    // which is 33 + 10.
    ca.qcap_indel = 10;
    EXPECT_EQ(std::string(ca.getBDQuals(text), 10), std::string(10, '+'));

    // Clips that do not meet are not linked; a later clip finds its offset.
    s.pos = 105;
    BAMRead* c = rs.add(s);
    s.pos = 300;
    BAMRead* far = rs.add(s);
    ReadClip x, y, z;
    a->getWindowClip(0, 1000, x);
    c->getWindowClip(0, 1000, y);
    far->getWindowClip(0, 1000, z);
    EXPECT_FALSE(x.setMateOverlap(z, 20, 0, 255));
    ASSERT_TRUE(y.setMateOverlap(x, 20, 0, 255)); // roles swap: x starts first
    // The clips cover 100-110 and 105-115, so they share 105-110. That begins 5 bases into x and
    // at the first base of y, whichever of them the call is made on.
    EXPECT_EQ(x.ooff, 5);
    EXPECT_EQ(y.ooff, 0);
    EXPECT_EQ(x.olen, 5);
    // Fresh clips, because x and y are already linked by the call above.
    ReadClip x2, y2;
    a->getWindowClip(0, 1000, x2);
    c->getWindowClip(0, 1000, y2);
    ASSERT_TRUE(x2.setMateOverlap2(y2, 20, 0, 255));
    EXPECT_EQ(x2.ooff, 5);
    EXPECT_EQ(y2.ooff, 0);
    EXPECT_EQ(x2.olen, 5);
}

TEST(ReadClip, ClipListsAndMates) {
    Reads rs;
    auto add = [&](const char* name, int pos, uint16_t flag, int mpos) {
        return rs.add50M(name, pos, flag, mpos);
    };
    Read* a1 = add("a", 100, 0x61, 120);
    Read* b1 = add("b", 110, 0x61, 500);
    Read* a2 = add("a", 120, 0x91, 100);
    Read* a3 = add("a", 130, 0x91, 100);
    std::list<Read*> reads{a1, b1, a2, a3};
    std::vector<ReadClip> clips;
    std::vector<int32_t> mates;
    getWindowReadClipsWithMates(0, 1000, reads, clips, mates);
    ASSERT_EQ(clips.size(), 4u);
    // Mates are indexes into clips, with -1 for none. Both later reads named "a" point back to
    // clip 0, while clip 0 keeps the last one found, so the relation need not be mutual.
    EXPECT_EQ(mates, (std::vector<int32_t>{3, -1, 0, 0}));
    // Forward before reverse at one start.
    Read* fwd = add("f", 200, 0x0, -1);
    Read* rev = add("r", 200, 0x10, -1);
    // The vector still holds four clips from the call above; finding fwd at index 0 shows that it
    // is refilled, not appended to.
    getWindowReadClips(0, 1000, std::list<Read*>{rev, fwd}, clips);
    EXPECT_EQ(clips[0].read, fwd);

    getWindowReadClips(0, 1000, reads, clips);
    ReadClip::pairMates(clips, 20, 0, 255);
    EXPECT_EQ(clips[0].mate, &clips[2]); // a1 with a2; b1's mate is beyond it
    EXPECT_EQ(clips[1].mate, nullptr);
    // Once a1 is linked to a2, the third read of that name finds no free partner. This differs
    // from the index list above, where a1 ends up with a3.
    EXPECT_EQ(clips[3].mate, nullptr);

    std::vector<ReadClip> side;
    getWindowReadClips(0, 1000, std::list<Read*>{a1, a2}, clips);
    linkMateClips(clips, std::list<Read*>{a1, a2}, side, 20, 0, 255);
    EXPECT_EQ(side.size(), 2u);
    // The links point into side, so they hold only while side is neither resized nor destroyed.
    EXPECT_EQ(clips[0].mate, &side[0]);
    EXPECT_EQ(clips[1].mate, &side[1]);
}

TEST(ReadPairs, ExtractPairs) {
    Reads rs;
    auto add = [&](const char* name, int pos, uint16_t flag, int mpos) {
        return rs.add50M(name, pos, flag, mpos);
    };
    Read* a1 = add("a", 100, 0x1, 300);
    Read* b1 = add("b", 110, 0x1, 120);
    Read* c1 = add("c", 115, 0x0, 130);
    Read* b2 = add("b", 120, 0x1, 110);
    Read* a2 = add("a", 300, 0x1, 100);
    Read* d1 = add("d", 310, 0x401, 320);
    Read* d2 = add("d", 320, 0x1, 310);
    {
        std::list<Read*> in{a1, b1, c1, b2, a2, d1, d2}, out;
        extractReadPairs(in, out, 0x400);
        // Pairs come out in the order their second read is met, so b, complete at 120, precedes a,
        // complete at 300. The mask drops d1, which leaves d2 without a partner, and both stay in
        // the input.
        EXPECT_EQ(out, (std::list<Read*>{b1, b2, a1, a2}));
        EXPECT_EQ(in, (std::list<Read*>{c1, d1, d2}));
    }
    {
        std::list<Read*> in{a1, b1, c1, b2, a2, d1, d2}, out;
        // No mask is given, so the d pair at 310-360 and 320-370 is taken despite its 0x400 flag.
        // The a reads cover 100-150 and 300-350 and do not meet.
        extractOverlappingPairs(in, out);
        EXPECT_EQ(out, (std::list<Read*>{b1, b2, d1, d2}));
    }
    {
        std::list<Read*> in{a1, b1, c1, b2, a2, d1, d2}, out;
        extractOverlappingMatePairs(in, out);
        EXPECT_EQ(out, (std::list<Read*>{b1, b2, d1, d2}));
        EXPECT_EQ(in, (std::list<Read*>{a1, c1, a2}));
    }
}

TEST(ReadPairs, VectorsPairLikeLists) {
    Reads rs;
    // The mate position is set to the read's own, so it cannot tell which reads belong together;
    // the names do.
    auto add = [&](const char* name, int pos, uint16_t flag) { return rs.add50M(name, pos, flag, pos); };
    // A name met three and four times pairs its first two reads, then the
    // next two; masked, unpaired and lone reads stay in their order.
    std::vector<Read*> all{add("a", 100, 0x1), add("b", 105, 0x1),   add("a", 110, 0x1), add("c", 115, 0x0),
                           add("a", 120, 0x1), add("d", 125, 0x401), add("d", 130, 0x1), add("b", 135, 0x1),
                           add("e", 140, 0x1), add("a", 145, 0x1),   add("b", 150, 0x1), add("d", 155, 0x1)};
    // No read carries 0x8, so that mask must act like 0, while 0x400 removes the first d from
    // pairing and lets the other two d reads pair.
    for (uint32_t mask : {0x0u, 0x400u, 0x8u}) {
        SCOPED_TRACE(mask);
        std::list<Read*> listIn(all.begin(), all.end()), listOut;
        extractReadPairs(listIn, listOut, mask);
        std::vector<Read*> vecIn = all, vecOut;
        extractReadPairs(vecIn, vecOut, mask);
        EXPECT_EQ(vecOut, std::vector<Read*>(listOut.begin(), listOut.end()));
        EXPECT_EQ(vecIn, std::vector<Read*>(listIn.begin(), listIn.end()));
        EXPECT_EQ(vecOut.size() + vecIn.size(), all.size());
    }
    std::vector<Read*> in = all, out;
    extractReadPairs(in, out, 0x400);
    // Pairs complete at indexes 2, 7, 9 and 11. The third b, at index 10, finds no fourth and
    // stays behind with c, the masked d and e.
    EXPECT_EQ(out, (std::vector<Read*>{all[0], all[2], all[1], all[7], all[4], all[9], all[6], all[11]}));
    EXPECT_EQ(in, (std::vector<Read*>{all[3], all[5], all[8], all[10]}));
}

} // namespace quiravel
