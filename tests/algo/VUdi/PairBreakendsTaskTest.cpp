// Breakend pairing on hand-made records: two records that read one junction
// from its two sides pair, the same-contig distance bound, the first
// partner, inserted sequences from a positive shift and none otherwise; and
// on random records with planted pairs the k-mer index gives exactly the
// pairs of a scan over every later record, inline and on worker threads.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/PairBreakendsTask.h"
#include "base/thread_coop.h"

namespace quiravel {
namespace {

using namespace testutil;

struct Records {
    WordPool pool;
    RecordMap map;
    std::map<std::string, int> index;
    std::vector<PMUGroup> groups;
    PointMtStruct& add(const std::string& contig, char orient, uint32_t pos, const std::string& clip,
                       const std::string& anchor, uint32_t rct = 6) {
        PointMtStruct r;
        r.orient = orient;
        r.pos = pos;
        packPointMt(r, clip, anchor, pool);
        r.rct = rct;
        r.tmapq = rct * 60;
        r.rd = 20;
        map[contig].push_back(r);
        return map[contig].back();
    }
    // Two records reading one junction: the R record's anchor is left[...]
    // and its clip ins + right; the L record's clip is left + ins and its
    // anchor right[...].
    void junction(const std::string& c1, uint32_t p1, const std::string& c2, uint32_t p2, uint32_t seed,
                  const std::string& ins = "") {
        const std::string left = lcgText(60, seed, "ACGT"), right = lcgText(60, seed + 1, "ACGT");
        add(c1, 'R', p1, ins + right.substr(0, 40), left);
        add(c2, 'L', p2, left.substr(20) + ins, right);
    }
    BNDMap pair(bool indexed = true, thread_coop* coop = nullptr, int32_t minSv = 150) {
        index.clear();
        int n = 0;
        for (const auto& kv : map) index[kv.first] = n++;
        PairingSettings s;
        s.minMatchLen = 40;
        s.K = pairingKmerSize(40);
        s.minSvSize = minSv;
        s.indexed = indexed;
        s.progress = false;
        const PairingMap pm = preparePairing(map, 3, 40, s.K, s.bufferWords);
        return pairBreakends(pm, groups, index, s, coop);
    }
};

std::string describe(const BNDMap& m) {
    std::ostringstream o;
    for (const auto& c : m)
        for (const auto& r : c.second)
            for (const auto& e : r.second)
                o << c.first << ":" << r.first << " " << e->contig1 << ":" << e->pos1 << "-" << e->contig2
                  << ":" << e->pos2 << " shift " << e->shift << " " << e->count1 << "/" << e->count2 << " ["
                  << e->seq1 << "|" << e->seq2 << "]\n";
    return o.str();
}

TEST(BreakendPairing, KmerSize) {
    EXPECT_EQ(pairingKmerSize(40), 20);
    EXPECT_EQ(pairingKmerSize(20), 20);
    EXPECT_EQ(pairingKmerSize(13), 16);
    EXPECT_EQ(pairingKmerSize(12), 12);
}

TEST(BreakendPairing, JunctionFromBothSides) {
    Records r;
    r.junction("a", 1000, "b", 5000, 3);
    const BNDMap m = r.pair();
    ASSERT_EQ(m.size(), 1u) << describe(m);
    const BNDIndex& e = *m.at("a").at(0)[0];
    EXPECT_EQ(e.end1, &r.map["a"][0]);
    EXPECT_EQ(e.end2, &r.map["b"][0]);
    EXPECT_EQ(e.pos1, 999u); // an "R" end: its pos - 1
    EXPECT_EQ(e.pos2, 5000u);
    EXPECT_EQ(e.shift, 0);
    EXPECT_EQ(e.count1, 40u);
    EXPECT_EQ(e.count2, 40u);
    EXPECT_TRUE(e.seq1.empty() && e.seq2.empty());
}

TEST(BreakendPairing, NegativeShift) {
    // The "R" record's anchor runs 5 bases past the junction (its
    // breakpoint sits right of it): the junction offset is -5 and the
    // breakend moves 5 bases left; no inserted sequence.
    Records r;
    const std::string left = lcgText(60, 13, "ACGT"), right = lcgText(60, 14, "ACGT");
    r.add("a", 'R', 1000, right.substr(5, 40), left + right.substr(0, 5));
    r.add("b", 'L', 5000, left.substr(20), right);
    const BNDMap m = r.pair();
    ASSERT_EQ(m.size(), 1u);
    const BNDIndex& e = *m.at("a").at(0)[0];
    EXPECT_EQ(e.shift, -5);
    EXPECT_EQ(e.pos1, 994u);
    EXPECT_EQ(e.pos2, 5000u);
    EXPECT_TRUE(e.seq1.empty() && e.seq2.empty());
}

TEST(BreakendPairing, InsertedSequence) {
    Records r;
    r.junction("a", 1000, "b", 5000, 5, "GATTACAGATTACA");
    const BNDMap m = r.pair();
    ASSERT_EQ(m.size(), 1u);
    const BNDIndex& e = *m.at("a").at(0)[0];
    EXPECT_EQ(e.shift, 14);
    // An "R" end joined to an "L" end: both lines read the inserted bases
    // forward (ref + ins + "[" on the first, "]" + ins + ref on the second).
    EXPECT_EQ(e.seq1, "GATTACAGATTACA");
    EXPECT_EQ(e.seq2, "GATTACAGATTACA");
}

TEST(BreakendPairing, SameContigDistanceAndFirstPartner) {
    for (uint32_t d : {100u, 150u, 151u}) {
        Records r;
        r.junction("a", 1000, "a", 1000 + d, 7);
        EXPECT_EQ(r.pair().size(), d > 150 ? 1u : 0u) << d;
    }
    // Two possible partners: the one on the contig first in name order.
    Records r;
    r.junction("a", 1000, "c", 5000, 9);
    r.junction("x", 1000, "b", 7000, 9);
    const BNDMap m = r.pair();
    ASSERT_EQ(m.count("a"), 1u) << describe(m);
    EXPECT_EQ(m.at("a").at(0)[0]->end2, &r.map["b"][0]);
    // A record whose group is switched off is skipped.
    Records g;
    g.junction("a", 1000, "b", 5000, 3);
    g.groups.push_back(PMUGroup());
    g.groups[0].active = 0;
    g.map["a"][0].group = 0;
    EXPECT_TRUE(g.pair().empty());
}

TEST(BreakendPairing, IndexEqualsScanOnRandomRecords) {
    Records r;
    std::mt19937 rng(11);
    const char* contigs[] = {"c1", "c2", "c3"};
    auto text = [&](size_t n) {
        std::string s(n, 'A');
        for (char& ch : s) ch = "ACGT"[rng() % 4];
        return s;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string c = contigs[rng() % 3];
        r.add(c, rng() % 2 ? 'L' : 'R', rng() % 1000000, text(10 + rng() % 60), text(20 + rng() % 60),
              2 + rng() % 6);
    }
    // Planted pairs, some with inserted bases, some sharing a junction with
    // a third record.
    for (uint32_t k = 0; k < 60; ++k)
        r.junction(contigs[k % 3], 1000 + 7919 * k, contigs[(k + 1) % 3], 400000 + 104729 * k % 500000,
                   100 + k, k % 4 ? "" : text(k % 11));
    for (auto& kv : r.map)
        std::stable_sort(kv.second.begin(), kv.second.end(),
                         [](const PointMtStruct& a, const PointMtStruct& b) { return a.pos < b.pos; });
    const std::string scan = describe(r.pair(false)), indexed = describe(r.pair(true));
    EXPECT_EQ(scan, indexed);
    EXPECT_GE(std::count(scan.begin(), scan.end(), '\n'), 60);
    thread_coop coop;
    coop.start({});
    coop.start({});
    coop.start({});
    const std::string threaded = describe(r.pair(true, &coop));
    coop.shutdown();
    EXPECT_EQ(threaded, indexed);
}

} // namespace
} // namespace quiravel
