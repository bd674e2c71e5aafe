/*
 * Runs BamWriter over generated, sorted reads and checks the files it leaves behind, both as a
 * standalone BAM with header and index and as a headerless part whose index data stays in memory.
 * The fixture builds the input once for the suite, and the tests share its records and header
 * read-only. A writer goes through open, an optional setThreadPool, write in sorted order and
 * doneBam; after a part, takeIndexData hands over what the index needs. Cases that limit file
 * size, drop privileges or redirect standard output run in a child process, which reports through
 * its exit code and captured stderr.
 */
#include "readdata/bam/BamWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/ParallelReadWriter.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

using bamtest::readFile;
using bamtest::run;

namespace {

using bamtest::exists;
using bamtest::fileSize;
using bamtest::Pool;

// The size test comes first, because a file shorter than 28 bytes would put the start of the
// comparison before the buffer. A file of exactly 28 bytes can pass: that is an output without any
// records.
bool endsWithEofBlock(const std::string& p) {
    std::string data = readFile(p);
    return data.size() >= 28 && memcmp(data.data() + data.size() - 28, BGZFHandle::kEofBlock, 28) == 0;
}

class BamWriterTest : public bamtest::BamOutputTest {
protected:
    // Without samtools no input is made, so recs_ stays unset and SetUp has to stop before
    // touching it. The 300 after the contig list is the number of unplaced reads;
    // UnplacedPartCountsItsReads depends on that figure.
    static void SetUpTestSuite() {
        if (!bamtest::haveSamtools()) return;
        makeInput(generatedSam({{"chr1", 400000, 5000}, {"chr2", 150000, 1500}, {"chr3", 1200000, 2500}}, 300,
                               20240917u),
                  "-b");
    }

    void SetUp() override {
        BamOutputTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be asked for here. Otherwise the lines below would run without an input.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NE(recs_, nullptr);
        ASSERT_GT(recs().size(), 9000u);
    }

    // Writes every input record as a standalone output; 0 or the failing
    // step's result.
    int writeStandalone(const std::string& out, const ReadWriterOptions& opts, thread_coop* pool,
                        std::string* error = nullptr) {
        // The writer lives only inside this call. An early return after a refused record therefore
        // destroys it without doneBam, the same situation as in
        // WriterDestroyedBeforeDoneBamLeavesNoFinishedOutput. Exceptions are not turned into a
        // result here; callers that expect them catch them.
        BamWriter w(out, opts);
        // A null path means the output goes to the name given to the constructor. The two flags
        // ask for a header and an index, in that order; parts pass a path and 0, 1.
        w.open(nullptr, header(), 1, 1);
        if (pool) w.setThreadPool(pool);
        for (auto& r : recs()) {
            if (w.write(r.get()) < 0) {
                if (error) *error = w.getErrorMessage();
                return -1;
            }
        }
        int rc = w.doneBam();
        if (rc < 0 && error) *error = w.getErrorMessage();
        return rc;
    }

    // The regions whose counts must agree between two indexes.
    std::vector<std::string> indexRegions() const override {
        // The first two regions sit at the very ends of chr1 (400000 bases) and chr2 (150000
        // bases). The third straddles 1048576, which is 2^20 and a border between bins of a BAI
        // index, so reads on both sides of it and across it are counted.
        return regionsWith({"chr1:399600-400000", "chr2:149500-150000", "chr3:1048000-1049000"});
    }

    static bam_header_t* header() { return inputHeader(); }
};

// ---------------------------------------------------------------------------
// Standalone outputs

TEST_F(BamWriterTest, StandaloneCopyIsCompleteAndIndexed) {
    // A thread count of 0 still creates a pool and hands it to the writer, which is a different
    // path from -1, where the writer gets a null pool and compresses inline.
    struct Case {
        int threads; // -1: no pool
        const char* level;
    } cases[] = {{-1, nullptr}, {-1, "1"}, {0, "1"}, {4, nullptr}, {4, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "threads " << c.threads << " level " << (c.level ? c.level : "-"));
        const std::string out = path("out.bam");
        ReadWriterOptions opts;
        if (c.level) opts["bam_compression"] = c.level;
        std::unique_ptr<Pool> pool(c.threads >= 0 ? new Pool(c.threads) : nullptr);
        ASSERT_EQ(writeStandalone(out, opts, pool ? &pool->pool : nullptr), 0);
        EXPECT_EQ(run("samtools quickcheck " + out), 0);
        EXPECT_EQ(view(out), *inputView_);
        std::string h;
        // Without --no-PG samtools would add a @PG line about itself to the printed header, and
        // the comparison with the original text would fail.
        ASSERT_EQ(run("samtools view -H --no-PG " + out, &h), 0);
        EXPECT_EQ(h, std::string(header()->text));
        // Compression on tasks gives the same bytes (tested below), so the
        // index is cross-checked for the inline cases.
        if (c.threads < 0)
            expectIndexAgrees(out, out + ".bai");
        else
            EXPECT_TRUE(exists(out + ".bai"));
    }
}

// Compares a file compressed inline with files compressed through pools of several sizes. The
// inline run is the reference, so the pool may change timing but not block borders, order or
// content.
TEST_F(BamWriterTest, CompressionOnTasksGivesTheSameFileAndIndex) {
    ReadWriterOptions opts{{"bam_compression", "1"}};
    ASSERT_EQ(writeStandalone(path("sync.bam"), opts, nullptr), 0);
    // The budgets range from absent to 100, which is tiny next to 1048576. A small budget may slow
    // the writer down, but it must still finish and produce identical bytes.
    struct Case {
        int threads;
        const char* poolMem;
    } cases[] = {{4, nullptr}, {2, "1048576"}, {0, nullptr}, {3, "100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "threads " << c.threads);
        ReadWriterOptions o = opts;
        if (c.poolMem) o["async_pool_mem"] = c.poolMem;
        Pool pool(c.threads);
        ASSERT_EQ(writeStandalone(path("async.bam"), o, &pool.pool), 0);
        // Every record's offset must be where the record starts, exactly as
        // when the offsets are taken after each block is placed.
        EXPECT_EQ(readFile(path("async.bam")), readFile(path("sync.bam")));
        // The index is compared as well because it stores virtual offsets: the file position of a
        // block shifted left by 16 bits, plus the position inside the unpacked block. A record at
        // byte 300 of a block starting at 70000 gets 70000 * 65536 + 300 = 4587520300. A wrong
        // block position would show here even if the data were identical.
        EXPECT_EQ(readFile(path("async.bam.bai")), readFile(path("sync.bam.bai")));
    }
}

TEST_F(BamWriterTest, IndexNames) {
    struct Case {
        const char* file;
        const char* indexOption; // output_index_file
        const char* expected;
    } cases[] = {
        {"a.bam", nullptr, "a.bam.bai"},
        {"b", nullptr, "b.bai"},
        {"c.bam", "custom.idx", "custom.idx"},
    };
    // The suffix is appended to the whole output name and does not replace an extension, so
    // "a.bam" gives "a.bam.bai" and "b" gives "b.bai". The option replaces the complete name, and
    // the default name must then stay unused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ReadWriterOptions opts;
        if (c.indexOption) opts["output_index_file"] = path(c.indexOption);
        BamWriter w(path(c.file), opts);
        w.open(nullptr, header(), 1, 1);
        // The name is already settled after open, long before doneBam puts the index there.
        EXPECT_EQ(w.getIndexName(), path(c.expected));
        EXPECT_EQ(w.getPath(), path(c.file));
        for (size_t i = 0; i < 100; ++i) ASSERT_EQ(w.write(recs()[i].get()), 0);
        ASSERT_EQ(w.doneBam(), 0);
        EXPECT_TRUE(exists(path(c.expected)));
        if (c.indexOption) {
            EXPECT_FALSE(exists(path(c.file) + ".bai"));
        }
    }
}

TEST_F(BamWriterTest, CompressionLevelOption) {
    // The level decides the bytes; equal levels give equal files.
    struct Case {
        const char* value; // null: option absent
        const char* sameAs;
    } cases[] = {{"6", nullptr}, {"03", "3"}};
    // Returns the whole file, so callers can compare bytes as well as sizes. EXPECT is used
    // because ASSERT contains a plain return, which does not compile in a lambda that returns a
    // string.
    auto sizeWith = [&](const char* v, const std::string& name) {
        ReadWriterOptions o;
        if (v) o["bam_compression"] = v;
        EXPECT_EQ(writeStandalone(path(name), o, nullptr), 0);
        return readFile(path(name));
    };
    const std::string absent = sizeWith(nullptr, "absent.bam");
    // With sameAs null the value is compared with the file written without the option, which pins
    // the default to level 6. "03" must match "3": a leading zero changes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string got = sizeWith(c.value, "got.bam");
        std::string want = c.sameAs ? sizeWith(c.sameAs, "want.bam") : absent;
        EXPECT_EQ(got.size(), want.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files into the
        // log; the size check above gives the readable hint.
        EXPECT_TRUE(got == want);
    }
    // Anything but a whole level from 0 to 9 is refused, not read as 0 or
    // as the number it starts with.
    for (const char* bad : {"abc", "", "-1", "10", "3xyz", "nan", " 6", "6 ", "6.0"}) {
        ReadWriterOptions o;
        o["bam_compression"] = bad;
        EXPECT_THROW(BamWriter::levelFromOptions(o), InvalidArgument) << bad;
    }
    // Level 0 stores the data: clearly larger than the default.
    EXPECT_GT(sizeWith("0", "stored.bam").size(), absent.size() + absent.size() / 4);
    // Any negative level gives a mode without a digit, which leaves the choice to the default. An
    // absent option yields -1, as FactoryChoosesByFormat shows, and -7 stands for the other
    // negative values.
    EXPECT_EQ(BamWriter::modeForLevel(-7), "w");
    EXPECT_EQ(BamWriter::modeForLevel(0), "w0");
    EXPECT_EQ(BamWriter::modeForLevel(9), "w9");
}

// The budget is the whole text read as a decimal number ("12x" is not 12),
// and a bad one stops the writer when it is made, before anything exists.
TEST_F(BamWriterTest, AsyncPoolMemMustBeANumber) {
    // Messages quote the value exactly as given, blanks included, which is why the " 12" case has
    // two spaces before the number. The long row of nines consists of digits only but exceeds 64
    // bits, so it gets the range message and not the one about the format.
    struct Case {
        const char* value;
        const char* message; // the start of the refusal
    } cases[] = {
        {"lots", "Invalid value lots for option async_pool_mem: not a whole decimal number"},
        {"12x", "Invalid value 12x for option async_pool_mem: not a whole decimal number"},
        {" 12", "Invalid value  12 for option async_pool_mem"},
        {"12 ", "Invalid value 12  for option async_pool_mem"},
        {"1.5", "Invalid value 1.5 for option async_pool_mem"},
        {"0x10", "Invalid value 0x10 for option async_pool_mem"},
        {"99999999999999999999999", "Value 99999999999999999999999 of option async_pool_mem is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ReadWriterOptions o{{"async_pool_mem", c.value}};
        try {
            BamWriter w(path("x.bam"), o);
            ADD_FAILURE() << "no error";
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The factory for the parallel writer has to refuse the same value at creation, before any
        // part is written. The file check that follows covers both attempts.
        EXPECT_THROW(createParallelReadWriter(path("x.bam"), nullptr, o, "bam"), InvalidArgument);
        EXPECT_FALSE(exists(path("x.bam")));
    }
    // Leading zeros do not switch to octal: "012" is 12, not 10. An absent option is no error and
    // gives 0.
    EXPECT_EQ(BamWriter::poolMemFromOptions({{"async_pool_mem", "1048576"}}), 1048576);
    EXPECT_EQ(BamWriter::poolMemFromOptions({{"async_pool_mem", "012"}}), 12);
    EXPECT_EQ(BamWriter::poolMemFromOptions({}), 0);
}

TEST_F(BamWriterTest, ContigTooLongForIndex) {
    // The suite's header is shared by the other tests, so the length is changed in a private copy.
    BamHeaderPtr h(bam_header_copy(header()));
    // 536870912 is 2^29, the span a BAI index can address. The length equal to the limit is
    // already refused, and entry 1 is chr2, the contig named in the message.
    h->contig_lengths[1] = 536870912;
    {
        // Runs in a child so that the text on stderr can be captured: both the contig line and the
        // exception's message are looked for there. Exit code 7 means refused with no file, 3
        // refused but a file exists, and 0 no error at all.
        ChildResult r = runInChild([&] {
            BamWriter w(path("long.bam"), {});
            try {
                w.open(nullptr, h.get(), 1, 1);
            } catch (const RuntimeError& e) {
                fputs(e.what(), stderr);
                _exit(exists(path("long.bam")) ? 3 : 7);
            }
            _exit(0);
        });
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.exitCode(), 7) << "no error, or a file was left behind";
        EXPECT_NE(r.err.find("Contig chr2 length 536870912 is out of range for bam index\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Failed to create bam index, contig length out of range\n"), std::string::npos)
            << r.err;
    }
    // Without an index the length is no obstacle.
    BamWriter w(path("noindex.bam"), {});
    // Same oversized header, but the last flag is 0, so no index is requested and the length check
    // must not apply.
    w.open(nullptr, h.get(), 1, 0);
    for (size_t i = 0; i < 50; ++i) ASSERT_EQ(w.write(recs()[i].get()), 0);
    ASSERT_EQ(w.doneBam(), 0);
    EXPECT_FALSE(exists(path("noindex.bam.bai")));
    EXPECT_EQ(run("samtools quickcheck " + path("noindex.bam")), 0);
}

TEST_F(BamWriterTest, UnsortedRecordsAreRefused) {
    BamWriter w(path("unsorted.bam"), {});
    w.open(nullptr, header(), 1, 1);
    // Record 500 comes later in the sorted input than record 10, so writing them in this order
    // goes backwards. The refusal is an exception, unlike the malformed records in the next test,
    // for which write returns -1.
    ASSERT_EQ(w.write(recs()[500].get()), 0);
    try {
        w.write(recs()[10].get());
        ADD_FAILURE() << "unsorted records accepted";
    } catch (const RuntimeError& e) {
        // The message names the read that broke the order.
        const std::string expected = std::string("Read ") + bam_rec_name(recs()[10].get()) + " is not sorted";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    // Neither the data nor an index remain under the output name.
    EXPECT_FALSE(exists(path("unsorted.bam")));
    // The writer is still in scope here, so both names must be clear once the exception has
    // arrived and not just after the destructor has run.
    EXPECT_FALSE(exists(path("unsorted.bam.bai")));
}

TEST_F(BamWriterTest, RecordsOtherToolsCouldNotReadAreRefused) {
    // One CIGAR operation, 10M, consumes 10 query bases. The "short" case pairs it with 5 bases of
    // sequence; the "nowhere" case has matching lengths but position -1 without the unmapped flag.
    const uint32_t tenM = bam_cigar_gen(10, BAM_CIGAR_M);
    struct Case {
        const char* name;
        uint16_t flag;
        int32_t pos;
        int seqLen;
        const char* expected;
    } cases[] = {
        {"short", 0, 100, 5, "Read short has a CIGAR of 10 query bases for 5 bases of sequence"},
        {"nowhere", 0, -1, 10, "Read nowhere is mapped but has no position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BamWriter w(path("refused.bam"), {});
        w.open(nullptr, header(), 1, 1);
        BamRecordPtr r(bam_record_alloc());
        // Building the record must succeed, which shows that the refusal below comes from the
        // writer and not from the record functions.
        ASSERT_EQ(bam_build_record(r.get(), c.name, static_cast<int>(strlen(c.name)), c.flag, 0, c.pos,
                                   c.pos + 10, 60, 1, &tenM, -1, -1, 0, c.seqLen, nullptr, nullptr, 0,
                                   nullptr),
                  0);
        EXPECT_EQ(w.write(r.get()), -1);
        // Position 0 requires the message to start with the expected text, not merely to contain
        // it.
        EXPECT_EQ(w.getErrorMessage().find(c.expected), 0u) << w.getErrorMessage();
    }
    EXPECT_FALSE(exists(path("refused.bam")));
    // A record without its sequence ("*") is fine.
    BamWriter w(path("noseq.bam"), {});
    w.open(nullptr, header(), 1, 1);
    BamRecordPtr r(bam_record_alloc());
    // The sequence length is 0 while the CIGAR still says 10 bases. An absent sequence is exempt
    // from the length comparison that refused "short".
    ASSERT_EQ(bam_build_record(r.get(), "noseq", 5, 0, 0, 100, 110, 60, 1, &tenM, -1, -1, 0, 0, nullptr,
                               nullptr, 0, nullptr),
              0);
    EXPECT_EQ(w.write(r.get()), 0);
    EXPECT_EQ(w.doneBam(), 0);
    EXPECT_TRUE(exists(path("noseq.bam")));
}

// ---------------------------------------------------------------------------
// Part writers

TEST_F(BamWriterTest, PartHasNoHeaderAndKeepsItsIndexData) {
    // Reads of chr2 only: a part holds one contig.
    std::vector<bam1_t*> part;
    // The vector borrows pointers; recs() keeps ownership, and the writer is given the same
    // records again in the second round.
    for (auto& r : recs())
        if (r->core.tid == 1) part.push_back(r.get());
    ASSERT_GT(part.size(), 1000u);
    for (int threads : {-1, 3}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<Pool> pool(threads >= 0 ? new Pool(threads) : nullptr);
        // The writer is made with an index name that a part must ignore: index data for a part is
        // handed over in memory. The path given to open replaces "out.bam" as the target, so that
        // name must not appear either.
        BamWriter w(path("out.bam"), {{"output_index_file", path("ignored.bai")}});
        w.open(path("part_1").c_str(), header(), 0, 1);
        if (pool) w.setThreadPool(&pool->pool);
        for (bam1_t* b : part) ASSERT_EQ(w.write(b), 0);
        ASSERT_EQ(w.doneBam(), 0);
        EXPECT_FALSE(exists(path("part_1.bai")));
        EXPECT_FALSE(exists(path("ignored.bai")));
        EXPECT_FALSE(exists(path("out.bam")));
        EXPECT_TRUE(endsWithEofBlock(path("part_1")));

        // The records start at the first byte: no "BAM\1" magic.
        std::unique_ptr<BGZFHandle> in(
            new BGZFHandle(IOHandle::open(path("part_1").c_str(), "r").release(), -1));
        // The bytes are read through BGZF because the magic is inside the compressed data. Raw
        // file bytes would start with the gzip signature whether or not a header was written.
        char first[4];
        ASSERT_EQ(in->read(first, 4), 4);
        EXPECT_NE(memcmp(first, "BAM\1", 4), 0);

        std::unique_ptr<WriterDataImpl> data = w.takeIndexData();
        auto* bi = dynamic_cast<BamIndexData*>(data.get());
        ASSERT_NE(bi, nullptr);
        ASSERT_NE(bi->helper, nullptr);
        EXPECT_TRUE(bi->entries.empty());
        EXPECT_EQ(bi->helper->tidBase, 1);
        EXPECT_EQ(bi->helper->nMapped + bi->helper->nUnmapped, part.size());
        // The mask clears the low 14 bits and so rounds the first read's position down to a window
        // of 16384 bases, the unit of the BAI linear index. A first position of 20000 gives 16384;
        // one of 16383 gives 0.
        EXPECT_EQ(bi->helper->posBase, part.front()->core.pos & ~0x3fff);
        // Taking the data moves it out of the writer, so a second call has nothing left to return.
        EXPECT_EQ(w.takeIndexData(), nullptr);
    }
}

TEST_F(BamWriterTest, EmptyPartIsOnlyTheEndBlock) {
    BamWriter w(path("out.bam"), {});
    w.open(path("empty_part").c_str(), header(), 0, 1);
    ASSERT_EQ(w.doneBam(), 0);
    EXPECT_EQ(fileSize(path("empty_part")), 28);
    EXPECT_TRUE(endsWithEofBlock(path("empty_part")));
    std::unique_ptr<WriterDataImpl> data = w.takeIndexData();
    // An empty part still hands over a data object, but with no helper in it. Whoever merges parts
    // has to check helper before using it.
    auto* bi = dynamic_cast<BamIndexData*>(data.get());
    ASSERT_NE(bi, nullptr);
    EXPECT_EQ(bi->helper, nullptr);
    EXPECT_TRUE(bi->entries.empty());
}

TEST_F(BamWriterTest, UnplacedPartCountsItsReads) {
    std::vector<bam1_t*> part;
    for (auto& r : recs())
        if (r->core.tid < 0) part.push_back(r.get());
    ASSERT_EQ(part.size(), 300u);
    BamWriter w(path("out.bam"), {});
    w.open(path("part_nocoor").c_str(), header(), 0, 1);
    for (bam1_t* b : part) ASSERT_EQ(w.write(b), 0);
    ASSERT_EQ(w.doneBam(), 0);
    std::unique_ptr<WriterDataImpl> data = w.takeIndexData();
    auto* bi = dynamic_cast<BamIndexData*>(data.get());
    ASSERT_NE(bi, nullptr);
    ASSERT_NE(bi->helper, nullptr);
    EXPECT_EQ(bi->helper->nNoCoor, 300u);
    // A part has no header, so its first unplaced read starts at virtual offset 0 of the part.
    EXPECT_EQ(bi->helper->firstNoCoorOff, 0u);
}

TEST_F(BamWriterTest, PartWithTwoContigsIsRefused) {
    BamWriter w(path("out.bam"), {});
    w.open(path("mixed").c_str(), header(), 0, 1);
    // After the loop i points at the first read that is not on chr1. It is still in sorted order,
    // so write accepts it; the part is refused in doneBam.
    size_t i = 0;
    while (recs()[i]->core.tid == 0) ASSERT_EQ(w.write(recs()[i++].get()), 0);
    ASSERT_EQ(w.write(recs()[i].get()), 0);
    EXPECT_THROW(w.doneBam(), RuntimeError);
}

TEST_F(BamWriterTest, WriterReopensForEveryPart) {
    // One writer, one part per contig and one for the unplaced reads, the
    // way an engine reopens its writer for every shard; then a standalone
    // output from the same writer.
    Pool pool(2);
    BamWriter w(path("final.bam"), {});
    w.setThreadPool(&pool.pool); // kept across reopening
    // The contigs come in file order with the unplaced reads last. Their files are part_1, part_2,
    // part_3 and, for -1, part_0.
    for (int tid : {0, 1, 2, -1}) {
        SCOPED_TRACE(tid);
        const std::string part = path("part_" + std::to_string(tid + 1));
        w.open(part.c_str(), header(), 0, 1);
        EXPECT_EQ(w.getPath(), part);
        size_t n = 0;
        for (auto& r : recs()) {
            if (r->core.tid != tid) continue;
            ASSERT_EQ(w.write(r.get()), 0);
            ++n;
        }
        // doneBam has to come before takeIndexData, and also before the next open, which throws
        // while an output is unfinished.
        ASSERT_EQ(w.doneBam(), 0);
        EXPECT_TRUE(endsWithEofBlock(part));
        std::unique_ptr<WriterDataImpl> data = w.takeIndexData();
        auto* bi = dynamic_cast<BamIndexData*>(data.get());
        ASSERT_NE(bi, nullptr);
        ASSERT_NE(bi->helper, nullptr);
        EXPECT_EQ(bi->helper->tidBase, tid);
        // Reads without a contig are counted in nNoCoor, the others as mapped or unmapped on their
        // contig, so the number to compare depends on tid.
        uint64_t counted = tid < 0 ? bi->helper->nNoCoor : bi->helper->nMapped + bi->helper->nUnmapped;
        EXPECT_EQ(counted, n);
    }
    w.open(nullptr, header(), 1, 1);
    for (auto& r : recs()) ASSERT_EQ(w.write(r.get()), 0);
    ASSERT_EQ(w.doneBam(), 0);
    // A standalone output writes its index to disk in doneBam, so nothing remains to be taken.
    EXPECT_EQ(w.takeIndexData(), nullptr);
    EXPECT_EQ(view(path("final.bam")), *inputView_);
    expectIndexAgrees(path("final.bam"), path("final.bam.bai"));
}

TEST_F(BamWriterTest, OpenRules) {
    BamWriter w(path("out.bam"), {});
    // A standalone output without header could not be read back.
    EXPECT_THROW(w.open(nullptr, nullptr, 1, 1), InvalidArgument);
    EXPECT_FALSE(exists(path("out.bam")));
    // Opening again before doneBam is a mistake.
    w.open(path("p1").c_str(), header(), 0, 1);
    // The refused second open must leave the first output intact: the doneBam after it still
    // succeeds.
    EXPECT_THROW(w.open(path("p2").c_str(), header(), 0, 1), RuntimeError);
    EXPECT_EQ(w.doneBam(), 0);
    EXPECT_EQ(w.doneBam(), 0); // nothing left to finish
}

// ---------------------------------------------------------------------------
// Factory and errors

TEST_F(BamWriterTest, FactoryChoosesByFormat) {
    for (const char* f : {"bam", "BAM", "Bam"}) {
        std::unique_ptr<ReadWriter> w = createReadWriter("x.bam", nullptr, {{"bam_compression", "4"}}, f);
        ASSERT_NE(dynamic_cast<BamWriter*>(w.get()), nullptr) << f;
        EXPECT_EQ(w->getName(), "x.bam");
        // The option is already parsed when the factory returns, without any open.
        EXPECT_EQ(w->getLevel(), 4);
        EXPECT_EQ(w->getError(), 0);
    }
    EXPECT_EQ(createReadWriter("x.bam", nullptr, {}, "bam")->getLevel(), -1);
    // CRAM goes to the writer the CRAM library registers.
    for (const char* f : {"cram", "CRAM"}) {
        auto w = createReadWriter("x.cram", nullptr, {}, f);
        ASSERT_NE(w, nullptr) << f;
        EXPECT_EQ(dynamic_cast<BamWriter*>(w.get()), nullptr) << f;
    }
    EXPECT_THROW(createReadWriter("x.sam", nullptr, {}, "sam"), InvalidArgument);
}

TEST_F(BamWriterTest, WriteBeforeOpenFails) {
    BamWriter w(path("out.bam"), {});
    // Misuse is reported as a result here, with the error code and message kept in the writer, and
    // not as an exception.
    EXPECT_EQ(w.write(recs()[0].get()), -1);
    EXPECT_NE(w.getError(), 0);
    EXPECT_FALSE(w.getErrorMessage().empty());
}

TEST_F(BamWriterTest, UnwritableLocationFailsOnOpen) {
    // Mode 0555 has no write bit. The other two cases fail for different reasons: a parent
    // directory that does not exist, and a regular file used as a directory.
    ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
    bamtest::writeFile(path("plainfile"), "x");
    struct Case {
        std::string out;
        bool dropPrivileges; // a read-only directory stops only unprivileged users
    } cases[] = {
        {path("locked/out.bam"), true}, {path("missing/out.bam"), false}, {path("plainfile/out.bam"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        ChildResult r = runInChild([&] {
            // Root bypasses directory permissions, so the child changes to an unprivileged user id
            // first. This happens in the child because the test process itself must keep its
            // rights. Exit code 9 marks a setup that failed, apart from the expected 7.
            if (c.dropPrivileges && geteuid() == 0 && setuid(65534) != 0) _exit(9);
            BamWriter w(c.out, {});
            try {
                w.open(nullptr, header(), 1, 1);
            } catch (const RuntimeError& e) {
                fputs(e.what(), stderr);
                _exit(7);
            }
            _exit(0);
        });
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.exitCode(), 7);
        EXPECT_NE(r.err.find("Failed to open " + c.out + ": "), std::string::npos) << r.err;
        EXPECT_FALSE(exists(c.out));
    }
}

TEST_F(BamWriterTest, FullDeviceFailsWithoutIndex) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (int threads : {-1, 2}) {
        SCOPED_TRACE(threads);
        std::unique_ptr<Pool> pool(threads >= 0 ? new Pool(threads) : nullptr);
        // The default index name would be /dev/full.bai, outside the test's directory, so the
        // index gets a name here that can be checked.
        ReadWriterOptions opts{{"output_index_file", path("full.bai")}};
        std::string error;
        int rc;
        // The device accepts being opened and fails on writing, so the error may surface as an
        // exception or as a result, depending on which step notices it. -2 marks the exception,
        // and both ways must carry the system's reason.
        try {
            rc = writeStandalone("/dev/full", opts, pool ? &pool->pool : nullptr, &error);
        } catch (const RuntimeError& e) {
            rc = -2;
            error = e.what();
        }
        EXPECT_NE(rc, 0);
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_FALSE(exists(path("full.bai")));
    }
}

TEST_F(BamWriterTest, FileSizeLimitFailureLeavesNothingBehind) {
    // A regular file that cannot grow: the write fails part way, and neither
    // the truncated data nor an index may remain under the output name.
    for (int threads : {-1, 2}) {
        SCOPED_TRACE(threads);
        const std::string out = path("limited.bam");
        ChildResult r = runInChild([&] {
            // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets
            // the write fail with EFBIG, whose text is the "File too large" expected below.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {200000, 200000};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(9);
            // The pool is created inside the child because threads started before a fork do not
            // exist in the new process.
            std::unique_ptr<Pool> pool(threads >= 0 ? new Pool(threads) : nullptr);
            std::string error;
            int rc;
            try {
                // Level 0 stores the data, so the limit is certainly reached: more than 9000
                // records with at least 36 bytes each come to over 324000 bytes, against 200000
                // allowed.
                rc = writeStandalone(out, {{"bam_compression", "0"}}, pool ? &pool->pool : nullptr, &error);
            } catch (const RuntimeError& e) {
                rc = -2;
                error = e.what();
            }
            fputs(error.c_str(), stderr);
            _exit(rc == 0 ? 0 : 7);
        });
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.exitCode(), 7);
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".bai"));
    }
}

TEST_F(BamWriterTest, WriterDestroyedBeforeDoneBamLeavesNoFinishedOutput) {
    {
        BamWriter w(path("dropped.bam"), {});
        w.open(nullptr, header(), 1, 1);
        for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(w.write(recs()[i].get()), 0);
    }
    EXPECT_FALSE(exists(path("dropped.bam")));
    EXPECT_FALSE(exists(path("dropped.bam.bai")));

    // On standard output the bytes cannot be taken back, but no end-of-file
    // block follows them.
    const std::string captured = path("stdout.bin");
    ChildResult r = runInChild([&] {
        sendStdoutTo(captured);
        {
            // Declared before the writer, the pool is destroyed after it, so it still exists while
            // the writer's destructor deals with unfinished work. The inner scope is needed
            // because _exit runs no destructors.
            Pool pool(2);
            BamWriter w("-", {});
            w.open(nullptr, header(), 1, 1);
            w.setThreadPool(&pool.pool);
            for (size_t i = 0; i < 3000; ++i)
                if (w.write(recs()[i].get()) < 0) _exit(8);
        }
        _exit(exists("-.bai") ? 3 : 0);
    });
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    // More than 28 bytes shows that data really reached standard output, so the missing end block
    // below is not just the result of an empty file.
    EXPECT_GT(fileSize(captured), 28);
    EXPECT_FALSE(endsWithEofBlock(captured));
    EXPECT_NE(run("samtools quickcheck " + captured + " 2>/dev/null"), 0);
}

TEST_F(BamWriterTest, StandardOutput) {
    const std::string captured = path("stdout.bam");
    ChildResult r = runInChild([&] {
        sendStdoutTo(captured);
        try {
            _exit(writeStandalone("-", {}, nullptr) == 0 ? 0 : 7);
        } catch (const Exception& e) {
            fputs(e.what(), stderr);
            _exit(8);
        }
    });
    ASSERT_TRUE(r.exited());
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + captured), 0);
    EXPECT_EQ(view(captured), *inputView_);
    // The index of standard output goes to "-.bai" in the working directory.
    ASSERT_TRUE(exists(path("-.bai")));
    expectIndexAgrees(captured, path("-.bai"));
}

} // namespace

} // namespace quiravel
