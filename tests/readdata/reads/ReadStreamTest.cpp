// The record orders, the k-way merge, read-ahead and the grouped merge tree
// over in-memory streams and small BAM files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/StreamTestUtil.h"
#include "readdata/reads/readstream.h"

namespace quiravel {

namespace {

using streamtest::drain;
using streamtest::makeRecord;
using streamtest::VectorStream;

// A pool with n worker threads, shut down when the test ends.
struct Pool {
    // Zero is allowed and gives a pool that has no workers, a different case from having no pool.
    explicit Pool(int n) {
        for (int i = 0; i < n; ++i) pool.start(nullptr);
    }
    // Runs on an early return from a failed ASSERT as well. Streams that use the pool must be
    // declared after it, so that they are destroyed first.
    ~Pool() { pool.shutdown(); }
    thread_coop pool;
};

// Comparisons promise a sign and no particular size, so results are reduced to -1, 0 or 1 before
// they are checked.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// ---------------------------------------------------------------------------
// Orders

TEST(BamLessTest, TagAndNameOrdersOverHandMadeRecords) {
    // The tag is static state shared by every BamTagLess, so it must be set before the first
    // comparison.
    BamTagLess::setTag("MI");
    const uint16_t R1 = BAM_FLAG_READ1, R2 = BAM_FLAG_READ2;
    struct Side {
        const char* name;
        uint16_t flag;
        const char* mi; // null: no tag
    };
    // One pair of records with the expected result under both orders, which differ on purpose in
    // many rows.
    struct Case {
        Side a, b;
        int tag;   // sign of BamTagLess::compare(a, b)
        int qname; // sign of BamQnameLess::compare(a, b)
    };
    // Tag values compare as text, so 10 comes before 9. After the name, the tag order asks just
    // whether the first-of-pair flag is set, so R1 equals R1 with R2. The name order compares the
    // two flag bits as a number: 0, 64, 128, 192.
    const Case cases[] = {
        // Tag missing on one or both sides: records without it come first and
        // are all equal.
        {{"x", 0, nullptr}, {"y", 0, "1"}, -1, -1},
        {{"y", 0, "1"}, {"x", 0, nullptr}, 1, 1},
        {{"y", R1, nullptr}, {"x", R2, nullptr}, 0, 1},
        // Different values decide before names.
        {{"z", 0, "10"}, {"a", 0, "9"}, -1, 1},
        {{"a", 0, "2"}, {"a", 0, "10"}, 1, 0},
        // Equal values: the name, then first-of-pair first.
        {{"a", 0, "5"}, {"b", 0, "5"}, -1, -1},
        {{"a", R2, "5"}, {"a", R1, "5"}, 1, 1},
        {{"a", R1, "5"}, {"a", R2, "5"}, -1, -1},
        {{"a", R1, "5"}, {"a", R1 | R2, "5"}, 0, -1},
        {{"a", 0, "5"}, {"a", R1, "5"}, 1, -1},
        {{"a", R2, "5"}, {"a", 0, "5"}, 0, 1},
        {{"a", R1 | R2, "5"}, {"a", R2, "5"}, -1, 1},
        {{"a", R2, "5"}, {"a", R2, "5"}, 0, 0},
        // A value that is a prefix of another comes first.
        {{"a", 0, "AC"}, {"a", 0, "ACG"}, -1, 0},
    };
    for (const Case& c : cases) {
        BamRecordPtr a = makeRecord(c.a.name, 0, 0, c.a.flag, c.a.mi ? "MI" : nullptr, c.a.mi);
        BamRecordPtr b = makeRecord(c.b.name, 0, 0, c.b.flag, c.b.mi ? "MI" : nullptr, c.b.mi);
        const std::string what = std::string(c.a.name) + "/" + std::to_string(c.a.flag) + "/" +
                                 (c.a.mi ? c.a.mi : "-") + " vs " + c.b.name + "/" +
                                 std::to_string(c.b.flag) + "/" + (c.b.mi ? c.b.mi : "-");
        EXPECT_EQ(sign(BamTagLess::compare(a.get(), b.get())), c.tag) << what;
        // Swapping the arguments must flip the sign, otherwise sorting and merging would depend on
        // argument order.
        EXPECT_EQ(sign(BamTagLess::compare(b.get(), a.get())), -c.tag) << what;
        // The call operator is true when the first record comes later, the reverse of a usual
        // less-than. With the standard heap functions this keeps the earliest record on top.
        EXPECT_EQ(BamTagLess()(a.get(), b.get()), c.tag > 0) << what;
        EXPECT_EQ(sign(BamQnameLess::compare(a.get(), b.get())), c.qname) << what;
        EXPECT_EQ(BamQnameLess()(a.get(), b.get()), c.qname > 0) << what;

        // Merged as two one-record streams: the earlier record first, and
        // equal records in source-id order.
        for (bool swap : {false, true}) {
            std::vector<ReadStream*> subs = {new VectorStream({swap ? b.get() : a.get()}, 0),
                                             new VectorStream({swap ? a.get() : b.get()}, 1)};
            // The last argument hands the streams over to the merge, which is why they are created
            // with new and not deleted here. Tests with streams on the stack pass false.
            AggregateReadStream<BamTagLess> m(nullptr, subs, true);
            std::vector<std::string> got = drain(m);
            ASSERT_EQ(got.size(), 2u) << what;
            // Works out which source must deliver first. A tie goes to source 0. Otherwise, with
            // tag 1 record b is earlier, and it sits in source 1 unswapped and in source 0
            // swapped.
            const int first = c.tag == 0 ? 0 : ((c.tag < 0) != swap ? 0 : 1);
            EXPECT_EQ(got[0].substr(got[0].find('/') + 1), std::to_string(first)) << what << " swap " << swap;
        }
    }
    // A tag name has two characters, so three are refused.
    EXPECT_THROW(BamTagLess::setTag("MIX"), InvalidArgument);
}

TEST(BamLessTest, CoordinateOrderPutsUnplacedLastAndTiesByName) {
    // Contig -1 is smaller than 5 as a signed number, so the order has to treat unplaced records
    // specially to put them last.
    BamRecordPtr unplaced = makeRecord("u", -1, -1, BAM_FLAG_UNMAPPED);
    BamRecordPtr placed = makeRecord("p", 5, 1000);
    EXPECT_GT(BamCoordLess::compare(unplaced.get(), placed.get()), 0);
    // The names are chosen against the expected result: by name the reverse read would come first,
    // so this shows that strand is compared before name.
    BamRecordPtr fwd = makeRecord("z", 0, 10), rev = makeRecord("a", 0, 10, BAM_FLAG_REVERSE);
    EXPECT_LT(BamCoordLess::compare(fwd.get(), rev.get()), 0);
    BamRecordPtr n1 = makeRecord("a", 0, 10), n2 = makeRecord("b", 0, 10);
    EXPECT_LT(BamCoordLess::compare(n1.get(), n2.get()), 0);
    EXPECT_TRUE(BamCoordLess()(n2.get(), n1.get()));
}

// ---------------------------------------------------------------------------
// AggregateReadStream

TEST(AggregateReadStreamTest, EmptyMergesAndExhaustedSources) {
    {
        // A merge of no sources is valid and is at its end from the start.
        AggregateReadStream<BamCoordLess> none(nullptr, {}, true);
        bam1_t* b = nullptr;
        EXPECT_EQ(none.read(b), 0);
        EXPECT_EQ(b, nullptr); // untouched
        // -2 is the answer when no record is left; it cannot be confused with a source's own
        // number.
        EXPECT_EQ(none.peekSourceId(), -2);
    }
    BamRecordPtr r = makeRecord("r", 0, 1);
    // These live on the stack, so the merges below are told not to own them. One of them is used
    // by two merges in turn, which works because it is empty.
    VectorStream empty1({}, 0), empty2({}, 1), one({r.get()}, 2);
    {
        AggregateReadStream<BamCoordLess> m(nullptr, {&empty1, &empty2}, false);
        bam1_t* b = nullptr;
        EXPECT_EQ(m.read(b), 0);
    }
    AggregateReadStream<BamCoordLess> m(nullptr, {&empty1, &one}, false);
    // The result is the id the stream was given, 2, and not its position 1 in the list.
    EXPECT_EQ(m.peekSourceId(), 2);
    EXPECT_EQ(drain(m), std::vector<std::string>{"r/2"});
    EXPECT_EQ(m.peekSourceId(), -2);
    // Closing the merge closes its sources too, including one that was already exhausted.
    m.close();
    EXPECT_TRUE(empty1.closed && one.closed);
}

TEST(AggregateReadStreamTest, MergesSortedSourcesWithTiesInSourceIdOrder) {
    // Three sources, each sorted, with records equal across sources.
    std::vector<BamRecordPtr> recs;
    // Keeps the record alive in recs and returns a plain pointer. The pointer stays valid when the
    // vector grows, because that moves the owning pointers and not the records.
    auto rec = [&](const char* name, int pos) {
        recs.push_back(makeRecord(name, 0, pos));
        return recs.back().get();
    };
    // The ids are deliberately out of step with the list positions, so the result shows that ties
    // go by id and not by place in the list.
    std::vector<ReadStream*> subs = {
        new VectorStream({rec("a", 1), rec("t", 5), rec("t", 5), rec("z", 9)}, 2),
        new VectorStream({rec("t", 5), rec("b", 7)}, 0),
        new VectorStream({rec("c", 2), rec("t", 5)}, 1),
    };
    AggregateReadStream<BamCoordLess> m(nullptr, subs, true);
    // The equal records come out as sources 0, 1, 2, 2: a source with two of them gives both
    // before the merge moves on to later positions.
    EXPECT_EQ(drain(m), (std::vector<std::string>{"a/2", "c/1", "t/0", "t/1", "t/2", "t/2", "b/0", "z/2"}));
}

TEST(AggregateReadStreamTest, ReadErrorsReachTheReader) {
    BamRecordPtr r = makeRecord("r", 0, 1);
    // The third argument makes the stream fail at its record with index 1, that is, the second.
    std::vector<ReadStream*> subs = {new VectorStream({r.get(), r.get()}, 0, 1)};
    AggregateReadStream<BamCoordLess> m(nullptr, subs, true);
    bam1_t* b = nullptr;
    // The very first read throws although the first record is good, because the merge fetches the
    // source's next record within the same call.
    EXPECT_THROW(m.read(b), RuntimeError);
    bam_record_free(b);
}

// ---------------------------------------------------------------------------
// AsyncReadStream

TEST(AsyncReadStreamTest, BlockEdgesGiveEveryRecordOnceAtAnyThreadCount) {
    // Drains read-ahead streams of many sizes and compares the complete output, so a lost,
    // repeated or reordered record shows up.
    struct Case {
        int records;
        int seqLen; // a large record closes a block by bytes
    };
    // A block holds at most 5120 records, so the sizes lie one below, on and one above that edge,
    // and 15367 makes three full blocks and a rest of 7. With 700 large records the count limit is
    // out of reach and the byte limit must act.
    const Case cases[] = {
        {0, 4},
        {1, 4},
        {5119, 4},
        {5120, 4},
        {5121, 4},
        {3 * 5120 + 7, 4},
        // 20 MiB / (data + 32) bytes: about 140 records a block.
        {700, 75000},
    };
    for (const Case& c : cases) {
        std::vector<BamRecordPtr> recs;
        std::vector<const bam1_t*> ptrs;
        for (int i = 0; i < c.records; ++i) {
            char name[16];
            snprintf(name, sizeof name, "r%07d", i);
            // The owning pointers stay in recs for the whole case, because the stream works on the
            // plain pointers in ptrs.
            recs.push_back(makeRecord(name, 0, i, 0, nullptr, nullptr, c.seqLen));
            ptrs.push_back(recs.back().get());
        }
        std::vector<std::string> want;
        // The suffix is the source id given to the stream below, which read-ahead has to pass
        // through unchanged.
        for (int i = 0; i < c.records; ++i) want.push_back(std::string(bam_rec_name(ptrs[i])) + "/7");
        // -1 stands for no pool at all and 0 for a pool without workers. Both must still deliver
        // everything.
        for (int threads : {-1, 0, 1, 3}) {
            // Declared before the stream, so the stream is gone by the time the pool shuts down.
            std::unique_ptr<Pool> pool = threads >= 0 ? std::make_unique<Pool>(threads) : nullptr;
            VectorStream src(ptrs, 7);
            AsyncReadStream s(&src, pool ? &pool->pool : nullptr);
            EXPECT_EQ(drain(s), want) << c.records << " records, threads " << threads;
            bam1_t* b = nullptr;
            EXPECT_EQ(s.read(b), 0); // the end stays the end
        }
    }
}

TEST(AsyncReadStreamTest, FetchFailuresAreRethrownToTheReader) {
    std::vector<BamRecordPtr> recs;
    std::vector<const bam1_t*> ptrs;
    // 12000 records make two full blocks and a third of 1760.
    for (int i = 0; i < 12000; ++i) {
        recs.push_back(makeRecord("r" + std::to_string(i), 0, i));
        ptrs.push_back(recs.back().get());
    }
    // The failures fall on the first record, inside the first block, on the first record of the
    // second block and on the very last record.
    for (int failAt : {0, 100, 5120, 11999}) {
        for (int threads : {-1, 0, 2, 8}) {
            std::unique_ptr<Pool> pool = threads >= 0 ? std::make_unique<Pool>(threads) : nullptr;
            VectorStream src(ptrs, 0, failAt);
            int delivered = 0;
            // The outer handler is for errors thrown while the stream is being constructed, the
            // inner one for errors that arrive through read.
            try {
                AsyncReadStream s(&src, pool ? &pool->pool : nullptr);
                bam1_t* b = nullptr;
                try {
                    while (s.read(b) > 0) ++delivered;
                    // Records the failure without returning, so the record is still freed below.
                    ADD_FAILURE() << "no error at " << failAt;
                } catch (const RuntimeError& e) {
                    EXPECT_NE(std::string(e.what()).find("broken"), std::string::npos);
                }
                bam_record_free(b);
            } catch (const RuntimeError& e) {
                // Without a pool the first fetch runs in the constructor.
                EXPECT_TRUE(threads < 0 && failAt < 5120 * 3) << e.what();
            }
            // A bound and not an equality: records fetched in the same block before the error need
            // not reach the reader.
            EXPECT_LE(delivered, failAt);
        }
    }
}

TEST(AsyncReadStreamTest, ReadAfterCloseEndsAndUnclosedStreamsCloseThemselves) {
    std::vector<BamRecordPtr> recs;
    std::vector<const bam1_t*> ptrs;
    for (int i = 0; i < 20000; ++i) {
        recs.push_back(makeRecord("r", 0, i));
        ptrs.push_back(recs.back().get());
    }
    // Shared by both streams below and declared first, so it outlives them.
    Pool pool(2);
    VectorStream src(ptrs, 0);
    {
        AsyncReadStream s(&src, &pool.pool);
        bam1_t* b = nullptr;
        int n = 0;
        while (n < 10 && s.read(b) > 0) ++n;
        // Closes in the middle of a block while more records are waiting, and must close the
        // source as well.
        s.close();
        EXPECT_TRUE(src.closed);
        while (s.read(b) > 0) ++n;
        // The ten records read before closing belong to the same block, so the total cannot exceed
        // one full block of 5120.
        EXPECT_LE(n, 5120); // the rest of the current block at most
        bam_record_free(b);
    }
    VectorStream src2(ptrs, 0);
    { AsyncReadStream s(&src2, &pool.pool); } // destroyed unread: closes itself
    EXPECT_TRUE(src2.closed);
}

// ---------------------------------------------------------------------------
// HierarchicalReadStream

TEST(HierarchicalReadStreamTest, GroupingSettingAndRanges) {
    struct Case {
        const char* value;
        int groups, fanOut;
    };
    // The value is a group count, optionally followed by a slash and a fan-out that is 2 by
    // default. Zero, negative numbers and plain text fall back to one group, while a fan-out of 0
    // is accepted as given.
    const Case cases[] = {{"4", 4, 2},    {"4/1", 4, 1},   {"4/0", 4, 0}, {"0", 1, 2},
                          {"text", 1, 2}, {"16/3", 16, 3}, {"-2", 1, 2}};
    for (const Case& c : cases) {
        ReadStreamGrouping g = ReadStreamGrouping::parse(c.value);
        // Even an unusable value counts as set. A null value, checked below, leaves it unset,
        // which makes the stream choose from its pool.
        EXPECT_TRUE(g.set);
        EXPECT_EQ(g.groups, c.groups) << c.value;
        EXPECT_EQ(g.fanOut, c.fanOut) << c.value;
    }
    EXPECT_FALSE(ReadStreamGrouping::parse(nullptr).set);

    using Ranges = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(groupRanges(0, 4), Ranges{});
    // With more groups than items each item gets a range of its own and no empty ranges are
    // produced.
    EXPECT_EQ(groupRanges(3, 8), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
    // Ranges exclude their end. The size is rounded up: 10 items in 3 groups give 4 per group,
    // leaving 2 for the last.
    EXPECT_EQ(groupRanges(10, 3), (Ranges{{0, 4}, {4, 8}, {8, 10}}));
    EXPECT_EQ(groupRanges(100, 16).size(), 15u); // groups of 7, the sixteenth empty
    EXPECT_EQ(groupRanges(15, 2), (Ranges{{0, 8}, {8, 15}}));
}

// Sorted BAM sources written by samtools from generated records, one
// header for all.
class TreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves dir_ null, which SetUp takes as the sign to skip each test.
        if (!bamtest::haveSamtools()) return;
        dir_ = new std::string(bamtest::freshDir());
        std::vector<bamtest::GenRecord> recs;
        const std::string all = *dir_ + "/all.bam";
        ASSERT_EQ(
            bamtest::writeGeneratedBam(*dir_, all, {{"c1", 200000, 900}, {"c2", 50000, 300}}, 20, 7, &recs),
            0);
        // The number of generated records, later used to prove that a merge loses none.
        count_ = static_cast<int>(recs.size());
        // Twelve sources: record i goes to source i % 9, and the last three
        // sources are empty.
        std::vector<std::string> header, parts(12);
        for (const std::string& line : bamtest::splitLines(bamtest::readFile(*dir_ + "/gen.sam"))) {
            if (line.empty()) continue;
            // Header lines go into each of the twelve files, so even the sources without records
            // are valid BAM files with the same contigs.
            if (line[0] == '@') {
                for (std::string& p : parts) p += line + "\n";
                continue;
            }
            // Dealing out records in turn keeps their relative order, so each source stays sorted,
            // as the merge requires.
            parts[static_cast<size_t>(body_++ % 9)] += line + "\n";
        }
        for (int s = 0; s < 12; ++s) {
            const std::string p = *dir_ + "/s" + std::to_string(s);
            bamtest::writeFile(p + ".sam", parts[static_cast<size_t>(s)]);
            ASSERT_EQ(bamtest::samToBam(p + ".sam", p + ".bam"), 0);
            paths_->push_back(p + ".bam");
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "samtools not installed";
    }
    // Opens the files anew and merges them with the given pool and grouping, returning name and
    // source id per record. Fresh handles keep one run from affecting the next. The two optional
    // results describe the tree that was built.
    static std::vector<std::string> mergeAll(thread_coop* pool, ReadStreamGrouping g,
                                             size_t* readAhead = nullptr, size_t* upper = nullptr) {
        bamtest::Inputs in;
        for (const std::string& p : *paths_) in.add(p);
        ReadFileHeader h;
        mergeInputHeaders(h, in.list);
        for (BAMHandle* b : in.list) EXPECT_NE(b->getHeader(), nullptr);
        HierarchicalReadStream<BamCoordLess> s(&h, in.list, pool, g);
        if (readAhead) *readAhead = s.readAheadCount();
        if (upper) *upper = s.upperCount();
        std::vector<std::string> out;
        bam1_t* b = nullptr;
        // Holds a copy of the previous record, because each read reuses b for the next one.
        bam1_t* prev = nullptr;
        int id;
        while (s.readWithId(b, id) > 0) {
            // Contig numbers are compared as unsigned, which turns -1 for unplaced records into
            // the largest value and so expects them at the end.
            if (prev) {
                // The sources are sorted by position only.
                EXPECT_LE(static_cast<uint32_t>(prev->core.tid), static_cast<uint32_t>(b->core.tid));
                if (prev->core.tid == b->core.tid) {
                    EXPECT_LE(prev->core.pos, b->core.pos);
                }
            }
            out.push_back(std::string(bam_rec_name(b)) + "/" + std::to_string(id));
            if (!prev) prev = bam_record_alloc();
            bam_record_copy(prev, b);
        }
        bam_record_free(b);
        bam_record_free(prev);
        return out;
    }
    static std::string* dir_;
    static std::vector<std::string>* paths_;
    static int count_;
    static int body_;
};
int TreeTest::count_ = 0;
int TreeTest::body_ = 0;
std::string* TreeTest::dir_ = nullptr;
std::vector<std::string>* TreeTest::paths_ = new std::vector<std::string>;

TEST_F(TreeTest, OutputDoesNotDependOnGroupingOrThreads) {
    // The reference run has no pool, a single group and no upper level. The other runs must match
    // it exactly, ties included.
    const std::vector<std::string> want = mergeAll(nullptr, ReadStreamGrouping::parse("1/0"));
    EXPECT_EQ(static_cast<int>(want.size()), count_);
    struct Case {
        int threads;
        const char* grouping; // null: from the pool
        size_t readAhead, upper;
    };
    // The read-ahead count is groups plus upper streams. For 5/3, twelve sources in fives round up
    // to 3 per group and give 4 groups; those 4 in threes give 2 upper streams, so 6. A request
    // for 20 is limited to 12 groups, plus 2 makes 14. Two groups, or a fan-out of 1, need no
    // upper level.
    const Case cases[] = {
        {0, nullptr, 1, 0}, {1, nullptr, 1, 0}, {2, nullptr, 2, 0}, {4, nullptr, 6, 2}, {8, "4/1", 4, 0},
        {8, "4", 6, 2},     {3, "20", 14, 2},   {2, "5/3", 6, 2},   {0, "12/2", 14, 2},
    };
    for (const Case& c : cases) {
        Pool pool(c.threads);
        // A default grouping is unset, so the number of groups follows from the pool's threads.
        ReadStreamGrouping g = c.grouping ? ReadStreamGrouping::parse(c.grouping) : ReadStreamGrouping();
        size_t readAhead = 0, upper = 0;
        EXPECT_EQ(mergeAll(&pool.pool, g, &readAhead, &upper), want)
            << c.threads << " " << (c.grouping ? c.grouping : "");
        EXPECT_EQ(readAhead, c.readAhead) << c.threads << " " << (c.grouping ? c.grouping : "");
        EXPECT_EQ(upper, c.upper) << c.threads << " " << (c.grouping ? c.grouping : "");
    }
}

TEST_F(TreeTest, EveryRecordCarriesItsSourceIndex) {
    Pool pool(3);
    // Records were dealt to sources 0 to 8, so the id must survive the levels of the tree as the
    // index of the original file and not of a group.
    for (const std::string& line : mergeAll(&pool.pool, ReadStreamGrouping())) {
        const int id = std::stoi(line.substr(line.find('/') + 1));
        EXPECT_GE(id, 0);
        EXPECT_LT(id, 9) << line; // the empty sources give nothing
    }
    bamtest::Inputs none;
    ReadFileHeader h;
    // No inputs and an unmerged header still make a usable stream that ends at once.
    HierarchicalReadStream<BamCoordLess> empty(&h, none.list, &pool.pool);
    bam1_t* b = nullptr;
    EXPECT_EQ(empty.read(b), 0);
}

} // namespace

} // namespace quiravel
