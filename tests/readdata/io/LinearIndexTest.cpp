/*
 * Checks the two kinds of per-contig index and the file that stores them, by adding records with
 * hand-picked positions and byte offsets and comparing the chunks that queries return. A contig
 * index takes a start offset first, then records by rising start with the offset just after their
 * text, then finish; queries come after that. Merging, trimming and coarsening are tested on such
 * indexes directly. The file tests build a whole LinearIndex through a shared fixture, save it
 * beside a data file, and load it back intact, with damaged bytes, or with a data file that has
 * changed since.
 */
#include "readdata/io/LinearIndex.h"

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/io/IntervalTreeChrIndex.h"
#include "readdata/io/LinearChrIndex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

namespace {

using testutil::TempDir;

// Starts from an empty list on each call, so what is compared is the work of a single query. The
// flag is kept apart from the chunks because an empty chunk with a true result and no chunk with a
// false one are different outcomes below.
std::vector<Chunk> query(const GenomeIndex::ContigIndex& ci, uint32_t s, uint32_t e, bool* ok = nullptr) {
    std::vector<Chunk> out;
    bool r = ci.query(s, e, out);
    if (ok) *ok = r;
    return out;
}

// Captures what a call prints on standard error.
template <typename F>
std::string stderrOf(F f) {
    // Flushing first keeps text already buffered for stderr out of the capture, since callers
    // compare the result with an exact message or with an empty string.
    fflush(stderr);
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// The third argument of add is the offset after the record, so a record begins where the one
// before it ended, and the first at the setStart value. A bin's entry is the lowest offset at
// which a record starting in it can begin.
TEST(LinearChrIndex, BinsQueriesAndLongest) {
    LinearChrIndex ci("c", 8000);
    ci.setStart(1000);
    ci.add(123456, 123457, 1100); // bin 15
    ci.add(130000, 130001, 1200); // bin 16
    ci.add(150000, 150001, 1300); // bin 18
    ci.finish();
    EXPECT_EQ(ci.firstBin, 15u);
    // Bin 15 begins at 1000, bin 16 at 1100 and bin 18 at 1200. Bin 17 holds no record and takes
    // 1200, the start of the next one. The last entry, 1300, is the end offset that finish
    // appends.
    EXPECT_EQ(ci.bins, (std::vector<int64_t>{1000, 1100, 1200, 1200, 1300}));
    bool ok;
    // Position 130500 less the longest length, 1, is still in bin 16, so reading starts at 1100.
    // The chunk runs to the end offset, 1300, not to the end of the queried bin.
    EXPECT_EQ(query(ci, 130500, 130600, &ok), (std::vector<Chunk>{{1100, 1300}}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(query(ci, 0, 10), (std::vector<Chunk>{{1000, 1300}}));
    // The last bin, the bin right after it (empty range) and beyond.
    EXPECT_EQ(query(ci, 144000, 144001), (std::vector<Chunk>{{1200, 1300}}));
    // (longest is 1: the first bin is that of start - 1)
    EXPECT_EQ(query(ci, 152001, 152002, &ok), (std::vector<Chunk>{{1300, 1300}}));
    EXPECT_TRUE(ok);
    // 160001 - 1 = 160000 is in bin 20, one past the appended end entry at bin 19, so the query
    // fails instead of giving an empty range.
    EXPECT_TRUE(query(ci, 160001, 160002, &ok).empty());
    EXPECT_FALSE(ok);
    // Where a record starting in a bin may lie at the earliest; the end
    // offset after the last bin is no bin, and before the first none is known.
    EXPECT_EQ(ci.firstOffsetAt(130000), 1100);
    // Unlike a query, this does not step back by the longest length: 150000 lies in bin 18, whose
    // entry is 1200, and 152001 lies in bin 19, which holds just the end offset.
    EXPECT_EQ(ci.firstOffsetAt(150000), 1200);
    EXPECT_EQ(ci.firstOffsetAt(152001), 0);
    EXPECT_EQ(ci.firstOffsetAt(0), 0);

    // A long record moves the first bin of later queries to the left.
    LinearChrIndex l("c", 8000);
    l.setStart(0);
    l.add(100, 50000, 10);
    l.add(40000, 40001, 20);
    l.finish();
    EXPECT_EQ(l.longest, 49900);
    // The first record covers 48000 but starts in bin 0. Going back by 49900 goes below zero, so
    // the search starts at the first bin, offset 0; the bin of 48000 itself would miss that
    // record.
    EXPECT_EQ(query(l, 48000, 48001), (std::vector<Chunk>{{0, 20}}));
    EXPECT_THROW(l.add(10, 11, 30), RuntimeError);

    LinearChrIndex empty("e", 8000);
    EXPECT_TRUE(query(empty, 0, 100, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(LinearChrIndex, MergeTrimAndOptimize) {
    LinearChrIndex a("c", 8000), b("c", 8000);
    a.setStart(0);
    a.add(100, 101, 10);
    b.setStart(500);
    b.add(20000, 20001, 520);
    b.add(30000, 30001, 540);
    b.finish();
    // Appended byte for byte at 10: offsets move by -490.
    a.add(b, BlockMap());
    EXPECT_EQ(a.recordCount, 3);
    EXPECT_EQ(a.endOffset, 50);
    // b starts at 500 and lands at a's end, 10. Bins 1 and 2 become 500 - 490 = 10, bin 3 becomes
    // 520 - 490 = 30, and the end 540 becomes 50. The end is not among the bins until finish is
    // called.
    EXPECT_EQ(a.bins, (std::vector<int64_t>{0, 10, 10, 30}));
    a.finish();
    // A map with two entries: offsets either side of 530 move differently.
    LinearChrIndex c("c", 8000);
    c.setStart(0);
    // An entry applies from its own offset up to the next one. 520 is 20 past 500 and becomes
    // 1020; 540 is 10 past 530 and becomes 5010.
    BlockMap m = {{500, 1000}, {530, 5000}};
    c.add(b, m);
    EXPECT_EQ(c.bins, (std::vector<int64_t>{1000, 1000, 1000, 1020}));
    EXPECT_EQ(c.endOffset, 5010);
    IntervalTreeChrIndex tree("c");
    // The two kinds of contig index cannot be merged, as one keeps bins and the other intervals.
    EXPECT_THROW(a.add(tree, BlockMap()), RuntimeError);

    // Drops one record and moves the start to 25. Entries below 25 are raised to it, so no query
    // reads from bytes that are gone; 30 and the end offset 50 stay, and the bins keep their
    // positions.
    a.trim(1, 25);
    EXPECT_EQ(a.bins, (std::vector<int64_t>{25, 25, 25, 30, 50}));
    EXPECT_EQ(a.startOffset, 25);
    EXPECT_EQ(a.recordCount, 2);

    // 1000 records of 10 bytes in 1000 bins: coarsened to bins of ~100
    // records' bytes (factor 100).
    LinearChrIndex o("c", 8000);
    o.setStart(0);
    for (int i = 0; i < 1000; ++i) o.add((uint32_t)i * 8000, (uint32_t)i * 8000 + 1, (i + 1) * 10);
    o.finish();
    LinearChrIndex kept("c", 8000);
    kept.setStart(0);
    for (int i = 0; i < 1000; ++i) kept.add((uint32_t)i * 8000, (uint32_t)i * 8000 + 1, (i + 1) * 10);
    kept.finish();
    // A factor of 0 turns coarsening off: 1000 bins and the end entry remain.
    kept.optimize(0);
    EXPECT_EQ(kept.bins.size(), 1001u);
    o.optimize(100);
    EXPECT_EQ(o.binWidth, 800000);
    EXPECT_EQ(o.bins.size(), 11u);
    // The second wide bin starts at 800000, which is old bin 100. Its record begins after 100
    // records of 10 bytes, at offset 1000.
    EXPECT_EQ(o.bins[1], 1000);
    // The values are both ends of the first wide bin, the first position of the second, and a
    // position in the last. Record s / 8000 begins at ten times its number, and a coarser index
    // may start earlier than that but not later.
    for (uint32_t s : {0u, 799999u, 800000u, 7990000u}) {
        std::vector<Chunk> got = query(o, s, s + 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_LE(got[0].begin, (int64_t)(s / 8000) * 10);
    }
}

// Pieces whose indexes were coarsened by different factors (the parts of
// --interval runs) join at the finer width, in either order: a query of any
// record's start reads from at or before the record, and the index's end is
// the last piece's.
TEST(LinearChrIndex, PiecesOfOtherWidthsJoinAtTheFinerWidth) {
    struct Record {
        uint32_t start;
        int64_t end; // offset after its text, in its piece
    };
    const std::vector<Record> early = {{1000, 10}, {60000, 20}, {130000, 30}};
    const std::vector<Record> late = {{150000, 110}, {200000, 120}, {300000, 130}, {301000, 140}};
    // 56000 and 72000 are not multiples of one another, so their bin edges differ: 72000 falls
    // inside the second bin of width 56000. The last pair covers the case where one width is a
    // multiple of the other.
    for (const auto& widths : {std::pair<int, int>{56000, 72000}, {72000, 56000}, {8000, 128000}}) {
        SCOPED_TRACE(std::to_string(widths.first) + " then " + std::to_string(widths.second));
        LinearChrIndex first("c", widths.first), second("c", widths.second);
        first.setStart(0);
        for (const Record& r : early) first.add(r.start, r.start + 1, r.end);
        first.finish();
        second.setStart(100);
        for (const Record& r : late) second.add(r.start, r.start + 1, r.end);
        second.finish();
        LinearChrIndex joined("c", 8000);
        joined.setStart(0);
        joined.add(first, BlockMap());
        joined.add(second, BlockMap());
        joined.finish();
        EXPECT_EQ(joined.binWidth, std::min(widths.first, widths.second));
        EXPECT_EQ(joined.recordCount, 7);
        // The second piece lands at 30: its offsets move by -70.
        EXPECT_EQ(joined.endOffset, 70);
        // Where the current record begins in the joined data, which is the end of the record
        // before it. A query that started later than this would skip the record.
        int64_t begin = 0;
        for (const Record& r : early) {
            const std::vector<Chunk> got = query(joined, r.start, r.start + 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_LE(got[0].begin, begin);
            EXPECT_EQ(got[0].end, 70);
            begin = r.end;
        }
        begin = 30;
        for (const Record& r : late) {
            const std::vector<Chunk> got = query(joined, r.start, r.start + 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_LE(got[0].begin, begin);
            // No earlier than the bin of the record before it.
            EXPECT_GE(got[0].begin, 20);
            begin = r.end - 70;
        }
    }
}

// An interval takes 600 records before the next one is opened. When the count is an exact
// multiple, as with 1200, an interval with no records is left at the end.
TEST(IntervalTreeChrIndex, IntervalsOf600) {
    struct Case {
        int records;
        std::vector<int> counts; // records per interval after finish
    } cases[] = {{1200, {600, 600, 0}}, {601, {600, 1}}, {5, {5}}};
    for (const auto& c : cases) {
        IntervalTreeChrIndex ci("c");
        ci.setStart(100);
        for (int i = 0; i < c.records; ++i) ci.add((uint32_t)i * 10, (uint32_t)i * 10 + 5, 100 + (i + 1) * 7);
        ci.finish();
        std::vector<int> counts;
        std::vector<const IntervalTreeChrIndex::Interval*> ivs;
        for (const auto& iv : ci.tree) {
            counts.push_back(iv.count);
            ivs.push_back(&iv);
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(ivs.front()->startOffset, 100);
        if (c.records == 601) {
            // With 7 bytes a record, the first interval ends at 100 + 600 * 7 = 4300 and the
            // second begins there, so no bytes lie between them.
            EXPECT_EQ(ivs[1]->startOffset, ivs[0]->endOffset);
        }
        if (c.records == 1200) {
            // The empty last interval repeats the positions of the one before it but covers no
            // bytes, so finding it in a query adds nothing to read.
            EXPECT_EQ(ivs[2]->start, ivs[1]->start);
            EXPECT_EQ(ivs[2]->end, ivs[1]->end);
            EXPECT_EQ(ivs[2]->startOffset, ivs[2]->endOffset);
        }
    }
}

TEST(IntervalTreeChrIndex, QueriesFindLongRecords) {
    IntervalTreeChrIndex ci("c");
    ci.setStart(0);
    // Interval 1: a long record [0, 10000) followed by short ones; interval
    // 2 starts at 6000.
    ci.add(0, 10000, 10);
    // With the long record these 599 fill the first interval, which ends at offset 10 + 599 * 10 =
    // 6000. The next ten records fall into the second, which reaches position 6010 and so does not
    // overlap 8000.
    for (int i = 1; i < 600; ++i) ci.add((uint32_t)i, (uint32_t)i + 1, 10 + i * 10);
    for (int i = 0; i < 10; ++i) ci.add(6000 + (uint32_t)i, 6001 + (uint32_t)i, 6000 + i * 10);
    ci.finish();
    bool ok;
    // Inside the long record but behind the short ones of its interval.
    std::vector<Chunk> got = query(ci, 8000, 8001, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].begin, 0); // the two touching ranges joined
    EXPECT_EQ(got[0].end, 6000);
    EXPECT_TRUE(query(ci, 20000, 20001, &ok).empty());
    EXPECT_FALSE(ok);
    IntervalTreeChrIndex none("n");
    EXPECT_TRUE(query(none, 0, 10, &ok).empty());
    EXPECT_FALSE(ok);

    // The first trim takes 100 of the first interval's 600 records and moves its start offset. The
    // second takes the other 500, so that interval goes and the one starting at position 6000
    // becomes the first.
    ci.trim(100, 3000);
    EXPECT_EQ(ci.tree.begin()->startOffset, 3000);
    ci.trim(500, 6000);
    EXPECT_EQ(ci.tree.begin()->start, 6000u);
}

TEST(IntervalTreeChrIndex, MergeTranslates) {
    IntervalTreeChrIndex a("c"), b("c"), empty("c");
    a.setStart(0);
    a.add(10, 20, 100);
    b.setStart(1000);
    b.add(30, 40, 1100);
    b.finish();
    // Merging an index with no records, and with no start offset set, must leave the count and
    // offsets as they were.
    a.add(empty, BlockMap());
    EXPECT_EQ(a.recordCount, 1);
    a.add(b, BlockMap());
    EXPECT_EQ(a.endOffset, 200);
    a.finish();
    // b's bytes 1000 to 1100 move to 100 to 200. Its interval stays apart from a's, so the chunk
    // leaves out a's first 100 bytes.
    EXPECT_EQ(query(a, 35, 36), (std::vector<Chunk>{{100, 200}}));
    EXPECT_EQ(a.recordCount, 2);
}

class LinearIndexFile : public ::testing::Test {
protected:
    // Gives chr1 the bytes 0 to 600 and chr3 the bytes 600 to 1200, 30 records of 20 bytes apiece,
    // which matches the 1200-byte data files of the tests. chr2 gets no index, so a contig without
    // records is covered too. The header's type must be set before this call, as createContigIndex
    // chooses the class by it.
    void build(LinearIndex& idx) {
        std::vector<std::string> names = {"chr1", "chr2", "chr3"};
        idx.setContigs(
            {{names[0].c_str(), 0, 1000000}, {names[1].c_str(), 0, 2000}, {names[2].c_str(), 0, 0}});
        for (const char* c : {"chr1", "chr3"}) {
            std::unique_ptr<GenomeIndex::ContigIndex> ci(idx.createContigIndex(c));
            ci->setStart(c[3] == '1' ? 0 : 600);
            for (int i = 0; i < 30; ++i)
                ci->add((uint32_t)i * 10000, (uint32_t)i * 10000 + 3, (c[3] == '1' ? 0 : 600) + (i + 1) * 20);
            ci->finish();
            // release passes ownership to idx, so the contig index must not be freed here.
            idx.addContigIndex(ci.release());
        }
    }
    TempDir dir;
};

TEST_F(LinearIndexFile, SaveLoadRoundTripBothTypes) {
    const std::string data = dir.path() + "/d.vcf";
    testutil::writeFile(data, std::string(1200, 'x'));
    for (int32_t type : {1, 2}) {
        SCOPED_TRACE(type);
        LinearIndex idx(GenomeIndex::Param{});
        idx.header.type = type;
        idx.header.properties.emplace_back("mine", "kept");
        build(idx);
        ASSERT_TRUE(idx.save(data.c_str()));
        ASSERT_TRUE(idx.save(data.c_str())); // the dictionary is rewritten, not repeated
        LinearIndex back(GenomeIndex::Param{});
        std::string err = stderrOf([&] { EXPECT_TRUE(back.load(data.c_str())); });
        EXPECT_EQ(err, "");
        EXPECT_EQ(back.header.type, type);
        EXPECT_EQ(back.header.path, data);
        EXPECT_EQ(back.header.size, 1200);
        // The property set by hand comes first, followed by one DICT entry for each of the three
        // contigs, chr2 included.
        ASSERT_EQ(back.header.properties.size(), 4u);
        EXPECT_EQ(back.header.properties[0].first, "mine");
        EXPECT_EQ(back.header.properties[1],
                  std::make_pair(std::string("DICT:chr1"), std::string("1000000")));
        ASSERT_EQ(back.contigs().size(), 3u);
        EXPECT_STREQ(back.contigs()[2].name, "chr3");
        EXPECT_EQ(back.getContigIndex("chr2"), nullptr);
        ASSERT_NE(back.getContigIndex("chr3"), nullptr);
        for (uint32_t s : {0u, 55000u, 290000u}) {
            std::vector<Chunk> want = query(*idx.getContigIndex("chr3"), s, s + 10);
            std::vector<Chunk> got = query(*back.getContigIndex("chr3"), s, s + 10);
            ASSERT_EQ(got.size(), 1u);
            // Record s / 10000 must lie inside the chunk: for 290000 it is record 29, from 600 +
            // 29 * 20 = 1180 to 1200. The linear type must also give the same chunk as before
            // saving.
            EXPECT_LE(got[0].begin, 600 + (int64_t)(s / 10000) * 20);
            EXPECT_GE(got[0].end, 600 + (int64_t)(s / 10000 + 1) * 20);
            if (type == 1) {
                EXPECT_EQ(got, want);
            }
        }
        // For the tree type the loaded count is of intervals, not records: 30 records fit in one
        // interval, and two contigs have one each.
        EXPECT_EQ(back.recordCount(), type == 1 ? 60 : 2);
        std::unique_ptr<GenomeIndex> c(back.clone());
        EXPECT_EQ(c->contigs().size(), 3u);
    }
}

TEST_F(LinearIndexFile, Failures) {
    const std::string data = dir.path() + "/d.vcf";
    testutil::writeFile(data, std::string(1200, 'x'));
    LinearIndex idx(GenomeIndex::Param{});
    build(idx);
    ASSERT_TRUE(idx.save(data.c_str()));
    const std::string good = testutil::readFile(data + ".idx");
    const std::string name = data + ".idx";
    // Overwrites the index file with the given bytes, checks that loading fails and returns the
    // message. The good bytes have to be written back before a later case that needs a valid
    // index.
    auto loadMessage = [&](const std::string& bytes) {
        testutil::writeFile(name, bytes);
        LinearIndex back(GenomeIndex::Param{});
        bool ok = true;
        std::string err = stderrOf([&] { ok = back.load(data.c_str()); });
        EXPECT_FALSE(ok);
        return err;
    };
    std::string huge = good;
    // The first contig record's bin count (after its name, width) made huge.
    size_t rec = good.find(std::string("chr1\0", 5), good.find("DICT:chr3"));
    ASSERT_NE(rec, std::string::npos);
    int32_t big = 0x7fffffff;
    memcpy(&huge[rec + 5 + 4], &big, 4);
    std::string dup = good;
    size_t rec3 = good.find(std::string("chr3\0", 5), rec);
    // The new name has the same length, so the rest of the record stays in place and the repeated
    // name is the sole defect.
    dup.replace(rec3, 4, "chr1");
    struct Case {
        std::string bytes, message;
    } cases[] = {
        {"", "Failed to load header from index file " + name + ": file truncated\n"},
        {"XXXXXXXXXXXX", "File " + name + " is not an index file\n"},
        {good.substr(0, 4) + std::string("\x07\0\0\0", 4), "File " + name + " is not an index file\n"},
        {good.substr(0, 30), "Failed to load header from index file " + name + ": file truncated\n"},
        {good.substr(0, good.size() - 3), "Failed to load indices from index file " + name},
        {huge, "Failed to load indices from index file " + name},
        {dup, "contig chr1 appears twice"},
    };
    for (const auto& c : cases)
        EXPECT_NE(loadMessage(c.bytes).find(c.message), std::string::npos) << c.message;
    {
        // An interval-tree record whose offset and size overflow when added.
        LinearIndex tree(GenomeIndex::Param{});
        tree.header.type = 2;
        build(tree);
        ASSERT_TRUE(tree.save(data.c_str()));
        std::string bytes = testutil::readFile(name);
        const size_t at = bytes.find(std::string("chr1\0", 5), bytes.find("DICT:chr3"));
        ASSERT_NE(at, std::string::npos);
        // The interval's size is 30 * 20 = 600, and adding that to an offset 2 below the largest
        // 64-bit value would overflow. The loader has to reject the record.
        const int64_t far = INT64_MAX - 2;
        memcpy(&bytes[at + 5 + 4 + 8], &far, 8); // after the name, the count, start and end
        EXPECT_NE(loadMessage(bytes).find("Failed to load indices from index file " + name),
                  std::string::npos);
    }
    testutil::writeFile(name, good);
    {
        LinearIndex back(GenomeIndex::Param{});
        // One byte more than the 1200 stored in the header. A wrong size makes the load fail,
        // while a newer time, tested next, gives just a warning.
        testutil::writeFile(data, std::string(1201, 'x'));
        std::string err = stderrOf([&] { EXPECT_FALSE(back.load(data.c_str())); });
        EXPECT_EQ(err, "File size mismatch in index header " + name + "\n");
    }
    {
        // Same size, touched after the index was saved.
        testutil::writeFile(data, std::string(1200, 'y'));
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        // Moving the time 100 seconds ahead makes the data clearly newer than the index, even
        // where file times are coarse. utimes takes the access time first and the modification
        // time second, so both are set.
        tv[0].tv_sec += 100;
        tv[1] = tv[0];
        utimes(data.c_str(), tv);
        LinearIndex back(GenomeIndex::Param{});
        std::string err = stderrOf([&] { EXPECT_TRUE(back.load(data.c_str())); });
        EXPECT_EQ(err, "Warning: outdated index file " + name + "\n");
    }
    {
        LinearIndex back(GenomeIndex::Param{});
        std::string err = stderrOf([&] { EXPECT_FALSE(back.load((dir.path() + "/none").c_str())); });
        EXPECT_EQ(err, "Failed to open index file " + dir.path() + "/none.idx: No such file or directory\n");
    }
    {
        // Without a data file: unknown size and time, both checks skipped.
        const std::string gone = dir.path() + "/gone.vcf";
        LinearIndex s(GenomeIndex::Param{});
        build(s);
        ASSERT_TRUE(s.save(gone.c_str()));
        EXPECT_EQ(s.header.size, LinearIndex::kUnknown);
        testutil::writeFile(gone, "abc");
        LinearIndex back(GenomeIndex::Param{});
        EXPECT_TRUE(back.load(gone.c_str()));
    }
}

TEST(LinearIndexSettings, TypeAndWidths) {
    // VCF_INDEX_TYPE is read once per process; this program leaves it unset.
    EXPECT_EQ(LinearIndex::typeSetting(), 1);
    GenomeIndex::Param p;
    p.gvcf = true;
    LinearIndex g(p);
    EXPECT_EQ(g.binWidth, 128000);
    EXPECT_EQ(g.optimizeFactor, 100);
    p.gvcf = false;
    p.partial = true;
    LinearIndex part(p);
    EXPECT_EQ(part.binWidth, 8000);
    // A factor of 0 means no coarsening, so the index of a partial output keeps its 8000-wide
    // bins.
    EXPECT_EQ(part.optimizeFactor, 0);
    std::unique_ptr<GenomeIndex::ContigIndex> ci(part.createContigIndex("x"));
    EXPECT_NE(dynamic_cast<LinearChrIndex*>(ci.get()), nullptr);
    // The type is looked up when a contig index is created, so changing the header on an existing
    // object changes the class of the next one.
    part.header.type = 2;
    ci.reset(part.createContigIndex("x"));
    EXPECT_NE(dynamic_cast<IntervalTreeChrIndex*>(ci.get()), nullptr);
}

TEST(LinearIndexSettings, OlderVersionDictionary) {
    TempDir dir;
    const std::string data = dir.path() + "/old.vcf";
    // Version 2 with flag 0x8000: a dictionary block, then no contigs.
    std::string b;
    auto i32 = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto i64 = [&](int64_t v) { b.append(reinterpret_cast<const char*>(&v), 8); };
    // Copies one byte more than the length, so the terminating zero that ends a string in the file
    // is written too.
    auto str = [&](const std::string& s) { b.append(s.c_str(), s.size() + 1); };
    i32(LinearIndex::kMagic);
    i32(1);
    i32(2);
    str("old.vcf");
    i64(LinearIndex::kUnknown);
    i64(LinearIndex::kUnknown);
    str("");
    i32(0x8000);
    i32(2);
    str("a");
    i32(-5);
    str("b");
    i32(7);
    i32(0);
    testutil::writeFile(data + ".idx", b);
    LinearIndex idx(GenomeIndex::Param{});
    ASSERT_TRUE(idx.load(data.c_str()));
    // Loading brings the header to the current form: the version becomes 3, the flag is cleared,
    // and the dictionary block turns into DICT properties with the lengths as text, the sign of -5
    // kept.
    EXPECT_EQ(idx.header.version, 3);
    EXPECT_EQ(idx.header.flags, 0);
    ASSERT_EQ(idx.header.properties.size(), 2u);
    EXPECT_EQ(idx.header.properties[0], std::make_pair(std::string("DICT:a"), std::string("-5")));
    // Both contigs come from the dictionary alone, since the file holds no contig index.
    EXPECT_EQ(idx.contigs().size(), 2u);
}

} // namespace

} // namespace quiravel
