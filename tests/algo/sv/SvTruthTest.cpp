// Truth regions, the overlap sweep over candidates and the size test of the
// training export.

#include "algo/sv/SvTruth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {

TEST(SvTruth, RegionsMergeKeepingTheLargerEnd) {
    // The regions come unsorted and touch at 200, which is enough to join them. A start at 201
    // leaves a gap.
    std::vector<std::pair<uint32_t, uint32_t>> r = {{200, 300}, {100, 200}};
    SvTruth::mergeRegions(r);
    EXPECT_EQ(r, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 300}}));
    r = {{100, 200}, {201, 300}};
    SvTruth::mergeRegions(r);
    EXPECT_EQ(r.size(), 2u);
    // The region inside the first must not pull the end back from 500 to 200, or the third,
    // starting at 400, would stay apart.
    r = {{100, 500}, {150, 200}, {400, 600}};
    SvTruth::mergeRegions(r);
    EXPECT_EQ(r, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 600}}));
}

TEST(SvTruth, OverlapSweep) {
    std::vector<LabelledCandidate> c(5);
    const uint32_t spans[5][2] = {{100, 150}, {120, 400}, {300, 350}, {500, 900}, {1000, 1100}};
    for (size_t i = 0; i < 5; ++i) {
        c[i].cand.bnds[0].pos = spans[i][0];
        c[i].cand.bnds[1].pos = spans[i][1];
    }
    c[2].cand.filter = 4;
    std::vector<size_t> out;
    size_t hint = findOverlappingCandidates(c, 0, 200, 600, out);
    EXPECT_EQ(out, (std::vector<size_t>{1, 3})); // 2 is filtered
    // The hint lies past candidate 4, yet the next query finds that one, so a hint is a starting
    // place and not a lower limit.
    EXPECT_EQ(hint, 5u);
    hint = findOverlappingCandidates(c, hint, 1050, 1060, out);
    // The list holds the matches of this call alone, so the earlier ones were cleared.
    EXPECT_EQ(out, std::vector<size_t>{4});
    findOverlappingCandidates(c, 0, 2000, 3000, out);
    EXPECT_TRUE(out.empty());
    // A hint beyond an empty list is brought back to 0.
    EXPECT_EQ(findOverlappingCandidates({}, 3, 0, 10, out), 0u);
}

TEST(SvTruth, SizesAgreeOnBothSides) {
    EXPECT_TRUE(sizesAgree(500, 480));
    EXPECT_TRUE(sizesAgree(-300, -280));
    EXPECT_FALSE(sizesAgree(-300, 300)); // a deletion is no insertion
    EXPECT_FALSE(sizesAgree(-300, 0));
    EXPECT_FALSE(sizesAgree(700, 500));
}

TEST(SvTruth, PercentilesOfAnEmptyListAreNotAvailable) {
    testing::internal::CaptureStderr();
    printPercentiles({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NA\n");
    testing::internal::CaptureStderr();
    // With two values the low percentiles give the first, and from the middle on the second. Each
    // entry ends with a tab, the last one too.
    printPercentiles({5, 7});
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.substr(0, 14), "0%:5\t1%:5\t2%:5");
    EXPECT_NE(line.find("50%:7\t"), std::string::npos) << line;
    EXPECT_NE(line.find("100%:7\t\n"), std::string::npos) << line;
}

} // namespace quiravel
