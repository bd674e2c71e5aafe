// Persistence1D: the worked cases, and 1,000 random sequences with ties
// against an independent union-find pairing.
#include "external/persistence1d/Persistence1D.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

TEST(Persistence1DTest, WorkedCases) {
    p1d::Persistence1D p;
    p.Compute({3, 1, 4, 0, 5});
    ASSERT_EQ(p.GetPairs().size(), 1u);
    EXPECT_EQ(p.GetPairs()[0].MinIndex, 1);
    EXPECT_EQ(p.GetPairs()[0].MaxIndex, 2);
    EXPECT_EQ(p.GetPairs()[0].Persistence, 3.0f);
    EXPECT_EQ(p.GetGlobalMinimumIndex(), 3);
    ASSERT_EQ(p.Components().size(), 2u);
    EXPECT_FALSE(p.Components()[1].Alive);
    EXPECT_EQ(p.Components()[0].LeftEdgeIndex, 0);
    EXPECT_EQ(p.Components()[0].RightEdgeIndex, 4);

    p.Compute({7});
    EXPECT_TRUE(p.GetPairs().empty());
    EXPECT_EQ(p.GetGlobalMinimumIndex(), 0);
    EXPECT_EQ(p.Components().size(), 1u);

    p.Compute({1, 2, 3, 4});
    EXPECT_TRUE(p.GetPairs().empty());
    EXPECT_EQ(p.GetGlobalMinimumIndex(), 0);

    p.Compute({});
    EXPECT_TRUE(p.GetPairs().empty());
    EXPECT_EQ(p.GetGlobalMinimumIndex(), -1);

    // Equal lowest values: the right basin's minimum is paired, the basin
    // made first survives.
    p.Compute({0, 2, 0});
    ASSERT_EQ(p.GetPairs().size(), 1u);
    EXPECT_EQ(p.GetPairs()[0].MinIndex, 2);
    EXPECT_EQ(p.GetPairs()[0].MaxIndex, 1);
    EXPECT_EQ(p.GetGlobalMinimumIndex(), 0);
    EXPECT_TRUE(p.Components()[0].Alive);
}

TEST(Persistence1DTest, AgreesWithAnIndependentPairing) {
    QUIRAVEL_SKIP_WITHOUT("python3-numpy");
    std::mt19937 rng(1216);
    std::vector<std::vector<float>> seqs;
    std::ostringstream in;
    in.precision(9);
    for (int s = 0; s < 1000; ++s) {
        const int n = 1 + static_cast<int>(rng() % 80);
        // Few distinct values: many ties, plateaus and equal minima.
        const int levels = 2 + static_cast<int>(rng() % 10);
        std::vector<float> v;
        for (int i = 0; i < n; ++i) v.push_back(static_cast<float>(rng() % levels) * 0.25f - 1.0f);
        if (s % 3 == 0)
            for (float& x : v) x += static_cast<float>(rng() % 1000) * 1e-4f;
        for (size_t i = 0; i < v.size(); ++i) in << (i ? " " : "") << v[i];
        in << "\n";
        seqs.push_back(v);
    }
    const std::string path = testutil::tempPath("persistence.in");
    testutil::writeFile(path, in.str());
    const auto want = testutil::splitLines(testutil::capture(
        "/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/numerics/persistence_pairs.py <" + path));
    ASSERT_EQ(want.size(), seqs.size());
    for (size_t s = 0; s < seqs.size(); ++s) {
        p1d::Persistence1D p;
        p.Compute(seqs[s]);
        std::ostringstream got;
        got << p.GetGlobalMinimumIndex();
        for (const auto& pr : p.GetPairs()) {
            char buf[64];
            snprintf(buf, sizeof buf, " %d:%d:%.17g", pr.MinIndex, pr.MaxIndex,
                     static_cast<double>(pr.Persistence));
            got << buf;
        }
        std::istringstream a(got.str()), b(want[s]);
        std::string x, y;
        while (a >> x && b >> y) {
            // Compare index pairs exactly and persistences as numbers.
            const size_t cx = x.rfind(':'), cy = y.rfind(':');
            if (cx == std::string::npos || cy == std::string::npos) {
                EXPECT_EQ(x, y) << "sequence " << s;
                continue;
            }
            EXPECT_EQ(x.substr(0, cx), y.substr(0, cy)) << "sequence " << s;
            EXPECT_EQ(std::stof(x.substr(cx + 1)), std::stof(y.substr(cy + 1))) << "sequence " << s;
        }
        size_t tokens = 0;
        std::istringstream t(want[s]);
        for (std::string tok; t >> tok;) ++tokens;
        EXPECT_EQ(p.GetPairs().size() + 1, tokens) << "sequence " << s;
    }
}

} // namespace
} // namespace quiravel
