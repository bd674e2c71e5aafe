// The calling stage around its calling routines: dispatch, cluster and call
// ids, failures, shard order at any thread count, and the VCF it writes,
// checked by bcftools and tabix. The routines are played by a scripted engine
// whose calls are plain functions of the candidate.

#include "algo/sv/SvCaller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

using namespace testutil;

namespace {

const std::string kRef1 = lcgText(400000, 11, "ACGT");
const std::vector<Contig> kContigs = {{"1", 0, 400000}, {"2", 0, 400000}};

std::string fetchRef(int32_t, uint32_t b, uint32_t e) {
    if (e > kRef1.size() || b > e) throw RuntimeError("LongReadSV: reference window out of range");
    return kRef1.substr(b, e - b);
}

// What the scripted routines do: a region call gives `regionResult` and, for
// 0, a 100-base deletion at the window start; a long deletion is called as
// the candidate's span; candidate bases as an insertion of `svlen` bases.
// A candidate at `failAt` throws.
struct Script {
    int regionResult = 0;
    uint32_t failAt = UINT32_MAX;
    std::mutex mutex;
    std::vector<std::string> log;

    void note(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(s);
    }
};

SVCalledCandidate called(int32_t tid, uint32_t pos0, uint32_t pos1, std::string alt) {
    SVCalledCandidate c;
    c.bnds[0] = {tid, pos0, true};
    c.bnds[1] = {tid, pos1, false};
    c.kind = true;
    c.consensuses = {std::move(alt)};
    c.allele_depths = {3, 7};
    return c;
}

class ScriptedEngine : public SvCallEngine {
public:
    explicit ScriptedEngine(Script& s) : s_(s) {}
    int callRegionBases(int32_t tid, uint32_t start, uint32_t end, SvCallList& out) override {
        out.clear();
        s_.note("region " + std::to_string(start) + "-" + std::to_string(end));
        if (start == s_.failAt) throw RuntimeError("bad read in window");
        if (s_.regionResult == 0) out.push_back(called(tid, start, start + 100, kRef1.substr(start, 1)));
        return s_.regionResult;
    }
    int callLongDelByConsensus(const SVCalledCandidate& c, SvCallList& out) override {
        out.clear();
        s_.note("longdel " + std::to_string(c.bnds[0].pos));
        out.push_back(called(c.bnds[0].tid, c.bnds[0].pos, c.bnds[1].pos, kRef1.substr(c.bnds[0].pos, 1)));
        return 0;
    }
    int callCandidateBasesByConsensus(const SVCalledCandidate& c, SvCallList& out) override {
        out.clear();
        s_.note("bases " + std::to_string(c.bnds[0].pos));
        if (c.bnds[0].pos == s_.failAt) throw RuntimeError("bad read in window");
        out.push_back(called(c.bnds[0].tid, c.bnds[0].pos, c.bnds[0].pos + 1,
                             kRef1.substr(c.bnds[0].pos, 1) + lcgText(c.svlen, c.bnds[0].pos, "ACGT")));
        return 0;
    }

private:
    Script& s_;
};

SVCalledCandidate cand(int32_t tid, uint32_t pos0, uint32_t pos1, int32_t svlen) {
    SVCalledCandidate c;
    c.bnds[0] = {tid, pos0, true};
    c.bnds[1] = {tid, pos1, false};
    c.svlen = svlen;
    c.kind = true;
    c.bnd_pos_lo[0] = pos0 - 5;
    c.bnd_pos_hi[0] = pos0 + 5;
    c.bnd_pos_lo[1] = pos1 - 5;
    c.bnd_pos_hi[1] = pos1 + 5;
    return c;
}

SvCaller::EngineFactory factory(Script& s) {
    return [&s] { return std::unique_ptr<SvCallEngine>(new ScriptedEngine(s)); };
}

// A pool whose workers serve tasks until it is stopped.
class Pool {
public:
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i)
            coop.start([this] {
                while (running.load() > 0) coop.work(20);
            });
    }
    ~Pool() {
        running = 0;
        coop.shutdown();
    }
    thread_coop coop;
    std::atomic<int> running{1};
};

std::string ids(const SvCallList& l) {
    std::string s;
    for (const SVCalledCandidate& c : l) s += std::to_string(c.cid) + ":" + std::to_string(c.rid) + " ";
    return s;
}

} // namespace

TEST(SvCaller, DispatchTable) {
    struct Case {
        const char* what;
        int32_t callMode, skipCovered, regionResult;
        bool ignoreBnd;
        uint32_t pos0, pos1;
        int32_t svlen;
        std::string log;
    };
    const Case cases[] = {
        {"long deletion", 0, 40, 0, true, 1000, 13000, 0, "longdel 1000"},
        {"long deletion, call_mode 1", 1, 40, 0, true, 1000, 3000, 0, "longdel 1000"},
        {"short deletion, call_mode 1", 1, 40, 0, true, 1000, 1500, 0, "bases 1000"},
        {"region called", 0, 40, 0, true, 1000, 1010, 500, "region 995-1015"},
        {"region skipped", 0, 40, 1, true, 1000, 1010, 500, "region 995-1015"},
        {"too few clips, skip_covered set", 0, 40, 2, true, 1000, 1010, 500, "region 995-1015"},
        {"too few clips, no skip_covered", 0, -1, 2, true, 1000, 1010, 500, "region 995-1015,bases 1000"},
        {"narrow breakends, bnd not ignored", 0, -1, 0, false, 1000, 1010, 500, "bases 1000"},
    };
    for (const Case& t : cases) {
        LongReadSvParam p;
        p.call_mode = t.callMode;
        if (t.callMode == 1) p.min_long_del_len = 2000;
        p.skip_covered = t.skipCovered;
        p.indel_ignore_bnd = t.ignoreBnd;
        Script s;
        s.regionResult = t.regionResult;
        ScriptedEngine e(s);
        SvCallList out;
        out.push_back(SVCalledCandidate());
        SvCaller::callSingleCandidate(e, p, cand(0, t.pos0, t.pos1, t.svlen), out);
        std::string log;
        for (const std::string& l : s.log) log += (log.empty() ? "" : ",") + l;
        EXPECT_EQ(log, t.log) << t.what;
        EXPECT_EQ(out.size(), t.regionResult == 1 || (t.regionResult == 2 && t.skipCovered >= 0) ? 0u : 1u)
            << t.what;
    }
}

TEST(SvCaller, ClusterAndCallIds) {
    LongReadSvParam p;
    p.skip_covered = -1; // a single call whose region fails goes on to candidate bases
    // J1 and J2 are called jointly; S1 and S2 (span above max_sv_size) alone.
    std::vector<SVCalledCandidate> in = {cand(0, 1000, 1010, 500), cand(0, 1200, 1210, 300),
                                         cand(0, 1100, 25000, 0), cand(0, 1300, 26000, 0)};
    SvClusterShard shard = {{&in[0]}, {&in[0], &in[1], &in[2], &in[3]}};
    for (int region : {0, 1, 2}) {
        Script s;
        s.regionResult = region;
        SvCaller caller(p, nullptr, kContigs, fetchRef, factory(s));
        SvCallList out;
        caller.callClusterShard(2, shard, out);
        const char* expect[] = {"20000:0 20001:0 20001:1 20001:2 ", "20001:0 20001:1 ",
                                "20000:0 20001:0 20001:1 20001:2 20001:3 "};
        EXPECT_EQ(ids(out), expect[region]) << region;
    }
}

// Shards are queued costliest first, by a guess from their candidates: each
// supporting read counts its event's length squared, each other read the
// span's, both with the window's pads, and a span past the long-deletion
// length counts as that length. Index order among equals.
TEST(SvCaller, CostlyShardsAreQueuedFirst) {
    auto supported = [](uint32_t pos0, uint32_t pos1, int32_t svlen, int32_t cnt, uint64_t depth) {
        SVCalledCandidate c = cand(0, pos0, pos1, svlen);
        c.cnt = cnt;
        c.bnd_dp[0] = c.bnd_dp[1] = depth;
        return c;
    };
    std::vector<SVCalledCandidate> in = {
        supported(1000, 1010, 100, 10, 10),    // short insertion: 10 x 1100^2
        supported(3000, 3010, 5000, 10, 10),   // long insertion: 10 x 6000^2
        supported(5000, 5010, 300, 10, 10),    // with the next one:
        supported(6000, 6010, 300, 10, 10),    //   2 x 10 x 1300^2
        supported(8000, 13000, 0, 5, 10),      // one-sided deletion: 5 x 1000^2 + 5 x 6000^2
        supported(20000, 25000, 0, 10, 10),    // deletion on every read: 10 x 1000^2
        supported(30000, 70000, 0, 5, 10),     // long deletion: 5 x 1000^2 + 5 x 11000^2
        supported(80000, 80010, 100, 10, 10)}; // the first one again
    const std::vector<SvClusterShard> shards = {
        {{&in[0]}}, {{&in[1]}}, {{&in[2]}, {&in[3]}}, {{&in[4]}}, {{&in[5]}}, {{&in[6]}}, {}, {{&in[7]}}};
    LongReadSvParam p;
    ASSERT_EQ(p.cluster_window, 500);
    ASSERT_EQ(p.min_long_del_len, 10000);
    EXPECT_EQ(SvCaller::queueOrder(shards, p), (std::vector<size_t>{5, 1, 3, 2, 0, 7, 4, 6}));
    // Runs of three shards ordered alone (as with haplotype records), the
    // last run shorter; runs of one keep the index order.
    EXPECT_EQ(SvCaller::queueOrder(shards, p, 3), (std::vector<size_t>{1, 2, 0, 5, 3, 4, 7, 6}));
    EXPECT_EQ(SvCaller::queueOrder(shards, p, 1), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(SvCaller::queueOrder({}, p).empty());
    EXPECT_TRUE(SvCaller::queueOrder({}, p, 3).empty());
}

TEST(SvCaller, AFailedClusterKeepsItsCause) {
    LongReadSvParam p;
    p.indel_ignore_bnd = false;
    p.skip_covered = -1;
    p.group_shard_size = 50000;
    std::vector<SVCalledCandidate> in;
    for (int i = 0; i < 5; ++i) in.push_back(cand(0, 1000 + i * 200000 / 5, 1010 + i * 200000 / 5, 500));
    const auto shards = SvClusterShards::build(in, p);
    ASSERT_EQ(shards.size(), 3u);
    Script s;
    s.failAt = in[2].bnds[0].pos; // shard 1, cluster 0
    SvCaller caller(p, nullptr, kContigs, fetchRef, factory(s));
    try {
        caller.callShards(shards);
        FAIL() << "no failure";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("cluster shard 1 cluster 0: bad read in window"),
                  std::string::npos)
            << e.what();
    }
    // With many threads every task ends first and the lowest shard's failure wins.
    Pool pool(3);
    Script s2;
    s2.failAt = in[0].bnds[0].pos;
    SvCaller parallel(p, &pool.coop, kContigs, fetchRef, factory(s2));
    try {
        parallel.callShards(shards);
        FAIL() << "no failure";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("cluster shard 0 cluster 0"), std::string::npos) << e.what();
    }
    EXPECT_EQ(s2.log.size(), 4u); // shard 0 stops at its failed cluster, the others run
}

namespace {

std::vector<SVCalledCandidate> manyCandidates() {
    std::vector<SVCalledCandidate> in;
    uint32_t x = 17;
    for (int i = 0; i < 120; ++i) {
        x = x * 1664525u + 1013904223u;
        const int32_t tid = i < 90 ? 0 : 1;
        const uint32_t pos = 1000 + (i % 90) * 3700 + (x >> 24) % 600;
        if (i % 7 == 3)
            in.push_back(cand(tid, pos, pos + 12000, 0)); // long deletion
        else
            in.push_back(cand(tid, pos, pos + 10, 60 + static_cast<int32_t>((x >> 8) % 900)));
    }
    // A repeat of a called window: written once.
    in.push_back(in[10]);
    return in;
}

std::string runCaller(const std::vector<SVCalledCandidate>& in, thread_coop* coop, const std::string& out,
                      int debug = 0) {
    LongReadSvParam p;
    p.indel_ignore_bnd = false;
    p.skip_covered = -1;
    p.group_shard_size = 20000;
    p.debug = debug;
    Script s;
    SvCaller caller(p, coop, kContigs, fetchRef, factory(s));
    VCFHeader header;
    caller.callCandidates(in, header, "NA1", out);
    return readFile(out);
}

std::string records(const std::string& vcf) {
    std::string out;
    for (const std::string& l : splitLines(vcf))
        if (!l.empty() && l[0] != '#') out += l + "\n";
    return out;
}

} // namespace

TEST(SvCaller, WritesTheSameIndexedVcfAtAnyThreadCount) {
    TempDir dir;
    const auto in = manyCandidates();
    const std::string serial = runCaller(in, nullptr, dir.path("t1.vcf.gz"));
    std::string parallel;
    {
        Pool pool(4);
        parallel = runCaller(in, &pool.coop, dir.path("t4.vcf.gz"));
    }
    EXPECT_EQ(serial, parallel);
    EXPECT_EQ(readFile(dir.path("t1.vcf.gz.tbi")), readFile(dir.path("t4.vcf.gz.tbi")));
    const std::string vcf = dir.path("t1.vcf.gz");
    if (!haveTool("bcftools")) GTEST_SKIP() << "bcftools missing";
    std::string err;
    EXPECT_EQ(run("bcftools view " + vcf + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    const std::string recs = capture("bcftools view -H " + vcf);
    EXPECT_EQ(splitLines(recs).size(), 120u) << "the repeated window is written once";
    // tabix finds every record of a region through our index.
    EXPECT_EQ(capture("tabix " + vcf + " 2 | wc -l"), "30\n");
    EXPECT_EQ(
        capture("bcftools query -f '%SVTYPE\\n' " + vcf + " | sort | uniq -c | awk '{print $2\":\"$1}'"),
        "DEL:17\nINS:103\n");
    EXPECT_EQ(capture("bcftools query -l " + vcf), "NA1\n");
}

TEST(SvCaller, DebugIdsHaveHeaderLinesAndDbgshardSelectsShards) {
    TempDir dir;
    const auto in = manyCandidates();
    const std::string all = runCaller(in, nullptr, dir.path("all.vcf"), 1);
    EXPECT_NE(all.find("##INFO=<ID=CID,Number=1,Type=Integer"), std::string::npos);
    EXPECT_NE(all.find("##INFO=<ID=RID,Number=1,Type=Integer"), std::string::npos);
    setenv("dbgshard", "0,5", 1);
    const std::string some = runCaller(in, nullptr, dir.path("some.vcf"), 1);
    unsetenv("dbgshard");
    // Only records of shards 0 and 5 (cluster ids 0..9999 and 50000..59999).
    size_t n = 0;
    for (const std::string& l : splitLines(records(some))) {
        const size_t at = l.find(";CID=");
        ASSERT_NE(at, std::string::npos);
        const long cid = strtol(l.c_str() + at + 5, nullptr, 10);
        EXPECT_TRUE(cid / 10000 == 0 || cid / 10000 == 5) << l;
        EXPECT_NE(all.find(l), std::string::npos) << l;
        ++n;
    }
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, splitLines(records(all)).size());
}

TEST(SvCaller, NoCandidatesGiveAHeaderOnly) {
    TempDir dir;
    const std::string vcf = dir.path("empty.vcf.gz");
    runCaller({}, nullptr, vcf);
    EXPECT_TRUE(exists(vcf + ".tbi"));
    if (!haveTool("bcftools")) GTEST_SKIP() << "bcftools missing";
    EXPECT_EQ(capture("bcftools view -H " + vcf), "");
    EXPECT_NE(
        capture("bcftools view -h " + vcf).find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNA1"),
        std::string::npos);
}

} // namespace quiravel
