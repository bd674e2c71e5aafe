// Interval lists: format detection, interval strings, padding, merging,
// splitting, contig checks and exports.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestUtil.h"
#include "base/ParseUtils.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/genome/IntervalTestUtil.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"

namespace quiravel {

namespace {

using testutil::TempDir;

using intervaltest::dump;
using intervaltest::T;

// A list from BED text (names allowed), for the operations below.
IntervalList bedList(const TempDir& dir, const std::string& bed) {
    // The text goes through a real file with a .bed name, so the callers' targets pass through the
    // BED loader. A failed load is recorded by EXPECT only, and the caller then goes on with
    // whatever the list holds.
    IntervalList list;
    std::string path = dir.write("in.bed", bed);
    EXPECT_TRUE(list.load(path.c_str()));
    return list;
}

// The detector gets a handle over the text and no file name, so each code follows from content
// alone. A VCF or @HD header, or a browser or track line, settles the format. Otherwise the first
// data line decides by its shape: "chr1 100 200" has a contig and two numbers and is BED, while
// "chr1 100" lacks an end and is a region string.
TEST(IntervalListFormat, DetectsFromContent) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"##fileformat=VCFv4.2\n#CHROM\tPOS\n", IntervalFormat::Vcf},
        {"@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100\n", IntervalFormat::Picard},
        {"browser position chr1\nchr1 1\n", IntervalFormat::Bed},
        {"track name=x\n", IntervalFormat::Bed},
        {"# comment\n@SQ\tSN:chr1\n\nchr1\t1\t10\t+\tx\n", IntervalFormat::Bed}, // Picard without @HD
        {"chr1 100 200\n", IntervalFormat::Bed},
        {"chr1 100\n", IntervalFormat::Strings},
        {"chr1:1-100\n", IntervalFormat::Strings},
        {"chr1:1-100\t# a target of two words\n", IntervalFormat::Strings},
        // A first data line of a BED line's shape makes a BED, whatever its
        // first field holds (a sub-reference's contig is named so).
        {"chr1:1-100\t10\t20\n", IntervalFormat::Bed},
        {"chr1\tname1\tx\n", IntervalFormat::Strings},
        {"HLA-A*01:01\t10\t20\n", IntervalFormat::Bed}, // no range after the last ':'
        {"\n   \n# only comments\n", IntervalFormat::Empty},
        {"", IntervalFormat::Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The length excludes the terminating zero, so the empty text becomes an input of zero
        // bytes and must give Empty rather than an error.
        MemoryIOHandle h(c.text, (int64_t)strlen(c.text), 0);
        EXPECT_EQ(c.code, IntervalList::detectFormat(&h));
    }
}

// Between words, splitWords takes one tab or a run of spaces as a separator. Two tabs, or a tab
// beside a space, mean an empty field, and the list ends there: "chr1 \t20" gives only chr1. If no
// word follows, as in "chr1\t\t \t", nothing counts as cut. splitTabs keeps inner empty fields,
// trims blanks and a carriage return around each field, and adds no field for a trailing tab, so
// "a\t\tb\t" gives three fields.
TEST(IntervalListFormat, SplittersKeepOrEndAtEmptyFields) {
    struct Case {
        const char* line;
        bool tabs;
        std::vector<std::string> fields;
        bool cutShort; // splitWords: an empty field ended the list before the last word
    } cases[] = {
        {"  chr1   10   20  ", false, {"chr1", "10", "20"}, false},
        {"chr1\t10\t20\tname", false, {"chr1", "10", "20", "name"}, false},
        {"chr1\t\t20", false, {"chr1"}, true},
        {"chr1 \t20", false, {"chr1"}, true},
        {"chr1\t\t \t", false, {"chr1"}, false},
        {"chr1:1-10\t\t# note", false, {"chr1:1-10"}, true},
        {"chr1\t10\t20\t\t0\t+", false, {"chr1", "10", "20"}, true},
        {"", false, {}, false},
        {"a\t\tb\t", true, {"a", "", "b"}, false},
        {" a b\tc \r", true, {"a b", "c"}, false},
        {"", true, {""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The splitters hand back fields as C strings and take a writable pointer, so each case
        // works on its own copy of the literal.
        std::string buf(c.line);
        std::vector<char*> f;
        // The flag starts as the opposite of the expected value, so a splitWords that left it
        // unset would fail the check below.
        bool cut = !c.cutShort;
        size_t n = c.tabs ? splitTabs(&buf[0], f) : splitWords(&buf[0], f, &cut);
        // This has to be an ASSERT: the loop indexes the expected fields by n, which must not
        // exceed their number.
        ASSERT_EQ(c.fields.size(), n);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(c.fields[i], f[i]);
        // splitTabs has no such flag, so in the tab cases the variable still holds its starting
        // value and says nothing.
        if (!c.tabs) {
            EXPECT_EQ(c.cutShort, cut);
        }
    }
}

// Strings count from 1 with the end included, while targets count from 0 with the end excluded:
// 100-200 becomes 99 to 200, and the single base 5 becomes 4 to 5. The empty item between the two
// commas is skipped. The dump goes contig by contig in order of first appearance, so chr1's later
// interval is listed before chr2.
TEST(IntervalListStrings, AddIntervals) {
    IntervalList list;
    EXPECT_TRUE(list.addIntervals("chr1:100-200,chr2,,chr1:5"));
    EXPECT_EQ(
        (std::vector<T>{T{"chr1", 99, 200, 0, ""}, T{"chr1", 4, 5, 0, ""}, T{"chr2", 0, kLocusMax, 0, ""}}),
        dump(list));
    // Intervals added as strings set no format bit and leave the total at 0; loading a file is
    // what changes these two.
    EXPECT_EQ(0, list.formats());
    EXPECT_EQ(0u, list.total());
    ASSERT_EQ(2u, list.contigs().size());
    // A contig known only from an interval string has no known length, so its end is the open
    // value.
    EXPECT_EQ(kLocusMax, list.contigs()[0].end);

    testing::internal::CaptureStderr();
    // Items are parsed and stored from left to right. chr3 is already in the list when chr4:0
    // fails, 0 being no valid position when counting from 1, and chr5 is never reached. That makes
    // the three earlier targets plus one.
    EXPECT_FALSE(list.addIntervals("chr3:1-2,chr4:0,chr5"));
    EXPECT_EQ("Failed to parse interval string chr4:0\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(4u, list.size()); // chr3's interval stays
}

// A text that is a known contig name as a whole means the whole contig, even if its tail could be
// read as a position. Only when the whole text is not a name does the last ':' start a range, so
// with the same dictionary "HLA-A*01:01:10-20" gives 9 to 20 on HLA-A*01:01.
TEST(IntervalListStrings, ContigNamesWithColons) {
    ContigNameMap reference{{"chr1", 0}, {"HLA-A*01:01", 1}};
    IntervalList list;
    // The list receives a pointer, and the map is declared before the list so that it outlives it.
    list.setContigDictionary(&reference);
    EXPECT_TRUE(list.addIntervals("HLA-A*01:01,HLA-A*01:01:10-20"));
    EXPECT_EQ((std::vector<T>{T{"HLA-A*01:01", 0, kLocusMax, 0, ""}, T{"HLA-A*01:01", 9, 20, 0, ""}}),
              dump(list));

    // Without any dictionary the last ':' starts a range.
    IntervalList plain;
    // Here "01" is read as position 1, which gives the first base, 0 to 1, of a contig named
    // HLA-A*01.
    EXPECT_TRUE(plain.addIntervals("HLA-A*01:01"));
    EXPECT_EQ((std::vector<T>{T{"HLA-A*01", 0, 1, 0, ""}}), dump(plain));

    // The list's own contigs (declared by an earlier file) count as names.
    TempDir dir;
    IntervalList own;
    // A Picard file with a header and no targets still loads, and its @SQ line is enough to
    // declare the contig.
    ASSERT_TRUE(
        own.load(dir.write("h.interval_list", "@HD\tVN:1.6\n@SQ\tSN:HLA-B*07:02\tLN:3000\n").c_str()));
    EXPECT_TRUE(own.addIntervals("HLA-B*07:02"));
    // The declared length of 3000 does not clip the target: a bare contig name still gives an open
    // end.
    EXPECT_EQ((std::vector<T>{T{"HLA-B*07:02", 0, kLocusMax, 0, ""}}), dump(own));
}

// The first data line, "chr1 100", has too few fields for BED, so the file holds region strings
// and the 100 is ignored: the target is all of chr1. In "chr2:7+3" the number after the plus is a
// length, so three bases from position 7 give 6 to 9. The dictionary applies to strings read from
// a file just as to those passed to addIntervals.
TEST(IntervalListStrings, FileOfIntervalStrings) {
    TempDir dir;
    ContigNameMap reference{{"HLA-A*01:01", 0}};
    IntervalList list;
    list.setContigDictionary(&reference);
    std::string path =
        dir.write("list.intervals", "# regions\nchr1 100\n\nchr1:5-10 trailing\nHLA-A*01:01\nchr2:7+3\n");
    ASSERT_TRUE(list.load(path.c_str()));
    EXPECT_EQ((std::vector<T>{T{"chr1", 0, kLocusMax, 0, ""}, T{"chr1", 4, 10, 0, ""},
                              T{"HLA-A*01:01", 0, kLocusMax, 0, ""}, T{"chr2", 6, 9, 0, ""}}),
              dump(list));
    // Unlike addIntervals, a load of the same kind of strings does record the Strings format and
    // the total.
    EXPECT_EQ(IntervalFormat::Strings, list.formats());
    EXPECT_EQ(4u, list.total());

    IntervalList bad;
    std::string badPath = dir.write("bad.intervals", "chr1:1-10\nchr1:20-10\nchr2\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bad.load(badPath.c_str()));
    // Two messages are expected: first the string and its line, then the file whose load failed.
    EXPECT_EQ("Failed to parse interval string chr1:20-10 at line 2\n"
              "Failed to load intervals from file " +
                  badPath + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(1u, bad.size());
    EXPECT_EQ(0, bad.formats());
    EXPECT_EQ(0u, bad.total());
}

// A file without data lines loads successfully and adds neither targets nor a format bit, even
// when it is named as BED. Only a file that cannot be opened is an error.
TEST(IntervalListLoad, EmptyAndMissingFiles) {
    TempDir dir;
    IntervalList list;
    EXPECT_TRUE(list.load(dir.write("empty.bed", "").c_str()));
    EXPECT_TRUE(list.load(dir.write("comments.bed", "# nothing\n#here\n").c_str()));
    EXPECT_EQ(0, list.formats());
    EXPECT_EQ(0u, list.size());

    // The path of an existing file is extended to name one in the same directory that was never
    // written, so the system's reason for the failed open is predictable.
    std::string missing = dir.write("x", "") + "_missing.bed";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.load(missing.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("Failed to open file " + missing + ": No such file or directory\n", err);
}

// A file is read in one format: a file named as BED is BED unless it holds
// region strings alone, and in any other file a data line of the other kind
// than the first data line is refused, naming both lines. A first data line
// of a BED line's shape makes a BED, whose first fields are contig names
// whatever they hold. A region string's further words are ignored, and so is
// what follows an empty field once the fields before it make the region; a
// bare contig, or a contig and one number, before an empty field is refused.
TEST(IntervalListLoad, OneFormatPerFile) {
    TempDir dir;
    // These two tails are shared by many expected messages. The table puts the line number, the
    // path and the kind of mismatch in front of them.
    const std::string shape =
        ": an interval file holds region strings (a region, then any words) or BED lines (a contig, its "
        "start and its end), not both\n";
    const std::string empty =
        ": it has an empty field (two tabs, or a tab beside a space, between two words)\n";
    // The same text can succeed or fail by file name. "c1\t1000" in genome.txt is a region string
    // and gives the whole of c1, but in genome.bed it is a BED line without an end. There both
    // lines are reported, so one short BED line does not stop the reading. An empty field matters
    // only if the region is still incomplete: "c1\t10\t20\t\t0\t+" is accepted without a name,
    // while "c1\t100\t\t300" is refused.
    struct Case {
        const char* name;
        const char* text;
        std::vector<T> targets; // when read
        std::string err;        // when refused, with the file's path for @
    } cases[] = {
        {"blank.bed",
         "c1\t\t300\nc1\t400\t500\n",
         {},
         "Failed to parse line 1 of @" + empty + "Failed to load BED file @\n"},
        {"short.bed.gz",
         "c1\t100\nc1\t400\t500\n",
         {},
         "Failed to parse line 1\nFailed to load BED file @\n"},
        {"second.bed", "c1\t400\t500\nc1\t600\n", {}, "Failed to parse line 2\nFailed to load BED file @\n"},
        {"strings.bed",
         "# regions\nc1:11-20\n\nc2\n",
         {T{"c1", 10, 20, 0, ""}, T{"c2", 0, kLocusMax, 0, ""}},
         ""},
        {"blank.txt",
         "c1\t\t300\nc1\t400\t500\n",
         {},
         "Failed to parse line 1 of @" + empty + "Failed to load intervals from file @\n"},
        {"bed.txt",
         "track name=x\nc1\t400\t500\nc1 600\n",
         {},
         "Failed to parse line 3 of @: it is a region string where the first data line, line 2, is a BED "
         "line" +
             shape + "Failed to load BED file @\n"},
        {"genome.txt",
         "c1\t1000\nc2\t500\n",
         {T{"c1", 0, kLocusMax, 0, ""}, T{"c2", 0, kLocusMax, 0, ""}},
         ""},
        {"genome.bed",
         "c1\t1000\nc2\t500\n",
         {},
         "Failed to parse line 1\nFailed to parse line 2\nFailed to load BED file @\n"},
        {"bed.list", "c1 1 5 a\nc2\t7\t9\n", {T{"c1", 1, 5, 0, "a"}, T{"c2", 7, 9, 0, ""}}, ""},
        {"comment.list",
         "c1:11-20\nc1:61-70\t# second target\n",
         {T{"c1", 10, 20, 0, ""}, T{"c1", 60, 70, 0, ""}},
         ""},
        {"numbers.list",
         "c1:11-20\nc1:61-70\t10\t20\n",
         {T{"c1", 10, 20, 0, ""}, T{"c1", 60, 70, 0, ""}},
         ""},
        {"named.bed",
         "c1:11-20\tname1\nc1:61-70\tname2\n",
         {T{"c1", 10, 20, 0, ""}, T{"c1", 60, 70, 0, ""}},
         ""},
        {"word.bed", "c1\tname1\n", {T{"c1", 0, kLocusMax, 0, ""}}, ""},
        {"trailing.list",
         "c1:11-20\t\t\nc2\t \n",
         {T{"c1", 10, 20, 0, ""}, T{"c2", 0, kLocusMax, 0, ""}},
         ""},
        {"colon.list", "HLA-A*01:01\t0\t10\n", {T{"HLA-A*01:01", 0, 10, 0, ""}}, ""},
        {"empty.bed",
         "c1\t\t300\n",
         {},
         "Failed to parse line 1 of @" + empty + "Failed to load intervals from file @\n"},
        {"empty.bed.gz",
         "c1\t\t300\n",
         {},
         "Failed to parse line 1 of @" + empty + "Failed to load intervals from file @\n"},
        {"empty.list",
         "c1:11-20\nc1\t\t300\n",
         {},
         "Failed to parse line 2 of @" + empty + "Failed to load intervals from file @\n"},
        {"late.bed",
         "c1\t0\t10\nc1 \t300\t400\n",
         {},
         "Failed to parse line 2 of @" + empty + "Failed to load BED file @\n"},
        {"mixed.list",
         "c1:11-20\nc1\t60000\t70000\n",
         {},
         "Failed to parse line 2 of @: it is a BED line where the first data line, line 1, is a region "
         "string" +
             shape + "Failed to load intervals from file @\n"},
        // The fields that make the region come before the empty field.
        {"note.list",
         "c1:11-20\t\t# first target\nc1:61-70 \t# second target\n",
         {T{"c1", 10, 20, 0, ""}, T{"c1", 60, 70, 0, ""}},
         ""},
        {"bed6.bed",
         "c1\t10\t20\t\t0\t+\nc1\t30\t40\tb\t\t+\nc1\t60\t70\tgene A \t0\t+\n",
         {T{"c1", 10, 20, 0, ""}, T{"c1", 30, 40, 0, "b"}, T{"c1", 60, 70, 0, "gene"}},
         ""},
        {"number.list",
         "c1\t100\t\t300\n",
         {},
         "Failed to parse line 1 of @" + empty + "Failed to load intervals from file @\n"},
        {"later.txt",
         "c1\t100\t300\nc1\t\t700\n",
         {},
         "Failed to parse line 2 of @" + empty + "Failed to load BED file @\n"},
        // A BED over the contigs of a sub-reference, loaded without the
        // reference's names: every first field is a contig name.
        {"sub.bed",
         "chr1:1-1000\t0\t500\nchr1:1001-2000\t100\t1000\tn\n",
         {T{"chr1:1-1000", 0, 500, 0, ""}, T{"chr1:1001-2000", 100, 1000, 0, "n"}},
         ""},
        {"sub.txt",
         "c1\t0\t10\nc1:61-70\t10\t20\n",
         {T{"c1", 0, 10, 0, ""}, T{"c1:61-70", 10, 20, 0, ""}},
         ""},
        {"word.list",
         "c1\t10000\tabc\n",
         {},
         "Invalid chromEnd value abc at line 1\nFailed to load BED file @\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path() + "/" + c.name;
        // The gzip cases check that the .bed rule still applies when .gz follows it: short.bed.gz
        // is refused as BED although its first line alone looks like a region string. They need a
        // gzip program on the machine that runs the tests.
        if (endsWith(path, ".gz")) {
            const std::string plain = dir.write("plain", c.text);
            ASSERT_EQ(0, system(("gzip -c " + plain + " > " + path).c_str()));
        } else {
            path = dir.write(c.name, c.text);
        }
        IntervalList list;
        testing::internal::CaptureStderr();
        const bool ok = list.load(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        std::string want = c.err;
        // Each '@' stands for the file's path, which is known only at run time. The search
        // restarts from the beginning after each replacement, so the path itself must not contain
        // an '@', or the loop would not end.
        for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, path);
        // An empty expected message means the load must succeed, and the next check then also
        // requires that it printed nothing.
        EXPECT_EQ(want.empty(), ok);
        EXPECT_EQ(want, err);
        // Targets are compared only after a successful load, because a refused file may leave some
        // of its earlier targets in the list.
        if (ok) {
            EXPECT_EQ(c.targets, dump(list));
        }
    }
}

// Padding widens both sides and clamps instead of wrapping. For 51-80, stored as 50 to 80, the
// start stops at 0 and the end becomes 180. For the third interval the end would be 4294967390,
// past the largest Locus, so it becomes kLocusMax.
TEST(IntervalListOps, Pad) {
    IntervalList list;
    ASSERT_TRUE(list.addIntervals("c:51-80,c:1,c:4294967000-4294967290,c"));
    list.pad(100);
    EXPECT_EQ((std::vector<T>{T{"c", 0, 180, 0, ""}, T{"c", 0, 101, 0, ""},
                              T{"c", 4294966899u, kLocusMax, 0, ""}, T{"c", 0, kLocusMax, 0, ""}}),
              dump(list));

    IntervalList narrow;
    ASSERT_TRUE(narrow.addIntervals("c:51-80,c:101-200,c:1-10"));
    // Narrowing may turn a target inside out: 50 to 80 becomes 70 to 60, and 0 to 10 becomes 20 to
    // 0 with its end clamped. pad keeps such targets in the list, so the number of targets does
    // not change here.
    narrow.pad(-20);
    EXPECT_EQ((std::vector<T>{T{"c", 70, 60, 0, ""}, T{"c", 120, 180, 0, ""}, T{"c", 20, 0, 0, ""}}),
              dump(narrow));
    // merge is the step that drops empty and inverted targets, leaving only the one that still
    // covers bases.
    narrow.merge();
    EXPECT_EQ((std::vector<T>{T{"c", 120, 180, 0, ""}}), dump(narrow));

    // A whole contig stays open-ended when narrowed: it is not cut into
    // billions of pieces later.
    IntervalList open;
    ASSERT_TRUE(open.addIntervals("c,c:11-"));
    open.pad(-3);
    open.split(10);
    EXPECT_EQ(2u, open.size());
    // Field 2 of the tuple is the end. It must still be the open value after both operations.
    for (const T& t : dump(open)) EXPECT_EQ(kLocusMax, std::get<2>(t));

    IntervalList extreme;
    ASSERT_TRUE(extreme.addIntervals("c:51-80"));
    // INT32_MIN has no positive counterpart in 32 bits, so the amount has to be negated in a wider
    // type. The start becomes 50 + 2147483648 = 2147483698 and the end is clamped to 0.
    extreme.pad(INT32_MIN);
    EXPECT_EQ((std::vector<T>{T{"c", 2147483698u, 0, 0, ""}}), dump(extreme));
    // A padding of zero does not remove the inverted target either.
    extreme.pad(0);
    EXPECT_EQ(1u, extreme.size());
}

TEST(IntervalListOps, MergeJoinsNames) {
    TempDir dir;
    IntervalList list = bedList(dir, "chr1\t10\t20\tA\n"
                                     "chr2\t5\t6\n"
                                     "chr1\t25\t40\n"
                                     "chr1\t20\t30\tB\n"
                                     "chr1\t50\t50\tempty\n"
                                     "chr1\t60\t70\tC\n"
                                     "chr1\t60\t70\tD\n");
    // Targets are sorted by start within their contig and joined when they overlap or touch:
    // 10-20, 20-30 and 25-40 become 10-40. Names are joined with '|' in that sorted order, and the
    // unnamed target adds no separator. The target from 50 to 50 covers nothing and disappears
    // together with its name. Equal targets merge as well, giving "C|D".
    list.merge();
    EXPECT_EQ(
        (std::vector<T>{T{"chr1", 10, 40, 0, "A|B"}, T{"chr1", 60, 70, 0, "C|D"}, T{"chr2", 5, 6, 0, ""}}),
        dump(list));
}

// The expected pieces follow from two divisions. The number of pieces is the length divided by
// maxLen, rounded down; each piece has the length divided by that number, rounded down, and the
// last one takes the rest. With maxLen 10, a length of 35 gives 3 pieces of 11, 11 and 13. A
// length of 19 gives one piece, so despite its name maxLen is no upper limit.
TEST(IntervalListOps, SplitCoversEveryBase) {
    struct Case {
        Locus start, end;
        std::vector<std::pair<Locus, Locus>> pieces;
    } cases[] = {
        {0, 19, {{0, 19}}},
        {0, 20, {{0, 10}, {10, 20}}},
        {0, 25, {{0, 12}, {12, 25}}},
        {0, 30, {{0, 10}, {10, 20}, {20, 30}}},
        {0, 35, {{0, 11}, {11, 22}, {22, 35}}},
        {0, 40, {{0, 10}, {10, 20}, {20, 30}, {30, 40}}},
        {100, 129, {{100, 114}, {114, 129}}},
        {5, 5, {{5, 5}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        IntervalList list =
            bedList(dir, "c\t" + std::to_string(c.start) + "\t" + std::to_string(c.end) + "\tn\n");
        list.split(10);
        std::vector<T> want;
        // A target that stays whole keeps its name; the pieces of a split target get a suffix
        // counting from 0, so "n" becomes "n_0", "n_1" and so on.
        for (size_t i = 0; i < c.pieces.size(); ++i)
            want.emplace_back("c", c.pieces[i].first, c.pieces[i].second, 0,
                              c.pieces.size() == 1 ? "n" : "n_" + std::to_string(i));
        EXPECT_EQ(want, dump(list));
    }

    // Any length: pieces are contiguous, cover the target, and are at least
    // maxLen and less than three times maxLen long.
    for (uint64_t maxLen : {1u, 3u, 7u, 10u, 64u}) {
        for (Locus len = 1; len < 400; ++len) {
            IntervalList list;
            // The string's start of 1001 is stored as 1000, so the target runs from 1000 to 1000 +
            // len and has exactly len bases.
            ASSERT_TRUE(list.addIntervals(("c:1001-" + std::to_string(1000 + len)).c_str()));
            list.split(maxLen);
            Locus cur = 1000;
            // Index 0 is the only contig, and its pieces must come in ascending order for the
            // running position to match.
            for (const IntervalList::Target& t : list.targets()[0]) {
                ASSERT_EQ(cur, t.start) << maxLen << " " << len;
                // Below twice maxLen the target remains one piece, which may well be shorter than
                // maxLen, so the bounds are checked only from there on.
                if (len >= 2 * maxLen) {
                    ASSERT_GE(t.end - t.start, maxLen) << maxLen << " " << len;
                    ASSERT_LT(t.end - t.start, 3 * maxLen) << maxLen << " " << len;
                }
                // Pieces of an unnamed target stay unnamed and get no bare suffix.
                EXPECT_TRUE(t.name.empty());
                cur = t.end;
            }
            // The last piece must end where the target ended, which shows that the remainder of
            // the division was not lost.
            ASSERT_EQ(1000 + len, cur) << maxLen << " " << len;
        }
    }

    // Open-ended targets and a zero length stay whole.
    IntervalList open;
    ASSERT_TRUE(open.addIntervals("c,c:101-"));
    open.split(10);
    open.split(0);
    EXPECT_EQ(2u, open.size());
}

TEST(IntervalListOps, SplitOverlaps) {
    TempDir dir;
    IntervalList ok = bedList(dir, "c\t0\t100\nc\t90\t200\nc\t199\t300\nc\t400\t500\n");
    // Overlapping neighbours are cut at the middle of their overlap, not joined, so there are
    // still four targets. The overlap 90 to 100 is cut at 95. The overlap 199 to 200 is a single
    // base; the cut is rounded up to 200, so the earlier target keeps that base. The last target
    // overlaps nothing and is unchanged.
    ok.splitOverlaps();
    EXPECT_EQ((std::vector<T>{T{"c", 0, 95, 0, ""}, T{"c", 95, 200, 0, ""}, T{"c", 200, 300, 0, ""},
                              T{"c", 400, 500, 0, ""}}),
              dump(ok));
}

// The result is 1 when the reference has all of the list's contigs with no conflicting length, 0
// when one is unknown to it, and -1 when a declared length differs.
TEST(IntervalListOps, CheckContigs) {
    TempDir dir;
    std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 500}};

    IntervalList inRef;
    // The order of contigs may differ from the reference. Contigs named only by strings have an
    // open end, which is not taken for a length to compare.
    ASSERT_TRUE(inRef.addIntervals("chr2:1-10,chr1"));
    EXPECT_EQ(1, inRef.checkContigs(ref));

    IntervalList unknown;
    ASSERT_TRUE(unknown.addIntervals("chr1,chrUn:1-5"));
    EXPECT_EQ(0, unknown.checkContigs(ref));

    IntervalList lengths;
    // The header declares chr1 with 2000 bases against 1000 in the reference. The target at 1-10
    // would fit both, so it is the declaration that is refused.
    ASSERT_TRUE(
        lengths.load(dir.write("l.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr2\tLN:500\n"
                                                  "chr1\t1\t10\t+\tt\n")
                         .c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, lengths.checkContigs(ref));
    EXPECT_EQ("Contig chr1 from the interval list has an unexpected size 2000 != 1000\n",
              testing::internal::GetCapturedStderr());

    IntervalList matching;
    // The VCF has a header and no records, and its contig line supplies the length that is
    // compared. chr2 is absent from the list, which is fine: the list may cover just part of the
    // reference.
    ASSERT_TRUE(matching.load(dir.write("m.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
                                                 "#CHROM\tPOS\tID\tREF\tALT\n")
                                  .c_str()));
    EXPECT_EQ(1, matching.checkContigs(ref));
}

TEST(IntervalListOps, GetIntervalsAndExport) {
    TempDir dir;
    IntervalList list = bedList(dir, "chr2\t50\t60\tb\nchr1\t30\t40\ta2\nchr1\t10\t20\ta1\n");
    IntervalMap map;
    // The map's intervals borrow their names from the list, so the map may be used only as long as
    // the list exists. chr1 is contig 1 here, because chr2 comes first in the file.
    list.getIntervals(map);
    ASSERT_EQ(2u, map.size());
    ASSERT_EQ(2u, map["chr1"].size());
    EXPECT_EQ(30u, map["chr1"][0].start);                   // order as stored
    EXPECT_EQ(list.contigs()[1].name, map["chr1"][0].name); // names borrowed from the list

    IntervalList::TargetMap records;
    // A contig already present in the map before the export keeps its records: "kept" stays alone
    // and the list's target "b" is not added. The missing chr1 is filled in, sorted by start,
    // although getIntervals gave it in file order.
    records["chr2"] = {IntervalList::Target{"chr2", 1, 2, 1, "kept"}};
    ASSERT_TRUE(list.exportRecords(records));
    ASSERT_EQ(2u, records.size());
    ASSERT_EQ(2u, records["chr1"].size());
    EXPECT_EQ("a1", records["chr1"][0].name); // sorted
    EXPECT_EQ("a2", records["chr1"][1].name);
    ASSERT_EQ(1u, records["chr2"].size());
    EXPECT_EQ("kept", records["chr2"][0].name);

    IntervalList strings;
    ASSERT_TRUE(strings.addIntervals("chr1:1-10"));
    IntervalList::TargetMap none;
    // A list built from strings has no records to export, so the call returns false and leaves the
    // map empty.
    EXPECT_FALSE(strings.exportRecords(none));
    EXPECT_TRUE(none.empty());

    IntervalList vcf;
    ASSERT_TRUE(vcf.load(dir.write("v.vcf", "##fileformat=VCFv4.2\nchr1\t5\t.\tA\tG\n").c_str()));
    // Targets loaded from a VCF are refused in the same way.
    EXPECT_FALSE(vcf.exportRecords(none));
}

// Loads and strings add to one list and may be mixed in any order; nothing is sorted or joined
// until merge is called.
TEST(IntervalListOps, AccumulatesSeveralInputs) {
    TempDir dir;
    IntervalList list;
    ASSERT_TRUE(list.load(dir.write("a.bed", "chr1\t0\t100\n").c_str()));
    ASSERT_TRUE(list.addIntervals("chr1:90-150,chr2:1-10"));
    ASSERT_TRUE(list.load(dir.write("b.vcf", "##fileformat=VCFv4.2\nchr2\t20\t.\tA\tG\n").c_str()));
    // The formats are bits that add up over the loads. The strings in between contribute none.
    EXPECT_EQ(IntervalFormat::Bed | IntervalFormat::Vcf, list.formats());
    // The total covers the targets added as strings too: one from the BED, two from the strings
    // and one from the VCF.
    EXPECT_EQ(4u, list.total());
    list.pad(5);
    list.merge();
    // The VCF record at position 20 is the base 19 to 20. After padding by 5, chr2 has 0 to 15 and
    // 14 to 25, which overlap by one base and join to 0 to 25. On chr1, 0 to 105 and 84 to 155
    // join to 0 to 155.
    EXPECT_EQ((std::vector<T>{T{"chr1", 0, 155, 0, ""}, T{"chr2", 0, 25, 0, ""}}), dump(list));
}

} // namespace

} // namespace quiravel
