// An algorithm's filtered view of the shared read cache: filters run once per
// read and engine, created reads are owned and released by the view, the
// shared cache's reads never are.

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoReadCache.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

namespace {

// name, flag, position (1-based), mapping quality, CIGAR
const char* kSam = "@HD\tVN:1.6\tSO:coordinate\n"
                   "@SQ\tSN:chr1\tLN:10000\n"
                   "@RG\tID:g1\tSM:s1\n"
                   "r1\t0\tchr1\t101\t10\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
                   "r2\t16\tchr1\t151\t40\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
                   "r3\t0\tchr1\t301\t60\t50M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
                   "r4\t16\tchr1\t1001\t30\t100M\t*\t0\t0\t*\t*\tRG:Z:g1\n";

const std::string& fixture() {
    // Converted on the first call and reused by the other tests. They can share the file because
    // each Source opens it with a handle of its own.
    static std::string bam = [] {
        const std::string dir = bamtest::makeTempDir();
        bamtest::writeFile(dir + "/in.sam", kSam);
        const std::string b = dir + "/in.bam";
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a
        // function returning a string does not allow.
        EXPECT_EQ(bamtest::samToIndexedBam(dir + "/in.sam", b), 0);
        return b;
    }();
    return bam;
}

// A read the test filters create; counts the live ones.
struct CountedRead : Read {
    // Goes up and down with the objects, so a read that leaks or is released too early shows as a
    // wrong number.
    static int alive;
    explicit CountedRead(const Read& r) : Read(r) { ++alive; }
    // An override, so deleting through a Read* runs it and the count stays right for code that
    // knows nothing of this type.
    ~CountedRead() override { --alive; }
};
int CountedRead::alive = 0;

// Calls per read name, shared by a filter and its clones.
typedef std::map<std::string, int> Calls;

// Drops the named reads.
class DropFilter : public ReadFilter {
public:
    // The filter does not own calls; the map has to outlive the filter and its clones.
    DropFilter(std::set<std::string> names, Calls* calls)
        : ReadFilter("Drop"), names_(std::move(names)), calls_(calls) {}
    Read* filter(Read* r) override {
        // Counted before the decision, so dropped reads are counted too.
        ++(*calls_)[r->name];
        return names_.count(r->name) ? nullptr : r;
    }
    // Copies the names but only the pointer to the counts, so the calls of all clones add up in
    // one map.
    ReadFilter* clone(FAHandle*) const override { return new DropFilter(*this); }

private:
    DropFilter(const DropFilter&) = default;
    std::set<std::string> names_;
    Calls* calls_;
};

// Replaces the named reads with new ones.
class RewriteFilter : public ReadFilter {
public:
    explicit RewriteFilter(std::set<std::string> names) : ReadFilter("Rewrite"), names_(std::move(names)) {}
    // A new read is handed to the caller, which has to release it; the incoming one is left alone
    // because the shared cache owns it.
    Read* filter(Read* r) override { return names_.count(r->name) ? new CountedRead(*r) : r; }
    ReadFilter* clone(FAHandle*) const override { return new RewriteFilter(*this); }

private:
    RewriteFilter(const RewriteFilter&) = default;
    std::set<std::string> names_;
};

class FailingPrepare : public ReadFilter {
public:
    FailingPrepare() : ReadFilter("NeedsReference") {}
    Read* filter(Read* r) override { return r; }
    // Succeeds only with a reference, and Source sets none in its context, so adding this filter
    // fails.
    bool prepare(const ReadFileHeader&, FAHandle* ref, thread_coop*) override { return ref != nullptr; }
    ReadFilter* clone(FAHandle*) const override { return new FailingPrepare; }
};

// A shared read cache over the fixture, with all of chr1 loaded, and a context that points to it.
// It has to outlive the views made from it.
struct Source {
    std::unique_ptr<BAMHandle> handle;
    std::unique_ptr<ReadCache> cache;
    AlgoContext ctx;
    std::string algoName = "Probe";

    Source() {
        handle = BAMHandle::open(fixture().c_str(), nullptr, true);
        // Plain pointers: the cache is given the handle to use, and ownership stays with the
        // member above.
        std::vector<BAMHandle*> list{handle.get()};
        cache.reset(new ReadCache(list));
        ctx.reads = cache.get();
        // The contig is chosen before advance(), whose positions refer to it. 0 to 10000 is the
        // whole of chr1, so every read is there to fetch.
        EXPECT_NE(cache->setContig("chr1"), nullptr);
        cache->advance(0, 10000);
    }
    ~Source() {
        // The cache goes first because it was built over the handle.
        cache.reset();
        handle.reset();
    }
};

std::vector<std::string> names(const std::vector<Read*>& reads) {
    std::vector<std::string> v;
    for (const Read* r : reads) v.push_back(r->name);
    return v;
}

} // namespace

TEST(AlgoReadCache, WithoutFiltersFetchIsTheSharedCache) {
    Source s;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    // The primary holds the filters; fetching is done by a clone, as an engine would.
    std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
    EXPECT_TRUE(view->isClone());
    std::vector<Read*> mine, theirs;
    // r1 covers 100 to 150, r2 150 to 200 and r3 300 to 350, ends excluded, so all three touch the
    // window; r4 starts at 1000.
    EXPECT_EQ(view->fetch(120, 320, mine), 3);
    s.cache->getReads(120, 320, 0, theirs);
    // Compares pointers: the view gives out the shared reads themselves and no copies.
    EXPECT_EQ(mine, theirs);
    // With no filters there is no result worth remembering.
    EXPECT_EQ(view->memoSize(), 0u);
    std::list<Read*> asList;
    EXPECT_EQ(view->fetch(0, 10000, asList), 4);
}

TEST(AlgoReadCache, FlagMaskIsHandedToTheSharedCache) {
    Source s;
    AlgoReadCache primary(s.algoName, s.ctx, 0x10);
    std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
    std::vector<Read*> got;
    // r2 and r4 have flag 16, which is 0x10, and are left out.
    view->fetch(0, 10000, got);
    EXPECT_EQ(names(got), (std::vector<std::string>{"r1", "r3"}));
}

TEST(AlgoReadCache, EachReadIsFilteredOncePerClone) {
    Source s;
    // Declared before the primary and the views, so it is destroyed after the filters that point
    // to it.
    Calls calls;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    ASSERT_TRUE(primary.add(std::unique_ptr<ReadFilter>(new DropFilter({"r2"}, &calls))));
    std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
    ASSERT_EQ(view->getFilters().size(), 1u);
    // The clone has a filter object of its own, so engines share no filter state other than what a
    // filter shares on purpose.
    EXPECT_NE(view->getFilters()[0].get(), primary.getFilters()[0].get());

    // Overlapping windows: r1 and r2 come back in the second one.
    const struct {
        Locus start, end;
        std::vector<std::string> expected;
    } windows[] = {
        {100, 160, {"r1"}},
        {140, 320, {"r1", "r3"}},
        {160, 400, {"r3"}},
    };
    for (const auto& w : windows) {
        std::vector<Read*> got;
        // The return value counts the reads that passed: the first window touches r1 and r2 and
        // gives 1.
        EXPECT_EQ(view->fetch(w.start, w.end, got), static_cast<int>(w.expected.size()));
        EXPECT_EQ(names(got), w.expected) << w.start;
    }
    // r2 touches all three windows and is filtered once, so a dropped read is remembered as well
    // as a kept one.
    EXPECT_EQ(calls, (Calls{{"r1", 1}, {"r2", 1}, {"r3", 1}}));

    // A second engine filters on its own.
    std::unique_ptr<AlgoReadCache> other(primary.clone(s.ctx));
    std::vector<Read*> got;
    other->fetch(0, 10000, got);
    EXPECT_EQ(names(got), (std::vector<std::string>{"r1", "r3", "r4"}));
    EXPECT_EQ(calls["r1"], 2);
}

TEST(AlgoReadCache, CreatedReadsAreOwnedAndReleased) {
    Source s;
    Calls calls;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    // r1 is rewritten and then dropped; r3 is rewritten and kept.
    ASSERT_TRUE(primary.add(std::unique_ptr<ReadFilter>(new RewriteFilter({"r1", "r3"}))));
    ASSERT_TRUE(primary.add(std::unique_ptr<ReadFilter>(new DropFilter({"r1"}, &calls))));
    // Taken before any filtering, as the list to compare pointers with.
    std::vector<Read*> shared;
    s.cache->getReads(0, 10000, 0, shared);
    {
        std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
        std::vector<Read*> got;
        view->fetch(0, 10000, got);
        EXPECT_EQ(names(got), (std::vector<std::string>{"r2", "r3", "r4"}));
        EXPECT_EQ(CountedRead::alive, 1); // the rewritten r1 went at once
        EXPECT_EQ(got[0], shared[1]);     // kept unchanged: the shared read itself
        EXPECT_NE(got[1], shared[2]);     // rewritten: the view's own read
        std::vector<Read*> again;
        // One position, covered by r3 alone. It was rewritten in the first fetch, and the same
        // object has to come back with no second copy made.
        view->fetch(300, 301, again);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], got[1]);
        EXPECT_EQ(CountedRead::alive, 1);
    }
    // The view released its r3 when the scope ended; a count of 1 here would be a leak.
    EXPECT_EQ(CountedRead::alive, 0);
    // The shared reads outlive the view.
    std::vector<Read*> after;
    s.cache->getReads(0, 10000, 0, after);
    // Same pointers in the same order: the view's end took none of the shared reads with it.
    EXPECT_EQ(after, shared);
    EXPECT_STREQ(after[2]->name, "r3");
}

TEST(AlgoReadCache, AdvanceForgetsReadsEndingBeforeThePosition) {
    Source s;
    Calls calls;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    // Rewriting all four ties each remembered result to a live CountedRead, so memo size and live
    // count must fall together.
    ASSERT_TRUE(primary.add(std::unique_ptr<ReadFilter>(new RewriteFilter({"r1", "r2", "r3", "r4"}))));
    std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
    std::vector<Read*> got;
    view->fetch(0, 10000, got);
    ASSERT_EQ(view->memoSize(), 4u);
    // r1 [100,150) r2 [150,200) r3 [300,350) r4 [1000,1100)
    const struct {
        // Positions rise from step to step, as they do along a shard. An end is excluded: r1
        // covers 100 to 149 and is gone at 150, while r2, which starts there, stays.
        Locus pos;
        size_t left;
    } steps[] = {
        {120, 4},       // inside r1: kept
        {150, 3},       // r1's end: gone
        {320, 2},       // r2 ended before; r3 kept
        {kLocusMax, 0}, // end of the shard: everything
    };
    for (const auto& st : steps) {
        view->advance(st.pos);
        EXPECT_EQ(view->memoSize(), st.left) << st.pos;
        EXPECT_EQ(CountedRead::alive, static_cast<int>(st.left)) << st.pos;
    }
    // Forgotten reads are filtered afresh when they come back.
    got.clear();
    view->fetch(0, 10000, got);
    EXPECT_EQ(view->memoSize(), 4u);
    EXPECT_EQ(CountedRead::alive, 4);
    view->advance(kLocusMax);
    EXPECT_EQ(CountedRead::alive, 0);
}

TEST(AlgoReadCache, FiltersByRegisteredName) {
    Source s;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    // Only the last two rows succeed. The failing ones cover an unknown name, bad parameters and a
    // filter that needs a reference the context lacks.
    const struct {
        const char* name;
        const char* params;
        bool ok;
        const char* stderrText;
    } cases[] = {
        {"NoSuchFilter", nullptr, false, "Unknown ReadFilter NoSuchFilter\n"},
        {"MapQualFilter", "min_map_qual=300", false,
         "Probe:MapQualFilter: min_map_qual val 300 is out of range"},
        {"MapQualFilter", "min_map_qual=30,max_map_qual=20", false,
         "Probe:MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
        {"ReadFlagFilter", "12", false,
         "Probe:ReadFlagFilter: Invalid value 12. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ClipPalindromeReadTransform", nullptr, false,
         "Probe:ClipPalindromeReadTransform: requires reference\n"},
        {"AlgoFlagFilterModifier", "drop=bogus", false,
         "Probe:AlgoFlagFilterModifier: Unknown bam flag value bogus\n"},
        {"MapQualFilter", "min_map_qual=30", true, ""},
        {"ReadFlagFilter", "0x10:0", true, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(primary.add(c.name, c.params), c.ok) << c.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Looks for the text anywhere in the output, so a case can give just the part of the
        // message it is about.
        EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
    }
    // The refused attempts left nothing behind, and the two accepted filters stand in the order
    // they were added.
    ASSERT_EQ(primary.getFilters().size(), 2u);
    EXPECT_EQ(primary.getFilters()[0]->name, "Probe:MapQualFilter");
    EXPECT_EQ(primary.getFilters()[1]->name, "Probe:ReadFlagFilter");
    std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
    std::vector<Read*> got;
    view->fetch(0, 10000, got);
    // r1 fails on its quality of 10; r2 with 40 and r4 with 30 pass that filter but are reverse
    // reads, which "0x10:0" drops.
    EXPECT_EQ(names(got), (std::vector<std::string>{"r3"})); // mapq >= 30 and forward
}

TEST(AlgoReadCache, AFilterThatCannotBePreparedIsNotAdded) {
    Source s;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    // The unique_ptr is given up whether or not the filter is accepted, so the caller has nothing
    // to delete.
    EXPECT_FALSE(primary.add(std::unique_ptr<ReadFilter>(new FailingPrepare)));
    EXPECT_TRUE(primary.getFilters().empty());
    // A context with no read cache set: even a registered filter with default parameters is then
    // refused.
    AlgoContext noReads;
    AlgoReadCache lonely(s.algoName, noReads, 0);
    EXPECT_FALSE(lonely.add("MapQualFilter", nullptr));
}

TEST(AlgoReadCacheDeathTest, PrimaryAndCloneRolesAreChecked) {
    Source s;
    AlgoReadCache primary(s.algoName, s.ctx, 0);
    std::unique_ptr<AlgoReadCache> view(primary.clone(s.ctx));
    std::vector<Read*> got;
    // The statement runs in a child process, so view and primary are unharmed for the next check.
    // Adding and cloning belong to the primary, fetching and advancing to a clone; each call here
    // is made on the wrong one.
    EXPECT_DEATH(view->add("MapQualFilter", nullptr), "!is_clone");
    EXPECT_DEATH(view->clone(s.ctx), "!is_clone");
    EXPECT_DEATH(primary.fetch(0, 10, got), "is_clone");
    EXPECT_DEATH(primary.advance(10), "is_clone");
}

} // namespace quiravel
