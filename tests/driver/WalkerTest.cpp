// The Walker: pieces of a shard, the unplaced shard, the engines' contexts,
// the per-shard line and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "base/Exception.h"
#include "driver/DriverOptions.h"
#include "driver/Merger.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"

namespace quiravel {

namespace {

// The calls the engines get, in order.
using CallLog = testutil::LineLog;

// Records every call its engines get; optionally fails in exec of one shard.
class ProbeAlgo : public Algo {
public:
    // Engines hold no log of their own: they write through probe into the log of their ProbeAlgo,
    // so the lines of several engines and algos stand in one list in call order.
    class Engine : public Algo::Engine {
    public:
        Engine(const AlgoContext& ctx, ProbeAlgo& algo) : Algo::Engine(ctx, algo), probe(algo) {}
        void init() override {
            Algo::Engine::init();
            probe.log.add(probe.name + " init " + std::to_string(ctx->shard.seq) + " " + ctx->contig->name);
            // The Walker's own copy of the reference.
            EXPECT_NE(ctx->reference, nullptr);
            // This compares addresses, not content. A test has to set driverReference to the
            // fixture's handle before the walk; against the default null it says no more than the
            // check above it.
            EXPECT_NE(ctx->reference, probe.driverReference);
        }
        void exec(Locus a, Locus b) override {
            // The throw comes before the log line, so a failing shard leaves its init line but no
            // exec line.
            if (ctx->shard.seq == probe.failShard)
                throw RuntimeError(err_msg("probe failed on %d", ctx->shard.seq));
            probe.log.add(probe.name + " exec " + std::to_string(a) + "-" + std::to_string(b));
            // Moves the inherited start to the end of the piece just taken: after exec(100, 1100)
            // it is 1100.
            start = b;
        }
        void exec_no_coor() override { probe.log.add(probe.name + " exec_no_coor"); }
        Algo::Result* result() override {
            probe.log.add(probe.name + " result " + std::to_string(ctx->shard.seq));
            // The result carries no data. Its ownership passes on to ProbeAlgo::merge, which
            // deletes it.
            return new Algo::Result;
        }
        ProbeAlgo& probe;
    };

    ProbeAlgo(const AlgoContext& ctx, const char* name, bool ignore, CallLog& l)
        : Algo(ctx, name), log(l), ignore_(ignore) {}
    void merge(const Shard& shard, Algo::Result* result) override {
        delete result;
        log.add(name + " merge " + std::to_string(shard.seq));
    }
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new Engine(ctx, *this); }
    // An algo that returns true here gets no engine calls and no merge for the unplaced shard, as
    // the expected calls of TheUnplacedShard show.
    bool ignoreNoCoor() const override { return ignore_; }

    CallLog& log;
    const FAHandle* driverReference = nullptr;
    // Compared with the shard's seq, which counts from 0 in these tests, so -1 fails no shard.
    int failShard = -1;

private:
    bool ignore_;
};

class WalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tmp.path();
        fasta = tmp.write("ref.fa",
                          ">chr1\n" + std::string(3000, 'A') + "\n>chr2\n" + std::string(500, 'C') + "\n");
        // The index has to agree with the bytes written above: ">chr1\n" takes 6 bytes, so chr1
        // starts at 6; 3000 bases, a newline and ">chr2\n" put chr2 at 6 + 3001 + 6 = 3013. The
        // last two columns are the bases per line and the same with its newline.
        tmp.write("ref.fa.fai", "chr1\t3000\t6\t3000\t3001\nchr2\t500\t3013\t500\t501\n");
        reference.reset(new FAHandle(fasta.c_str()));
        reference->getContigs(contigs, contigIndex);
        // The index is taken before the push, so it is the position the entry is about to get: 2,
        // after chr1 and chr2. Tests ask for the unplaced shard with item(2, 0, 0, ...).
        contigIndex[kNoCoorName] = static_cast<int>(contigs.size());
        contigs.push_back(Contig{kNoCoorName, 0, 0});
        // opts only borrows the handle; the fixture's unique_ptr keeps it alive until TearDown.
        opts.reference = reference.get();
        opts.mode = RunMode::Traversal;
        opts.threadCount = 1;
    }
    void TearDown() override { reference.reset(); }

    // Leaves seq unset, as the sharder numbers the shards it cuts. That number can differ from
    // workIndex: in TheUnplacedShard the item with workIndex 1 becomes shard 0.
    Shard item(int contig, Locus start, Locus end, int32_t index) {
        Shard s;
        s.contig = contigs[contig].name;
        s.start = start;
        s.end = end;
        s.workIndex = index;
        return s;
    }

    // Walks the items with one Walker, then merges: the calls made.
    std::vector<std::string> walk(const std::vector<Shard>& items, std::vector<ProbeAlgo*> algos,
                                  uint32_t step) {
        SharderSettings st;
        st.threadCount = 1;
        st.shardStep = step;
        Sharder sharder(items, st);
        std::vector<Algo*> list(algos.begin(), algos.end());
        Walker walker(sharder, contigs, contigIndex, opts, list, nullptr, 0);
        walker.run();
        // Merging starts only once run() has returned, so merge lines follow every engine line.
        // The Merger takes the same sharder and the same list of algos as the Walker.
        Merger merger(sharder, list);
        merger();
        return log.lines;
    }

    testutil::TempDir tmp{"walker_"}; // removed with its files after the test
    std::string dir, fasta;
    std::unique_ptr<FAHandle> reference;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    DriverOptions opts;
    AlgoContext ctx;
    CallLog log;
};

TEST_F(WalkerTest, AShardIsWalkedInPiecesOfTheChunkLength) {
    ProbeAlgo a(ctx, "A", true, log);
    a.driverReference = reference.get();
    // The step exceeds the item's 2500 bases, so there is one shard. With the chunk length left at
    // its default the pieces are 1000, 1000 and the remaining 500.
    const std::vector<std::string> calls = walk({item(0, 100, 2600, 0)}, {&a}, 1000000);
    EXPECT_EQ(calls, (std::vector<std::string>{"A init 0 chr1", "A exec 100-1100", "A exec 1100-2100",
                                               "A exec 2100-2600", "A result 0", "A merge 0"}));
}

TEST_F(WalkerTest, PiecesFollowTheTraverseParameters) {
    opts.chunkLength = 300;
    ProbeAlgo a(ctx, "A", true, log);
    a.driverReference = reference.get();
    // The step of 400 cuts 0-500 into shards 0-400 and 400-500, and the chunk length of 300 then
    // cuts within each shard. A piece stops at its shard's end, hence 300-400 and not 300-600.
    const std::vector<std::string> calls = walk({item(1, 0, 500, 0)}, {&a}, 400);
    EXPECT_EQ(calls, (std::vector<std::string>{"A init 0 chr2", "A exec 0-300", "A exec 300-400",
                                               "A result 0", "A init 1 chr2", "A exec 400-500", "A result 1",
                                               "A merge 0", "A merge 1"}));
}

TEST_F(WalkerTest, TheUnplacedShard) {
    struct Case {
        const char* label;
        // Goes into opts.skipNoCoor. When it is on, the unplaced shard gets no calls but still
        // uses up number 0, so chr2 is shard 1 in both cases.
        int32_t skip;
        std::vector<std::string> calls;
    };
    // A ignores unplaced reads, B wants them. Without a read cache no
    // unplaced read is fetched, so exec_no_coor is not called; the engines
    // that want the shard are still initialised and give results.
    const std::vector<Case> cases = {
        {"skip off",
         0,
         {"B init 0 NO_COOR", "B result 0", "A init 1 chr2", "B init 1 chr2", "A exec 0-10", "B exec 0-10",
          "A result 1", "B result 1", "A merge 1", "B merge 1", "B merge 0"}},
        {"skip on",
         1,
         {"A init 1 chr2", "B init 1 chr2", "A exec 0-10", "B exec 0-10", "A result 1", "B result 1",
          "A merge 1", "B merge 1"}},
    };
    for (const Case& c : cases) {
        // The fixture's log lives through both cases, and walk() returns all of it, so the lines
        // of the case before must go first.
        log.lines.clear();
        opts.skipNoCoor = c.skip;
        ProbeAlgo a(ctx, "A", true, log), b(ctx, "B", false, log);
        a.driverReference = b.driverReference = reference.get();
        // The unplaced shard is cut (and walked) first, merged last.
        EXPECT_EQ(walk({item(1, 0, 10, 0), item(2, 0, 0, 1)}, {&a, &b}, 1000), c.calls) << c.label;
    }
}

TEST_F(WalkerTest, ThePerShardLineAtProgressLevelTwo) {
    const int32_t saved = progressLevel;
    // progressLevel outlives the test, so the old value is put back below; otherwise later tests
    // would print these lines too.
    progressLevel = 2;
    ProbeAlgo a(ctx, "A", true, log);
    a.driverReference = reference.get();
    ::testing::internal::CaptureStderr();
    walk({item(0, 0, 100, 0)}, {&a}, 1000);
    // Turns off the read count for the second walk. Both walks go into one capture, and their
    // different ranges, 0-100 and 100-200, tell the two lines apart.
    opts.readCountFlag = 0;
    walk({item(0, 100, 200, 0)}, {&a}, 1000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    progressLevel = saved;
    // Three digits stand before the point in the seconds: two for the seconds and the leading 0 of
    // the fraction, as in "050.123".
    const std::regex withCount(
        "0: chr1:0-100 rcv'd at [0-9.]+ s, finished in [0-9.]+ s, 0 reads, mem = [0-9]+M, timestamp "
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}[0-9]\\.[0-9]{3}\n");
    // Here "mem" must follow the finishing time directly, so a line that still has a read count
    // does not match.
    const std::regex withoutCount(
        "0: chr1:100-200 rcv'd at [0-9.]+ s, finished in [0-9.]+ s, mem = [0-9]+M, timestamp [-0-9: .]+\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(err, m, withCount)) << err;
    EXPECT_TRUE(std::regex_search(err, m, withoutCount)) << err;
}

TEST(WalkerTimestamp, SecondsAreFollowedByTheFraction) {
    // 5 seconds and 123456 microseconds past a minute: "...:05" then "0.123".
    const int64_t t = 1700000040 + 5;
    const std::string s = walkerTimestamp(t, 123456);
    ASSERT_GE(s.size(), 7u);
    // 1700000040 is a whole number of minutes, so the seconds are 05. Only the tail and the length
    // are compared, which keeps the test independent of the hour and date a time zone gives.
    EXPECT_EQ(s.substr(s.size() - 7), "050.123") << s;
    EXPECT_EQ(s.size(), std::string("2023-11-14 22:14:050.123").size()) << s;
}

TEST_F(WalkerTest, WithoutReferenceOrReadsTheWalkerRefuses) {
    opts.reference = nullptr;
    ProbeAlgo a(ctx, "A", true, log);
    SharderSettings st;
    Sharder sharder({item(0, 0, 10, 0)}, st);
    std::vector<Algo*> list{&a};
    Walker walker(sharder, contigs, contigIndex, opts, list, nullptr, 0);
    // Caught by hand rather than with EXPECT_THROW so that the message can be checked as well.
    // FAIL() leaves the test at once if nothing is thrown.
    try {
        walker.run();
        FAIL() << "no failure";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("No read input or reference file set"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(sharder.aborted());
}

TEST_F(WalkerTest, AnEngineFailureAbortsTheRunAndPassesThrough) {
    ProbeAlgo a(ctx, "A", true, log);
    a.driverReference = reference.get();
    a.failShard = 1;
    SharderSettings st;
    st.shardStep = 100;
    // The step of 100 cuts this into shards 0, 1 and 2, so the failure in shard 1 has a finished
    // shard before it and an untouched one after it.
    Sharder sharder({item(0, 0, 300, 0)}, st);
    std::vector<Algo*> list{&a};
    Walker walker(sharder, contigs, contigIndex, opts, list, nullptr, 0);
    EXPECT_THROW(walker.run(), RuntimeError);
    EXPECT_TRUE(sharder.aborted());
    ASSERT_NE(sharder.failure(), nullptr);
    Shard s;
    EXPECT_FALSE(sharder.getShard(s, 0)); // shard 2 is never walked
    // Shard 1 stops after its init: exec threw before logging, and result is not asked of an
    // engine that failed.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"A init 0 chr1", "A exec 0-100", "A result 0", "A init 1 chr1"}));
}

} // namespace

} // namespace quiravel
