// Consensus of a calling window: votes, greedy and size clusters, the two
// best-supported clusters, and the disturbance marks around a region.

#include "algo/sv/SvConsensus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/OncoTestReads.h"
#include "algo/sv/SvClipMatch.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

namespace quiravel {

using namespace testutil;
using oncotest::makeRead;
using oncotest::ReadSpec;

namespace {

const std::string kSeq = lcgText(3000, 31, "ACGT");

// Reads owned by the test, clips over their whole stored bases.
struct Clips {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<AlignedClip> clips;

    void add(const std::string& bases, int copies = 1) {
        for (int i = 0; i < copies; ++i) {
            owned.push_back(makeRead(
                ReadSpec("r" + std::to_string(owned.size()), 0, std::to_string(bases.size()) + "M", bases)));
            AlignedClip c;
            c.rc.read = owned.back().get();
            c.rc.soff = 0;
            c.rc.eoff = static_cast<int>(bases.size());
            c.twoSided = true;
            clips.push_back(c);
        }
    }
};

bool polishOnce(std::string& consensus, std::vector<AlignedClip>& clips) {
    for (AlignedClip& c : clips) SvClipMatch::alignToConsensus(consensus, c, false, true);
    return SvConsensus::updateConsensus(consensus, clips, false);
}

} // namespace

TEST(SvConsensus, UpdateKeepsAConsensusEveryClipMatches) {
    Clips c;
    c.add(kSeq.substr(0, 200), 3);
    std::string cons = kSeq.substr(0, 200);
    EXPECT_FALSE(polishOnce(cons, c.clips));
    EXPECT_EQ(cons, kSeq.substr(0, 200));
}

TEST(SvConsensus, UpdateTakesTheMajorityInsertionAndDeletion) {
    const std::string withIns = kSeq.substr(0, 100) + "ACCA" + kSeq.substr(100, 100);
    Clips c;
    c.add(withIns, 3);
    c.add(kSeq.substr(0, 200), 1);
    std::string cons = kSeq.substr(0, 200);
    EXPECT_TRUE(polishOnce(cons, c.clips));
    EXPECT_EQ(cons, withIns);

    const std::string withDel = kSeq.substr(0, 100) + kSeq.substr(110, 90);
    Clips d;
    d.add(withDel, 2);
    d.add(kSeq.substr(0, 200), 1);
    cons = kSeq.substr(0, 200);
    EXPECT_TRUE(polishOnce(cons, d.clips));
    EXPECT_EQ(cons, withDel);
}

TEST(SvConsensus, GreedyClustersSeparateHaplotypes) {
    const std::string ref = kSeq.substr(0, 600);
    const std::string alt = kSeq.substr(0, 300) + lcgText(200, 5, "ACGT") + kSeq.substr(300, 300);
    Clips c;
    c.add(ref, 2);
    c.add(alt, 3);
    c.add(ref, 1);
    auto clusters = SvConsensus::clusterConsensus(c.clips, SvConsensusSettings());
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].consensus, ref);
    EXPECT_EQ(clusters[0].clips.size(), 3u);
    EXPECT_EQ(clusters[1].consensus, alt);
    EXPECT_EQ(clusters[1].clips.size(), 3u);
}

TEST(SvConsensus, SizeClustersGroupCloseSizes) {
    // Window reference length 500: clips of 600, 603 and 800 bases carry
    // sizes 100, 103 and 300.
    Clips c;
    c.add(kSeq.substr(0, 800));
    c.add(kSeq.substr(0, 603));
    c.add(kSeq.substr(1000, 600));
    auto clusters = SvConsensus::clusterConsensusByDist(c.clips, 1000, 1500, SvConsensusSettings());
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].clips.size(), 2u);
    EXPECT_EQ(clusters[0].consensus, kSeq.substr(1000, 600)); // the median size (index 0) is 100
    EXPECT_EQ(clusters[1].clips.size(), 1u);
    EXPECT_EQ(clusters[1].consensus, kSeq.substr(0, 800));
    EXPECT_EQ(c.clips.size(), 3u); // copied, not taken
}

TEST(SvConsensus, SelectionKeepsTheTwoBestSupported) {
    std::vector<ConsensusCluster> clusters(3);
    const int sizes[] = {5, 2, 5};
    for (int i = 0; i < 3; ++i) {
        clusters[i].consensus = std::string(1, "ACG"[i]);
        clusters[i].clips.resize(static_cast<size_t>(sizes[i]));
    }
    std::vector<AlignedClip> unsupported;
    SvConsensus::selectTwo(clusters, unsupported);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].consensus, "A");
    EXPECT_EQ(clusters[1].consensus, "G");
    EXPECT_EQ(unsupported.size(), 2u);
    std::vector<ConsensusCluster> one(1);
    SvConsensus::selectTwo(one, unsupported);
    EXPECT_EQ(one.size(), 1u);
}

TEST(SvConsensus, LocusStatusMarks) {
    // Padded window [1000, 3000) around the region [1500, 2500).
    struct Case {
        const char* what;
        ReadSpec read;
        std::vector<std::pair<uint32_t, int>> probes; // position, expected mark
    };
    const std::string b = kSeq.substr(0, 1200);
    const Case cases[] = {
        {"3-base deletion", ReadSpec("d3", 900, "600M3D600M", b), {{1500, 0}, {1450, 0}}},
        {"5-base deletion",
         ReadSpec("d5", 900, "600M5D600M", b),
         {{1399, 0}, {1400, 1}, {1504, 1}, {1604, 1}, {1605, 0}}},
        {"40-base leading clip 30 after the region start",
         ReadSpec("c40", 1530, "40S1160M", b),
         {{1429, 0}, {1430, 10}, {1499, 10}, {1500, 0}}},
        {"39-base leading clip", ReadSpec("c39", 1530, "39S1161M", b), {{1430, 0}, {1499, 0}}},
        {"deletion near the window start is clipped to it",
         ReadSpec("e", 950, "45M10D1155M", b),
         {{1000, 1}, {1104, 1}, {1105, 0}}},
        {"deletion before the padded window", ReadSpec("f", 950, "20M10D1180M", b), {{1000, 0}}},
    };
    for (const Case& t : cases) {
        auto r = makeRead(t.read);
        std::vector<Read*> reads{r.get()};
        const auto st = SvConsensus::locusStatus(reads, 1000, 3000, 1500, 2500, 40);
        ASSERT_EQ(st.size(), 2000u);
        for (const auto& p : t.probes) EXPECT_EQ(st[p.first - 1000], p.second) << t.what << " at " << p.first;
    }
}

TEST(SvConsensus, ExtentAroundTheRegion) {
    std::vector<int> st(2000, 0);
    for (int p = 1300; p < 2700; ++p) st[static_cast<size_t>(p - 1000)] = 1;
    uint32_t s = 0, e = 0;
    SvConsensus::extent(st, 1000, 3000, 1500, 2500, s, e);
    EXPECT_EQ(s, 1299u);
    EXPECT_EQ(e, 2700u);
    // Region start below 100: the stretch starts at 0.
    std::vector<int> zero(700, 0);
    SvConsensus::extent(zero, 0, 700, 50, 200, s, e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 300u);
}

} // namespace quiravel

namespace quiravel {

// The alignments of many long clips run side by side on a pool's threads:
// the clusters, their consensuses and every clip's alignment are those of
// the same work done in order.
TEST(SvConsensus, ClipsAlignedOnAPoolGiveTheSameClusters) {
    const std::string ins = lcgText(600, 77, "ACGT");
    Clips c;
    for (int i = 0; i < 12; ++i) {
        // Two haplotypes, reads with a few changed bases each.
        std::string b = i % 3 == 0 ? kSeq : kSeq.substr(0, 1500) + ins + kSeq.substr(1500);
        for (size_t k = static_cast<size_t>(37 * i + 5); k < b.size(); k += 401) b[k] = "ACGT"[(k + i) % 4];
        c.add(b);
    }
    SvConsensusSettings s;
    s.min_match_frac = 0.9;
    auto run = [&](thread_coop* coop) {
        s.coop = coop;
        std::vector<ConsensusCluster> out = SvConsensus::clusterConsensus(c.clips, s);
        SvConsensus::polish(out, false, coop);
        std::string text;
        for (const ConsensusCluster& cl : out) {
            text += cl.consensus + "\n";
            for (const AlignedClip& a : cl.clips)
                text += a.cigar.toString() + " " + std::to_string(a.cstart) + " " + std::to_string(a.nMatch) +
                        "\n";
        }
        return text;
    };
    const std::string inOrder = run(nullptr);
    thread_coop coop;
    for (int i = 0; i < 3; ++i) coop.start(nullptr);
    const std::string onPool = run(&coop);
    coop.shutdown();
    EXPECT_EQ(onPool, inOrder);
    EXPECT_NE(inOrder.find(ins.substr(0, 50)), std::string::npos) << "the insertion haplotype is a cluster";
}

// What an aligned clip carries, as text.
std::string alignedText(const AlignedClip& a) {
    return std::string(a.rc.read->name) + " " + a.cigar.toString() + " " + std::to_string(a.cstart) + "-" +
           std::to_string(a.cend) + " " + std::to_string(a.nMatch) + "/" + std::to_string(a.nMismatch) + "/" +
           std::to_string(a.nGap) + "/" + std::to_string(a.nExt) + "/" + std::to_string(a.maxGap);
}

// Greedy clustering skips clips whose length rules them out and aligns
// equal clips once; the clusters and every clip's alignment are those of
// aligning every remaining clip to every seed, one by one. Three
// haplotypes (the reference, a 600-base insertion, a 300-base deletion),
// copies of equal clips, reads with changed bases, and clips a few percent
// shorter or longer than their haplotype (at the edge of the 0.95 match).
TEST(SvConsensus, GreedyClustersEqualAligningEveryClipToEverySeed) {
    const std::string ins = lcgText(600, 77, "ACGT");
    const std::string withIns = kSeq.substr(0, 1500) + ins + kSeq.substr(1500);
    const std::string withDel = kSeq.substr(0, 1200) + kSeq.substr(1500);
    Clips c;
    for (int i = 0; i < 18; ++i) {
        std::string b = i % 3 == 0 ? kSeq : i % 3 == 1 ? withIns : withDel;
        if (i % 4 == 1)
            for (size_t k = static_cast<size_t>(29 * i + 3); k < b.size(); k += 331)
                b[k] = "ACGT"[(k + i) % 4];
        if (i % 5 == 2) b = b.substr(0, b.size() * (i % 2 ? 94 : 97) / 100); // shorter ends
        if (i % 7 == 3) b += lcgText(static_cast<int>(b.size() / 25), 11 + i, "ACGT");
        c.add(b, i % 6 == 0 ? 3 : 1);
    }
    SvConsensusSettings s;
    // The one-by-one clustering.
    std::vector<std::vector<std::string>> want;
    {
        std::vector<AlignedClip> rest = c.clips;
        while (!rest.empty()) {
            int n = 0;
            const char* seq = rest[0].getSequence(n);
            const std::string consensus(seq, static_cast<size_t>(n));
            std::vector<AlignedClip> next;
            want.emplace_back();
            for (size_t i = 0; i < rest.size(); ++i) {
                SvClipMatch::alignToConsensus(consensus, rest[i], false, true);
                if (i == 0 || SvConsensus::supports(rest[i], n, s))
                    want.back().push_back(alignedText(rest[i]));
                else
                    next.push_back(rest[i]);
            }
            rest.swap(next);
        }
    }
    thread_coop coop;
    for (int i = 0; i < 3; ++i) coop.start(nullptr);
    for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &coop}) {
        s.coop = pool;
        const std::vector<ConsensusCluster> got = SvConsensus::clusterConsensus(c.clips, s);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            std::vector<std::string> texts;
            for (const AlignedClip& a : got[k].clips) texts.push_back(alignedText(a));
            EXPECT_EQ(texts, want[k]) << "cluster " << k;
        }
    }
    EXPECT_GE(want.size(), 3u);
    // Polishing-style batches with equal clips: the same as one by one,
    // under both overhang rules.
    for (bool gapped : {false, true})
        for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &coop}) {
            std::vector<AlignedClip> batch = c.clips, single = c.clips;
            SvClipMatch::alignAllToConsensus(withIns, batch.data(), batch.data() + batch.size(), false,
                                             gapped, pool);
            for (size_t i = 0; i < single.size(); ++i) {
                SvClipMatch::alignToConsensus(withIns, single[i], false, gapped);
                EXPECT_EQ(alignedText(batch[i]), alignedText(single[i])) << i << " gapped " << gapped;
            }
        }
    coop.shutdown();
}

} // namespace quiravel
