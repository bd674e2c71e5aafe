// The shared region frame: cutting an active region to the work list, and
// the given alleles of a region under each caller's rule.
#include "algo/vcall/RegionFrame.h"

#include <gtest/gtest.h>

#include <list>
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

// The given alleles of the records in [100, 200), padded end 250, as
// "pos:REF>ALT" (0-based).
std::vector<std::string> givenAlleles(const std::vector<std::string>& records, const GivenAlleleRule& rule) {
    std::vector<std::string> lines(records);
    std::vector<VCFCache::Event> events(lines.size());
    std::vector<const VCFCache::Event*> list;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(events[i].parse(&lines[i][0]), 0) << records[i];
        list.push_back(&events[i]);
    }
    VarMap out;
    std::list<std::string> texts;
    collectGivenAlleles(list, Interval{"c", 100, 200}, 250, rule, out, texts);
    std::vector<std::string> text;
    for (const auto& [pos, site] : out)
        for (const VarRecord& v : site)
            text.push_back(std::to_string(pos) + ":" + std::string(v.ref.bases, (size_t)v.ref.length) + ">" +
                           std::string(v.alt.bases, (size_t)v.alt.length));
    return text;
}

TEST(RegionFrame, GivenAllelesFollowTheCallersRule) {
    const std::vector<std::string> records = {
        "c\t101\t.\tA\tG\t.\tPASS\t.",
        "c\t111\t.\tA\tG\t.\tLowQual\t.",
        "c\t121\t.\tC\t.\t.\tPASS\t.",
        "c\t131\t.\tCAT\tCGT\t.\t.\t.",
        "c\t141\t.\tACT\tA,ACTT\t.\tPASS\t.",
        "c\t151\t.\tG\t<DEL>,T,*\t.\tPASS\t.",
        "c\t161\t.\tG\tG\t.\tPASS\t.",
        "c\t199\t.\tACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\tA\t.\tPASS\t.",
        "c\t301\t.\tA\tG\t.\tPASS\t.",
    };
    struct Case {
        bool keepFiltered, shortestIndels;
        std::vector<std::string> want;
    };
    // The MNP loses its shared ends, the record without a callable ALT keeps
    // one reference base, an ALT equal to REF and a record past the padded
    // end are left out; the insertion of the multi-allelic record differs
    // from its REF at the end in its own shortest form, so the somatic rule
    // leaves it out.
    const std::vector<Case> cases = {
        {false, false, {"100:A>G", "120:C>", "131:A>G", "140:ACT>A", "140:ACT>ACTT", "150:G>T"}},
        {true, false, {"100:A>G", "110:A>G", "120:C>", "131:A>G", "140:ACT>A", "140:ACT>ACTT", "150:G>T"}},
        {true, true, {"100:A>G", "110:A>G", "120:C>", "131:A>G", "140:ACT>A", "150:G>T"}},
    };
    for (const Case& c : cases) {
        GivenAlleleRule rule;
        rule.keepFiltered = c.keepFiltered;
        rule.shortestIndels = c.shortestIndels;
        EXPECT_EQ(givenAlleles(records, rule), c.want) << c.keepFiltered << c.shortestIndels;
    }
}

} // namespace
} // namespace quiravel
