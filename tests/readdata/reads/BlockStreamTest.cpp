// BlockStream: block edges, order at any thread count, the filter path and
// failures on either side of the pipeline.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/StreamTestUtil.h"
#include "readdata/reads/readstream.h"

namespace quiravel {

namespace {

using streamtest::makeRecord;
using streamtest::VectorStream;

// Runs BlockStream from an in-memory record source, with different numbers of worker threads, and
// checks what reaches the writer side. One group of tests records the blocks in a subclass to
// compare sizes, ids and names; another writes real BAM files through filters and reads them back
// with samtools. The last one breaks the input or the output and expects the error from run().
// This pool starts n workers, possibly none, and shuts them down on leaving the scope, so it is
// declared before the stream that uses it and outlives it.
struct Pool {
    explicit Pool(int n) {
        for (int i = 0; i < n; ++i) pool.start(nullptr);
    }
    ~Pool() { pool.shutdown(); }
    thread_coop pool;
};

// Records the blocks as the writer side sees them.
class RecordingBlockStream : public BlockStream {
public:
    // Takes its notes before passing the block on, and copies names into strings, so the test
    // keeps no pointer into the block.
    void writeBlock(Data* block) override {
        sizes.push_back(block->count);
        ids.push_back(block->id);
        // An entry with a negative id counts in sizes but adds no name.
        for (int i = 0; i < block->count; ++i)
            if (block->ids[i] >= 0) names.push_back(bam_rec_name(&block->records[i]));
        BlockStream::writeBlock(block);
    }
    std::vector<int> sizes, ids;
    std::vector<std::string> names;
};

// Builds n records, record i at position i, with names that start with x for every fifth i and r
// otherwise: x000005, r000006. NameFilter and the position filter rely on this pattern. ptrs
// points into the records held by owned, so a Records object has to outlive the streams reading
// from it.
struct Records {
    explicit Records(int n, int seqLen = 4, const char* rg = nullptr) {
        for (int i = 0; i < n; ++i) {
            char name[16];
            snprintf(name, sizeof name, "%c%06d", i % 5 == 0 ? 'x' : 'r', i);
            owned.push_back(makeRecord(name, 0, i, 0, rg ? "RG" : nullptr, rg, seqLen));
            ptrs.push_back(owned.back().get());
        }
    }
    std::vector<BamRecordPtr> owned;
    std::vector<const bam1_t*> ptrs;
};

TEST(BlockStreamTest, BlocksCloseByCountOrBytesAndKeepTheInputOrder) {
    const int rec = static_cast<int>(sizeof(bam1_t));
    struct Case {
        int records;
        int blockRecords;
        int64_t byteBudget; // 0: bytes never close a block
        std::vector<int> sizes;
    };
    // Each record of the test costs 56 bytes plus its buffer's capacity, as
    // a copy into an empty record reserves it.
    Records probe(1);
    BamRecordPtr copy(bam_record_alloc());
    bam_record_copy(copy.get(), probe.ptrs[0]);
    const int cost = rec + copy->m_data;
    // With a budget of 2 * cost, the first record leaves the block below it and the second reaches
    // it, so five records split 2, 2, 1. One byte less gives the same split point, because the
    // second record still is the first to reach the budget.
    const Case cases[] = {
        {0, 4, 0, {}},
        {4, 4, 0, {4}},
        {5, 4, 0, {4, 1}},
        {9, 4, 0, {4, 4, 1}},
        // The record that reaches the budget is the block's last.
        {5, 100, 2 * cost, {2, 2, 1}},
        {3, 100, 2 * cost - 1, {2, 1}},
        // A record larger than the budget ends the block it joins.
        {3, 100, 1, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        Records r(c.records);
        // The same expectations hold with no worker started, so run() has to finish without help
        // from the pool.
        for (int threads : {0, 1, 2, 4}) {
            Pool pool(threads);
            VectorStream src(r.ptrs, 3);
            RecordingBlockStream bs;
            bs.input = &src;
            bs.blockRecords = c.blockRecords;
            bs.byteBudget = c.byteBudget ? c.byteBudget : INT64_MAX;
            bs.blocksInFlight = 2;
            bs.pool = &pool.pool;
            bs.run();
            const std::string what = std::to_string(c.records) + "/" + std::to_string(c.blockRecords) + "/" +
                                     std::to_string(c.byteBudget) + " threads " + std::to_string(threads);
            EXPECT_EQ(bs.sizes, c.sizes) << what;
            EXPECT_EQ(bs.recordsRead, c.records) << what;
            std::vector<int> ids;
            // Block ids count up from 0 without gaps, in the order in which blocks reach the
            // writer side.
            for (size_t i = 0; i < c.sizes.size(); ++i) ids.push_back(static_cast<int>(i));
            EXPECT_EQ(bs.ids, ids) << what;
            std::vector<std::string> names;
            for (const bam1_t* p : r.ptrs) names.push_back(bam_rec_name(p));
            // Comparing whole name lists catches lost, repeated and reordered records alike.
            EXPECT_EQ(bs.names, names) << what;
        }
    }
}

// 20000 records in blocks of 37 make 540 full blocks and one of 20. With that many small blocks,
// workers can finish them out of turn, yet the writer side must still see the input order.
TEST(BlockStreamTest, ManyBlocksInFlightLeaveInOrder) {
    Records r(20000);
    for (int threads : {2, 8}) {
        Pool pool(threads);
        VectorStream src(r.ptrs, 0);
        RecordingBlockStream bs;
        bs.input = &src;
        bs.blockRecords = 37;
        bs.blocksInFlight = threads;
        bs.pool = &pool.pool;
        bs.run();
        // An assertion, because the loop below indexes bs.names by input position and must not run
        // past its end.
        ASSERT_EQ(bs.names.size(), r.ptrs.size());
        for (size_t i = 0; i < r.ptrs.size(); ++i) ASSERT_EQ(bs.names[i], bam_rec_name(r.ptrs[i]));
    }
}

// Drops reads at odd positions and marks the others.
class OddPositionFilter : public ReadFilter {
public:
    OddPositionFilter() : ReadFilter("odd") {}
    // Returning null drops the read. The flag is set on the Read, not on the BAM record, so the
    // test also shows that changes to a Read get back into the written record.
    Read* filter(Read* read) override {
        if (read->pos % 2) return nullptr;
        read->flag |= BAM_FLAG_QCFAIL;
        return read;
    }
    // The filter has no state, so a clone decides exactly as the original does.
    ReadFilter* clone(FAHandle*) const override { return new OddPositionFilter; }
};

// Drops records whose name starts with "x".
class NameFilter : public RawReadFilter {
public:
    NameFilter() : RawReadFilter("name") {}
    // Looks at the BAM record itself, without needing a Read.
    bam1_t* filter(bam1_t* record, int) override { return bam_rec_name(record)[0] == 'x' ? nullptr : record; }
    RawReadFilter* clone(FAHandle*) const override { return new NameFilter; }
};

TEST(BlockStreamTest, FiltersRunInOrderAndWrittenRecordsCarryTheirChanges) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
    const std::string dir = bamtest::freshDir();
    const std::string hdrBam = bamtest::writeHeaderBam(
        "blockfilter", std::string(bamtest::kHD) + "@SQ\tSN:c1\tLN:100000\n@RG\tID:g1\tSM:s\n",
        {{"c1", 100000}});
    bamtest::Inputs in;
    in.add(hdrBam);
    ReadFileHeader header;
    mergeInputHeaders(header, in.list);
    // The read group g1 is the one declared in the header file written above.
    Records r(3000, 4, "g1");
    OddPositionFilter odd;
    NameFilter names;
    std::vector<std::string> outputs;
    for (int threads : {1, 2, 4}) {
        Pool pool(threads);
        VectorStream src(r.ptrs, 0);
        const std::string out = dir + "/f" + std::to_string(threads) + ".bam";
        std::unique_ptr<ReadWriter> w = createReadWriter(out, nullptr, {}, "bam");
        w->open(nullptr, in.list[0]->getHeader(), 1, 1);
        // The writer shares its pool with the block stream, so compression and filtering compete
        // for the same workers.
        w->setThreadPool(&pool.pool);
        BlockStream bs;
        bs.header = &header;
        bs.input = &src;
        bs.output = w.get();
        bs.readFilters = {&odd};
        bs.rawFilters = {&names};
        bs.blockRecords = 100;
        bs.blocksInFlight = threads;
        bs.pool = &pool.pool;
        bs.run();
        // Counts what was read from the input, before either filter drops anything.
        EXPECT_EQ(bs.recordsRead, 3000);
        // Read while the writer object still exists, so run() itself must have completed the file.
        outputs.push_back(bamtest::readFile(out));
        std::vector<std::string> lines = bamtest::viewLines(out);
        // Every fifth name starts with "x"; odd positions go too.
        int want = 0;
        // Of 3000 records 1500 have even positions, and 300 of those are multiples of 5 as well,
        // which leaves 1200.
        for (int i = 0; i < 3000; ++i) want += i % 5 != 0 && i % 2 == 0;
        ASSERT_EQ(static_cast<int>(lines.size()), want);
        for (const std::string& l : lines) {
            std::vector<std::string> f = bamtest::splitTabs(l);
            EXPECT_EQ(f[0][0], 'r');
            EXPECT_EQ(std::stoi(f[3]) % 2, 1) << l; // 1-based: even 0-based positions
            // 512 is BAM_FLAG_QCFAIL, set by OddPositionFilter on the reads it keeps.
            EXPECT_EQ(f[1], "512") << l;
        }
    }
    // Byte equality, so block boundaries in the compressed file may not depend on the number of
    // threads either.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(BlockStreamTest, FailuresOfEitherSideReachTheCaller) {
    Records r(5000);
    for (int threads : {0, 1, 2, 8}) {
        // The reader side: a damaged record in the input.
        {
            Pool pool(threads);
            VectorStream src(r.ptrs, 0, 4321);
            RecordingBlockStream bs;
            bs.input = &src;
            bs.blockRecords = 64;
            bs.blocksInFlight = 4;
            bs.pool = &pool.pool;
            // Whichever thread meets the error, it has to surface here as an exception from run(),
            // and run() must not hang on blocks still in flight.
            EXPECT_THROW(bs.run(), RuntimeError) << threads;
            // Only an upper bound: blocks read before the damaged record may or may not have been
            // written when the error stops the stream.
            EXPECT_LE(bs.names.size(), 4321u);
        }
        // The writer side: an output that cannot be written.
        {
            Pool pool(threads);
            VectorStream src(r.ptrs, 0);
            bamtest::ContigList contigs = {{"c1", 100000}};
            BamHeaderPtr h =
                bamtest::makeHeader(contigs, std::string(bamtest::kHD) + "@SQ\tSN:c1\tLN:100000\n");
            // On Linux every write to /dev/full fails for lack of space, while opening it
            // succeeds, so the error comes from writing.
            std::unique_ptr<ReadWriter> w = createReadWriter("/dev/full", nullptr, {}, "bam");
            w->open(nullptr, h.get(), 1, 0);
            BlockStream bs;
            bs.input = &src;
            bs.output = w.get();
            bs.blockRecords = 64;
            bs.blocksInFlight = 4;
            bs.pool = &pool.pool;
            try {
                bs.run();
                // Reached only if run() returns normally, which would mean the write error was
                // lost.
                ADD_FAILURE() << "no error at " << threads << " threads";
            } catch (const RuntimeError& e) {
                EXPECT_NE(std::string(e.what()).find("Failed to write to /dev/full"), std::string::npos)
                    << e.what();
            }
        }
    }
}

} // namespace

} // namespace quiravel
