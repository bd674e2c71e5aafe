#include "algo/umi/RandomPick.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <thread>

#include "TestUtil.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using namespace testutil;

TEST(RandomPickTest, PicksAreFixedAndDistinct) {
    std::vector<int> nine(9);
    std::iota(nine.begin(), nine.end(), 100);
    const std::vector<int> p = pickEight(nine);
    ASSERT_EQ(p.size(), 8u);
    const int32_t* e = randomPickEntry(9);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 100 + e[i]);
    for (int n = 2; n <= 256; ++n) {
        std::vector<bool> seen(n);
        const int32_t* t = randomPickEntry(n);
        for (int i = 0; i < std::min(n, 8); ++i) {
            ASSERT_TRUE(t[i] >= 0 && t[i] < n);
            EXPECT_FALSE(seen[t[i]]) << n;
            seen[t[i]] = true;
        }
    }
    // Another thread picks the same; a large list picks the same each time.
    std::vector<int> big(300);
    std::iota(big.begin(), big.end(), 0);
    const std::vector<int> here = pickEight(big);
    std::vector<int> there;
    std::thread th([&] { there = pickEight(big); });
    th.join();
    EXPECT_EQ(here, there);
    EXPECT_EQ(pickEight(big), here);
    // The uniform draw stays within its bound.
    std::mt19937 g(1);
    for (uint32_t m : {0u, 1u, 2u, 1000u, 65535u * 65536u - 1, 0xfffffffeu})
        for (int i = 0; i < 100; ++i) EXPECT_LE(uniformUpTo(g, m), m);
}

// The table for sizes 2 to 256 and the pick of 300 against a Python
// transcription of the standard generator and the permutation.
TEST(RandomPickTest, AgreesWithPythonMersenneTwister) {
    const std::string dump = tempPath("random_pick.txt");
    FILE* f = fopen(dump.c_str(), "w");
    ASSERT_TRUE(f);
    for (int n = 2; n <= 256; ++n) {
        fprintf(f, "E %d", n);
        const int32_t* e = randomPickEntry(n);
        for (int i = 0; i < std::min(n, 8); ++i) fprintf(f, " %d", e[i]);
        fputs("\n", f);
    }
    std::vector<int> big(300);
    std::iota(big.begin(), big.end(), 0);
    fputs("P 300", f);
    for (int v : pickEight(big)) fprintf(f, " %d", v);
    fputs("\n", f);
    fclose(f);
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/umi/random_pick.py " + dump, &out), 0)
        << out;
    EXPECT_NE(out.find("ok 256"), std::string::npos) << out;
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
