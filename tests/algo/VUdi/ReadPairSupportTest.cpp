// Read-pair support: which counters a read raises through the range
// selections (type, sample, strand, mate range, range ends), and the pairing
// of breakends seen by reads with unmapped mates (one position, the gap,
// 19 against 20 clipped bases, normal and tumor counts, key below 0).
#include "algo/VUdi/ReadPairSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "VUdiTestReads.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

struct Counts {
    uint32_t c1, c2, c3, c4;
};

Counts counts(const BNDIndex& t) {
    return {t.count1, t.count2, t.count3, t.count4};
}

bool operator==(const Counts& a, const Counts& b) {
    return a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3 && a.c4 == b.c4;
}

TEST(ReadPairSupportTest, CountRangeSupport) {
    const struct {
        const char* what;
        int type;
        bool tumor, forward;
        uint32_t pos;
        int32_t mateContig;
        uint32_t matePos;
        Counts want;
    } cases[] = {
        {"tumor pair", 0, true, false, 150, 3, 5050, {0, 0, 1, 0}},
        {"normal pair", 0, false, false, 150, 3, 5050, {0, 0, 0, 1}},
        {"same-strand pair", 1, true, true, 150, 3, 5050, {0, 0, 1, 0}},
        {"other strand selection empty", 0, true, true, 150, 3, 5050, {0, 0, 0, 0}},
        {"mate on another contig", 0, true, false, 150, 4, 5050, {0, 0, 0, 0}},
        {"mate below the range", 0, true, false, 150, 3, 4999, {0, 0, 0, 0}},
        {"mate at the range end", 0, true, false, 150, 3, 5100, {0, 0, 0, 0}},
        {"read at the range start", 0, true, false, 100, 3, 5000, {0, 0, 1, 0}},
        {"read at the range end", 0, true, false, 200, 3, 5050, {0, 0, 0, 0}},
        {"read before the range", 0, true, false, 99, 3, 5050, {0, 0, 0, 0}},
        {"unmapped mate, tumor forward", 2, true, true, 150, 0, 0, {1, 0, 0, 0}},
        {"unmapped mate, tumor reverse", 2, true, false, 150, 0, 0, {0, 1, 0, 0}},
        {"unmapped mate, normal forward", 2, false, true, 150, 0, 0, {0, 0, 1, 0}},
        {"unmapped mate, normal reverse", 2, false, false, 150, 0, 0, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        BNDIndex target, unmapped;
        target.contig2 = 3;
        RPRangeIndex index;
        // Contig 7: one range [100, 200) per selection, the mate in [5000, 5100).
        index.maps[0][0][7][100].push_back({200, 5000, 5100, &target});
        index.maps[1][1][7][100].push_back({200, 5000, 5100, &target});
        index.maps[2][0][7][100].push_back({200, 0, 0, &unmapped});
        index.maps[2][1][7][100].push_back({200, 0, 0, &unmapped});
        RangeSelection sel[3][2];
        for (int t = 0; t < 3; ++t)
            for (int s = 0; s < 2; ++s) sel[t][s] = selectRanges(index, t, s, 7, 0, 1000);
        EXPECT_FALSE(sel[0][1].set);
        CountRangeSupport(sel, c.mateContig, c.pos, c.type, c.tumor, c.forward, c.matePos);
        EXPECT_TRUE(counts(c.type == 2 ? unmapped : target) == c.want) << c.what;
        EXPECT_TRUE(counts(c.type == 2 ? target : unmapped) == (Counts{0, 0, 0, 0})) << c.what;
    }
}

TEST(ReadPairSupportTest, SelectionBounds) {
    BNDIndex target;
    RPRangeIndex index;
    index.maps[0][0][1][100].push_back({200, 0, 10, &target});
    EXPECT_TRUE(selectRanges(index, 0, 0, 1, 100, 101).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 1, 101, 300).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 1, 0, 100).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 2, 0, 300).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 1, 300, 0).set);
}

TEST(ReadPairSupportTest, GetMateRecord) {
    // The read: forward, mate reverse, at chr1:100 with its mate at 5000.
    const std::string kInfo = "AR=0;TN=1;aprrname=chr1;aprpos=5000;aprmapq=60;aprend=5100";
    const struct {
        const char* what;
        std::string contig;
        uint32_t pos;
        int32_t mpos;
        int flag, mapq, minMapq, sample;
        std::vector<std::string> records; // "contig<TAB>POS<TAB>ID<TAB>QUAL<TAB>INFO"
        bool used;
        int type;
    } cases[] = {
        {"lower read", "chr1", 100, 5000, 97, 60, 20, 0, {"chr1\t101\tr1\t145\t" + kInfo}, true, 0},
        {"upper read",
         "chr1",
         5000,
         100,
         97,
         60,
         20,
         0,
         {"chr1\t5001\tr1\t145\tAR=0;TN=1;aprrname=chr1;aprpos=100;aprmapq=60;aprend=200"},
         false,
         0},
        {"contig sorting first",
         "chr10",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr10\t101\tr1\t145\tAR=0;TN=1;aprrname=chr2;aprpos=5000;aprmapq=60;aprend=5100"},
         true,
         0},
        {"contig sorting last",
         "chr2",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr2\t101\tr1\t145\tAR=0;TN=1;aprrname=chr10;aprpos=5000;aprmapq=60;aprend=5100"},
         false,
         0},
        {"mapq 255", "chr1", 100, 5000, 97, 255, 0, 0, {"chr1\t101\tr1\t145\t" + kInfo}, false, 0},
        {"mapq below the minimum",
         "chr1",
         100,
         5000,
         97,
         19,
         20,
         0,
         {"chr1\t101\tr1\t145\t" + kInfo},
         false,
         0},
        {"minimum read from its low byte",
         "chr1",
         100,
         5000,
         97,
         19,
         0x114,
         0,
         {"chr1\t101\tr1\t145\t" + kInfo},
         false,
         0},
        {"unpaired", "chr1", 100, 5000, 96, 60, 20, 0, {"chr1\t101\tr1\t145\t" + kInfo}, false, 0},
        {"secondary", "chr1", 100, 5000, 97 | 0x100, 60, 20, 0, {"chr1\t101\tr1\t145\t" + kInfo}, false, 0},
        {"supplementary",
         "chr1",
         100,
         5000,
         97 | 0x800,
         60,
         20,
         0,
         {"chr1\t101\tr1\t145\t" + kInfo},
         false,
         0},
        {"outside the window",
         "chr1",
         2000,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t2001\tr1\t145\t" + kInfo},
         false,
         0},
        {"mate unmapped", "chr1", 100, -1, 0x1 | 0x8, 60, 20, 0, {}, true, 2},
        {"no mate record", "chr1", 100, 5000, 97, 60, 20, 0, {}, false, 0},
        {"two mate records",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t101\tr1\t145\t" + kInfo, "chr1\t101\tr1\t145\t" + kInfo},
         false,
         0},
        {"record elsewhere", "chr1", 100, 5000, 97, 60, 20, 0, {"chr1\t102\tr1\t145\t" + kInfo}, false, 0},
        {"same strand",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t101\tr1\t129\tAR=1;TN=1;aprrname=chr1;aprpos=5000;aprmapq=60;aprend=5100"},
         true,
         1},
        {"class differs",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t101\tr1\t145\tAR=1;TN=1;aprrname=chr1;aprpos=5000;aprmapq=60;aprend=5100"},
         false,
         0},
        {"normal read, tumor record",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         1,
         {"chr1\t101\tr1\t145\t" + kInfo},
         false,
         0},
        {"no aprmapq",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t101\tr1\t145\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprend=5100"},
         false,
         0},
        {"no aprend",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t101\tr1\t145\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprmapq=60"},
         false,
         0},
        {"mate moved",
         "chr1",
         100,
         5000,
         97,
         60,
         20,
         0,
         {"chr1\t101\tr1\t145\tAR=0;TN=1;aprrname=chr1;aprpos=5001;aprmapq=60;aprend=5100"},
         false,
         0},
    };
    for (const auto& c : cases) {
        std::deque<std::string> lines;
        std::vector<VCFCache::Event> events(c.records.size());
        MateRecordsByName mates;
        for (size_t i = 0; i < c.records.size(); ++i) {
            // CHROM POS ID REF ALT QUAL FILTER INFO
            const std::string& r = c.records[i];
            const size_t t1 = r.find('\t'), t2 = r.find('\t', t1 + 1), t3 = r.find('\t', t2 + 1),
                         t4 = r.find('\t', t3 + 1);
            lines.push_back(r.substr(0, t3) + "\t*\t*\t" + r.substr(t3 + 1, t4 - t3 - 1) + "\t.\t" +
                            r.substr(t4 + 1));
            ASSERT_EQ(events[i].parse(&lines.back()[0]), 0) << c.what;
            mates[r.substr(t2 + 1, t3 - t2 - 1)].push_back(&events[i]);
        }
        vuditest::TestRead made("", "", c.pos, c.sample);
        Read& read = made.read;
        read.flag = static_cast<uint16_t>(c.flag);
        read.mapq = static_cast<uint8_t>(c.mapq);
        read.pos = c.pos;
        read.end = c.pos + 100;
        read.mpos = c.mpos;
        ReadPairInfo info;
        ASSERT_EQ(GetMateRecord(read, 0, 1000, c.contig, mates, 0, c.minMapq, info), c.used) << c.what;
        if (!c.used) continue;
        EXPECT_EQ(info.type, c.type) << c.what;
        EXPECT_TRUE(info.isTumor);
        EXPECT_TRUE(info.isForward);
        EXPECT_EQ(info.pos, c.pos);
        EXPECT_EQ(info.readEnd, c.pos + 100);
        if (c.type != 2) {
            EXPECT_EQ(info.matePos, 5000u);
            EXPECT_EQ(info.mateEnd, 5100u);
            EXPECT_FALSE(info.mateName.empty());
        }
    }
}

// One mate-unmapped record of a breakend at pos with head clipped bases.
BNDIndex unmappedRecord(PointMtStruct& b, uint32_t pos, int head, uint32_t tumor, uint32_t normal) {
    b.pos = pos;
    b.headLen = static_cast<uint16_t>(head);
    b.tailLen = 30;
    BNDIndex r;
    r.end1 = &b;
    r.count1 = tumor;
    r.count3 = normal;
    return r;
}

TEST(ReadPairSupportTest, PairUnmappedMates) {
    const struct {
        const char* what;
        uint32_t posR, posL;
        int headR, headL;
        uint32_t tumorR, tumorL, normalR, normalL;
        bool paired;
        uint32_t key;
    } cases[] = {
        {"forward record first", 1000, 1010, 25, 25, 3, 3, 0, 0, true, 999},
        {"reverse record first", 1010, 1000, 25, 25, 3, 3, 0, 0, true, 1000},
        {"one position", 1000, 1000, 25, 25, 3, 3, 0, 0, true, 999},
        {"at position 0", 0, 5, 25, 25, 3, 3, 0, 0, true, 5},
        {"20 clipped bases", 1000, 1010, 20, 25, 3, 3, 0, 0, true, 999},
        {"19 clipped bases", 1000, 1010, 19, 25, 3, 3, 0, 0, false, 0},
        {"19 on the other side", 1000, 1010, 25, 19, 3, 3, 0, 0, false, 0},
        {"one normal read", 1000, 1010, 25, 25, 3, 3, 1, 0, true, 999},
        {"two normal reads", 1000, 1010, 25, 25, 3, 3, 1, 1, false, 0},
        {"tumor support short", 1000, 1010, 25, 25, 3, 1, 0, 0, false, 0},
        {"gap at the maximum", 1000, 1050, 25, 25, 3, 3, 0, 0, true, 999},
        {"gap beyond", 1000, 1051, 25, 25, 3, 3, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        PointMtStruct br, bl;
        UnmappedEnds ends[2];
        ends[1][1] = unmappedRecord(br, c.posR, c.headR, c.tumorR, c.normalR);
        ends[0][2] = unmappedRecord(bl, c.posL, c.headL, c.tumorL, c.normalL);
        UnmappedPairs out;
        PairUnmappedMates(ends, 4, 50, 2, out);
        ASSERT_EQ(out.size(), c.paired ? 1u : 0u) << c.what;
        if (!c.paired) continue;
        ASSERT_EQ(out.begin()->first, c.key) << c.what;
        ASSERT_EQ(out.begin()->second.size(), 1u) << c.what;
        const BNDIndex& p = out.begin()->second[0];
        EXPECT_EQ(p.end1, &br) << c.what;
        EXPECT_EQ(p.end2, &bl) << c.what;
        EXPECT_EQ(p.contig1, 4);
        EXPECT_EQ(p.pos1, c.key);
        EXPECT_TRUE(counts(p) == (Counts{c.tumorR, c.tumorL, c.normalR, c.normalL})) << c.what;
    }
    // Nothing when either side is empty.
    PointMtStruct b;
    UnmappedEnds one[2];
    one[1][1] = unmappedRecord(b, 10, 25, 3, 0);
    UnmappedPairs out;
    PairUnmappedMates(one, 0, 50, 2, out);
    EXPECT_TRUE(out.empty());
}

TEST(ReadPairSupportTest, ScanStopsAtTheFirstPairOrBeyondTheGap) {
    // Two reverse-read breakends after one forward-read breakend: only the
    // first is paired in the first scan; the second scan pairs none (they
    // lie after it).
    PointMtStruct br, bl1, bl2;
    UnmappedEnds ends[2];
    ends[1][0] = unmappedRecord(br, 1000, 25, 3, 0);
    ends[0][1] = unmappedRecord(bl1, 1005, 25, 3, 0);
    ends[0][2] = unmappedRecord(bl2, 1010, 25, 3, 0);
    UnmappedPairs out;
    PairUnmappedMates(ends, 0, 50, 2, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[999].size(), 1u);
    EXPECT_EQ(out[999][0].end2, &bl1);
}

} // namespace
} // namespace quiravel
