// Clips against consensus sequences: alignment figures, one-sided clips and
// their assignment by alignment and by shared k-mers.

#include "algo/sv/SvClipMatch.h"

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

// Runs SvClipMatch on reads cut from one generated text, so the expected offsets, counts and
// scores follow from where each piece was cut. The early tests set a clip's offsets by hand and
// align it directly. The later ones build a Window, whose constructor passes four reads through
// SvReadClips::collect, and hand its readClips to the clip builder or to the two cluster matchers.
// Clips and boundaries hold plain Read pointers, so whatever owns the reads has to outlive them.
const std::string kSeq = lcgText(1000, 29, "ACGT");

AlignedClip clipOf(Read* r, int soff, int eoff) {
    AlignedClip c;
    c.rc.read = r;
    c.rc.soff = soff;
    c.rc.eoff = eoff;
    return c;
}

// Left-only "L" and right-only "R" reads of the window [200, 800), and a
// read "B" that crosses both.
struct Window {
    // Owns the reads that the raw pointers elsewhere in this struct refer to. Growing this vector
    // moves only the smart pointers, so addresses already stored in reads stay valid.
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    std::map<std::string, ReadSvClip> readClips;
    std::vector<AlignedClip> clips;

    Window() {
        // Against 200 and 800, L covers [100, 500) and crosses only the start, R covers [500, 900)
        // and crosses only the end, and S covers [300, 310) and crosses neither.
        for (const ReadSpec& s :
             {ReadSpec("L", 100, "400M", kSeq.substr(100, 400)),
              ReadSpec("R", 500, "400M", kSeq.substr(500, 400)), ReadSpec("B", 0, "1000M", kSeq),
              ReadSpec("S", 300, "10M", kSeq.substr(300, 10))}) {
            owned.push_back(makeRead(s));
            reads.push_back(owned.back().get());
        }
        SvReadClips::collect(reads, 200, 800, false, {}, 0, 0, SvReadClipSettings(), nullptr, readClips,
                             clips);
    }
};

} // namespace

TEST(SvClipMatch, AnIdenticalClipAlignsAsOneMatch) {
    auto r = makeRead(ReadSpec("r", 0, "1000M", kSeq));
    AlignedClip c = clipOf(r.get(), 200, 500);
    SvClipMatch::alignToConsensus(kSeq.substr(200, 300), c, false, false);
    EXPECT_EQ(c.cigar.toString(), "300M");
    EXPECT_EQ(c.nMatch, 300);
    EXPECT_EQ(c.nMismatch + c.nGap + c.nExt + c.maxGap, 0);
    EXPECT_EQ(c.cstart, 0);
    EXPECT_EQ(c.cend, 300);
}

TEST(SvClipMatch, AlignmentFiguresOfADeletion) {
    // Drops bases 100 to 104, leaving 195 of 200. Against the full 200 bases that is one gap of
    // five: it counts once in nGap and by its length in nExt and maxGap, while cend - cstart still
    // spans the deleted bases.
    const std::string withGap = kSeq.substr(0, 100) + kSeq.substr(105, 95);
    auto r = makeRead(ReadSpec("r", 0, "195M", withGap));
    AlignedClip c = clipOf(r.get(), 0, 195);
    SvClipMatch::alignToConsensus(kSeq.substr(0, 200), c, false, true);
    EXPECT_EQ(c.nGap, 1) << c.cigar.toString();
    EXPECT_EQ(c.nExt, 5);
    EXPECT_EQ(c.maxGap, 5);
    EXPECT_EQ(c.nMatch, 195);
    EXPECT_EQ(c.cend - c.cstart, 200);
    // A clip without bases keeps what it had.
    AlignedClip empty = clipOf(r.get(), 10, 5);
    // The end offset 5 lies before the start offset 10; the 7 is a marker that shows cstart was
    // not written.
    empty.cstart = 7;
    SvClipMatch::alignToConsensus(kSeq, empty, false, false);
    EXPECT_EQ(empty.cstart, 7);
}

TEST(SvClipMatch, OneSidedClipsContinuePastTheCrossing) {
    Window w;
    const ReadSvClip& l = w.readClips.at("L");
    const ReadSvClip& r = w.readClips.at("R");
    ASSERT_TRUE(l.oneSided() && l.bnds[0].read);
    ASSERT_TRUE(r.oneSided() && r.bnds[1].read);
    struct Case {
        const ClipBnd* b;
        bool head;
        int h, soff, eoff;
    };
    // L begins at 100, so position 200 is its stored base 100; a head clip runs forward from
    // there, to 100 + 100 = 200, and 100 + 600 is cut to the 400 bases stored. R begins at 500, so
    // 800 is its base 300; its clip runs backwards, to 300 - 100 = 200, and 300 - 600 is cut to 0.
    const Case cases[] = {
        {&l.bnds[0], true, 100, 100, 200},
        {&l.bnds[0], true, 600, 100, 400}, // clipped at the stored end
        {&r.bnds[1], false, 100, 200, 300},
        {&r.bnds[1], false, 600, 0, 300}, // clipped at 0
    };
    for (const Case& t : cases) {
        AlignedClip c;
        ASSERT_TRUE(SvClipMatch::oneSidedClip(*t.b, t.head, t.b->read, t.h, c));
        EXPECT_EQ(c.rc.soff, t.soff) << t.h;
        EXPECT_EQ(c.rc.eoff, t.eoff) << t.h;
        EXPECT_FALSE(c.reversed);
        EXPECT_FALSE(c.twoSided);
    }
}

TEST(SvClipMatch, KmerScoresAndTheClearlyBest) {
    const auto set = SvClipMatch::kmerSet(kSeq.substr(0, 300), 15);
    EXPECT_EQ(set.size(), 286u);
    EXPECT_DOUBLE_EQ(SvClipMatch::kmerScore(kSeq.data() + 50, 100, set, 15, 300), 0.0)
        << "below half of minLen";
    EXPECT_DOUBLE_EQ(SvClipMatch::kmerScore(kSeq.data() + 50, 150, set, 15, 300), 1.0);
    EXPECT_DOUBLE_EQ(SvClipMatch::kmerScore(kSeq.data() + 50, 14, set, 15, 0), 0.0);
    // Bases 200 to 399 give 200 - 15 + 1 = 186 k-mers, of which those starting at 200 to 285 lie
    // wholly within the first 300: 86 of 186.
    EXPECT_NEAR(SvClipMatch::kmerScore(kSeq.data() + 200, 200, set, 15, 0), 86.0 / 186.0, 1e-12);
    // The result is an index, or -1 for no choice: a score can be too low even without a rival,
    // and a lead of only 0.0005 is treated like a tie.
    EXPECT_EQ(SvClipMatch::clearlyBest({0.5}), 0);
    EXPECT_EQ(SvClipMatch::clearlyBest({0.0005}), -1);
    EXPECT_EQ(SvClipMatch::clearlyBest({0.2, 0.9, 0.3}), 1);
    EXPECT_EQ(SvClipMatch::clearlyBest({0.9, 0.9}), -1);
    EXPECT_EQ(SvClipMatch::clearlyBest({0.9, 0.8995}), -1);
    EXPECT_EQ(SvClipMatch::clearlyBest({}), -1);
}

TEST(SvClipMatch, OneSidedReadsGoToTheOneClusterTheyMatch) {
    const std::string cons = kSeq.substr(200, 600);
    const std::string other = lcgText(600, 99, "ACGT");
    for (bool byKmer : {false, true}) {
        for (bool twin : {false, true}) {
            Window w;
            std::vector<ConsensusCluster> clusters(2);
            clusters[0].consensus = cons;
            clusters[1].consensus = twin ? cons : other;
            std::vector<AlignedClip> unsupported;
            if (byKmer)
                SvClipMatch::matchDanglingReadsByKmer(w.readClips, clusters, SvClipMatchSettings(), nullptr);
            else
                SvClipMatch::matchSingleSideClips(w.readClips, clusters, unsupported, SvClipMatchSettings(),
                                                  nullptr);
            const std::string what = std::string(byKmer ? "kmer" : "align") + (twin ? " twin" : "");
            if (!twin) {
                ASSERT_EQ(clusters[0].clips.size(), 2u) << what; // L and R, in name order
                EXPECT_STREQ(clusters[0].clips[0].rc.read->name, "L");
                EXPECT_STREQ(clusters[0].clips[1].rc.read->name, "R");
                EXPECT_TRUE(clusters[1].clips.empty()) << what;
                EXPECT_TRUE(unsupported.empty()) << what;
            } else {
                EXPECT_TRUE(clusters[0].clips.empty()) << what;
                EXPECT_TRUE(clusters[1].clips.empty()) << what;
                // Matching both: unsupported, as the clip for cluster 0.
                EXPECT_EQ(unsupported.size(), byKmer ? 0u : 2u) << what;
            }
        }
    }
}

TEST(SvClipMatch, NoClusterMeansNoAssignment) {
    Window w;
    std::vector<ConsensusCluster> none;
    std::vector<AlignedClip> unsupported;
    SvClipMatch::matchSingleSideClips(w.readClips, none, unsupported, SvClipMatchSettings(), nullptr);
    SvClipMatch::matchDanglingReadsByKmer(w.readClips, none, SvClipMatchSettings(), nullptr);
    EXPECT_TRUE(unsupported.empty());
}

} // namespace quiravel
