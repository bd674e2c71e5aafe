// Genotype indexes against the VCF genotype order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vcall/GenotypeIndex.h"

namespace quiravel {
namespace {

std::string text(const std::vector<int>& counts) {
    std::string s;
    for (size_t a = 0; a < counts.size(); ++a)
        for (int c = 0; c < counts[a]; ++c) s += (s.empty() ? "" : "/") + std::to_string(a);
    return s;
}

TEST(GenotypeIndex, DiploidWalkFollowsTheVcfOrder) {
    GenotypeIndex g(3, 2);
    std::vector<std::string> seen;
    do {
        EXPECT_EQ(g.index, (int)seen.size());
        seen.push_back(text(g.counts));
    } while (g.next());
    EXPECT_EQ(seen, (std::vector<std::string>{"0/0", "0/1", "1/1", "0/2", "1/2", "2/2"}));
    EXPECT_EQ(g.index, -1);
    EXPECT_EQ(g.counts, (std::vector<int>{0, 0, 0}));
}

TEST(GenotypeIndex, WalkRecalcIndexOfAndCountAgree) {
    for (int alleles = 1; alleles <= 5; ++alleles) {
        for (int ploidy = 1; ploidy <= 4; ++ploidy) {
            GenotypeIndex g(alleles, ploidy);
            int64_t n = 0;
            do {
                GenotypeIndex h(alleles, 0);
                std::vector<int> list;
                for (int a = 0; a < alleles; ++a) {
                    h.set(a, g.counts[a]);
                    for (int c = 0; c < g.counts[a]; ++c) list.insert(list.begin(), a); // any order
                }
                EXPECT_EQ(h.index, -1);
                h.recalc();
                EXPECT_EQ(h.ploidy, ploidy);
                EXPECT_EQ(h.index, n);
                EXPECT_EQ(GenotypeIndex::indexOf(list), n);
                ++n;
            } while (g.next());
            EXPECT_EQ(n, GenotypeIndex::count(alleles, ploidy)) << alleles << " alleles, ploidy " << ploidy;
        }
    }
    EXPECT_EQ(GenotypeIndex::count(4, 2), 10);
    EXPECT_EQ(GenotypeIndex::count(2, 0), 1);
    GenotypeIndex none(3, 0);
    EXPECT_EQ(none.index, -1);
    EXPECT_FALSE(none.next());
}

} // namespace
} // namespace quiravel
