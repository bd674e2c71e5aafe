// Duplicate marking of a window, on hand-made reads: scores, libraries,
// record orders and keys, clusters, optical duplicates, mate fixing and the
// marking itself with its counters.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/MateInfoByVcf.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

// Reads with their own storage. Positions are 0-based; `cigar` is "M" of
// the given length with optional soft clips.
class Reads {
public:
    Read* add(const std::string& name, uint16_t flag, int32_t tid, Locus pos, int matched, int32_t mtid = -1,
              int32_t mpos = -1, int qual = 30, int leadClip = 0, int trailClip = 0) {
        names.push_back(name);
        const int len = matched + leadClip + trailClip;
        quals.emplace_back((size_t)len, (uint8_t)qual);
        cigars.emplace_back();
        if (leadClip) cigars.back().push_back((uint32_t)leadClip << 4 | BAM_CIGAR_S);
        cigars.back().push_back((uint32_t)matched << 4 | BAM_CIGAR_M);
        if (trailClip) cigars.back().push_back((uint32_t)trailClip << 4 | BAM_CIGAR_S);
        reads.emplace_back();
        Read& r = reads.back();
        r.name = names.back().c_str();
        r.flag = flag;
        r.tid = tid;
        r.pos = pos;
        r.end = pos + (Locus)matched;
        r.mtid = mtid;
        r.mpos = mpos;
        r.len = len;
        r.quals = quals.back().data();
        r.cigar = cigars.back().data();
        r.cigar_ops = (int32_t)cigars.back().size();
        list.push_back(&r);
        return &r;
    }
    // A proper FR pair: forward end at a, reverse end ending at b + 1.
    std::pair<Read*, Read*> pair(const std::string& name, Locus a, Locus b, int qual = 30, int len = 50) {
        Read* r1 = add(name, 0x1 | 0x20 | 0x40, 0, a, len, 0, (int32_t)(b + 1 - (Locus)len), qual);
        Read* r2 = add(name, 0x1 | 0x10 | 0x80, 0, b + 1 - (Locus)len, len, 0, (int32_t)a, qual);
        return {r1, r2};
    }
    // The list in coordinate order.
    std::vector<Read*> sorted() const {
        std::vector<Read*> v = list;
        std::stable_sort(v.begin(), v.end(), [](const Read* a, const Read* b) { return a->pos < b->pos; });
        return v;
    }

    std::deque<std::string> names;
    std::deque<std::vector<uint8_t>> quals;
    std::deque<std::vector<uint32_t>> cigars;
    std::deque<Read> reads;
    std::vector<Read*> list;
};

// Mate records by (read name, the looking read's start).
class TestMates : public MateInfoBase {
public:
    const MateScore* lookup(const Read& r) const override {
        auto it = m.find({r.name, r.pos});
        return it == m.end() ? nullptr : &it->second;
    }
    std::map<std::pair<std::string, Locus>, MateScore> m;
};

const DedupWindow kWindow{0, 0, 1000000};
const uint32_t kMask = 0x20B04;

struct Marked {
    std::unordered_set<const Read*> dups;
    DedupTotals totals{1};
};

Marked mark(const Reads& reads, const MateInfoBase* mates = nullptr, DedupParams params = {},
            int optical = 100) {
    LibraryTable libs;
    libs.libraryNames = {""};
    libs.noGroupLibrary = 0;
    Marked m;
    markDup(params, mates, kWindow, reads.sorted(), kMask, m.dups, libs, m.totals, optical, nullptr);
    return m;
}

TEST(BaseQualityScore, CountsQualitiesOfFifteenAndAbove) {
    const uint8_t q[] = {14, 15, 40};
    EXPECT_EQ(baseQualityScore(q, 3), 55);
    EXPECT_EQ(baseQualityScore(q, 0), 0);
    // The vector path equals the scalar sum, bytes of 128 and above included.
    std::mt19937 rng(1);
    for (int n : {1, 15, 16, 17, 31, 32, 100, 151, 1000}) {
        std::vector<uint8_t> v((size_t)n);
        for (auto& b : v) b = (uint8_t)(rng() % 256);
        EXPECT_EQ(baseQualityScore(v.data(), n), baseQualityScoreScalar(v.data(), n)) << n;
    }
    std::vector<uint8_t> ff(40, 0xFF);
    EXPECT_EQ(baseQualityScore(ff.data(), 40), 40 * 255);
}

TEST(LibraryTable, NumbersLibrariesInHeaderOrder) {
    ReadFileHeader h;
    const char* lbs[] = {"lib1", nullptr, "lib1"};
    for (int i = 0; i < 3; ++i) {
        ReadGroup rg;
        rg.id = "RG" + std::to_string(i + 1);
        rg.library = lbs[i];
        rg.index = i;
        h.readGroups.push_back(rg);
    }
    LibraryTable t;
    t.assign(h);
    EXPECT_EQ(t.rgToLibrary, (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(t.libraryNames, (std::vector<std::string>{"lib1", ""}));
    EXPECT_EQ(t.noGroupLibrary, 1);
}

TEST(PairInfo, OrderPutsTheBestRecordLast) {
    Reads r;
    const Read* a = r.add("b", 1, 0, 1000, 10);
    const Read* b = r.add("a", 1, 0, 1005, 10);
    auto rec = [](const Read* read, int score, int ordinal) {
        PairInfo p;
        p.pos1 = 1;
        p.pos2 = 2;
        p.orientation = 2;
        p.read1 = read;
        p.score = score;
        p.ordinal = ordinal;
        return p;
    };
    const struct {
        PairInfo lo, hi; // hi must sort last
        bool byName, umi;
    } cases[] = {
        {rec(a, 100, 0), rec(a, 200, 0), false, false}, // higher score last
        {rec(b, 100, 0), rec(a, 100, 0), false, false}, // smaller start (1000) last
        {rec(a, 100, 7), rec(a, 100, 3), false, false}, // smaller ordinal last
        {rec(a, 200, 0), rec(b, 100, 0), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(pairInfoLess(c.lo, c.hi, c.byName, c.umi));
        EXPECT_FALSE(pairInfoLess(c.hi, c.lo, c.byName, c.umi));
    }
    PairInfo iso = rec(a, 150, 0);
    iso.isolated = 1;
    EXPECT_FALSE(samePairGroup(iso, rec(a, 100, 0)));
    EXPECT_TRUE(samePairGroup(rec(b, 1, 1), rec(a, 100, 0)));
}

TEST(PairInfo, KeyStringsAndClusters) {
    PairInfo p;
    EXPECT_EQ(pairKeyString(p).size(), 8u);
    Reads r;
    const Read* x = r.add("x", 1, 0, 1000, 10);
    const Read* y = r.add("y", 1, 0, 1000, 10);
    // Two pairs lacking their second end: one single cluster at pos1.
    PairInfo a;
    a.pos1 = 1000;
    a.pos2 = 1250;
    a.orientation = 2;
    a.read1 = x;
    a.score = 5;
    PairInfo b = a;
    b.read1 = y;
    b.score = 6;
    // A complete pair in orientation 2 spans [pos1, pos2 + 1); in
    // orientation 1 it has no span.
    PairInfo c = a;
    c.pos1 = 2000;
    c.pos2 = 2250;
    c.read2 = y;
    PairInfo d = c;
    d.pos1 = 3000;
    d.orientation = 1;
    SingleInfo s;
    s.pos = 77;
    s.read = x;
    std::vector<PairedReadCluster> pcs;
    std::vector<SingleReadCluster> scs;
    buildReadClusters({a, b, c, d}, {s}, pcs, scs);
    ASSERT_EQ(scs.size(), 2u);
    ASSERT_EQ(pcs.size(), 2u);
    EXPECT_EQ(scs[0].id, 0);
    EXPECT_EQ(scs[0].pos, 1000);
    EXPECT_EQ(scs[0].key, pairKeyString(b));
    EXPECT_EQ(scs[0].reads, (std::vector<const Read*>{x, y}));
    EXPECT_EQ(scs[0].scores, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(pcs[0].id, 1);
    EXPECT_EQ(pcs[0].start, 2000);
    EXPECT_EQ(pcs[0].end, 2251);
    EXPECT_EQ(pcs[1].id, 2);
    EXPECT_EQ(pcs[1].start, INT64_MIN);
    EXPECT_EQ(scs[1].id, 3);
    EXPECT_EQ(scs[1].key, singleKeyString(s));
    // Pairs missing first ends beside pairs missing second ends.
    PairInfo e = a;
    e.read1 = nullptr;
    e.read2 = y;
    EXPECT_THROW(buildReadClusters({a, e}, {}, pcs, scs), RuntimeError);
}

TEST(MateKey, HashesNamesWithSignedBytes) {
    EXPECT_EQ(mateKey("", 0), 0);
    EXPECT_EQ(mateKey("A", 1), 65 * 2 + 1);
    // "AB" and "B\xBF" collide (the second byte counts -65): only the name
    // tells their lines apart.
    EXPECT_EQ(mateKey("AB", 0), mateKey("B\xBF", 0));
    EXPECT_NE(mateKey("AB", 0), mateKey("AB", 1));
}

TEST(MateInfoByVcf, ParsesScoreInfo) {
    const struct {
        const char* info;
        bool ok;
        MateScore m;
        const char* name;
    } cases[] = {
        {"999;1100;3650;97;12;r001", true, {999, 1100, 3650, 97, 12}, "r001"},
        {"-3;100;0;65681;-1;a;b;c", true, {-3, 100, 0, 65681, -1}, "a;b;c"}, // names may hold ';'
        {"1;2;3;4;5;", true, {1, 2, 3, 4, 5}, ""},
        {"1;2;3;4;r001", false, {}, ""},         // a field missing
        {"1;2x;3;4;5;r", false, {}, ""},         // not a digit
        {"1;;3;4;5;r", false, {}, ""},           // empty field
        {"1;2;3;4;4294967296;r", false, {}, ""}, // beyond 32 bits
        {"3000000000;2;3;4;5;r", false, {}, ""},
    };
    for (const auto& c : cases) {
        MateScore m;
        std::string name;
        EXPECT_EQ(MateInfoByVcf::parseInfo(c.info, strlen(c.info), m, name), c.ok) << c.info;
        if (!c.ok) continue;
        EXPECT_EQ(m.fivePrimePos, c.m.fivePrimePos);
        EXPECT_EQ(m.end, c.m.end);
        EXPECT_EQ(m.score, c.m.score);
        EXPECT_EQ(m.flags, c.m.flags);
        EXPECT_EQ(m.ordinal, c.m.ordinal);
        EXPECT_EQ(name, c.name);
    }
}

TEST(OpticalDuplicates, CountsClustersOfNeighbours) {
    Reads r;
    auto group = [&](std::vector<std::string> names) {
        std::vector<PairInfo> g;
        for (const std::string& n : names) {
            PairInfo p;
            p.read1 = r.add(n, 1, 0, 100, 10);
            g.push_back(p);
        }
        return g;
    };
    const std::vector<std::string> three = {"M1:7:FC1:2:1101:1000:2000", "M1:7:FC1:2:1101:1050:2080",
                                            "M1:7:FC1:2:1101:5000:5000"};
    const auto g = group(three);
    EXPECT_EQ(countOpticalDuplicates(g.data(), 3, kWindow, 100), 1);
    EXPECT_EQ(countOpticalDuplicates(g.data(), 3, kWindow, 50), 0);
    const auto chain = group({"a:b:c:1:0:0", "a:b:c:1:100:100", "a:b:c:1:200:200"});
    EXPECT_EQ(countOpticalDuplicates(chain.data(), 3, kWindow, 100), 2);
    const auto tiles = group({"a:b:c:1:0:0", "a:b:c:2:0:0", "2:1101:1000:2000", "x:2:1101:1000:2000"});
    EXPECT_EQ(countOpticalDuplicates(tiles.data(), 4, kWindow, 100), 0);
    // Other read groups never meet.
    auto groups = group({"a:b:c:1:0:0", "a:b:c:1:0:1"});
    ReadGroup rg;
    const_cast<Read*>(groups[1].read1)->rg = &rg;
    EXPECT_EQ(countOpticalDuplicates(groups.data(), 2, kWindow, 100), 0);
    // The first record without read1, or outside the window: 0.
    auto g2 = group(three);
    g2[0].read2 = g2[0].read1;
    g2[0].read1 = nullptr;
    EXPECT_EQ(countOpticalDuplicates(g2.data(), 3, kWindow, 100), 0);
    EXPECT_EQ(countOpticalDuplicates(g.data(), 3, DedupWindow{101, 101, 1000}, 100), 0);
}

using Fix = std::pair<int32_t, int32_t>;

TEST(MateFixing, FlagsAndInsertSizes) {
    Reads r;
    // Forward first end 1000-1100, reverse second end 1200-1300, with wrong
    // mate bits and sizes.
    Read* a = r.add("p", 0x1 | 0x40, 0, 1000, 100, 0, 1200);
    Read* b = r.add("p", 0x1 | 0x10 | 0x80, 0, 1200, 100, 0, 1000);
    FixMap fix;
    fixMatePair(fix, *b, *a, kWindow);
    ASSERT_EQ(fix.size(), 2u);
    EXPECT_EQ(fix[a], Fix(0x1 | 0x40 | 0x20, 300));
    EXPECT_EQ(fix[b], Fix(0x1 | 0x10 | 0x80, -300));
    // Already right: no entries. Outside the window: no entry for that end.
    a->flag |= 0x20;
    a->isize = 300;
    b->isize = -300;
    fix.clear();
    fixMatePair(fix, *a, *b, kWindow);
    EXPECT_TRUE(fix.empty());
    b->isize = 0;
    fixMatePair(fix, *a, *b, DedupWindow{1100, 1100, 5000});
    EXPECT_EQ(fix.size(), 1u);
    EXPECT_EQ(fix.count(b), 1u);
    // An unmapped end: size 0 for both, the other end's mate-unmapped bit.
    fix.clear();
    b->flag |= 0x4;
    fixMatePair(fix, *a, *b, kWindow);
    EXPECT_EQ(fix[a], Fix(0x1 | 0x40 | 0x20 | 0x8, 0));
    // The mate-far test.
    Read* c = r.add("c", 0x1, 0, 1000, 10, 0, 1599);
    EXPECT_FALSE(mateIsFar(*c, 600));
    c->mpos = 1600;
    EXPECT_TRUE(mateIsFar(*c, 600));
    c->mpos = 1000;
    c->mtid = 1;
    EXPECT_TRUE(mateIsFar(*c, 600));
}

std::set<std::string> dupNames(const Marked& m) {
    std::set<std::string> s;
    for (const Read* r : m.dups) s.insert(std::string(r->name) + ((r->flag & 0x80) ? "/2" : "/1"));
    return s;
}

TEST(MarkDup, PairsAndFragments) {
    {
        // The lower-scoring pair is the duplicate; both its ends count.
        Reads r;
        r.pair("best", 1000, 1300, 30);
        r.pair("low", 1000, 1300, 28);
        const Marked m = mark(r);
        EXPECT_EQ(dupNames(m), (std::set<std::string>{"low/1", "low/2"}));
        EXPECT_EQ(m.totals.counters[0][DupCounters::duped], 2u);
        EXPECT_EQ(m.totals.counters[0][DupCounters::duped_paired], 2u);
        EXPECT_EQ(m.totals.counters[0][DupCounters::paired], 4u);
    }
    {
        // Equal scores: the later first-end start loses (a soft clip keeps
        // the 5' position); by name, the larger name loses.
        Reads r;
        r.add("z", 0x1 | 0x20 | 0x40, 0, 995, 50, 0, 1251);
        r.add("z", 0x1 | 0x10 | 0x80, 0, 1251, 50, 0, 995);
        r.add("a", 0x1 | 0x20 | 0x40, 0, 1000, 45, 0, 1251, 30, 5);
        r.add("a", 0x1 | 0x10 | 0x80, 0, 1251, 50, 0, 1000);
        EXPECT_EQ(dupNames(mark(r)), (std::set<std::string>{"a/1", "a/2"}));
        DedupParams byName;
        byName.output_dup_read_name = 1;
        EXPECT_EQ(dupNames(mark(r, nullptr, byName)), (std::set<std::string>{"z/1", "z/2"}));
        DedupParams noClip;
        noClip.clip = 0;
        EXPECT_TRUE(mark(r, nullptr, noClip).dups.empty());
    }
    {
        // Fragments: one at a surviving pair end is a duplicate, not on the
        // other strand; of two fragments the lower score loses.
        Reads r;
        r.pair("p", 1000, 1300);
        r.add("f1", 0, 0, 1000, 50, -1, -1, 20);
        r.add("f2", 0x10, 0, 1000, 50, -1, -1, 20);
        r.add("f3", 0x10, 0, 1000, 50, -1, -1, 25);
        const Marked m = mark(r);
        EXPECT_EQ(dupNames(m), (std::set<std::string>{"f1/1", "f2/1"}));
        EXPECT_EQ(m.totals.counters[0][DupCounters::duped_unpaired], 2u);
        EXPECT_EQ(m.totals.counters[0][DupCounters::unpaired], 3u);
    }
    {
        // A paired read whose mate 200 bases away is missing is never
        // marked; a fragment at its place is. A mate on another contig
        // without a score record gives an isolated record: never marked,
        // and fragments at its place are.
        Reads r;
        r.add("m", 0x1 | 0x20 | 0x40, 0, 1000, 50, 0, 1200, 10);
        r.add("f", 0, 0, 1000, 50, -1, -1, 30);
        r.add("x", 0x1 | 0x40, 0, 3000, 50, 1, 500, 10);
        r.add("g", 0, 0, 3000, 50, -1, -1, 30);
        const Marked m = mark(r);
        EXPECT_EQ(dupNames(m), (std::set<std::string>{"f/1", "g/1"}));
        EXPECT_EQ(m.totals.counters[0][DupCounters::chimeric_paired], 1u);
    }
    {
        // Reads on contig 1 whose mates start at 0 on contig 0: two with
        // score-file records build the key of a pair, a third without one an
        // isolated record of the same key with a score between theirs, which
        // splits the group.
        Reads r;
        r.add("hi", 0x1 | 0x80, 1, 1000, 50, 0, 0, 30);
        r.add("lo", 0x1 | 0x80, 1, 1000, 50, 0, 0, 30);
        Read* iso = r.add("iso", 0x1 | 0x80, 1, 1000, 50, 0, 0, 40);
        TestMates m;
        m.m[{"hi", 1000}] = MateScore{0, 50, 3000, 0x41, 0};
        m.m[{"lo", 1000}] = MateScore{0, 50, 0, 0x41, 0};
        EXPECT_TRUE(mark(r, &m).dups.empty());
        iso->mtid = -1; // another mate contig, another key: the pairs group and "lo" loses
        EXPECT_EQ(dupNames(mark(r, &m)), (std::set<std::string>{"lo/2"}));
    }
    {
        // Masked reads are counted, never marked.
        Reads r;
        r.add("u", 0x4, 0, 1000, 50);
        r.add("q", 0x200, 0, 1000, 50);
        r.add("s", 0x100, 0, 1000, 50);
        r.add("t", 0x800, 0, 1000, 50);
        const Marked m = mark(r);
        EXPECT_TRUE(m.dups.empty());
        const DupCounters& c = m.totals.counters[0];
        EXPECT_EQ(c[DupCounters::unmapped], 1u);
        EXPECT_EQ(c[DupCounters::qcfail], 1u);
        EXPECT_EQ(c[DupCounters::secondary_supplementary], 2u);
        EXPECT_EQ(c[DupCounters::reads], 4u);
    }
}

TEST(MarkDup, SplitPairsAgreeAcrossWindows) {
    // A pair with ends on contigs 0 and 1: each window sees one end and the
    // other from the score file, and both build the same record.
    Reads r0, r1;
    Read* e0 = r0.add("s", 0x1 | 0x40 | 0x20, 0, 1000, 50, 1, 2000, 30);
    Read* e1 = r1.add("s", 0x1 | 0x80 | 0x10, 1, 2000, 50, 0, 1000, 30);
    Read* d0 = r0.add("t", 0x1 | 0x40 | 0x20, 0, 1000, 50, 1, 2000, 20);
    Read* d1 = r1.add("t", 0x1 | 0x80 | 0x10, 1, 2000, 50, 0, 1000, 20);
    TestMates m0, m1;
    for (const Read* x : {e0, d0})
        m1.m[{x->name, 2000}] = MateScore{1000, 1050, baseQualityScore(*x), (int32_t)x->flag, 0};
    for (const Read* x : {e1, d1})
        m0.m[{x->name, 1000}] = MateScore{2049, 2050, baseQualityScore(*x), (int32_t)x->flag, 0};
    EXPECT_EQ(dupNames(mark(r0, &m0)), (std::set<std::string>{"t/1"}));
    EXPECT_EQ(dupNames(mark(r1, &m1)), (std::set<std::string>{"t/2"}));
}

TEST(MarkDup, OpticalCountsGoToTheHistogram) {
    Reads r;
    r.pair("M:1:F:1:1101:1000:2000", 1000, 1300, 30);
    r.pair("M:1:F:1:1101:1010:2010", 1000, 1300, 29);
    r.pair("M:1:F:1:1101:1020:2020", 1000, 1300, 28);
    const Marked m = mark(r);
    EXPECT_EQ(m.dups.size(), 4u);
    EXPECT_EQ(m.totals.counters[0][DupCounters::optical_dup], 2u);
    EXPECT_EQ(m.totals.optical[0].counts, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(mark(r, nullptr, {}, 0).totals.counters[0][DupCounters::optical_dup], 0u);
}

} // namespace
} // namespace quiravel
