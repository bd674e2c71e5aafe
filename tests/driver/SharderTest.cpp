// Shard cutting, numbering and the merge frontier; the per-thread queues with
// grouping and work stealing; back-pressure; the in-order merger.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "driver/DriverOptions.h"
#include "driver/Merger.h"
#include "driver/ShardScheduler.h"
#include "driver/Sharder.h"
#include "readdata/genome/Interval.h"

namespace quiravel {

namespace {

// Contig names: every shard of one contig shares one name pointer.
const char* const kChr1 = "chr1";
const char* const kChr2 = "chr2";
const char* const kChr3 = "chr3";

Shard item(const char* contig, Locus start, Locus end, int32_t index) {
    Shard s;
    s.contig = contig;
    s.start = start;
    s.end = end;
    s.workIndex = index;
    return s;
}

SharderSettings settings(int threads, uint32_t step) {
    SharderSettings s;
    s.threadCount = threads;
    s.shardStep = step;
    return s;
}

// (contig, start, end, number) of a shard.
typedef std::tuple<std::string, Locus, Locus, int32_t> Cut;

Cut cut(const Shard& s) {
    return Cut(s.contig, s.start, s.end, s.seq);
}

// Every shard in hand-out order, always asking as thread 0.
std::vector<Shard> takeAll(Sharder& sharder) {
    std::vector<Shard> out;
    Shard s;
    while (sharder.getShard(s, 0)) out.push_back(s);
    return out;
}

// The same as cuts.
std::vector<Cut> drain(Sharder& sharder) {
    std::vector<Cut> out;
    for (const Shard& s : takeAll(sharder)) out.push_back(cut(s));
    return out;
}

// Files a shard with no results.
void file(Sharder& sharder, const Shard& s, size_t algos = 1) {
    Sharder::Results none(algos, nullptr);
    sharder.putResults(s, none, 0, 0);
}

// Takes what the merger may merge; only called when something is known to
// be mergeable (waitResults blocks otherwise). The numbers taken.
std::vector<int32_t> takeMergeable(Sharder& sharder) {
    std::vector<int32_t> seqs;
    std::vector<Shard> shards;
    std::vector<Sharder::Results> results;
    if (sharder.waitResults(shards, results))
        for (const Shard& s : shards) seqs.push_back(s.seq);
    return seqs;
}

TEST(Sharder, CutsItemsIntoNumberedShardsOfOneStep) {
    struct Case {
        const char* label;
        std::vector<Shard> items;
        uint32_t step;
        std::vector<Cut> cuts;
    };
    const std::vector<Case> cases = {
        {"one item of 2.5 steps",
         {item(kChr1, 0, 2500000, 0)},
         1000000,
         {{"chr1", 0, 1000000, 0}, {"chr1", 1000000, 2000000, 1}, {"chr1", 2000000, 2500000, 2}}},
        {"an item of exactly one step", {item(kChr1, 10, 110, 0)}, 100, {{"chr1", 10, 110, 0}}},
        {"several contigs; NO_COOR is cut first and numbered 0",
         {item(kChr1, 0, 250, 0), item(kChr2, 0, 100, 1), item(kChr3, 50, 60, 2), item(kNoCoorName, 0, 0, 3)},
         100,
         {{"NO_COOR", 0, 0, 0},
          {"chr1", 0, 100, 1},
          {"chr1", 100, 200, 2},
          {"chr1", 200, 250, 3},
          {"chr2", 0, 100, 4},
          {"chr3", 50, 60, 5}}},
        {"only NO_COOR", {item(kNoCoorName, 0, 0, 0)}, 100, {{"NO_COOR", 0, 0, 0}}},
        {"no items", {}, 100, {}},
        {"a shard never runs past the largest position",
         {item(kChr1, 4294967000u, 4294967295u, 0)},
         1000000,
         {{"chr1", 4294967000u, 4294967295u, 0}}},
    };
    for (const Case& c : cases) {
        Sharder sharder(c.items, settings(1, c.step));
        EXPECT_EQ(drain(sharder), c.cuts) << c.label;
    }
}

TEST(Sharder, MergesInWorkListOrderWithTheUnplacedShardLast) {
    const std::vector<Shard> items = {item(kChr1, 0, 250, 0), item(kChr2, 0, 100, 1),
                                      item(kNoCoorName, 0, 0, 2)};
    Sharder sharder(items, settings(4, 100));
    const std::vector<Shard> cutShards = takeAll(sharder);
    ASSERT_EQ(cutShards.size(), 5u);
    ASSERT_STREQ(cutShards[0].contig, "NO_COOR");
    // File in hand-out order: the unplaced shard first.
    for (const Shard& x : cutShards) file(sharder, x);
    EXPECT_EQ(sharder.frontier().first, -1);

    std::vector<Shard> shards;
    std::vector<Sharder::Results> results;
    ASSERT_TRUE(sharder.waitResults(shards, results));
    std::vector<Cut> merged;
    for (const Shard& x : shards) merged.push_back(cut(x));
    EXPECT_EQ(merged, (std::vector<Cut>{{"chr1", 0, 100, 1},
                                        {"chr1", 100, 200, 2},
                                        {"chr1", 200, 250, 3},
                                        {"chr2", 0, 100, 4},
                                        {"NO_COOR", 0, 0, 0}}));
    EXPECT_FALSE(sharder.waitResults(shards, results));
}

TEST(Sharder, TheUnplacedShardIsCutFirstAndMergedLast) {
    const std::vector<Shard> items = {item(kChr1, 0, 200, 0), item(kNoCoorName, 0, 0, 1)};
    Sharder sharder(items, settings(2, 100));
    EXPECT_EQ(sharder.frontier(), std::make_pair(0, -1));
    Shard unplaced;
    ASSERT_TRUE(sharder.getShard(unplaced, 0));
    ASSERT_STREQ(unplaced.contig, "NO_COOR");
    // Cutting the unplaced shard ends its phase: the frontier is now the
    // first ordinary shard, numbered after it.
    EXPECT_EQ(sharder.frontier(), std::make_pair(0, 1));
    file(sharder, unplaced);
    EXPECT_EQ(sharder.heldResults(), 1u); // held: it merges last
    Shard first;
    ASSERT_TRUE(sharder.getShard(first, 0));
    EXPECT_EQ(first.seq, 1);
    file(sharder, first);
    Shard second;
    ASSERT_TRUE(sharder.getShard(second, 0));
    file(sharder, second);
    EXPECT_EQ(sharder.frontier().first, -1);
    EXPECT_EQ(takeMergeable(sharder), (std::vector<int32_t>{1, 2, 0}));
}

TEST(Sharder, TheFrontierReleasesRunsOfFinishedShards) {
    // Three shards of one entry finish in the order 2, 0, 1.
    Sharder sharder({item(kChr1, 0, 300, 0)}, settings(4, 100));
    std::vector<Shard> shards(3);
    for (Shard& x : shards) ASSERT_TRUE(sharder.getShard(x, 0));

    file(sharder, shards[2]);
    EXPECT_EQ(sharder.frontier(), std::make_pair(0, 0));
    EXPECT_EQ(sharder.heldResults(), 1u); // nothing mergeable yet

    file(sharder, shards[0]);
    EXPECT_EQ(sharder.frontier(), std::make_pair(0, 1));
    EXPECT_EQ(takeMergeable(sharder), (std::vector<int32_t>{0}));
    EXPECT_EQ(sharder.heldResults(), 1u);

    file(sharder, shards[1]);
    EXPECT_EQ(sharder.frontier().first, -1);
    EXPECT_EQ(takeMergeable(sharder), (std::vector<int32_t>{1, 2}));

    std::vector<Shard> none;
    std::vector<Sharder::Results> results;
    EXPECT_FALSE(sharder.waitResults(none, results));
}

TEST(Sharder, TheFrontierCrossesEntriesAndSkipsEntriesWithoutItems) {
    // Work-list entries 0, 2 and 3 have items (entry 1 gave none); each is
    // cut into two shards, filed in reverse.
    const std::vector<Shard> items = {item(kChr1, 0, 20, 0), item(kChr1, 50, 70, 2), item(kChr2, 0, 20, 3)};
    Sharder sharder(items, settings(4, 10));
    const std::vector<Shard> shards = takeAll(sharder);
    ASSERT_EQ(shards.size(), 6u);
    for (size_t k = shards.size(); k-- > 1;) {
        file(sharder, shards[k]);
        EXPECT_EQ(sharder.frontier(), std::make_pair(0, 0));
    }
    file(sharder, shards[0]);
    EXPECT_EQ(sharder.frontier().first, -1);
    EXPECT_EQ(takeMergeable(sharder), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(Sharder, ProgressLinesAtEveryFivePercentStep) {
    const int32_t saved = progressLevel;
    struct Case {
        int32_t level;
        uint32_t step;
        std::vector<std::string> percents; // the percentage of each line, in order
        std::string firstAt;               // the position named by the first line
    };
    const std::vector<Case> cases = {
        // 12% crosses 5 and 10 at once: one line.
        {1, 12, {"12", "24", "36", "48", "60", "72", "84", "96", "100"}, "chr1:1"},
        {1,
         3,
         {"6",  "12", "15", "21", "27", "30", "36", "42", "45", "51",
          "57", "60", "66", "72", "75", "81", "87", "90", "96", "100"},
         "chr1:4"},
        {0, 12, {}, ""},
    };
    for (const Case& c : cases) {
        progressLevel = c.level;
        Sharder sharder({item(kChr1, 0, 100, 0)}, settings(1, c.step));
        ::testing::internal::CaptureStderr();
        Shard s;
        while (sharder.getShard(s, 0)) file(sharder, s);
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> percents;
        size_t pos = 0;
        while ((pos = err.find("progress ", pos)) != std::string::npos) {
            pos += 9;
            percents.push_back(err.substr(pos, err.find('%', pos) - pos));
        }
        EXPECT_EQ(percents, c.percents) << err;
        if (!c.percents.empty()) {
            const std::string first = "progress " + c.percents[0] + "% @" + c.firstAt + ", elapsed ";
            EXPECT_EQ(err.compare(0, first.size(), first), 0) << err;
            EXPECT_NE(err.find("output queue size "), std::string::npos);
        }
    }
    progressLevel = saved;
}

// ---- back-pressure ---------------------------------------------------------

class SizedResult : public Algo::Result {
public:
    explicit SizedResult(int64_t bytes) : bytes_(bytes) {}
    int64_t size() const override { return bytes_; }

private:
    int64_t bytes_;
};

// Waits (without a deadline) until the condition holds.
template <class F>
void waitFor(F cond) {
    while (!cond()) std::this_thread::yield();
}

TEST(Sharder, AWalkerBeyondTheFrontierWaitsUntilTheMergerCatchesUp) {
    SharderSettings st = settings(3, 10);
    st.capacity = 1;
    Sharder sharder({item(kChr1, 0, 30, 0)}, st);
    std::vector<Shard> shards(3);
    for (Shard& x : shards) ASSERT_TRUE(sharder.getShard(x, 0));

    file(sharder, shards[2]); // one result held: within capacity
    EXPECT_EQ(sharder.activeWalkers(), 3);

    std::atomic<bool> returned{false};
    std::thread walker([&] {
        file(sharder, shards[1]); // two held, beyond the frontier: waits
        returned = true;
    });
    waitFor([&] { return sharder.activeWalkers() == 2; });
    EXPECT_FALSE(returned);

    file(sharder, shards[0]); // at the frontier: never waits
    EXPECT_EQ(sharder.activeWalkers(), 2);
    std::vector<Shard> merged;
    std::vector<Sharder::Results> results;
    ASSERT_TRUE(sharder.waitResults(merged, results));
    EXPECT_EQ(merged.size(), 3u);
    sharder.releaseBytes(0); // the map is empty now: waiting Walkers go on
    walker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(sharder.activeWalkers(), 3);
}

TEST(Sharder, TheOnlyActiveWalkerNeverWaits) {
    SharderSettings st = settings(1, 10);
    st.capacity = 1;
    st.memoryCapacity = 10;
    Sharder sharder({item(kChr1, 0, 40, 0)}, st);
    std::vector<Shard> shards(4);
    for (Shard& x : shards) ASSERT_TRUE(sharder.getShard(x, 0));
    for (int k = 3; k >= 1; --k) {
        Sharder::Results r{new SizedResult(100)};
        sharder.putResults(shards[k], r, 0, 0); // would hang if it waited
    }
    EXPECT_EQ(sharder.heldResults(), 3u);
    EXPECT_EQ(sharder.bytesInFlight(), 300);
    EXPECT_EQ(sharder.activeWalkers(), 1);
}

TEST(Sharder, BytesInFlightAlsoHoldWalkersBack) {
    SharderSettings st = settings(3, 10);
    st.memoryCapacity = 1500; // resume at 1200 bytes
    Sharder sharder({item(kChr1, 0, 30, 0)}, st);
    std::vector<Shard> shards(3);
    for (Shard& x : shards) ASSERT_TRUE(sharder.getShard(x, 0));

    Sharder::Results big{new SizedResult(1000)};
    sharder.putResults(shards[2], big, 0, 0);
    std::thread walker([&] {
        Sharder::Results more{new SizedResult(1000), nullptr};
        sharder.putResults(shards[1], more, 0, 0); // 2000 bytes > 1500: waits
    });
    waitFor([&] { return sharder.activeWalkers() == 2; });
    EXPECT_EQ(sharder.bytesInFlight(), 2000);

    file(sharder, shards[0]);
    std::vector<Shard> merged;
    std::vector<Sharder::Results> results;
    ASSERT_TRUE(sharder.waitResults(merged, results));
    int64_t bytes = 0;
    for (auto& rs : results)
        for (Algo::Result* r : rs)
            if (r) {
                bytes += r->size();
                delete r;
            }
    EXPECT_EQ(bytes, 2000);
    sharder.releaseBytes(bytes);
    walker.join();
    EXPECT_EQ(sharder.bytesInFlight(), 0);
}

TEST(Sharder, AbortWakesWaitingWalkersAndTheMerger) {
    SharderSettings st = settings(3, 10);
    st.capacity = 0;
    Sharder sharder({item(kChr1, 0, 40, 0)}, st);
    std::vector<Shard> shards(3);
    for (Shard& x : shards) ASSERT_TRUE(sharder.getShard(x, 0));

    std::thread merger([&] {
        std::vector<Shard> merged;
        std::vector<Sharder::Results> results;
        // Shard 0 is never filed: nothing is mergeable until the abort.
        EXPECT_FALSE(sharder.waitResults(merged, results));
    });
    std::thread walker([&] {
        Sharder::Results r{new SizedResult(10)};
        sharder.putResults(shards[2], r, 0, 0); // capacity 0: waits
    });
    waitFor([&] { return sharder.activeWalkers() == 2; });
    sharder.abort(std::make_exception_ptr(std::runtime_error("first")));
    sharder.abort(std::make_exception_ptr(std::runtime_error("second")));
    walker.join();
    merger.join();

    Shard s;
    EXPECT_FALSE(sharder.getShard(s, 0)); // the fourth shard is never handed out
    Sharder::Results late{new SizedResult(10)};
    sharder.putResults(shards[1], late, 0, 0); // dropped at once
    EXPECT_TRUE(late.empty());
    try {
        std::rethrow_exception(sharder.failure());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

// ---- ShardScheduler ----------------------------------------------------------

// A scheduler over a fixed list of shards, numbered in order.
class ListScheduler : public ShardScheduler {
public:
    ListScheduler(std::vector<Shard> shards, int threads, int32_t len, int32_t gap, int32_t inter,
                  int32_t intra)
        : ShardScheduler(threads, len, gap, inter, intra), shards_(std::move(shards)) {
        for (size_t k = 0; k < shards_.size(); ++k) shards_[k].seq = static_cast<int32_t>(k);
    }

protected:
    bool nextShard(Shard& out) override {
        if (next_ >= shards_.size()) return false;
        out = shards_[next_++];
        return true;
    }

private:
    std::vector<Shard> shards_;
    size_t next_ = 0;
};

// Shards of `step` bases covering [0, count * step) of one contig.
std::vector<Shard> stretch(const char* contig, int count, Locus step) {
    std::vector<Shard> v;
    for (int k = 0; k < count; ++k) v.push_back(item(contig, k * step, (k + 1) * step, 0));
    return v;
}

int32_t take(ShardScheduler& s, int thread) {
    Shard out;
    return s.getShard(out, thread) ? out.seq : -1;
}

TEST(ShardScheduler, DefaultSettingsHandOutShardsInCuttingOrder) {
    Sharder sharder({item(kChr1, 0, 10000, 0)}, settings(4, 1000));
    std::vector<int32_t> seqs;
    for (int k = 0; k < 10; ++k) seqs.push_back(take(sharder, k % 4));
    EXPECT_EQ(seqs, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(take(sharder, 0), -1);
}

TEST(ShardScheduler, GroupsFollowTheirLengthAndGap) {
    struct Case {
        int32_t len, gap;
        std::vector<int32_t> firstOfThread1; // what thread 1 takes after thread 0's first request
    };
    // Step 1,000,000: with gap 1,000,000 a group of 3,000,000 holds three
    // shards; with gap 1 only two, because the third shard starts 1,000,000
    // bases after the end of the group's first shard.
    const std::vector<Case> cases = {{3000000, 1000000, {3}}, {3000000, 1, {2}}, {1, 1, {1}}};
    for (const Case& c : cases) {
        Sharder sharder({item(kChr1, 0, 9000000, 0)}, [&] {
            SharderSettings st = settings(4, 1000000);
            st.groupLength = c.len;
            st.groupGap = c.gap;
            return st;
        }());
        EXPECT_EQ(take(sharder, 0), 0);
        EXPECT_EQ(std::vector<int32_t>{take(sharder, 1)}, c.firstOfThread1) << c.len << "/" << c.gap;
    }
}

TEST(ShardScheduler, AGroupNeverSpansContigsAndUnplacedShardsStandAlone) {
    std::vector<Shard> shards = stretch(kChr1, 2, 100);
    for (const Shard& s : stretch(kChr2, 3, 100)) shards.push_back(s);
    shards.push_back(item(kNoCoorName, 0, 0, 0));
    shards.push_back(item(kNoCoorName, 0, 0, 0));
    ListScheduler sched(shards, 4, 1000000, 1000000, StealPolicy::Most, StealPolicy::First);
    // Thread 0 takes chr1's group (0, 1), thread 1 chr2's (2, 3, 4), threads 2
    // and 3 one unplaced shard each.
    EXPECT_EQ(take(sched, 0), 0);
    EXPECT_EQ(take(sched, 1), 2);
    EXPECT_EQ(take(sched, 2), 5);
    EXPECT_EQ(take(sched, 3), 6);
    EXPECT_EQ(take(sched, 0), 1);
    EXPECT_EQ(take(sched, 1), 3);
    EXPECT_EQ(take(sched, 1), 4);
    EXPECT_EQ(take(sched, 2), -1);
}

TEST(ShardScheduler, WithoutAThreadTheLowestFirstShardWins) {
    ListScheduler sched(stretch(kChr1, 6, 100), 2, 200, 1000, StealPolicy::Least, StealPolicy::First);
    EXPECT_EQ(take(sched, 0), 0);  // queue 0 keeps 1
    EXPECT_EQ(take(sched, 1), 2);  // queue 1 keeps 3
    EXPECT_EQ(take(sched, -1), 1); // queue 0's first shard is lower
    EXPECT_EQ(take(sched, -1), 3);
    EXPECT_EQ(take(sched, -1), 4); // all empty: queue 0 is refilled
    EXPECT_EQ(take(sched, -1), 5);
    EXPECT_EQ(take(sched, -1), -1);
}

TEST(ShardScheduler, StealingFollowsThePolicies) {
    struct Case {
        int32_t inter, intra;
        std::vector<int32_t> stolen; // what thread 2 takes until nothing is left
    };
    // After set-up: queue 0 holds 1 2 3, queue 1 holds 5 6, queue 2 is empty
    // and nothing is left to cut.
    const std::vector<Case> cases = {
        {StealPolicy::Most, StealPolicy::Last, {3, 2, 6, 1, 5}},
        {StealPolicy::Most, StealPolicy::First, {1, 2, 5, 3, 6}},
        {StealPolicy::Least, StealPolicy::First, {5, 6, 1, 2, 3}},
        {StealPolicy::Least, StealPolicy::Last, {6, 5, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Shard> shards = stretch(kChr1, 4, 100);
        for (const Shard& s : stretch(kChr2, 3, 100)) shards.push_back(s);
        ListScheduler sched(shards, 3, 1000, 1000, c.inter, c.intra);
        ASSERT_EQ(take(sched, 0), 0);
        ASSERT_EQ(take(sched, 1), 4);
        std::vector<int32_t> stolen;
        for (int32_t s; (s = take(sched, 2)) >= 0;) stolen.push_back(s);
        EXPECT_EQ(stolen, c.stolen) << c.inter << "/" << c.intra;
    }
}

TEST(ShardScheduler, RandomChoicesRepeatFromRunToRun) {
    auto run = [] {
        std::vector<Shard> shards;
        for (const char* contig : {kChr1, kChr2, kChr3})
            for (const Shard& s : stretch(contig, 5, 100)) shards.push_back(s);
        ListScheduler sched(shards, 4, 1000, 1000, StealPolicy::InterRandom, StealPolicy::IntraRandom);
        std::vector<int32_t> order;
        for (int t = 0; t < 3; ++t) order.push_back(take(sched, t));
        for (int32_t s; (s = take(sched, 3)) >= 0;) order.push_back(s);
        return order;
    };
    const std::vector<int32_t> first = run();
    EXPECT_EQ(first.size(), 15u);
    EXPECT_EQ(run(), first);
}

// ---- Merger --------------------------------------------------------------------

// What the merger hands to the algorithms, in order.
using MergeLog = testutil::LineLog;

class TaggedResult : public Algo::Result {
public:
    explicit TaggedResult(std::string t) : tag(std::move(t)) {}
    std::string tag;
};

class RecordingAlgo : public Algo {
public:
    RecordingAlgo(const AlgoContext& ctx, const char* name, MergeLog& log) : Algo(ctx, name), log_(log) {}
    void merge(const Shard& shard, Algo::Result* result) override {
        std::unique_ptr<TaggedResult> r(static_cast<TaggedResult*>(result));
        log_.add(name + ":" + std::to_string(shard.seq) + ":" + r->tag);
    }
    Engine* createEngine(const AlgoContext&) override { return nullptr; }

private:
    MergeLog& log_;
};

TEST(Merger, MergesEachShardForEveryAlgorithmInShardOrder) {
    AlgoContext ctx;
    MergeLog log;
    RecordingAlgo a(ctx, "A", log), b(ctx, "B", log);
    const std::vector<Shard> items = {item(kChr1, 0, 300, 0), item(kNoCoorName, 0, 0, 1)};
    Sharder sharder(items, settings(2, 100));
    Merger merger(sharder, {&a, &b});
    std::thread thread([&merger] { merger.run(); });

    const std::vector<Shard> shards = takeAll(sharder);
    ASSERT_EQ(shards.size(), 4u); // NO_COOR (0), then chr1 1, 2, 3
    // Finish in the order 3, 0 (NO_COOR), 1, 2; the unplaced shard's results
    // are all null, as when no algorithm wants unplaced reads.
    for (int k : {3, 0, 1, 2}) {
        Sharder::Results rs;
        if (k == 0) {
            rs = {nullptr, nullptr};
        } else {
            rs = {new TaggedResult("a" + std::to_string(k)), k == 2 ? nullptr : new TaggedResult("b")};
        }
        sharder.putResults(shards[k], rs, 0, 0);
    }
    thread.join();
    EXPECT_EQ(merger.failure(), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"A:1:a1", "B:1:b", "A:2:a2", "A:3:a3", "B:3:b"}));
    EXPECT_EQ(sharder.bytesInFlight(), 0);
    EXPECT_EQ(sharder.heldResults(), 0u);
}

TEST(Merger, AnEmptyWorkListEndsTheMergerAtOnce) {
    AlgoContext ctx;
    MergeLog log;
    RecordingAlgo a(ctx, "A", log);
    Sharder sharder({}, settings(2, 100));
    Merger merger(sharder, {&a});
    merger.run();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(merger.failure(), nullptr);
}

class FailingAlgo : public RecordingAlgo {
public:
    using RecordingAlgo::RecordingAlgo;
    void merge(const Shard& shard, Algo::Result* result) override {
        delete result;
        if (shard.seq == 1) throw std::runtime_error("merge failed");
    }
};

TEST(Merger, AMergeFailureAbortsTheRunAndIsKept) {
    AlgoContext ctx;
    MergeLog log;
    FailingAlgo a(ctx, "A", log);
    Sharder sharder({item(kChr1, 0, 300, 0)}, settings(2, 100));
    Merger merger(sharder, {&a});
    std::thread thread([&merger] { merger.run(); });
    Shard s;
    while (sharder.getShard(s, 0)) {
        Sharder::Results rs{new TaggedResult("x")};
        sharder.putResults(s, rs, 0, 0);
    }
    thread.join();
    ASSERT_NE(merger.failure(), nullptr);
    EXPECT_TRUE(sharder.aborted());
    EXPECT_EQ(sharder.failure(), merger.failure());
    EXPECT_FALSE(sharder.getShard(s, 0));
}

} // namespace

} // namespace quiravel
