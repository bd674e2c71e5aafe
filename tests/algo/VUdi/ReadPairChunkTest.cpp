// The per-read work of a read-pair chunk task: a read pair spanning two
// breakends whose junctions match links them once and counts every further
// spanning pair (tumor and normal apart); pairs that failed are not
// retested; only breakends numbered above the read's own are tried; reads
// with unmapped mates are counted at the breakends near them; the cached
// sequences retire once the windows pass them; and the progress line.
#include "algo/VUdi/ReadPairChunk.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "algo/VUdi/PackedSeq.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

int code(char c) {
    return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3;
}

std::string rc(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

// A breakend whose stored bases are `stored` (head first).
PointMtStruct stored(WordPool& pool, const std::string& s, int head, char orient, uint32_t pos) {
    PointMtStruct b;
    BASE_BIN_TYPE* w = pool.take(s.size() / BASE_PER_DATA + 2);
    for (size_t i = 0; i < s.size(); ++i)
        w[i / BASE_PER_DATA] |= static_cast<BASE_BIN_TYPE>(code(s[i])) << (2 * (i % BASE_PER_DATA));
    b.seq = w;
    b.headLen = static_cast<uint16_t>(head);
    b.tailLen = static_cast<uint16_t>(s.size() - static_cast<size_t>(head));
    b.orient = orient;
    b.pos = pos;
    b.rct = 5;
    return b;
}

// Two breakends across one junction: chr1:1000 'R' (number 0) and
// chr2:5000 'L' (number 1), plus an unrelated chr2:5100 'L' (number 2), a
// chr1:1050 'L' (number 3) and a short chr1:1100 'R' (number 4).
struct Fixture {
    WordPool pool;
    RecordMap records;
    BreakendIndex index;
    std::vector<PMUGroup> groups;
    ReadPairChunkSettings s;

    explicit Fixture(int minOverlap = 40) {
        const std::string j = testutil::lcgText(140, 17, "ACGT");
        auto& c1 = records["chr1"];
        c1.push_back(stored(pool, rc(j.substr(10, 80)), 30, 'R', 1000));
        c1.push_back(stored(pool, testutil::lcgText(80, 41, "ACGT"), 40, 'L', 1050));
        c1.push_back(stored(pool, rc(j.substr(40, 30)), 10, 'R', 1100));
        auto& c2 = records["chr2"];
        c2.push_back(stored(pool, j.substr(20, 80), 40, 'L', 5000));
        c2.push_back(stored(pool, testutil::lcgText(80, 43, "ACGT"), 40, 'L', 5100));
        SeedBreakends(records, {{"chr1", 0}, {"chr2", 1}}, 3, 20, index);
        s.contig = 0;
        s.chunkStart = 0;
        s.searchBound = 1000000;
        s.rightMargin = 1000;
        s.searchDistance[0] = s.searchDistance[1] = 600;
        s.junction.minOverlap = minOverlap;
        s.junction.minSideMatch = 10;
        s.junction.maxShift = 5;
        s.junction.k = 20;
        s.junction.minDistance = 150;
        s.maxInsertionGap = 100;
        s.minTumorUnmapped = 1;
    }
    uint32_t number(const PointMtStruct& b) const {
        for (uint32_t n = 0; n < index.list.size(); ++n)
            if (index.list[n] == &b) return n;
        return ~0u;
    }
};

ReadPairInfo pairRead(int type, bool forward, bool tumor, uint32_t pos, uint32_t matePos) {
    ReadPairInfo r;
    r.type = type;
    r.isForward = forward;
    r.isTumor = tumor;
    r.pos = pos;
    r.readEnd = pos + 100;
    r.matePos = matePos;
    r.mateEnd = matePos + 100;
    return r;
}

constexpr bool kAll[3][2] = {{true, true}, {true, true}, {true, true}};

TEST(ReadPairChunkTest, SpanningPairsLinkOnceAndCountEveryPair) {
    Fixture f;
    const uint32_t b1 = f.number(f.records["chr1"][0]), b2 = f.number(f.records["chr2"][0]);
    ASSERT_LT(b1, b2);
    ReadPairChunk chunk(f.index, f.groups, f.s);
    chunk.addRead(pairRead(0, true, true, 900, 5200), 1, kAll);
    chunk.addRead(pairRead(0, true, true, 950, 5150), 1, kAll);
    chunk.addRead(pairRead(0, true, false, 700, 5300), 1, kAll);
    auto& links = chunk.links();
    ASSERT_EQ(links.count(b1), 1u);
    ASSERT_EQ(links[b1].size(), 1u);
    const BNDIndex& link = *links[b1].at(b2);
    EXPECT_EQ(link.count3, 2u); // tumor pairs
    EXPECT_EQ(link.count4, 1u); // normal pairs
    EXPECT_EQ(link.pos1, 999u);
    EXPECT_EQ(link.pos2, 5000u);
    EXPECT_EQ(link.contig1, 0);
    EXPECT_EQ(link.contig2, 1);
    EXPECT_EQ(link.count1, 30u);
    EXPECT_EQ(link.count2, 40u);
    EXPECT_EQ(link.end1, f.index.list[b1]);
    EXPECT_EQ(link.end2, f.index.list[b2]);
}

TEST(ReadPairChunkTest, ReadsThatLinkNothing) {
    const struct {
        const char* what;
        ReadPairInfo read;
        int32_t mateContig;
        bool linkPairs;
        bool presence;
    } cases[] = {
        {"the read past its breakend", pairRead(0, true, true, 1019, 5200), 1, true, true},
        {"the read too far before it", pairRead(0, true, true, 418, 5200), 1, true, true},
        {"the mate past its breakend", pairRead(0, true, true, 900, 5499), 1, true, true},
        {"the mate on the other contig", pairRead(0, true, true, 900, 5200), 0, true, true},
        {"same-strand mate: no 'R' breakend there", pairRead(1, true, true, 900, 5200), 1, true, true},
        {"reverse read: 'L' breakends only", pairRead(0, false, true, 900, 5200), 1, true, true},
        {"linking off", pairRead(0, true, true, 900, 5200), 1, false, true},
        {"no breakend in reach of the window", pairRead(0, true, true, 900, 5200), 1, true, false},
        {"an unmapped mate", pairRead(2, true, true, 900, 0), 0, true, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.s.linkPairs = c.linkPairs;
        ReadPairChunk chunk(f.index, f.groups, f.s);
        bool presence[3][2] = {{c.presence, c.presence}, {c.presence, c.presence}, {c.presence, c.presence}};
        chunk.addRead(c.read, c.mateContig, presence);
        size_t links = 0;
        for (const auto& e : chunk.links()) links += e.second.size();
        EXPECT_EQ(links, 0u) << c.what;
    }
}

TEST(ReadPairChunkTest, OnlyLaterBreakendsAreTriedFromARead) {
    Fixture f;
    f.s.contig = 1;
    ReadPairChunk chunk(f.index, f.groups, f.s);
    // From chr2's 'L' breakend (number 1 or above), the chr1 'R' breakend
    // (number 0) is never tried, though the junctions match.
    chunk.addRead(pairRead(0, false, true, 4900, 900), 0, kAll);
    size_t links = 0;
    for (const auto& e : chunk.links()) links += e.second.size();
    EXPECT_EQ(links, 0u);
    EXPECT_EQ(chunk.cachedBreakends(), 1u); // chr2:5000 was visited (5100 is out of reach)
}

TEST(ReadPairChunkTest, ShortBreakendsAndFailedPairs) {
    Fixture f(60);
    ReadPairChunk chunk(f.index, f.groups, f.s);
    // The short 'R' breakend at 1100 (40 bases) is below the overlap of
    // 60; the one at 1000 is tested against chr2:5000 and chr2:5100.
    chunk.addRead(pairRead(0, true, true, 950, 5050), 1, kAll);
    size_t links = 0;
    for (const auto& e : chunk.links()) links += e.second.size();
    EXPECT_EQ(links, 1u); // the junction still matches with 60 bases of overlap
    const uint32_t b1 = f.number(f.records["chr1"][0]);
    EXPECT_EQ(chunk.links()[b1].begin()->second->count3, 1u);
    EXPECT_EQ(chunk.cachedBreakends(), 2u);
    // A window ending at a breakend's key keeps its cache; one past drops it.
    chunk.retire(1019);
    EXPECT_EQ(chunk.cachedBreakends(), 2u);
    chunk.retire(1020);
    EXPECT_EQ(chunk.cachedBreakends(), 1u);
    chunk.retire(1120);
    EXPECT_EQ(chunk.cachedBreakends(), 0u);
    // The link survives retirement and is still counted.
    chunk.addRead(pairRead(0, true, false, 950, 5050), 1, kAll);
    EXPECT_EQ(chunk.links()[b1].begin()->second->count4, 1u);
}

TEST(ReadPairChunkTest, UnmappedMatesCountedAtNearbyBreakends) {
    Fixture f;
    ReadPairChunk chunk(f.index, f.groups, f.s);
    chunk.addRead(pairRead(2, true, true, 900, 0), 0, kAll);   // 'R' at 1000, 'R' at 1100
    chunk.addRead(pairRead(2, true, false, 1050, 0), 0, kAll); // 'R' at 1100 only
    chunk.addRead(pairRead(2, false, true, 1000, 0), 0, kAll); // 'L' at 1050
    chunk.addRead(pairRead(2, false, true, 1000, 0), 0, kAll);
    const auto& ends = chunk.unmappedEnds();
    const uint32_t r1000 = f.number(f.records["chr1"][0]), l1050 = f.number(f.records["chr1"][1]),
                   r1100 = f.number(f.records["chr1"][2]);
    ASSERT_EQ(ends[1].size(), 2u);
    EXPECT_EQ(ends[1].at(r1000).count1, 1u);
    EXPECT_EQ(ends[1].at(r1000).count3, 0u);
    EXPECT_EQ(ends[1].at(r1100).count1, 1u);
    EXPECT_EQ(ends[1].at(r1100).count3, 1u);
    EXPECT_EQ(ends[1].at(r1100).end1, f.index.list[r1100]);
    ASSERT_EQ(ends[0].size(), 1u);
    EXPECT_EQ(ends[0].at(l1050).count1, 2u);
    UnmappedPairs direct;
    PairUnmappedMates(ends, 0, 100, 1, direct);
    const UnmappedPairs pairs = chunk.pairUnmapped();
    ASSERT_EQ(pairs.size(), direct.size());
    // Unmapped counting is off with its switch.
    f.s.pairUnmappedMates = false;
    ReadPairChunk off(f.index, f.groups, f.s);
    off.addRead(pairRead(2, true, true, 900, 0), 0, kAll);
    EXPECT_TRUE(off.unmappedEnds()[1].empty());
}

TEST(ReadPairChunkTest, ProgressLine) {
    const struct {
        uint64_t before, add, total;
        int printed;
    } cases[] = {
        {4, 3, 100, 7},    // one line showing 7
        {0, 5, 100, 5},    // reaching a multiple exactly
        {5, 4, 100, -1},   // no new multiple of 5
        {3, 24, 100, 27},  // several multiples: one line
        {0, 3, 0, -1},     // no total: only the counter grows
        {99, 1, 100, 100}, // the end
        {41, 8, 1000, -1}, // 4.1% to 4.9%: the integer percent stays 4
    };
    for (const auto& c : cases) {
        uint64_t progress = c.before;
        EXPECT_EQ(advanceProgress(progress, c.add, c.total), c.printed) << c.before << "+" << c.add;
        EXPECT_EQ(progress, c.before + c.add);
    }
}

// Reads and their mate records on disk: a tumor and a normal pair from
// chr1 near the 'R' breakend at 1000 to chr2 near the 'L' breakend at
// 5000, and a tumor read whose mate is unmapped.
struct Files {
    std::string dir;
    std::unique_ptr<BAMHandle> bam;
    std::unique_ptr<ReadCache> reads;
    std::unique_ptr<VCFCache> mates;
    int tumor = -1;

    Files() {
        dir = testutil::tempPath("read-pair-chunk");
        testutil::expectRun("mkdir -p " + dir);
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:6000\n"
                          "@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
        const std::string seq(50, 'A'), qual(50, 'I');
        auto line = [&](const char* name, int flag, int pos, const char* rnext, int pnext, const char* rg) {
            sam += std::string(name) + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) +
                   "\t60\t50M\t" + rnext + "\t" + std::to_string(pnext) + "\t0\t" + seq + "\t" + qual +
                   "\tRG:Z:" + rg + "\n";
        };
        line("r1", 33, 901, "chr2", 5201, "t");
        line("r3", 9, 951, "=", 951, "t");
        line("r2", 33, 951, "chr2", 5151, "n");
        testutil::writeFile(dir + "/in.sam", sam);
        std::string vcf =
            "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000>\n##contig=<ID=chr2,length=6000>\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        vcf += "chr1\t901\tr1\tN\t.\t17\t.\tAR=0;TN=1;aprrname=chr2;aprpos=5200;aprend=5250;aprmapq=60\n";
        vcf += "chr1\t951\tr2\tN\t.\t17\t.\tAR=0;TN=0;aprrname=chr2;aprpos=5150;aprend=5200;aprmapq=60\n";
        testutil::writeFile(dir + "/mat.vcf", vcf);
        testutil::expectRun("cd " + dir +
                            " && samtools view -b -o in.bam in.sam && samtools index in.bam"
                            " && bgzip -f mat.vcf && tabix -f -p vcf mat.vcf.gz");
        bam = BAMHandle::open((dir + "/in.bam").c_str(), nullptr, true);
        std::vector<BAMHandle*> list{bam.get()};
        reads = std::make_unique<ReadCache>(list);
        mates = std::make_unique<VCFCache>((dir + "/mat.vcf.gz").c_str());
        for (const ReadGroup& rg : reads->getHeader()->readGroups)
            if (rg.sample && std::string(rg.sample) == "TUMOR") tumor = rg.sampleIndex;
    }
};

Files& files() {
    static Files f;
    return f;
}

struct Chunks {
    Fixture f;
    BNDIndex target;
    RPRangeIndex ranges;
    const std::map<std::string, int> numbers = {{"chr1", 0}, {"chr2", 1}};

    Chunks() {
        target.contig2 = 1;
        ranges.maps[0][1][0][800].push_back(RPRangeStruct{1000, 5000, 5500, &target});
    }
    ChunkPairResult run(uint32_t chunkStart, uint32_t chunkEnd, uint32_t leftMargin, uint32_t rightMargin) {
        ChunkPairInputs in;
        in.mates = files().mates.get();
        in.reads = files().reads.get();
        in.contigName = "chr1";
        in.windowSize = 1000;
        in.chunkStart = chunkStart;
        in.chunkEnd = chunkEnd;
        in.leftMargin = leftMargin;
        in.intervalEnd = 2000;
        in.contigNumbers = &numbers;
        in.ranges = &ranges;
        in.rangeLookBack = 1000;
        in.breakends = &f.index;
        in.groups = &f.groups;
        in.tumorSample = files().tumor;
        in.settings = f.s;
        in.settings.rightMargin = rightMargin;
        return TraverseChunkPairs(in);
    }
};

uint32_t tumorPairs(const ChunkPairResult& r) {
    uint32_t n = 0;
    for (const auto& e : r.links)
        for (const auto& l : e.second) n += l.second->count3;
    return n;
}
uint32_t normalPairs(const ChunkPairResult& r) {
    uint32_t n = 0;
    for (const auto& e : r.links)
        for (const auto& l : e.second) n += l.second->count4;
    return n;
}

TEST(ReadPairChunkRun, ReadsAndMateRecordsLinkAndCount) {
    ASSERT_GE(files().tumor, 0);
    Chunks c;
    const ChunkPairResult r = c.run(0, 2000, 0, 0);
    const uint32_t b1 = c.f.number(c.f.records["chr1"][0]), b2 = c.f.number(c.f.records["chr2"][0]);
    ASSERT_EQ(r.links.count(b1), 1u);
    ASSERT_EQ(r.links.at(b1).count(b2), 1u);
    EXPECT_EQ(tumorPairs(r), 1u);
    EXPECT_EQ(normalPairs(r), 1u);
    EXPECT_EQ(c.target.count3, 1u); // the range from 800 to 1000 holds both reads
    EXPECT_EQ(c.target.count4, 1u);
    EXPECT_TRUE(r.pairs.empty()); // one side only: nothing to pair
}

TEST(ReadPairChunkRun, NeighbouringChunksCountOnce) {
    Chunks c;
    // The chunks' windows overlap by the margins; each link and range entry
    // is still counted by one of them.
    const ChunkPairResult a = c.run(0, 1000, 0, 500);
    const ChunkPairResult b = c.run(1000, 2000, 500, 0);
    EXPECT_EQ(tumorPairs(a) + tumorPairs(b), 1u);
    EXPECT_EQ(normalPairs(a) + normalPairs(b), 1u);
    EXPECT_EQ(c.target.count3, 1u);
    EXPECT_EQ(c.target.count4, 1u);
}

TEST(ReadPairChunkRun, SwitchesOff) {
    Chunks c;
    c.f.s.linkPairs = false;
    const ChunkPairResult r = c.run(0, 2000, 0, 0);
    EXPECT_TRUE(r.links.empty());
    EXPECT_EQ(c.target.count3, 1u); // range support does not depend on the switch
}

TEST(ReadPairChunkRun, MergedInChunkOrder) {
    Chunks c;
    ChunkPairResult a = c.run(0, 1000, 0, 500);
    ChunkPairResult b = c.run(1000, 2000, 500, 0);
    // Two insertion pairs under one key from two chunks: the first merged stays.
    BNDIndex first, second;
    first.count1 = 1;
    second.count1 = 2;
    a.pairs[700].push_back(first);
    b.pairs[700].push_back(second);
    b.pairs[800].push_back(second);
    BNDMap links;
    ChunkInsertionMap insertions;
    MergeChunkResult("chr1", a, links, insertions);
    MergeChunkResult("chr1", b, links, insertions);
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(links["chr1"].size(), 1u);
    const auto& at = links["chr1"].begin();
    EXPECT_EQ(at->first, 1000u); // the position of the link's first breakend
    ASSERT_EQ(at->second.size(), 1u);
    EXPECT_EQ(at->second[0]->count3, 1u);
    EXPECT_TRUE(a.links.empty());
    EXPECT_TRUE(b.links.empty());
    ASSERT_EQ(insertions["chr1"].size(), 2u);
    EXPECT_EQ(insertions["chr1"][700].at(0).count1, 1u);
    EXPECT_EQ(insertions["chr1"][800].at(0).count1, 2u);
}

} // namespace
} // namespace quiravel
