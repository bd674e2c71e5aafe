#include "algo/umi/LocusAlleleCount.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "algo/umi/RandomPick.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

TidInterval iv(int32_t tid, int64_t s, int64_t e) {
    TidInterval t;
    t.tid = tid;
    t.start = s;
    t.end = e;
    return t;
}

// A site at 0:100 selected with the given majors, and 0:101 not selected.
LocusAlleleCount siteCounts(int baseMajor, int indelMajor) {
    LocusAlleleCount lac({iv(0, 100, 102)});
    AlleleCount* a = lac.lookup(0, 100);
    a->base.major = baseMajor;
    a->base.hist.assign(kAlleleHistBuckets, BaseAlleleCount::Bucket());
    a->indel.major = indelMajor;
    a->indel.hist.assign(kAlleleHistBuckets, 0);
    return lac;
}

std::vector<bq_t> bases(const char* codes, uint8_t q = 30) {
    std::vector<bq_t> v;
    for (const char* c = codes; *c; ++c) v.push_back(bq_t{(uint8_t)(*c - '0'), q});
    return v;
}

// One family per case at a selected site (major A) and the same family at
// an unselected one.
TEST(LocusAlleleCountTest, BaseFamilies) {
    const struct {
        const char* codes;
        int k, bucket;
    } cases[] = {
        {"011", 3, 6},      // {A, C, C}: two off the major
        {"111", 3, 7},      // {C, C, C}: all off, one class
        {"123", 3, 0},      // {C, G, T}: one empty class only
        {"0", 1, -1},       // one unit: totals only
        {"", 0, -1},        // nothing
        {"00000000", 8, 34} // eight on the major
    };
    const int32_t refPos[3] = {100, 101, 7};
    for (const auto& c : cases) {
        LocusAlleleCount lac = siteCounts(0, 2);
        std::vector<std::vector<bq_t>> lists = {bases(c.codes), bases(c.codes), bases(c.codes)};
        accumFamilyReads(lac, 0, 3, refPos, lists, true, 4);
        for (int64_t p : {100, 101}) {
            const BaseAlleleCount& b = lac.lookup(0, p)->base;
            EXPECT_EQ(b.nObs, c.k) << c.codes;
            EXPECT_EQ(b.qualSum, 60 * c.k) << c.codes;
            for (int k = 1; k <= 8; ++k) {
                EXPECT_EQ(b.famCount[k - 1], k == c.k && k > 1 ? 1 : 0) << c.codes << " " << k;
                EXPECT_EQ(b.famQual[k - 1], k == c.k && k > 1 ? 60 * k : 0) << c.codes << " " << k;
            }
            for (int i = 0; i < (int)b.hist.size(); ++i) {
                EXPECT_EQ(b.hist[i].count, i == c.bucket ? 1 : 0) << c.codes << " " << i;
                EXPECT_EQ(b.hist[i].qual, i == c.bucket ? 60 * c.k : 0) << c.codes << " " << i;
            }
            EXPECT_EQ(lac.lookup(0, p)->indel.nObs, 0);
        }
    }
}

// Pairs: agreeing mates are one unit of quality 2 (q1 + q2 + 4.77), rounded
// once per family; disagreeing pairs and codes above 3 give nothing.
TEST(LocusAlleleCountTest, BasePairs) {
    LocusAlleleCount lac = siteCounts(0, 2);
    const int32_t refPos[1] = {100};
    std::vector<std::vector<bq2_t>> lists = {{bq2_t{0, 30, 0, 30}, bq2_t{0, 20, 0, 25}, bq2_t{1, 30, 1, 30},
                                              bq2_t{0, 30, 2, 30}, bq2_t{4, 30, 4, 30}}};
    accumFamilyPairs(lac, 0, 1, refPos, lists, true, 4);
    const BaseAlleleCount& b = lac.lookup(0, 100)->base;
    // 2 (60 + 4.77) + 2 (45 + 4.77) + 2 (60 + 4.77) = 358.62
    EXPECT_EQ(b.nObs, 3);
    EXPECT_EQ(b.qualSum, 359);
    EXPECT_EQ(b.famCount[2], 1);
    EXPECT_EQ(b.famQual[2], 359);
    EXPECT_EQ(b.hist[alleleHistOffset(3) + 1].count, 1);
}

// Indel lists: every observation is a unit of its class; pairs count when
// both mates agree.
TEST(LocusAlleleCountTest, IndelFamilies) {
    LocusAlleleCount lac = siteCounts(0, 2);
    const int32_t refPos[2] = {100, 101};
    auto code = [](int c) { return bq_t{(uint8_t)(int8_t)c, 0}; };
    std::vector<std::vector<bq_t>> lists = {{code(0), code(0), code(-1), code(3)}, {code(-4)}};
    accumFamilyReads(lac, 0, 2, refPos, lists, false, 22);
    const IndelAlleleCount& d = lac.lookup(0, 100)->indel;
    EXPECT_EQ(d.nObs, 4);
    EXPECT_EQ(d.nDel, 1);
    EXPECT_EQ(d.nIns, 1);
    EXPECT_EQ(d.famCount[3], 1);
    EXPECT_EQ(d.hist[alleleHistOffset(4) + 2], 1); // two of five classes empty: bucketed
    const IndelAlleleCount& e = lac.lookup(0, 101)->indel;
    EXPECT_EQ(e.nObs, 1);
    EXPECT_EQ(e.nDel, 1);
    EXPECT_EQ(e.famCount[0], 0);
    EXPECT_EQ(lac.lookup(0, 100)->base.nObs, 0);
    std::vector<std::vector<bq2_t>> pairs = {{bq2_t{1, 0, 1, 0}, bq2_t{0, 0, 0, 0}, bq2_t{1, 0, 0, 0}}, {}};
    accumFamilyPairs(lac, 0, 2, refPos, pairs, false, 22);
    EXPECT_EQ(d.nObs, 6);
    EXPECT_EQ(d.nIns, 2);
    EXPECT_EQ(d.famCount[1], 1);
    EXPECT_EQ(d.hist[alleleHistOffset(2) + 1], 1);
}

// Lists above eight are reduced to the picked eight: through the table up
// to 256 observations, through a seeded shuffle of a copy beyond.
TEST(LocusAlleleCountTest, DeepFamiliesArePicked) {
    for (int n : {9, 300}) {
        // Observation i has quality i + 1: the summed quality names the picks.
        std::vector<bq_t> list;
        for (int i = 0; i < n; ++i) list.push_back(bq_t{(uint8_t)(i % 2), (uint8_t)(i % 250 + 1)});
        std::vector<int> idx(n);
        for (int i = 0; i < n; ++i) idx[i] = i;
        if (n <= 256) {
            const int32_t* e = randomPickEntry(n);
            idx.assign(e, e + 8);
        } else {
            std::mt19937 g(kPickSeed);
            permuteInPlace(idx.data(), idx.size(), g);
            idx.resize(8);
        }
        int qual = 0, alt = 0;
        for (int i : idx) {
            qual += 2 * list[i][1];
            alt += list[i][0];
        }
        LocusAlleleCount lac = siteCounts(0, 2);
        const int32_t refPos[1] = {100};
        accumFamilyReads(lac, 0, 1, refPos, {list}, true, 4);
        const BaseAlleleCount& b = lac.lookup(0, 100)->base;
        EXPECT_EQ(b.nObs, 8) << n;
        EXPECT_EQ(b.qualSum, qual) << n;
        EXPECT_EQ(b.famCount[7], 1) << n;
        EXPECT_EQ(b.hist[alleleHistOffset(8) + alt].count, 1) << n;
    }
}

TEST(LocusAlleleCountTest, StrandConsensus) {
    const struct {
        std::vector<bq_t> list;
        int base, qual;
    } cases[] = {
        {bases("0001", 30), 0, 60},
        {bases("1100", 20), 0, 0},                      // tie: the earlier base
        {{bq_t{2, 0}, bq_t{2, 0}, bq_t{3, 10}}, 3, 10}, // quality 0 is no vote
    };
    for (const auto& c : cases) {
        int b = -1, q = -1;
        strandConsensus(c.list, &b, &q);
        EXPECT_EQ(b, c.base);
        EXPECT_EQ(q, c.qual);
    }
}

TEST(LocusAlleleCountTest, DuplexStrands) {
    DuplexCount d;
    std::vector<std::vector<bq_t>> s1 = {bases("000"), bases("000"), bases("00"), bases("0001", 20)};
    std::vector<std::vector<bq_t>> s2 = {bases("000"), bases("1111"), bases("000"), bases("000")};
    // Not collecting: nothing, even with lists.
    d.accumBQ(s1, 1);
    d.accumBQ(s2, 1);
    EXPECT_EQ(d.nBasePair, 0);
    EXPECT_TRUE(d.vbqBase.empty());
    d.collecting = 1;
    d.accumBQ(s1, 1);
    EXPECT_EQ(d.vbqBase.size(), 4u);
    d.accumBQ(s2, 1);
    // Position 0 agrees, 1 differs, 2 is short, 3 has consensus quality 40.
    EXPECT_EQ(d.nBasePair, 2);
    EXPECT_EQ(d.nBaseDiff, 1);
    EXPECT_EQ(d.famSize[0], 3);
    EXPECT_EQ(d.famSize[1], 1);
    EXPECT_TRUE(d.vbqBase.empty());
    auto codes = [](std::initializer_list<int> c) {
        std::vector<bq_t> v;
        for (int x : c) v.push_back(bq_t{(uint8_t)(int8_t)x, 0});
        return v;
    };
    std::vector<std::vector<bq_t>> i1 = {codes({1, 1, 1}), codes({-1, -1, -1}), codes({0, 0, 0}),
                                         codes({0, 0, 1})};
    std::vector<std::vector<bq_t>> i2 = {codes({1, 1, 1}), codes({-1, -1, -1, -1}), codes({1, 1, 1}),
                                         codes({0, 0, 0})};
    d.accumBQ(i1, 0);
    d.accumBQ(i2, 0);
    EXPECT_EQ(d.nIndelPair, 2);
    EXPECT_EQ(d.nIns, 1);
    EXPECT_EQ(d.nDel, 1);
    // Merging adds the counters; reset clears everything.
    LocusAlleleCount a({iv(0, 0, 2)}), b({iv(0, 0, 2)});
    b.duplexCount = d;
    b.lookup(0, 1)->base.nObs = 5;
    a += b;
    a += b;
    EXPECT_EQ(a.duplexCount.nBasePair, 4);
    EXPECT_EQ(a.duplexCount.famSize[0], 6);
    EXPECT_EQ(a.duplexCount.collecting, 0);
    EXPECT_EQ(a.lookup(0, 1)->base.nObs, 10);
    a.duplexCount.collecting = 1;
    a.duplexCount.vbqBase = s1;
    a.reset();
    EXPECT_EQ(a.duplexCount.nBasePair, 0);
    EXPECT_EQ(a.duplexCount.collecting, 0);
    EXPECT_TRUE(a.duplexCount.vbqBase.empty());
    EXPECT_EQ(a.lookup(0, 1)->base.nObs, 0);
}

// The debugging dump: one line per position, 1-based; families of a size
// with none print their splits as "-"; rates from half-phred sums.
TEST(LocusAlleleCountTest, DumpLines) {
    LocusAlleleCount lac = siteCounts(0, 2);
    // Three families of three at the site: two all on the major, one with two off it.
    const int32_t refPos[1] = {100};
    for (const char* codes : {"000", "000", "011"}) {
        std::vector<std::vector<bq_t>> lists = {bases(codes)};
        accumFamilyReads(lac, 0, 1, refPos, lists, true, 4);
    }
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    lac.dump(out, nullptr);
    std::fclose(out);
    const std::string dump(text, size);
    free(text);
    std::string empty;
    for (int n = 2; n <= 8; ++n) {
        empty += " N" + std::to_string(n) + " 0";
        for (int j = 0; j <= n; ++j) empty += " A" + std::to_string(n - j) + "B" + std::to_string(j) + " - -";
    }
    // Quality 30 counts 60 half-phred steps: rate 10^(-60 / 2 / 10) = 0.001.
    std::string three = " N3 3 A3B0 0.666667 0.001000 A2B1 0.000000 1.000000 A1B2 0.333333 0.001000"
                        " A0B3 0.000000 1.000000";
    std::string site = "0:101\t depth 9 seq_error 0.001000 N2 0 A2B0 - - A1B1 - - A0B2 - -" + three;
    site += empty.substr(empty.find(" N4 0"));
    EXPECT_EQ(dump, site + "-\n0:102\t--\n");
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
