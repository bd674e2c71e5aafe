// Reads of a calling window cut at its borders: two-sided clips, one-sided
// crossings, records of one read joined, and the reverse complement.

#include "algo/sv/SvReadClips.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/OncoTestReads.h"
#include "readdata/reads/Read.h"

namespace quiravel {

using namespace testutil;
using oncotest::makeRead;
using oncotest::ReadSpec;

namespace {

// The reads below are cut from this one sequence, so the bases a clip should hold can be written
// as a substr of it at read offsets.
const std::string kSeq = lcgText(1000, 23, "ACGT");

struct Window {
    // Keeps the records alive while reads, readClips and clips hold plain pointers to them.
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    std::map<std::string, ReadSvClip> readClips;
    std::vector<AlignedClip> clips;

    Read* add(const ReadSpec& s) {
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
        return reads.back();
    }
    // readClips and clips are not emptied here, so each test calls this once on a fresh Window.
    void collect(uint32_t start, uint32_t end, const SvReadClipSettings& set = SvReadClipSettings(),
                 const SvReadClips::MainReadFetch& fetch = nullptr) {
        SvReadClips::collect(reads, start, end, false, {}, 0, 0, set, fetch, readClips, clips);
    }
};

// A null sequence becomes an empty string, so a clip without bases fails the comparison instead of
// crashing the test.
std::string bases(AlignedClip& c) {
    int n = 0;
    const char* p = c.getSequence(n);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST(SvReadClips, ReverseComplementTable) {
    EXPECT_EQ(SvReadClips::reverseComplement("ACGTN"), "NACGT");
    EXPECT_EQ(SvReadClips::reverseComplement("acgtn"), "NACGT");
    // Read from the end, '-', D and x each become N, and the leading A becomes the final T.
    EXPECT_EQ(SvReadClips::reverseComplement("AxD-"), "NNNT");
    EXPECT_EQ(SvReadClips::reverseComplement(""), "");
}

TEST(SvReadClips, OneRecordAcrossTheWindowGivesItsBasesBetweenTheBorders) {
    Window w;
    w.add(ReadSpec("r1", 0, "1000M", kSeq));
    w.collect(200, 600);
    ASSERT_EQ(w.clips.size(), 1u);
    // The read starts at reference position 0 without gaps, so read offsets equal reference
    // positions. The end is exclusive: 600 - 200 gives 400 bases.
    EXPECT_EQ(w.clips[0].rc.soff, 200);
    EXPECT_EQ(w.clips[0].rc.eoff, 600);
    EXPECT_EQ(w.clips[0].rc.sloc, 200u);
    EXPECT_EQ(w.clips[0].rc.eloc, 600u);
    EXPECT_FALSE(w.clips[0].reversed);
    EXPECT_TRUE(w.clips[0].twoSided);
    EXPECT_EQ(bases(w.clips[0]), kSeq.substr(200, 400));
}

TEST(SvReadClips, LeftBorderToleranceIsBelowTheSvSize) {
    Window w;
    w.add(ReadSpec("in", 239, "500M", kSeq.substr(0, 500)));  // 39 bases inside
    w.add(ReadSpec("out", 240, "500M", kSeq.substr(0, 500))); // 40 bases inside
    w.collect(200, 600);
    ASSERT_EQ(w.clips.size(), 1u);
    EXPECT_STREQ(w.clips[0].rc.read->name, "in");
    EXPECT_EQ(w.clips[0].rc.soff, 0);
    // The read begins at 239, so the right border lies at read offset 600 - 239 = 361. The left
    // crossing falls back to offset 0, since no base of the read reaches position 200.
    EXPECT_EQ(w.clips[0].rc.eoff, 361);
    // One base further in, the left crossing is refused, but the right one is still recorded. The
    // read therefore stays in readClips without giving a clip.
    const ReadSvClip& out = w.readClips.at("out");
    EXPECT_EQ(out.bnds[0].read, nullptr);
    EXPECT_NE(out.bnds[1].read, nullptr);
    EXPECT_TRUE(out.oneSided());
}

TEST(SvReadClips, ASupplementaryTailIsTakenIntoThePrimaryRecord) {
    Window w;
    Read* primary = w.add(ReadSpec("r", 0, "300M700S", kSeq));
    w.add(ReadSpec("r", 500, "300H700M", kSeq.substr(300), 30, 0x800));
    w.collect(200, 800);
    ASSERT_EQ(w.clips.size(), 1u);
    EXPECT_EQ(w.clips[0].rc.read, primary);
    EXPECT_EQ(w.clips[0].rc.soff, 200);
    // The supplementary record places read offset 300 at position 500, so the border at 800 is
    // offset 300 + 300 = 600. The clip has 400 bases for a window of 600, which shows the 200
    // deleted ones. It is cut from the primary because the other record lacks its first 300 bases.
    EXPECT_EQ(w.clips[0].rc.eoff, 600);
    EXPECT_EQ(w.clips[0].rc.eloc, 800u);
    EXPECT_EQ(bases(w.clips[0]), kSeq.substr(200, 400));
}

TEST(SvReadClips, RecordsOnOppositeStrandsGiveNoClip) {
    Window w;
    w.add(ReadSpec("r", 0, "300M700S", kSeq));
    w.add(ReadSpec("r", 500, "300H700M", kSeq.substr(300), 30, 0x810));
    w.collect(200, 800);
    EXPECT_TRUE(w.clips.empty());
    // 0x810 adds the reverse flag to the supplementary one. The read keeps its entry, but both of
    // its crossings are cleared.
    ASSERT_EQ(w.readClips.count("r"), 1u);
    EXPECT_EQ(w.readClips["r"].bnds[0].read, nullptr);
    EXPECT_EQ(w.readClips["r"].bnds[1].read, nullptr);
}

TEST(SvReadClips, CombineKeepsTheEarliestCrossingAndPrefersAWholeRecord) {
    ReadSvClip e, x;
    // These addresses only tell the two records apart, so combine must compare them without
    // following them.
    Read* a = reinterpret_cast<Read*>(0x10);
    Read* b = reinterpret_cast<Read*>(0x20);
    e.bnds[0] = {0, a, 100, 50, 50};
    x.bnds[0] = {1, b, 100, 40, 40};
    SvReadClips::combine(e, x);
    EXPECT_EQ(e.bnds[0].read, b);
    x.bnds[0].aoff = 60;
    SvReadClips::combine(e, x);
    EXPECT_EQ(e.bnds[0].aoff, 40);
    ReadSvClip both;
    // Offset 70 lies after the 40 already held, yet it replaces it, because one record crosses
    // both borders here.
    both.bnds[0] = {2, a, 100, 70, 70};
    both.bnds[1] = {2, a, 500, 470, 470};
    SvReadClips::combine(e, both);
    EXPECT_EQ(e.bnds[0].idx, 2);
    EXPECT_EQ(e.bnds[1].idx, 2);
    // A later whole record replaces only with an earlier tail.
    ReadSvClip later = both;
    later.bnds[0].idx = later.bnds[1].idx = 3;
    later.bnds[1].aoff = 480;
    SvReadClips::combine(e, later);
    EXPECT_EQ(e.bnds[1].idx, 2);
    later.bnds[1].aoff = 460;
    SvReadClips::combine(e, later);
    EXPECT_EQ(e.bnds[1].idx, 3);
}

TEST(SvReadClips, AReverseRecordCrossingBothBordersIsNotReversed) {
    Window w;
    w.add(ReadSpec("r", 0, "1000M", kSeq, 30, 0x10));
    w.collect(200, 600);
    ASSERT_EQ(w.clips.size(), 1u);
    EXPECT_FALSE(w.clips[0].reversed);
    EXPECT_EQ(w.clips[0].rc.soff, 200);
    EXPECT_EQ(w.clips[0].rc.eoff, 600);
    const ReadSvClip& e = w.readClips.at("r");
    // The read has 1000 bases, so the offsets are 999 - 200 and 999 - 600. The right border thus
    // comes first in read order, while soff and eoff still follow the stored sequence.
    EXPECT_EQ(e.bnds[0].aoff, 799); // counted from the read's own first base
    EXPECT_EQ(e.bnds[1].aoff, 399);
}

TEST(SvReadClips, ClipLengthLimit) {
    // The clip is exactly 400 bases long, so the limit itself is still accepted.
    for (int limit : {400, 399}) {
        Window w;
        w.add(ReadSpec("r", 0, "1000M", kSeq));
        SvReadClipSettings s;
        s.max_clip_len = limit;
        w.collect(200, 600, s);
        EXPECT_EQ(w.clips.size(), limit == 400 ? 1u : 0u) << limit;
    }
}

TEST(SvReadClips, HardClippedPiecesAreJoinedOnTheFetchedPrimary) {
    for (bool found : {true, false}) {
        Window w;
        w.add(ReadSpec("other", 0, "100M", kSeq.substr(0, 100))); // outside the window
        w.add(ReadSpec("r", 0, "300M700H", kSeq.substr(0, 300)));
        w.add(ReadSpec("r", 500, "600H400M", kSeq.substr(600), 30, 0x800));
        std::unique_ptr<BAMRead> main = makeRead(ReadSpec("r", 0, "1000M", kSeq));
        int fetched = 0;
        w.collect(200, 800, SvReadClipSettings(), [&](Read*) -> Read* {
            ++fetched;
            return found ? main.get() : nullptr;
        });
        // One request serves both pieces of the read. A failed fetch is not repeated, and the read
        // outside the window causes none.
        EXPECT_EQ(fetched, 1);
        if (!found) {
            EXPECT_TRUE(w.clips.empty());
            continue;
        }
        ASSERT_EQ(w.clips.size(), 1u);
        EXPECT_EQ(w.clips[0].rc.read, main.get());
        EXPECT_EQ(w.clips[0].rc.soff, 200);
        // The second piece places read offset 600 at position 500, so the border at 800 is offset
        // 600 + 300 = 900. Neither piece holds all bases from 200 to 900, hence the need for the
        // whole read.
        EXPECT_EQ(w.clips[0].rc.eoff, 900);
        EXPECT_EQ(w.readClips["r"].bnds[0].idx, -1); // the primary replaced record 1
        EXPECT_EQ(w.readClips.count("other"), 0u);
    }
}

} // namespace quiravel
