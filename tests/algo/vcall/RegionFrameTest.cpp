// The shared region frame: cutting an active region to the work list.
#include "algo/vcall/RegionFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {
namespace {

std::vector<std::string> cut(const std::vector<Interval>& list, int current, Locus s, Locus e) {
    Shard sh;
    sh.contig = "c";
    sh.entry = &list[(size_t)current];
    sh.workIndex = current;
    sh.start = list[(size_t)current].start;
    sh.end = list[(size_t)current].end;
    std::vector<Interval> out;
    splitByIntervals(sh, Interval{"c", s, e}, 300, out);
    std::vector<std::string> text;
    for (const Interval& iv : out) text.push_back(std::to_string(iv.start) + "-" + std::to_string(iv.end));
    return text;
}

TEST(RegionFrame, SplitByIntervals) {
    const std::vector<Interval> one{{"c", 0, 10000}};
    EXPECT_EQ(cut(one, 0, 950, 1700), (std::vector<std::string>{"950-1250", "1250-1550", "1550-1700"}));
    // The region reaches back into the previous interval.
    const std::vector<Interval> two{{"c", 0, 1000}, {"c", 1005, 2000}};
    EXPECT_EQ(cut(two, 1, 990, 1010), (std::vector<std::string>{"990-1000", "1005-1010"}));
    // An interval on another contig stops the walk back.
    const std::vector<Interval> other{{"b", 0, 5000}, {"c", 1005, 2000}};
    EXPECT_EQ(cut(other, 1, 990, 1010), (std::vector<std::string>{"1005-1010"}));
    // A region past the current interval's end keeps only its overlap.
    EXPECT_EQ(cut(two, 0, 900, 1300), (std::vector<std::string>{"900-1000"}));
}

} // namespace
} // namespace quiravel
