// The work list and the work items: whole contigs, interval lists clipped to
// their contigs, and --shard selections with their contiguity rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "driver/WorkList.h"
#include "readdata/genome/Interval.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {

namespace {

// The run's contig list: three contigs, then the unplaced pseudo-contig.
const std::vector<Contig>& contigList() {
    // Static, so the list is built once and every call hands out the same contigs, which build()
    // passes in and later compares item names against.
    static const std::vector<Contig> contigs = {
        {"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 300}, {kNoCoorName, 0, 0}};
    return contigs;
}

// Positions count from 0 and the end is exclusive, while the interval texts count from 1 and
// include their end: chr1:11-20 becomes 10, 20. The index points into WorkList::entries(), so it
// skips a number where an entry yields no item.
typedef std::tuple<std::string, Locus, Locus, int32_t> Item; // contig, start, end, work-list index

// Copies of what a WorkList gave, kept because the list itself dies when build() returns. The
// items are stored as tuples so that whole vectors compare with ==.
struct Built {
    bool ok;
    std::vector<Item> items;
    uint64_t bases;
    size_t entries;
    std::string err;
    std::string logLine;
};

// An empty string stands for an argument not given: the work list then gets a null pointer, not an
// empty list or map.
Built build(const std::string& intervals, const std::string& selections) {
    std::unique_ptr<IntervalList> list;
    if (!intervals.empty()) {
        list.reset(new IntervalList());
        EXPECT_TRUE(list->addIntervals(intervals.c_str())) << intervals;
        list->merge();
    }
    IntervalMap sel;
    // The parser gets a writable copy of the text, which needs its own terminating NUL because a
    // vector adds none.
    std::vector<char> text(selections.begin(), selections.end());
    text.push_back('\0');
    if (!selections.empty()) {
        EXPECT_TRUE(parseIntervalStrings(text.data(), sel)) << selections;
    }

    // Both texts are parsed by now, so the captured stderr holds none of the parsers' output.
    WorkList wl;
    ::testing::internal::CaptureStderr();
    const bool ok = wl.build(contigList(), list.get(), selections.empty() ? nullptr : &sel);
    // Braced initialisers run left to right, so the capture ends before logLine() is called. It
    // has to end on every path, since gtest allows one stderr capture at a time.
    Built b{ok,          {}, wl.totalBases(), wl.entries().size(), ::testing::internal::GetCapturedStderr(),
            wl.logLine()};
    for (const Shard& s : wl.items()) {
        b.items.emplace_back(s.contig, s.start, s.end, s.workIndex);
        // Every item carries the contig list's own name text and points at
        // the entry it came from.
        bool sharesName = false;
        for (const Contig& c : contigList()) sharesName = sharesName || s.contig == c.name;
        EXPECT_TRUE(sharesName) << s.contig;
        EXPECT_EQ(s.seq, 0);
        // Compares addresses: the item must point at the element of entries() itself, not at an
        // equal copy.
        EXPECT_EQ(s.entry, &wl.entries()[s.workIndex]);
        EXPECT_EQ(s.entry->name, s.contig);
    }
    return b;
}

TEST(WorkList, Cases) {
    // Rows with ok false are judged by the flag and the message alone; their items and bases are
    // not compared.
    struct Case {
        const char* label;
        std::string intervals;
        std::string selections;
        bool ok;
        std::vector<Item> items;
        uint64_t bases;
        std::string err;
    };
    // Without intervals the entries are the whole contigs, so chr3 alone still has index 2. With
    // intervals the index counts what is left after clipping: chr2:601-700 lies past 500 and is
    // dropped, so chr3 gets index 0. Selections must form one unbroken run: chr1:501-1000 ends at
    // its contig's length and chr2:1-100 starts at 0, so they join, while chr1:1-900 leaves 100
    // bases out. In the overlap case 200..650 meets 300..400 and 600..700, giving 100 + 50 = 150
    // bases.
    const std::vector<Case> cases = {
        {"whole genome",
         "",
         "",
         true,
         {{"chr1", 0, 1000, 0}, {"chr2", 0, 500, 1}, {"chr3", 0, 300, 2}, {"NO_COOR", 0, 0, 3}},
         1800,
         ""},
        {"interval past the contig end is cut; unknown contig reported once; no NO_COOR",
         "chr2:401-900,chrX:1-10,chrX:20-30,chr1:11-20",
         "",
         true,
         {{"chr1", 10, 20, 0}, {"chr2", 400, 500, 1}},
         110,
         "Unknown contig chrX, ignored\n"},
        {"interval list naming NO_COOR walks the unplaced reads",
         "chr3:1-10,NO_COOR",
         "",
         true,
         {{"chr3", 0, 10, 0}, {"NO_COOR", 0, 0, 1}},
         10,
         ""},
        {"interval wholly beyond its contig gives nothing to walk",
         "chr2:601-700,chr3:1-5",
         "",
         true,
         {{"chr3", 0, 5, 0}},
         5,
         ""},
        {"tail of one contig and head of the next",
         "",
         "chr1:501-1000,chr2:1-100",
         true,
         {{"chr1", 500, 1000, 0}, {"chr2", 0, 100, 1}},
         600,
         ""},
        {"a selection stopping short of its contig's end",
         "",
         "chr1:1-900,chr2:1-100",
         false,
         {},
         0,
         "Discontinuity between shard chr1:1-900 and chr2:1-100\n"},
        {"the next selection not starting at 0",
         "",
         "chr1:501-1000,chr2:2-100",
         false,
         {},
         0,
         "Discontinuity between shard chr1:501-1000 and chr2:2-100\n"},
        {"touching selections merge", "", "chr1:1-100,chr1:101-200", true, {{"chr1", 0, 200, 0}}, 200, ""},
        {"overlapping selections merge, in any order",
         "",
         "chr1:150-300,chr1:1-200",
         true,
         {{"chr1", 0, 300, 0}},
         300,
         ""},
        {"a gap between two selections of one contig",
         "",
         "chr1:1-100,chr1:201-300",
         false,
         {},
         0,
         "Discontinuity between shard chr1:1-100 and chr1:201-300\n"},
        {"a skipped contig",
         "",
         "chr1:1-1000,chr3:1-10",
         false,
         {},
         0,
         "Discontinuity between shard chr1:1-1000 and chr3:1-10\n"},
        {"a selection on the second contig alone",
         "",
         "chr2:101-200",
         true,
         {{"chr2", 100, 200, 1}},
         100,
         ""},
        {"selections on contigs the run lacks are ignored",
         "",
         "chrZ:5-10,chr3:1-10",
         true,
         {{"chr3", 0, 10, 2}},
         10,
         ""},
        {"last contig then the unplaced reads",
         "",
         "chr3:201-300,NO_COOR",
         true,
         {{"chr3", 200, 300, 2}, {"NO_COOR", 0, 0, 3}},
         100,
         ""},
        {"the unplaced reads alone", "", "NO_COOR", true, {{"NO_COOR", 0, 0, 3}}, 0, ""},
        {"overlaps of intervals and selections",
         "chr1:1-100,chr1:301-400,chr1:601-700",
         "chr1:201-650",
         true,
         {{"chr1", 300, 400, 1}, {"chr1", 600, 650, 2}},
         150,
         ""},
        {"a selection reaching into the next entry stays current",
         "chr1:1-100,chr1:151-200,chr2:1-50",
         "chr1:51-1000,chr2:1-20",
         true,
         {{"chr1", 50, 100, 0}, {"chr1", 150, 200, 1}, {"chr2", 0, 20, 2}},
         120,
         ""},
    };
    for (const Case& c : cases) {
        const Built b = build(c.intervals, c.selections);
        EXPECT_EQ(b.ok, c.ok) << c.label;
        EXPECT_EQ(b.err, c.err) << c.label;
        // A refused selection ends its checks here.
        if (!c.ok) continue;
        EXPECT_EQ(b.items, c.items) << c.label;
        EXPECT_EQ(b.bases, c.bases) << c.label;
    }
}

// The entry count ignores the selection but the base count follows it: 3 entries, yet 150 bases of
// the 300 listed.
TEST(WorkList, LogLineCountsEntriesNotItems) {
    // Three entries; the selection leaves items for two of them.
    const Built b = build("chr1:1-100,chr1:301-400,chr1:601-700", "chr1:201-650");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.entries, 3u);
    EXPECT_EQ(b.logLine, "contig: 3 intervals 150 bases\n");
    // The pseudo-contig counts as an entry and adds no bases: 1000 + 500 + 300 = 1800.
    EXPECT_EQ(build("", "").logLine, "contig: 4 intervals 1800 bases\n");
}

// The names are given in reverse, so the expected order cannot come from the order of the input.
TEST(WorkList, UnknownContigsAreReportedInNameOrder) {
    const Built b = build("zz1:1-5,chr1:1-5,aa9:1-5", "");
    // An unknown contig is reported but does not fail the build.
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.err, "Unknown contig aa9, ignored\nUnknown contig zz1, ignored\n");
    EXPECT_EQ(b.items, (std::vector<Item>{{"chr1", 0, 5, 0}}));
}

} // namespace

} // namespace quiravel
