// Pileup evidence of the tumor/normal caller: noisy reads, indel marks,
// deletion positions with the fragment clip, and mate resolution.
#include "algo/onco/TNsnvPileup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/OncoTestReads.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace {
using namespace oncotest;

// Builds small synthetic reads from a position, CIGAR, flags and tags, then checks the pileup
// helpers against hand-worked results. Most reads are plain runs of A, so the CIGAR, flags or mate
// fields decide the outcome rather than the sequence. The first tests look at single reads:
// rejection, indel marks, deleted positions and adapter limits. The later ones build pileup
// elements, resolve mates among them and dump them as text. No state passes from one test to the
// next.
TEST(TNsnvPileupTest, NoisyReads) {
    const std::string ref(100, 'A');
    const std::vector<char> refv(ref.begin(), ref.end());
    struct Case {
        ReadSpec read;
        float clipFrac;
        bool noisy;
    };
    // Raw BAM aux bytes: a two-character tag, the type code A and a one-character value. Only the
    // value differs, and only M makes the read noisy.
    const std::string xtM("XTAM", 4), xtU("XTAU", 4);
    // The soft-clipped read has 10 of 50 bases clipped, a fraction of 0.2. It is noisy at a limit
    // of 0.2 but not at 0.3, so reaching the limit is enough.
    const std::vector<Case> cases = {
        {{"soft", 10, "10S40M", std::string(50, 'A')}, 0.2f, true},
        {{"soft", 10, "10S40M", std::string(50, 'A')}, 0.3f, false},
        {{"xt", 10, "50M", std::string(50, 'A'), 30, 0, -1, 0, xtM}, 0.3f, true},
        {{"xtu", 10, "50M", std::string(50, 'A'), 30, 0, -1, 0, xtU}, 0.3f, false},
        // Mismatch qualities: 3 x 30 = 90 is not above 100, 4 x 30 is.
        {{"mm3", 10, "50M", "CCC" + std::string(47, 'A')}, 0.3f, false},
        {{"mm4", 10, "50M", "CCCC" + std::string(46, 'A')}, 0.3f, true},
    };
    for (const Case& c : cases) {
        auto r = makeRead(c.read);
        EXPECT_EQ(isNoisyRead(*r, refv, 0, c.clipFrac), c.noisy) << c.read.name << " " << c.clipFrac;
    }
}

TEST(TNsnvPileupTest, IndelNeighbourhoods) {
    std::vector<uint8_t> marks;
    auto del = makeRead({"d", 0, "20M2D30M", std::string(50, 'A')});
    readIndelNeighbourhood(*del, marks);
    // The deletion falls before read offset 20, and the mark covers five bases either side of that
    // offset: 15 to 25, eleven in all.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(marks[i], i >= 15 && i <= 25 ? 2 : 0) << i;
    auto ins = makeRead({"i", 0, "20M2I28M", std::string(50, 'A')});
    // The vector still holds the deletion's 2s, so this call must replace old marks rather than
    // add to them. The window is again 15 to 25: it centres on the first inserted base and does
    // not widen for the second.
    readIndelNeighbourhood(*ins, marks);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(marks[i], i >= 15 && i <= 25 ? 1 : 0) << i;
    // A base keeps its first mark; clipped to the read.
    auto both = makeRead({"b", 0, "3M1I4M1D6M", std::string(14, 'A')});
    readIndelNeighbourhood(*both, marks);
    // The insertion at offset 3 reaches from -2 to 8 and is cut to 0..8. The deletion at offset 8
    // reaches from 3 to 13, but 3..8 are already 1, so only 9..13 become 2.
    const std::vector<uint8_t> want = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    EXPECT_EQ(marks, want);
}

TEST(TNsnvPileupTest, DeletionPositionsStayInsideTheFragment) {
    std::vector<uint32_t> pos;
    auto plain = makeRead({"p", 100, "10M3D10M", std::string(20, 'A')});
    readDeletionPositions(*plain, pos);
    // Ten matched bases cover 100..109, so the three deleted reference positions start at 110.
    EXPECT_EQ(pos, (std::vector<uint32_t>{110, 111, 112}));
    // Forward read of a pair on opposite strands with insert size 11: the
    // fragment ends at 111.
    ReadSpec s{"f", 100, "10M3D10M", std::string(20, 'A'), 30, 0x1 | 0x20, 100, 11};
    auto clipped = makeRead(s);
    readDeletionPositions(*clipped, pos);
    EXPECT_EQ(pos, (std::vector<uint32_t>{110}));
    // The fragment would now end at 250, well past the read's last base at 122, so all three
    // positions return.
    s.isize = 150; // a long insert is not clipped
    auto unclipped = makeRead(s);
    readDeletionPositions(*unclipped, pos);
    EXPECT_EQ(pos.size(), 3u);
}

TEST(TNsnvPileupTest, AdapterClipOfForwardAndReverseReads) {
    // Expected window limits are half-open: 50M at 100 gives 100 to 150. In the reverse case the
    // start is the mate's position, 120, and not 150 - 40 = 110.
    struct Case {
        uint16_t flag;
        int32_t mpos, isize;
        uint32_t wstart, wend;
    };
    // Read at 100..150.
    const std::vector<Case> cases = {
        {0x1 | 0x20, 100, 60, 100, 150},       // forward, fragment 100..160: nothing cut
        {0x1 | 0x20, 100, 30, 100, 130},       // forward, insert 30
        {0x1 | 0x10, 120, -40, 120, 150},      // reverse, mate starts at 120
        {0x1 | 0x20 | 0x8, 100, 30, 100, 150}, // mate unmapped
        {0x1, 100, 30, 100, 150},              // same strand
        {0x1 | 0x20, 100, 0, 100, 150},        // no insert size
    };
    for (const Case& c : cases) {
        auto r = makeRead({"a", 100, "50M", std::string(50, 'A'), 30, c.flag, c.mpos, c.isize});
        CigarIterator it;
        // The 0..1000 window is wider than the read, so any narrowing seen below comes from the
        // read's own span or from adapterClip, which adjusts the initialised iterator in place.
        it.init(*r, 0, 1000, CigarIterator::kMatch);
        adapterClip(*r, it);
        EXPECT_EQ(it.wstart, c.wstart) << c.flag << " " << c.isize;
        EXPECT_EQ(it.wend, c.wend) << c.flag << " " << c.isize;
    }
}

TEST(TNsnvPileupTest, MateResolution) {
    auto a1 = makeRead({"a", 0, "10M", std::string(10, 'A')});
    auto a2 = makeRead({"a", 5, "10M", std::string(10, 'A')});
    auto b1 = makeRead({"b", 0, "10M", std::string(10, 'A')});
    // Only read, base code and quality vary between elements, so the expected strings depend on
    // those and on the order in the pileup.
    auto mk = [](const Read& r, uint8_t base, uint8_t q) {
        return TNsnvPileupElement::makeBase(r, true, base, q, 5, false, false, false);
    };
    // One character per element in pileup order: k if it is still in the kept view, - if it was
    // dropped.
    auto kept = [](const TNsnvPileup& p) {
        std::string s;
        for (const auto& e : p) s += e.inView(TNsnvPileupElement::kViewKept) ? 'k' : '-';
        return s;
    };
    struct Case {
        TNsnvPileup pileup;
        bool preferNonRef;
        std::string want;
    };
    const uint8_t ref = 0;
    // Not const, because resolving changes the elements in place. Mates are paired by read name,
    // so b1 stays kept in the first case despite having the lowest quality.
    std::vector<Case> cases = {
        {{mk(*a1, 1, 30), mk(*a2, 1, 35), mk(*b1, 1, 20)}, false, "-kk"}, // same base: higher quality
        {{mk(*a1, 1, 30), mk(*a2, 1, 30)}, false, "k-"},                  // tie: the earlier
        {{mk(*a1, 0, 30), mk(*a2, 1, 30)}, false, "--"},                  // tumor: differing drop both
        {{mk(*a1, 0, 30), mk(*a2, 1, 30)}, true, "-k"},                   // normal: non-reference wins
        {{mk(*a1, 1, 30), mk(*a2, 0, 30)}, true, "k-"},
        {{mk(*a1, 1, 30), mk(*a2, 2, 30)}, true, "-k"}, // two non-reference: the later
        {{mk(*a1, 0, 30), TNsnvPileupElement::makeDeletion(*a2, true, false)}, true, "-k"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        resolveOverlappingMates(cases[i].pileup, ref, cases[i].preferNonRef);
        EXPECT_EQ(kept(cases[i].pileup), cases[i].want) << i;
    }
    // After a differing pair is forgotten a third element starts afresh.
    TNsnvPileup three = {mk(*a1, 0, 30), mk(*a2, 1, 30), mk(*a1, 2, 30)};
    // The first two elements disagree and are both dropped. If the name were still remembered, the
    // third could be judged against a dropped mate instead of being kept.
    resolveOverlappingMates(three, ref, false);
    EXPECT_EQ(kept(three), "--k");
}

TEST(TNsnvPileupTest, ElementFlagsAndDump) {
    auto fwd = makeRead({"r1", 0, "10M", std::string(10, 'A'), 30, 0, -1, 0, "", 0});
    auto rev = makeRead({"r0", 0, "10M", std::string(10, 'A'), 30, 0x10});
    const auto e1 = TNsnvPileupElement::makeBase(*fwd, true, 2, 4, 5, true, true, false);
    // Bit 0x1 follows the first boolean argument: set here and on the deletion, clear on e2. Bit
    // 0x80 is on both base elements but not on the deletion.
    EXPECT_EQ(e1.flags, 0x1u | 0x2 | 0x80 | 0x100);
    const auto e2 = TNsnvPileupElement::makeBase(*rev, false, 3, 30, 5, false, false, true);
    EXPECT_EQ(e2.flags, 0x4u | 0x20 | 0x40 | 0x10 | 0x80 | 0x200);
    const auto d = TNsnvPileupElement::makeDeletion(*rev, true, false);
    EXPECT_EQ(d.flags, 0x1u | 0x4 | 0x20 | 0x40);
    EXPECT_EQ(d.qual, 60);
    // Phred 60 as a probability: 10^(-60/10) = 0.000001.
    EXPECT_EQ(d.errorProb, 0.000001);
    EXPECT_TRUE(pileupQualityBefore(e2, e1));
    // Added in rising quality, 4, 30, 60, so the dump below, which lists 60, 30, 4, shows that it
    // does not simply follow insertion order.
    TNsnvPileup p = {e1, e2, d};
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    dumpPileup(f, p, 0);
    // The stream must be closed before buf and len are read, since they are only brought up to
    // date by a flush or close. The buffer then belongs to the caller, hence the free at the end.
    fclose(f);
    // Base codes 2 and 3 print as G and T, and the deletion prints as A. The last column is P for
    // the forward read and N for the reverse one.
    EXPECT_EQ(std::string(buf, len), "r0 A 60 N\nr0 T 30 N\nr1 G 4 P\nTotal cnt = 3\n");
    free(buf);
}

} // namespace
} // namespace quiravel
