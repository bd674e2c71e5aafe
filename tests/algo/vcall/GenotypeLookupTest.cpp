// The genotype likelihood tables of the pileup caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/GenotypeLookup.h"

namespace quiravel {
namespace {

TEST(GenotypeLookup, BaseTables) {
    std::string seen;
    for (int c = 0; c < 256; ++c)
        if (baseIndex[c] < 4) seen += char(c);
    EXPECT_EQ(seen, "ACGT");
    for (char c : std::string("acgtNn*-")) EXPECT_EQ(baseIndex[uint8_t(c)], 4) << c;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(baseIndex[uint8_t(baseLetters[i])], i);
}

TEST(GenotypeLookup, RowLengths) {
    struct Case {
        int ploidy, length;
    };
    for (const Case& c : {Case{1, 4}, Case{2, 10}, Case{3, 20}, Case{4, 36}, Case{64, 47906}})
        EXPECT_EQ(GenotypeLookup::rowLength(c.ploidy), c.length) << c.ploidy;
}

// Genotype order over ACGT for diploids: AA AC CC AG CG GG AT CT GT TT.
TEST(GenotypeLookup, TableValues) {
    struct Case {
        int ploidy;
        bool pair;
        int q1, q2, b1, b2;
        std::vector<double> want;
    };
    const double a = -0.000478, h = -0.301349, o = -3.435781;
    const double pa = -0.004843, ph = -0.305858, po = -4.467525;
    const Case cases[] = {
        {2, false, 30, 0, 0, 0, {a, h, o, h, o, o, h, o, o, o}},
        {1, false, 30, 0, 0, 0, {-0.000435, -3.477121, -3.477121, -3.477121}},
        {2, true, 30, 20, 0, 0, {pa, ph, po, ph, po, po, ph, po, po, po}},
        {2, true, 0, 0, 1, 3, std::vector<double>(10, 0.0)},
        // Quality 0 on one mate: the other mate's single-base chances.
        {2, true, 30, 0, 0, 2, {a, h, o, h, o, o, h, o, o, o}},
    };
    GenotypeLookup hap, dip, tri;
    hap.init(1, 17, 1);
    dip.init(2, 17, 1);
    tri.init(3, 10, 0);
    EXPECT_FALSE(hap.hasPairRows());
    EXPECT_EQ(hap.pair(30, 20, 0, 0), nullptr);
    EXPECT_FALSE(tri.hasPairRows());
    EXPECT_EQ(tri.genotypeCount, 20);
    EXPECT_EQ(tri.minBaseQual, 10);
    EXPECT_EQ(tri.capBaseQual, 0);
    for (const Case& c : cases) {
        const GenotypeLookup& t = c.ploidy == 1 ? hap : dip;
        const double* row = c.pair ? t.pair(c.q1, c.q2, c.b1, c.b2) : t.single(c.q1, c.b1);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 16, 0u);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_NEAR(row[i], c.want[i], 5e-7)
                << "ploidy " << c.ploidy << " q " << c.q1 << "/" << c.q2 << " i " << i;
    }
    // Ploidy 4 has 35 genotypes: its rows end with one 0.
    GenotypeLookup four;
    four.init(4, 17, 1);
    EXPECT_EQ(four.genotypeCount, 36);
    EXPECT_EQ(four.single(30, 2)[35], 0.0);
    EXPECT_LT(four.single(30, 2)[34], -1.0);
}

} // namespace
} // namespace quiravel
