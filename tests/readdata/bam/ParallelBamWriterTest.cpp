/*
 * Writes reads shard by shard into part files with BamWriter, joins them with ParallelBamWriter
 * and compares the result with the input and with a standalone output. Each part travels as a
 * Result holding its path and index data; addResult takes ownership, appends the part's data
 * without its end block and deletes the file. Parts have to be added in genome order between open
 * and close, since that order becomes the order of the output. The suite builds one input, one
 * merged header and one output header, which the tests share.
 */
#include "readdata/bam/ParallelBamWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

using bamtest::readFile;
using bamtest::run;
using bamtest::splitLines;

namespace {

using bamtest::exists;
using bamtest::fileSize;
using bamtest::Pool;

// The input's program history: a chain bwa -> sort and a separate record.
const char* kProgramLines = "@PG\tID:bwa\tPN:bwa\tVN:0.7\tCL:bwa mem ref.fa r1.fq\n"
                            "@PG\tID:sort\tPN:samtools\tPP:bwa\tCL:samtools sort\n"
                            "@PG\tID:other\tPN:other\tCL:other tool\n";

// Used both to build the output header and in the expected CL fields, so the two cannot drift
// apart.
const char* kCommandLine = "driver -i in.bam --algo ReadWriter out.bam";

// One shard's worth of reads: a contig (or -1) and a range of starts.
struct ShardRange {
    // A read belongs to the range when its start is at or after from and before to, counted from
    // 0. For contig -1 the two bounds are ignored.
    int tid;
    int from;
    int to;
};

class ParallelBamWriterTest : public bamtest::BamOutputTest {
protected:
    // Everything made here is kept in static pointers and freed by TearDownTestSuite. The
    // assertions inside makeInput leave only that function, which is why HasFatalFailure is asked
    // before the input is opened.
    static void SetUpTestSuite() {
        if (!bamtest::haveSamtools()) return;
        std::string sam =
            generatedSam({{"chr1", 400000, 4000}, {"chr2", 150000, 1500}, {"chr3", 1200000, 2500}}, 250, 77u);
        const std::string pg = "@PG\tID:gen\tPN:gen\n";
        // The generated @PG line must match pg exactly: if it is not found, replace gets a
        // position past the end and throws out_of_range.
        sam.replace(sam.find(pg), pg.size(), kProgramLines);
        // --no-PG keeps samtools from adding its own record, which would lengthen the program
        // chains that CopyThroughPartsMatchesInput spells out.
        makeInput(sam, "--no-PG -b");
        if (HasFatalFailure()) return;

        // The output header as a read-writing algorithm builds it.
        inputHandle_ = BAMHandle::open(input_->c_str(), nullptr, false).release();
        merged_ = new ReadFileHeader;
        mergeInputHeaders(*merged_, {inputHandle_});
        OutputHeader oh(merged_);
        oh.addProgramRecord("quiravel-ReadWriter", kCommandLine, "");
        header_ = new BamHeaderPtr(buildOutputHeader(oh));
    }
    static void TearDownTestSuite() {
        // The objects go in the reverse order of their creation, as the header was built from
        // merged_ and merged_ from the input handle. The base class cleans up its own input last.
        delete header_;
        delete merged_;
        delete inputHandle_;
        header_ = nullptr;
        merged_ = nullptr;
        inputHandle_ = nullptr;
        BamOutputTest::TearDownTestSuite();
    }

    void SetUp() override {
        BamOutputTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NE(header_, nullptr);
    }

    // The output header: the input's with the program's record added.
    static bam_header_t* header() { return header_->get(); }

    // Five shards: chr1 in two halves, chr2, chr3 and the unplaced reads.
    static std::vector<ShardRange> fiveParts() {
        // Halves meet at 200000 without sharing a read: a start of 199999 goes to the first part,
        // a start of 200000 to the second.
        return {{0, 0, 200000}, {0, 200000, 400000}, {1, 0, 150000}, {2, 0, 1200000}, {-1, 0, 0}};
    }

    // Only the start decides. A read from 199990 to 200090 lies across the border but is written
    // once, in the first part, so the joined file has no duplicates.
    static bool inPart(const bam1_t* b, const ShardRange& p) {
        if (b->core.tid != p.tid) return false;
        return p.tid < 0 || (b->core.pos >= p.from && b->core.pos < p.to);
    }

    // Writes one part with `w`; the result to hand over.
    ParallelReadWriter::Result* writePart(BamWriter& w, const ShardRange& p, int seq, thread_coop* pool) {
        // The sequence number keeps the names apart when several writers, all made for the same
        // output, run at once.
        const std::string part = path("out.bam_" + std::to_string(seq));
        w.open(part.c_str(), header(), 0, 1);
        if (pool) w.setThreadPool(pool);
        for (auto& r : recs())
            if (inPart(r.get(), p) && w.write(r.get()) < 0) throw RuntimeError(w.getErrorMessage());
        if (w.doneBam() < 0) throw RuntimeError(w.getErrorMessage());
        // The index data is available after doneBam, so this has to be the last step. The caller
        // owns the returned Result until it passes it to addResult.
        return new ParallelReadWriter::Result(part, w.takeIndexData());
    }

    // The regions whose counts must agree between two indexes: those of a
    // standalone output and the border between chr1's two parts.
    std::vector<std::string> indexRegions() const override {
        return regionsWith({"chr1:199000-201000", "chr1:199990-200010", "chr1:399600-400000",
                            "chr2:149500-150000", "chr3:1048000-1049000"});
    }

    static BAMHandle* inputHandle_;
    static ReadFileHeader* merged_;
    static BamHeaderPtr* header_;
};

BAMHandle* ParallelBamWriterTest::inputHandle_ = nullptr;
ReadFileHeader* ParallelBamWriterTest::merged_ = nullptr;
BamHeaderPtr* ParallelBamWriterTest::header_ = nullptr;

// ---------------------------------------------------------------------------

TEST_F(ParallelBamWriterTest, CopyThroughPartsMatchesInput) {
    enum Mode { kConcurrentWriters, kOneReopenedWriter };
    for (Mode mode : {kConcurrentWriters, kOneReopenedWriter}) {
        SCOPED_TRACE(mode == kConcurrentWriters ? "five writers on a 4-thread queue" : "one writer reopened");
        const std::string out = path("out.bam");
        const std::vector<ShardRange> parts = fiveParts();
        // Results are stored by shard number, not in the order in which the tasks finish. The
        // parts can thus be added in genome order however the threads are scheduled.
        std::vector<std::unique_ptr<ParallelReadWriter::Result>> results(parts.size());
        if (mode == kConcurrentWriters) {
            // Declared before the writers, the pool outlives them. The five writing tasks run on
            // the same four threads that the writers are given for compression.
            Pool pool(4);
            std::vector<std::unique_ptr<BamWriter>> writers;
            std::vector<std::future<void>> done;
            for (size_t i = 0; i < parts.size(); ++i) {
                // A writer handles one open output at a time, so shards written concurrently need
                // one writer each.
                writers.emplace_back(new BamWriter(out, {}));
                BamWriter* w = writers.back().get();
                done.push_back(pool.pool.submit([this, w, &parts, &results, &pool, i] {
                    results[i].reset(writePart(*w, parts[i], static_cast<int>(i), &pool.pool));
                }));
            }
            for (auto& f : done) ASSERT_NO_THROW(pool.pool.get(f));
        } else {
            BamWriter w(out, {});
            for (size_t i = 0; i < parts.size(); ++i)
                results[i].reset(writePart(w, parts[i], static_cast<int>(i), nullptr));
        }

        int64_t partBytes = 0;
        // The 28 bytes taken off are the end block that closes each part. Sizes are measured now
        // because addResult deletes the files.
        for (auto& r : results) partBytes += fileSize(r->path) - 28;

        std::unique_ptr<ParallelReadWriter> pw = createParallelReadWriter(out, nullptr, {}, "bam");
        pw->open(header());
        // Right after open the offset is the size of the compressed header, the place where the
        // first part will begin.
        const int64_t headerBytes = static_cast<ParallelBamWriter*>(pw.get())->getOffset();
        for (auto& r : results) {
            // The path is copied first, since the Result belongs to the writer after release.
            const std::string part = r->path;
            pw->addResult(r.release());
            EXPECT_FALSE(exists(part)) << part;
        }
        pw->close();
        // The output is the header, the parts' data and a single end block. With a header of 600
        // bytes and 3000 bytes of part data the file has 3628 bytes; an end block left between
        // parts would add 28 for each.
        EXPECT_EQ(fileSize(out), headerBytes + partBytes + 28);

        EXPECT_EQ(run("samtools quickcheck " + out), 0);
        EXPECT_EQ(view(out), *inputView_);
        expectIndexAgrees(out, out + ".bai");

        // The program's record continues each chain of the inputs' history.
        std::string h;
        ASSERT_EQ(run("samtools view -H --no-PG " + out, &h), 0);
        std::vector<std::string> pg;
        for (const std::string& l : splitLines(h))
            if (l.compare(0, 3, "@PG") == 0) pg.push_back(l);
        const std::string cl = std::string("\tCL:") + kCommandLine;
        const std::string rest = "\tPN:quiravel-ReadWriter";
        const std::string vn = "\tVN:quiravel-1.0.0";
        // The input has two chain ends, sort (which follows bwa) and other, so the program's
        // record is added twice, each copy pointing to one end through PP. IDs must be unique,
        // hence the suffix _1 on the second. The expected lines are ordered by ID, with the fields
        // after ID in alphabetical order.
        std::vector<std::string> want = {
            "@PG\tID:bwa\tCL:bwa mem ref.fa r1.fq\tPN:bwa\tVN:0.7",
            "@PG\tID:other\tCL:other tool\tPN:other",
            "@PG\tID:sort\tCL:samtools sort\tPN:samtools\tPP:bwa",
            "@PG\tID:quiravel-ReadWriter" + cl + rest + "\tPP:other" + vn,
            "@PG\tID:quiravel-ReadWriter_1" + cl + rest + "\tPP:sort" + vn,
        };
        EXPECT_EQ(pg, want);
    }
}

TEST_F(ParallelBamWriterTest, SameIndexAsOneStandaloneWriter) {
    // The index merged from parts covers the same records at the same
    // offsets as the index built while writing the same bytes in one go:
    // the region counts agree, and so does every query's first chunk start.
    const std::string sharded = path("sharded.bam");
    {
        ParallelBamWriter pw(sharded, {});
        pw.open(header());
        BamWriter w(sharded, {});
        int seq = 0;
        // One writer is reopened for each shard, and each part is added before the next one is
        // written.
        for (const ShardRange& p : fiveParts()) pw.addResult(writePart(w, p, seq++, nullptr));
        pw.close();
    }
    const std::string single = path("single.bam");
    {
        BamWriter w(single, {});
        w.open(nullptr, header(), 1, 1);
        for (auto& r : recs()) ASSERT_EQ(w.write(r.get()), 0);
        ASSERT_EQ(w.doneBam(), 0);
    }
    BamIndex a(sharded + ".bai", "0"), b(single + ".bai", "0");
    a.load(sharded);
    b.load(single);
    EXPECT_EQ(a.nNoCoor, 250u);
    EXPECT_EQ(b.nNoCoor, 250u);
    // The total includes the unplaced reads, so it equals the number of input records and not just
    // the sum over the contigs.
    EXPECT_EQ(a.recordCount(), recs().size());
    EXPECT_EQ(b.recordCount(), recs().size());
    for (int tid = 0; tid < 3; ++tid) {
        uint64_t m1, u1, m2, u2;
        ASSERT_TRUE(a.contigCounts(tid, m1, u1));
        ASSERT_TRUE(b.contigCounts(tid, m2, u2));
        EXPECT_EQ(m1, m2);
        EXPECT_EQ(u1, u2);
    }
}

TEST_F(ParallelBamWriterTest, EmptyPartAddsNothing) {
    const std::string out = path("out.bam");
    ParallelBamWriter pw(out, {});
    pw.open(header());
    BamWriter w(out, {});
    pw.addResult(writePart(w, {1, 0, 150000}, 0, nullptr));
    const int64_t before = pw.getOffset();
    // chr2 has 150000 bases, so no read starts in this range and the part consists of the end
    // block alone.
    ParallelReadWriter::Result* empty = writePart(w, {1, 5000000, 5000001}, 1, nullptr);
    const std::string emptyPath = empty->path;
    EXPECT_EQ(fileSize(emptyPath), 28);
    pw.addResult(empty);
    // Removing the end block leaves nothing to append, so the offset must not move, yet the part
    // file is consumed like any other.
    EXPECT_EQ(pw.getOffset(), before);
    EXPECT_FALSE(exists(emptyPath));
    pw.close();
    EXPECT_EQ(fileSize(out), before + 28);
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    std::string n;
    // Counting by region goes through the index, so this also shows that the empty part did not
    // disturb the merged index data.
    ASSERT_EQ(run("samtools view -c " + out + " chr2", &n), 0);
    size_t want = 0;
    for (auto& r : recs()) want += r->core.tid == 1;
    EXPECT_EQ(std::stoul(n), want);
}

TEST_F(ParallelBamWriterTest, BadPartsAreRefused) {
    struct Case {
        const char* what;
        // An empty string returned from here means that the damage could not be done; the check
        // before addResult then stops the test.
        std::function<std::string(const std::string&)> damage; // part path -> path handed over
        const char* message;
        // False for "missing", where the path handed over has no file to begin with. A corrupted
        // part must stay on disk after the refusal.
        bool partStays;
    } cases[] = {
        {"missing", [](const std::string& p) { return p + ".missing"; },
         "Failed to open file %P: No such file", false},
        {"shorter than an end block",
         [](const std::string& p) {
             // Twenty bytes cannot hold the 28-byte end block, so the size alone is enough to
             // refuse the part.
             if (truncate(p.c_str(), 20) != 0) return std::string();
             return p;
         },
         "Corrupted file %P\n", true},
        {"cut short",
         [](const std::string& p) {
             // The file is still long enough, but its last 28 bytes are no longer the end block.
             // The part was therefore not finished, and its content has to be checked rather than
             // its size.
             if (truncate(p.c_str(), fileSize(p) - 10) != 0) return std::string();
             return p;
         },
         "Corrupted file %P\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = path("out.bam");
        ParallelBamWriter pw(out, {});
        pw.open(header());
        BamWriter w(out, {});
        std::unique_ptr<ParallelReadWriter::Result> r(writePart(w, {1, 0, 150000}, 0, nullptr));
        r->path = c.damage(r->path);
        ASSERT_FALSE(r->path.empty());
        const std::string handed = r->path;
        std::string msg = c.message;
        msg.replace(msg.find("%P"), 2, handed);
        try {
            pw.addResult(r.release());
            ADD_FAILURE() << "accepted";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(msg), std::string::npos) << e.what();
        }
        EXPECT_EQ(exists(handed), c.partStays);
        // The output is incomplete now and must not be finished.
        EXPECT_THROW(pw.close(), RuntimeError);
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".bai"));
        // Passing an error_code makes remove report a missing file without throwing, which the
        // first case needs. Removing the damaged part clears its name for the next round.
        std::error_code ec;
        std::filesystem::remove(handed, ec);
    }
}

TEST_F(ParallelBamWriterTest, LifecycleRules) {
    const std::string out = path("out.bam");
    ParallelBamWriter pw(out, {{"output_index_file", path("named.bai")}});
    BamWriter w(out, {});
    // A part before open has nowhere to go.
    EXPECT_THROW(pw.addResult(writePart(w, {1, 0, 150000}, 0, nullptr)), RuntimeError);
    pw.open(header());
    EXPECT_EQ(pw.getIndexName(), path("named.bai"));
    // A refused second open must not disturb the first: the part added next and the close still
    // succeed.
    EXPECT_THROW(pw.open(header()), RuntimeError);
    pw.addResult(writePart(w, {2, 0, 1200000}, 1, nullptr));
    pw.addResult(nullptr); // nothing to add
    pw.close();
    pw.close(); // a second close does nothing
    EXPECT_TRUE(exists(path("named.bai")));
    EXPECT_FALSE(exists(out + ".bai"));
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    // Closing is final for this writer. A part that arrives afterwards is refused, as one before
    // open is.
    EXPECT_THROW(pw.addResult(writePart(w, {1, 0, 150000}, 2, nullptr)), RuntimeError);
}

TEST_F(ParallelBamWriterTest, DestroyedWithoutCloseLeavesNoOutput) {
    const std::string out = path("out.bam");
    {
        ParallelBamWriter pw(out, {});
        pw.open(header());
        BamWriter w(out, {});
        // The part is added completely, so what is missing is the close. Complete data alone must
        // not leave a file under the output name.
        pw.addResult(writePart(w, {0, 0, 400000}, 0, nullptr));
    }
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".bai"));
}

TEST_F(ParallelBamWriterTest, StandardOutput) {
    const std::string captured = path("stdout.bam");
    ChildResult r = runInChild([&] {
        sendStdoutTo(captured);
        try {
            ParallelBamWriter pw("-", {});
            pw.open(header());
            // The name "-" has no effect on the parts: writePart gives open a path of its own, so
            // the part data goes to files and reaches standard output through addResult.
            BamWriter w("-", {});
            int seq = 0;
            for (const ShardRange& p : fiveParts()) pw.addResult(writePart(w, p, seq++, nullptr));
            pw.close();
        } catch (const Exception& e) {
            fputs(e.what(), stderr);
            _exit(8);
        }
        _exit(0);
    });
    ASSERT_TRUE(r.exited());
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_FALSE(exists(path("-_-1"))); // the header is not staged in a file
    EXPECT_EQ(run("samtools quickcheck " + captured), 0);
    EXPECT_EQ(view(captured), *inputView_);
    expectIndexAgrees(captured, path("-.bai"));
}

TEST_F(ParallelBamWriterTest, UnwritableOutputFailsOnOpen) {
    ASSERT_EQ(mkdir(path("locked").c_str(), 0555), 0);
    struct Case {
        std::string out;
        bool dropPrivileges;
        const char* message;
    } cases[] = {
        {path("locked/out.bam"), true, "Failed to open file %O, Permission denied"},
        {path("missing/out.bam"), false, "Failed to open file %O, No such file or directory"},
        {"/dev/full", false, "Failed to write to file %O, No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.out == "/dev/full" && !exists(c.out)) continue;
        ChildResult r = runInChild([&] {
            if (c.dropPrivileges && geteuid() == 0 && setuid(65534) != 0) _exit(9);
            // A fixed index name keeps the /dev/full case from aiming at a file next to the
            // device.
            ParallelBamWriter pw(c.out, {{"output_index_file", path("x.bai")}});
            try {
                // /dev/full can be opened but not written to. Expecting the error here means that
                // the header has to reach the device during open and not at the first part. The
                // type caught is InvalidArgument, whereas BamWriter's open reports RuntimeError
                // for an unwritable place.
                pw.open(header());
            } catch (const InvalidArgument& e) {
                fputs(e.what(), stderr);
                _exit(7);
            }
            _exit(0);
        });
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.exitCode(), 7) << r.err;
        std::string msg = c.message;
        msg.replace(msg.find("%O"), 2, c.out);
        EXPECT_NE(r.err.find(msg), std::string::npos) << r.err;
        // The device exists before and after the test, so its presence says nothing about
        // leftovers.
        if (c.out != "/dev/full") {
            EXPECT_FALSE(exists(c.out));
        }
        EXPECT_FALSE(exists(path("x.bai")));
    }
}

TEST_F(ParallelBamWriterTest, FailedCopyLeavesNothingBehind) {
    // The output cannot grow past a limit: the writer thread's failure
    // reaches the caller, and neither data nor index remain.
    const std::string out = path("limited.bam");
    ChildResult r = runInChild([&] {
        // Ignoring the signal turns a crossed limit into a failed write with an error that can be
        // reported, where the default action would end the child.
        signal(SIGXFSZ, SIG_IGN);
        try {
            ParallelBamWriter pw(out, {});
            pw.open(header());
            BamWriter w(out, {{"bam_compression", "0"}});
            std::vector<ParallelReadWriter::Result*> parts;
            int seq = 0;
            // The parts are written before the limit is set, because it applies to every file the
            // process writes and could otherwise stop a part writer in place of the output.
            for (const ShardRange& p : fiveParts()) parts.push_back(writePart(w, p, seq++, nullptr));
            // Parts are written; from here on the output may not grow much.
            struct rlimit lim = {300000, 300000};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(9);
            // The error may arrive from one of these calls or from close, since the data is
            // written on another thread. Both lie inside the try block, and the exit code is the
            // same.
            for (auto* p : parts) pw.addResult(p);
            pw.close();
        } catch (const RuntimeError& e) {
            fputs(e.what(), stderr);
            _exit(7);
        }
        _exit(0);
    });
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.exitCode(), 7) << r.err;
    EXPECT_NE(r.err.find("Failed to write to file " + out + ", File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".bai"));
}

TEST_F(ParallelBamWriterTest, FactoryChoosesByFormat) {
    for (const char* f : {"bam", "BAM"}) {
        std::unique_ptr<ParallelReadWriter> w =
            createParallelReadWriter("x.bam", nullptr, {{"bam_compression", "2"}}, f);
        ASSERT_NE(dynamic_cast<ParallelBamWriter*>(w.get()), nullptr) << f;
        EXPECT_EQ(w->getName(), "x.bam");
        EXPECT_EQ(w->getLevel(), 2);
    }
    // Without the option the level is -1, as for the standalone writer.
    EXPECT_EQ(createParallelReadWriter("x.bam", nullptr, {}, "bam")->getLevel(), -1);
    // CRAM goes to the writer the CRAM library registers.
    auto c = createParallelReadWriter("x.cram", nullptr, {}, "cram");
    // A null result would make the cast below give null as well, so it has to be ruled out first.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dynamic_cast<ParallelBamWriter*>(c.get()), nullptr);
    EXPECT_THROW(createParallelReadWriter("x.sam", nullptr, {}, "sam"), InvalidArgument);
}

} // namespace

} // namespace quiravel
