// test-labels: unit peer
#include "algo/cnv/MTRandom.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

// Words of the generator by CPython's twister started on the same state.
std::map<std::string, std::vector<uint64_t>> referenceWords() {
    std::istringstream in(
        testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cnv/mt_reference.py"));
    std::map<std::string, std::vector<uint64_t>> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        uint64_t w;
        while (fields >> w) out[key].push_back(w);
    }
    return out;
}

TEST(MTRandomTest, WordsEqualAnIndependentTwister) {
    const auto want = referenceWords();
    for (int32_t seed : {25, 7}) {
        const std::vector<uint64_t>& words = want.at(std::to_string(seed));
        ASSERT_EQ(words.size(), 2000u); // past 624: the twist runs more than once
        MTRandom words32(seed), doubles(seed);
        for (size_t i = 0; i < words.size(); ++i) {
            ASSERT_EQ(words32.nextWord(), words[i]) << "seed " << seed << " draw " << i;
            const double x = doubles.nextDouble();
            const double expect = words[i] == 0 ? 1.1641532185403984e-10 : words[i] * 2.3283064365386963e-10;
            ASSERT_EQ(x, expect) << "seed " << seed << " draw " << i;
            ASSERT_GT(x, 0.0);
            ASSERT_LT(x, 1.0);
        }
    }
}

TEST(MTRandomTest, SeedingAndPosition) {
    const auto want = referenceWords();
    MTRandom a(25), b(25);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(a.nextDouble(), b.nextDouble());

    // setSeed keeps the position: after 10 draws, the next one is word 10 of
    // the refilled, untwisted state, not a repeat of the first draw.
    MTRandom g(25);
    for (int i = 0; i < 10; ++i) g.nextWord();
    g.setSeed(-1);
    EXPECT_EQ(g.seed(), 25);
    EXPECT_EQ(g.position(), 10u);
    EXPECT_EQ(g.nextWord(), want.at("fresh25").at(0));

    // -1 refills exactly as the stored seed does; another seed is stored.
    MTRandom h(25);
    h.setSeed(-1);
    EXPECT_EQ(h.state(), MTRandom(25).state());
    h.setSeed(7);
    EXPECT_EQ(h.seed(), 7);
    EXPECT_EQ(h.state(), MTRandom(7).state());
    // At position 624 (new generator) the next draw twists first: seed 7's
    // sequence from the start.
    EXPECT_EQ(h.position(), 624u);
    EXPECT_EQ(h.nextWord(), want.at("7").at(0));
}

TEST(MTRandomTest, ProcessWideInstanceIsSeeded25) {
    EXPECT_EQ(MTRandom::instance().seed(), 25);
    EXPECT_EQ(&MTRandom::instance(), &MTRandom::instance());
}

} // namespace
} // namespace quiravel
