#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/Algo.h"
#include "algo/Shard.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "readdata/io/TempFiles.h"

namespace quiravel {

namespace {

class CountingResult : public Algo::Result {};

class BigResult : public Algo::Result {
public:
    int64_t size() const override { return 1 << 20; }
};

// A minimal algorithm: counts windows and merged results.
class ProbeAlgo : public Algo {
public:
    class Engine : public Algo::Engine {
    public:
        Engine(const AlgoContext& ctx, Algo& algo) : Algo::Engine(ctx, algo) {}
        void exec(Locus, Locus) override { ++windows; }
        Algo::Result* result() override { return new CountingResult(); }
        int windows = 0;
    };

    ProbeAlgo(const AlgoContext& ctx, const char* name, uint32_t extraModes = 0, bool wantsUnmapped = false)
        : Algo(ctx, name), wantsUnmapped(wantsUnmapped) {
        modeMask |= extraModes;
    }
    void merge(const Shard&, Algo::Result* r) override {
        delete r;
        ++merged;
    }
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new Engine(ctx, *this); }
    bool ignoreNoCoor() const override { return !wantsUnmapped; }

    bool wantsUnmapped;
    int merged = 0;
};

std::string initMessage(Algo& a) {
    try {
        a.init();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "";
}

TEST(AlgoInit, ModeCheck) {
    struct Case {
        int32_t mode;
        uint32_t extraModes;
        const char* message; // empty: init passes
    };
    const Case cases[] = {
        {RunMode::Traversal, 0, ""},
        {RunMode::ShardedTraversal, 0, "Algo Probe does not support sharded traversal mode"},
        {RunMode::NonTraversal, 0, "Algo Probe does not support non-traversal mode"},
        {RunMode::ShardedTraversal, 2, ""},
        {RunMode::NonTraversal, 4, ""},
        {RunMode::NonTraversal, 2, "Algo Probe does not support non-traversal mode"},
        {5, 0, "Algo Probe unknown mode 5"},
        {RunMode::Help, 0, "Algo Probe unknown mode 31"},
        {RunMode::Help, 1u << 31, ""},
        {-1, 0xffffffffu, "Algo Probe unknown mode -1"},
        {-32, 0xffffffffu, "Algo Probe unknown mode -32"},
    };
    for (const Case& c : cases) {
        AlgoContext ctx;
        ctx.mode = c.mode;
        ProbeAlgo a(ctx, "Probe", c.extraModes);
        EXPECT_EQ(initMessage(a), c.message) << "mode " << c.mode << " extra " << c.extraModes;
    }
}

TEST(AlgoInit, MessageHasNoCataloguePrefixAndIsBounded) {
    AlgoContext ctx;
    ctx.mode = RunMode::ShardedTraversal;
    const std::string longName(400, 'x');
    ProbeAlgo a(ctx, longName.c_str());
    const std::string msg = initMessage(a);
    EXPECT_EQ(msg.compare(0, 5, "Algo "), 0);
    EXPECT_EQ(msg.size(), 255u);
}

TEST(Algo, ConstructionAndDefaults) {
    AlgoContext ctx;
    ctx.commandLine = "driver -t 2";
    ProbeAlgo a(ctx, "Probe");
    EXPECT_EQ(a.ctx, &ctx);
    EXPECT_EQ(a.name, "Probe");
    EXPECT_EQ(a.modeMask, 1u);
    EXPECT_TRUE(a.ignoreNoCoor());

    std::map<std::string, std::vector<std::string>> md;
    a.getMetadata(md);
    EXPECT_TRUE(md.empty());
    a.finish();

    a.destroyEngine(nullptr); // ignored

    CountingResult plain;
    BigResult big;
    EXPECT_EQ(plain.size(), 1024);
    EXPECT_EQ(big.size(), 1 << 20);
}

TEST(AlgoEngine, InitTakesTheShardBoundsAndEnginesAreDestroyedThroughTheAlgo) {
    AlgoContext driverCtx;
    ProbeAlgo a(driverCtx, "Probe");
    AlgoContext walkerCtx = driverCtx;
    Algo::Engine* e = a.createEngine(walkerCtx);
    EXPECT_EQ(e->ctx, &walkerCtx);
    EXPECT_EQ(e->algo, &a);
    EXPECT_EQ(e->start, 0u);
    EXPECT_EQ(e->end, 0u);

    walkerCtx.shard.contig = "chr1";
    walkerCtx.shard.start = 2000000;
    walkerCtx.shard.end = 3000000;
    e->init();
    EXPECT_EQ(e->start, 2000000u);
    EXPECT_EQ(e->end, 3000000u);
    e->exec(2000000, 2001000);
    a.merge(walkerCtx.shard, e->result());
    EXPECT_EQ(a.merged, 1);
    EXPECT_EQ(static_cast<ProbeAlgo::Engine*>(e)->windows, 1);
    a.destroyEngine(e);
}

TEST(AlgoEngine, DefaultUnmappedBatchIsANoOpForAlgorithmsThatWantThem) {
    AlgoContext ctx;
    ProbeAlgo a(ctx, "Probe", 0, /*wantsUnmapped=*/true);
    EXPECT_FALSE(a.ignoreNoCoor());
    std::unique_ptr<Algo::Engine> e(a.createEngine(ctx));
    e->exec_no_coor();
    EXPECT_EQ(static_cast<ProbeAlgo::Engine*>(e.get())->windows, 0);
}

TEST(AlgoEngineDeathTest, UnmappedBatchForAnAlgorithmThatIgnoresThemIsAProgramError) {
    AlgoContext ctx;
    ProbeAlgo a(ctx, "Probe");
    std::unique_ptr<Algo::Engine> e(a.createEngine(ctx));
    EXPECT_DEATH(e->exec_no_coor(), "!algo.ignoreNoCoor\\(\\)");
}

TEST(AlgoContext, HelpContextIsEmpty) {
    const AlgoContext h = AlgoContext::forHelp();
    EXPECT_EQ(h.mode, RunMode::Help);
    EXPECT_EQ(h.shard.contig, nullptr);
    EXPECT_EQ(h.contig, nullptr);
    EXPECT_EQ(h.reference, nullptr);
    EXPECT_EQ(h.reads, nullptr);
    EXPECT_EQ(h.intervals, nullptr);
    EXPECT_EQ(h.coop, nullptr);
    EXPECT_TRUE(h.commandLine.empty());
    EXPECT_TRUE(h.tempDir.empty());
}

TEST(RunMode, Texts) {
    EXPECT_STREQ(RunMode::text(RunMode::Traversal), "traversal");
    EXPECT_STREQ(RunMode::text(RunMode::ShardedTraversal), "sharded traversal");
    EXPECT_STREQ(RunMode::text(RunMode::NonTraversal), "non-traversal");
    EXPECT_EQ(RunMode::text(RunMode::Help), nullptr);
    EXPECT_EQ(RunMode::text(-1), nullptr);
}

// --- temporary files --------------------------------------------------------

// Each test has a private directory, removed with its contents afterwards.
class TempFileTest : public ::testing::Test {
protected:
    // The directory's entries but the hidden ones.
    std::vector<std::string> listDir() const {
        std::vector<std::string> names;
        for (const std::string& n : testutil::listDir(dir))
            if (n[0] != '.') names.push_back(n);
        return names;
    }
    static bool isEmptyFile(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    }
    testutil::TempDir tmp{"algo_tempfile_"};
    std::string dir = tmp.path();
};

// Checks that `name` is prefix + six characters + suffix.
void expectUniqueName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    ASSERT_EQ(name.size(), prefix.size() + 6 + suffix.size()) << name;
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    EXPECT_EQ(name.compare(name.size() - suffix.size(), suffix.size(), suffix), 0) << name;
    // The six characters are random letters and digits (an 'X' among them
    // is possible); only the untouched template is wrong.
    EXPECT_NE(name.substr(prefix.size(), 6), "XXXXXX") << name;
}

TEST_F(TempFileTest, AlgoNamesKeepTheSuffixAndLandInTheDirectory) {
    struct Case {
        const char* path;
        int slen;
        const char* prefix; // after dir + "/"
        const char* suffix;
    };
    const Case cases[] = {
        {"/data/out.vcf.gz", 7, "out_", ".vcf.gz"},
        {"out.bam", 4, "out_", ".bam"},
        {"out.bam", 0, "out.bam_", ""},
        {"rel/dir/x.tbl", 4, "x_", ".tbl"},
    };
    for (const Case& c : cases) {
        const std::string name = Algo::tempfile(dir, c.path, c.slen);
        expectUniqueName(name, dir + "/" + c.prefix, c.suffix);
        EXPECT_TRUE(isEmptyFile(name)) << name;
    }
    EXPECT_EQ(listDir().size(), 4u);
}

TEST_F(TempFileTest, TwoCallsGiveTwoFiles) {
    const std::string a = Algo::tempfile(dir, "/data/out.vcf.gz", 7);
    const std::string b = Algo::tempfile(dir, "/data/out.vcf.gz", 7);
    EXPECT_NE(a, b);
    EXPECT_TRUE(isEmptyFile(a));
    EXPECT_TRUE(isEmptyFile(b));
}

TEST_F(TempFileTest, NoDirectoryMeansANewFileBesideThePath) {
    // Without a temporary directory the name must still be new: a scratch
    // file that fell back to the output's own name would be overwritten by,
    // or overwrite, the final output.
    const std::string out = dir + "/out.bam";
    {
        FILE* f = fopen(out.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("final", f);
        fclose(f);
    }
    const std::string name = Algo::tempfile("", out, 4);
    expectUniqueName(name, dir + "/out_", ".bam");
    EXPECT_TRUE(isEmptyFile(name));
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(listDir().size(), 2u);
}

TEST_F(TempFileTest, AFileThatCannotBeCreatedIsAnErrorWithTheSystemText) {
    const struct {
        std::string dir;
        const char* why;
    } cases[] = {
        {dir + "/missing", "No such file or directory"},
        {"/proc/self", ""}, // not writable: the text depends on the kernel
    };
    for (const auto& c : cases) {
        try {
            Algo::tempfile(c.dir, "/data/out.bam", 4);
            ADD_FAILURE() << "no error for " << c.dir;
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Failed to create temporary file " + c.dir + "/out_XXXXXX.bam: "),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find(c.why), std::string::npos) << what;
        }
    }
    EXPECT_TRUE(listDir().empty());
}

TEST_F(TempFileTest, PrivateDirectoryBesideTheOutput) {
    const std::string d = Algo::makeTempDir(dir + "/out.bam");
    // The name carries the owner's tag, so a later run can tell a killed
    // run's folder from a live one.
    ASSERT_EQ(d.compare(0, dir.size() + 15, dir + "/.out.bam_parts"), 0) << d;
    EXPECT_NE(d.find(ExitCleanup::ownerTag()), std::string::npos) << d;
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string d2 = Algo::makeTempDir(dir + "/out.bam");
    EXPECT_NE(d, d2);
    rmdir(d.c_str());
    rmdir(d2.c_str());
    EXPECT_THROW(Algo::makeTempDir(dir + "/missing/out.bam"), RuntimeError);
}

TEST_F(TempFileTest, EngineNamesCarryTheShardNumber) {
    AlgoContext driverCtx;
    driverCtx.tempDir = dir;
    std::string folder;
    {
        ProbeAlgo a(driverCtx, "Probe");
        AlgoContext walkerCtx = driverCtx;
        walkerCtx.shard.seq = 12;
        std::unique_ptr<Algo::Engine> e(a.createEngine(walkerCtx));

        expectUniqueName(e->tempfile("/data/out.vcf.gz", 7), dir + "/out_12_", ".vcf.gz");
        expectUniqueName(e->tempfile("out.bam", 0), dir + "/out.bam_12_", "");

        // Without a run directory the parts of an output share a private
        // folder beside it, named with the owner's tag so that the next run
        // for that output removes it after a kill.
        driverCtx.tempDir.clear();
        const std::string part = e->tempfile(dir + "/sub.vcf.gz", 7);
        folder = TempFiles::directoryOf(part);
        EXPECT_EQ(TempFiles::directoryOf(folder), dir);
        EXPECT_EQ(TempFiles::baseOf(folder).rfind(".sub.vcf.gz_parts" + ExitCleanup::ownerTag() + ".", 0), 0u)
            << part;
        expectUniqueName(part, folder + "/sub_12_", ".vcf.gz");
        EXPECT_EQ(TempFiles::directoryOf(e->tempfile(dir + "/sub.vcf.gz", 7)), folder);
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(part.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // An algorithm's own directory.
        const std::string own = dir + "/own";
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        const std::string p = e->tempfileIn(own, "/data/out.bam", 0);
        expectUniqueName(p, own + "/out.bam_12_", "");
        unlink(p.c_str());
        rmdir(own.c_str());
        EXPECT_EQ(listDir().size(), 2u);
    }
    // The folder goes with its algorithm.
    EXPECT_FALSE(testutil::exists(folder)) << folder;
}

TEST(TempFileDeathTest, SuffixAsLongAsTheNameIsAProgramError) {
    AlgoContext ctx;
    ctx.tempDir = "/tmp";
    ProbeAlgo a(ctx, "Probe");
    std::unique_ptr<Algo::Engine> e(a.createEngine(ctx));
    EXPECT_DEATH(Algo::tempfile("/tmp", "/data/abc", 3), "base.size\\(\\) > \\(size_t\\)slen");
    EXPECT_DEATH(e->tempfile("abc", 3), "file.size\\(\\) > \\(size_t\\)slen");
}

// --- shard order ------------------------------------------------------------

TEST(Shard, OrderIsWorkIndexThenNumber) {
    auto shard = [](int32_t workIndex, int32_t seq) {
        Shard s;
        s.contig = "chr1";
        s.workIndex = workIndex;
        s.seq = seq;
        return s;
    };
    struct Case {
        Shard a, b;
        bool less;
    };
    const Case cases[] = {
        {shard(1, 3), shard(1, 4), true},  {shard(1, 4), shard(1, 3), false},
        {shard(1, 9), shard(2, 0), true}, // entry 2 numbered 0 after every shard of entry 1
        {shard(2, 0), shard(1, 9), false}, {shard(1, 3), shard(1, 3), false},
        {shard(0, 50), shard(1, 0), true}, // unplaced shards cut first still merge by entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.workIndex << "/" << c.a.seq << " vs " << c.b.workIndex << "/"
                                     << c.b.seq;

    std::set<Shard> ordered = {shard(2, 0), shard(1, 7), shard(0, 9), shard(1, 6)};
    std::vector<std::pair<int, int>> got;
    for (const Shard& s : ordered) got.emplace_back(s.workIndex, s.seq);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 9}, {1, 6}, {1, 7}, {2, 0}}));
}

TEST(Shard, DefaultIsAnEmptySlot) {
    Shard s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.start, 0u);
    EXPECT_EQ(s.end, 0u);
    EXPECT_EQ(s.seq, 0);
    EXPECT_EQ(s.entry, nullptr);
    s.contig = "NO_COOR";
    EXPECT_FALSE(s.empty());
}

} // namespace

} // namespace quiravel
