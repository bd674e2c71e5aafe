// Interval strings: parsing, printing, list parsing and normalisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/genome/Interval.h"

namespace quiravel {

namespace {

// The text counts from 1 and includes its end; start and end count from 0 and exclude it. For a
// case that must fail, the name and the two positions are placeholders and are not compared.
struct ParseCase {
    const char* text;
    bool ok;
    const char* name;
    Locus start;
    Locus end;
};

// After the ':' comes a position, start-end, or start+length, so 100+50 starts at 99 and ends at
// 99 + 50 = 149. Leaving out the number after '-' or '+' gives an open end. The largest number is
// 4294967295, which equals kLocusMax; 4294967295+5 fails because its end would lie beyond that.
// Blanks alone after the ':' count as no range, but a blank next to a number is an error.
const ParseCase kParseCases[] = {
    // whole contigs
    {"chr1", true, "chr1", 0, kLocusMax},
    {"chr1:", true, "chr1", 0, kLocusMax},
    {"chr1:  ", true, "chr1", 0, kLocusMax},
    // single bases and ranges
    {"chr1:100", true, "chr1", 99, 100},
    {"chr1:100-200", true, "chr1", 99, 200},
    {"chr1:100-100", true, "chr1", 99, 100},
    {"chr1:100+50", true, "chr1", 99, 149},
    {"chr1:100+1", true, "chr1", 99, 100},
    {"chr1:1-4294967295", true, "chr1", 0, kLocusMax},
    // open ranges
    {"chr1:100-", true, "chr1", 99, kLocusMax},
    {"chr1:100+", true, "chr1", 99, kLocusMax},
    // failures
    {"chr1:0", false, nullptr, 0, 0},
    {"chr1:0-10", false, nullptr, 0, 0},
    {"chr1:200-100", false, nullptr, 0, 0},
    {"chr1:100+0", false, nullptr, 0, 0},
    {"chr1:100x200", false, nullptr, 0, 0},
    {"chr1:100 200", false, nullptr, 0, 0},
    {"chr1:abc", false, nullptr, 0, 0},
    {"chr1:-5", false, nullptr, 0, 0},
    {"chr1:+5", false, nullptr, 0, 0},
    {"chr1:100-x", false, nullptr, 0, 0},
    {"chr1:100-+5", false, nullptr, 0, 0},
    {"chr1:4294967296", false, nullptr, 0, 0},
    {"chr1:1-99999999999", false, nullptr, 0, 0},
    {"chr1:4294967295+5", false, nullptr, 0, 0},
    // the range is read whole: no blank around a number, no text after it
    {"chr1: 100- 200", false, nullptr, 0, 0},
    {"chr1: 1-20000", false, nullptr, 0, 0},
    {"chr1:1- 20000", false, nullptr, 0, 0},
    {"chr1:1 -20000", false, nullptr, 0, 0},
    {"chr1:1-20000 ", false, nullptr, 0, 0},
    {"chr1:100-200xyz", false, nullptr, 0, 0},
    {"chr1:1-20000x", false, nullptr, 0, 0},
    {"chr1:100+50x", false, nullptr, 0, 0},
    {"chr1:100- ", false, nullptr, 0, 0},
    {"chr1:100 ", false, nullptr, 0, 0},
    // names with ':' without a dictionary: the last ':' starts the range
    {"HLA-A*01:01:100-200", true, "HLA-A*01:01", 99, 200},
    {"HLA-A*01:01", true, "HLA-A*01", 0, 1},
    // the unplaced pseudo-contig ignores any range
    {"NO_COOR", true, "NO_COOR", 0, kLocusMax},
    {"NO_COOR:5-10", true, "NO_COOR", 0, kLocusMax},
    {"NO_COOR:garbage", true, "NO_COOR", 0, kLocusMax},
    {"NO:5-10", true, "NO", 4, 10},
    // an empty text is an empty name (callers skip it)
    {"", true, "", 0, kLocusMax},
};

TEST(IntervalParse, TableOfCases) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        // parse takes writable text and ends the name inside it, so each case needs its own copy
        // of the literal.
        std::string buf(c.text);
        Interval iv;
        bool ok = Interval::parse(iv, &buf[0]);
        ASSERT_EQ(c.ok, ok);
        if (!ok) {
            // A failed parse leaves the text whole, so that it can be quoted.
            EXPECT_EQ(std::string(c.text), std::string(buf.c_str()));
            // The interval's fields are not checked after a failed parse, so callers should not
            // rely on them.
            continue;
        }
        EXPECT_STREQ(c.name, iv.name);
        EXPECT_EQ(c.start, iv.start);
        EXPECT_EQ(c.end, iv.end);
        // The name points into the caller's text.
        EXPECT_EQ(buf.data(), iv.name);
    }
}

// The whole text is looked up first. "HLA-A*01:01" could also mean base 1 of HLA-A*01, which is in
// the dictionary too, but the longer name wins. "weird:7:1-3" is not a name, so the last ':'
// splits it into weird:7 and 0 to 3.
TEST(IntervalParse, DictionaryNamesWinOverRanges) {
    ContigNameMap dict{{"chr1", 0}, {"HLA-A*01:01", 1}, {"HLA-A*01", 2}, {"weird:7", 3}};
    struct Case {
        const char* text;
        const char* name;
        Locus start;
        Locus end;
    } cases[] = {
        {"HLA-A*01:01", "HLA-A*01:01", 0, kLocusMax},    // whole text is a contig
        {"HLA-A*01:01:100-200", "HLA-A*01:01", 99, 200}, // not a name: ranged
        {"HLA-A*01:01:5", "HLA-A*01:01", 4, 5},
        {"weird:7", "weird:7", 0, kLocusMax},
        {"weird:7:1-3", "weird:7", 0, 3},
        {"chr1:10-20", "chr1", 9, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string buf(c.text);
        Interval iv;
        // The dictionary is an optional last argument; the table above runs without one.
        ASSERT_TRUE(Interval::parse(iv, &buf[0], &dict));
        EXPECT_STREQ(c.name, iv.name);
        EXPECT_EQ(c.start, iv.start);
        EXPECT_EQ(c.end, iv.end);
    }
}

// Printing adds 1 to the start and leaves the end as it is, so 99 to 200 gives 100-200. NO_COOR is
// printed without a range, but only when it is the whole name: NO_COOR_X is an ordinary contig. An
// open end is printed as its number, not left out.
TEST(IntervalToString, FormatsAndRoundTrips) {
    EXPECT_EQ("chr1:100-200", (Interval{"chr1", 99, 200}).toString());
    EXPECT_EQ("NO_COOR", (Interval{"NO_COOR", 0, 0}).toString());
    EXPECT_EQ("NO_COOR_X:1-5", (Interval{"NO_COOR_X", 0, 5}).toString());
    EXPECT_EQ("chr1:1-4294967295", (Interval{"chr1", 0, kLocusMax}).toString());
    // A name of 300 characters must come out in full, so the result may not depend on a short
    // fixed buffer.
    std::string longName(300, 'c');
    EXPECT_EQ(longName + ":1-2", (Interval{longName.c_str(), 0, 2}).toString());

    // Names with a ':' survive the round trip without a dictionary because the printed text always
    // ends in a range, and the last ':' belongs to that range. The last sample is a single base
    // just below the upper limit.
    const Interval samples[] = {{"chr1", 0, 1},         {"chr2", 99, 200},
                                {"HLA-A*01:01", 9, 20}, {"chrM", 16568, 16569},
                                {"x", 0, kLocusMax},    {"chrUn:a", 4294967293u, 4294967294u}};
    for (const Interval& iv : samples) {
        std::string text = iv.toString();
        // The trace copies the text before parse cuts it. The text must also stay alive until the
        // checks are done, because the parsed name points into it.
        SCOPED_TRACE(text);
        Interval back;
        ASSERT_TRUE(Interval::parse(back, &text[0]));
        EXPECT_STREQ(iv.name, back.name);
        EXPECT_EQ(iv.start, back.start);
        EXPECT_EQ(iv.end, back.end);
    }
}

// Reduces intervals to their positions in stored order, so the expected values need no name
// pointers.
std::vector<std::pair<Locus, Locus>> ranges(const std::vector<Interval>& v) {
    std::vector<std::pair<Locus, Locus>> r;
    for (const Interval& iv : v) r.emplace_back(iv.start, iv.end);
    return r;
}

TEST(ParseIntervalStrings, FillsMapKeyedByName) {
    std::string text = "chr1:1-10,chr2,chr1:5-20";
    IntervalMap map;
    // Parsing only collects: chr1's two overlapping ranges stay separate and in the order of the
    // text. Joining them is left to mergeIntervals.
    ASSERT_TRUE(parseIntervalStrings(&text[0], map));
    ASSERT_EQ(2u, map.size());
    EXPECT_EQ((std::vector<std::pair<Locus, Locus>>{{0, 10}, {4, 20}}), ranges(map["chr1"]));
    EXPECT_EQ((std::vector<std::pair<Locus, Locus>>{{0, kLocusMax}}), ranges(map["chr2"]));
    // Every interval's name is its map key's storage.
    for (auto& kv : map)
        for (const Interval& iv : kv.second) EXPECT_EQ(kv.first.c_str(), iv.name);
}

TEST(ParseIntervalStrings, EmptyItemsAndNullText) {
    std::string text = "chr1:1-10,,chr2,";
    IntervalMap map;
    // Empty items are skipped, both between two commas and after the last one, so no entry with an
    // empty name appears in the map.
    ASSERT_TRUE(parseIntervalStrings(&text[0], map));
    EXPECT_EQ(2u, map.size());
    // A null text counts as an empty list: the call succeeds and leaves the earlier entries alone.
    EXPECT_TRUE(parseIntervalStrings(nullptr, map));
    EXPECT_EQ(2u, map.size());
}

TEST(ParseIntervalStrings, StopsAtFirstBadItemKeepingEarlierOnes) {
    std::string text = "chr1:1-10,bad:0,chr3";
    IntervalMap map;
    testing::internal::CaptureStderr();
    // Items are handled from left to right. chr1 is stored before bad:0 fails, and chr3 is never
    // reached.
    EXPECT_FALSE(parseIntervalStrings(&text[0], map));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("Failed to parse interval string bad:0\n", err);
    // The size is checked before the lookup by key, because operator[] would itself add a missing
    // contig. It also shows that the failed item left no key behind.
    ASSERT_EQ(1u, map.size());
    EXPECT_EQ(1u, map["chr1"].size());
}

TEST(ParseIntervalStrings, UsesDictionaryForNamesWithColons) {
    ContigNameMap dict{{"HLA-A*01:01", 0}};
    std::string text = "HLA-A*01:01,HLA-A*01:01:3-4";
    IntervalMap map;
    // The first item is a name as a whole and the second is a range on it, so both end up under
    // the same key.
    ASSERT_TRUE(parseIntervalStrings(&text[0], map, &dict));
    ASSERT_EQ(1u, map.size());
    EXPECT_EQ((std::vector<std::pair<Locus, Locus>>{{0, kLocusMax}, {2, 4}}), ranges(map["HLA-A*01:01"]));
}

// Joining happens when a start is not beyond the previous end: 10-20 and 20-30 touch and become
// 10-30. In chr4, 10-20 lies inside 0-100 and must not shorten it, while 151-152 stays apart
// because base 150 lies between. Empty and inverted intervals are dropped.
TEST(MergeIntervals, SortsJoinsAndDrops) {
    IntervalMap map;
    map["chr1"] = {{"chr1", 50, 60}, {"chr1", 10, 20}, {"chr1", 20, 30}, {"chr1", 5, 5}};
    map["chr2"] = {};
    map["chr3"] = {{"chr3", 7, 7}, {"chr3", 9, 3}};
    map["chr4"] = {{"chr4", 0, 100}, {"chr4", 10, 20}, {"chr4", 99, 150}, {"chr4", 151, 152}};
    mergeIntervals(map);
    // chr2 had no intervals and chr3 has none left, so both keys are removed, not kept with empty
    // lists.
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ((std::vector<std::pair<Locus, Locus>>{{10, 30}, {50, 60}}), ranges(map["chr1"]));
    EXPECT_EQ((std::vector<std::pair<Locus, Locus>>{{0, 150}, {151, 152}}), ranges(map["chr4"]));
}

} // namespace

} // namespace quiravel
