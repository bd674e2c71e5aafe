// The run's job directory (--temp_dir, or QUIRAVEL_TMPDIR): every algorithm
// that writes scratch files gets the directory the driver made, runs to the
// end and leaves it empty, and leaves no hidden folder or part file beside
// its outputs. LocusCollector spills its score lines to scratch files (the
// test build lowers the spill size) and names its model dumps; the job
// directories of runs killed outright go with the next run, and without a
// job directory so do the scratch folders they left beside their outputs.
// test-labels: e2e peer
// test-processors: 4 JobDirectory.EveryAlgorithmWritingScratchFilesLeavesItEmpty
// test-processors: 4 JobDirectory.AKilledRunsScratchBesideItsOutputGoesWithTheNextRun
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/ExitCleanup.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using testutil::listDir;
using testutil::TempDir;

class JobDirectory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string maker = std::string(TEST_DATA_DIR) + "/somatic/make-sv-snv-ci.sh";
        std::string err;
        set_ = new std::string(testutil::sharedFixture(
            "palvorn-sv", maker, {maker, std::string(TEST_DATA_DIR) + "/../tools/make_sv_fixture.py"}, &err));
        if (set_->empty()) fprintf(stderr, "the set could not be made:\n%s", err.c_str());
        if (testutil::run("/usr/bin/python3 -c 'import pysam, numpy' 2>/dev/null") != 0) return;
        umi_ = new TempDir();
        testutil::run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
                      "/../tools/simulate_umi.py fixture --out " + umi_->path("fx") +
                      " --seed 57 >/dev/null 2>&1");
    }
    static void TearDownTestSuite() {
        delete set_;
        delete umi_;
    }
    void SetUp() override {
        if (set_->empty()) GTEST_SKIP() << "the somatic SV set could not be made";
    }
    static std::string set(const std::string& name) { return *set_ + "/" + name; }

    static std::string* set_;
    static TempDir* umi_;
};
std::string* JobDirectory::set_ = nullptr;
TempDir* JobDirectory::umi_ = nullptr;

// Entries whose names begin with a dot: the hidden scratch folders and
// working files a run may leave beside its outputs.
std::vector<std::string> hidden(const std::string& dir) {
    std::vector<std::string> h;
    for (const std::string& e : listDir(dir))
        if (e[0] == '.') h.push_back(e);
    return h;
}

// The hidden folders among them.
std::vector<std::string> scratchFolders(const std::string& dir) {
    std::vector<std::string> folders;
    struct stat st;
    for (const std::string& e : hidden(dir))
        if (lstat((dir + "/" + e).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(e);
    return folders;
}

TEST_F(JobDirectory, EveryAlgorithmWritingScratchFilesLeavesItEmpty) {
    TempDir tmp, out;
    const std::string repo = std::string(TEST_DATA_DIR) + "/../..";
    const std::vector<std::string> tn = {"-r", set("ref.fa"), "-i", set("tn.bam")};
    const std::vector<std::string> samples = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> words; // from the algorithm's name to its options
        std::string output;             // its output (VUdi's: the name of its two files)
    };
    std::vector<Case> cases = {
        {tn, {"ReadWriter"}, "rw.bam"},
        // Every engine spills its score lines, whatever their count.
        {tn, {"LocusCollector", "--score_info_reduce", "0"}, "s.score.gz"},
        {tn, {"Dedup", "--score_info", out.path("s.score.gz")}, "dd.bam"},
        {tn, {"Haplotyper"}, "h.vcf.gz"},
        {tn, {"TNsnv"}, "t.vcf.gz"},
        {tn, {"Palvorn", "--syn_mode", "--sv_map_cmd", repo + "/scripts/sv-map-bwa.sh"}, "p.vcf.gz"},
        {tn, {"VUdi"}, "v"},
        {tn, {"CoverageMetrics"}, "cov"},
        {tn, {"OrientationBias", "--tumor_sample", "TUMOR"}, "ob.tsv"},
    };
    for (Case& c : cases)
        if (c.words[0] == "TNsnv" || c.words[0] == "Palvorn" || c.words[0] == "VUdi")
            c.words.insert(c.words.end(), samples.begin(), samples.end());
    if (umi_) {
        const std::vector<std::string> umi = {"-r", umi_->path("fx/ref.fa"), "-i",
                                              umi_->path("fx/reads.bam")};
        // Too few families to train on, yet the debug dump is named.
        cases.push_back(
            {umi, {"LocusCollector", "--consensus", "--umi_tag", "RX", "--debug", "1"}, "c.score.gz"});
    } else {
        ADD_FAILURE() << "needs python3-pysam and python3-numpy for the UMI set";
    }
    // The last case once more with the directory from the environment.
    for (size_t k = 0; k <= cases.size(); ++k) {
        const bool fromEnvironment = k == cases.size();
        Case c = cases[fromEnvironment ? k - 1 : k];
        if (fromEnvironment) c.output = "env-" + c.output;
        SCOPED_TRACE(c.words[0] + " " + c.output);
        std::vector<std::string> args = c.inputs;
        std::map<std::string, std::string> env = {{"QUIRAVEL_LOCUS_SPILL_BYTES", "1000"}};
        if (fromEnvironment)
            env["QUIRAVEL_TMPDIR"] = tmp.path();
        else
            args.insert(args.end(), {"--temp_dir", tmp.path()});
        args.insert(args.end(), {"-t", "4", "--algo"});
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.push_back(out.path(c.output));
        const DriverRun r = drivertest::runTestDriver(args, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testutil::exists(out.path(c.words[0] == "VUdi" ? c.output + ".data.vcf.gz" : c.output)))
            << r.err;
        EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>());
        EXPECT_EQ(hidden(out.path()), std::vector<std::string>());
    }
}

// A run killed outright leaves its job directory; the next run that shares
// the temporary directory removes it, never that of a live run or one made
// on another host.
TEST_F(JobDirectory, AKilledRunsDirectoryGoesWithTheNextRun) {
    TempDir tmp, out;
    const std::vector<std::string> others = {"job" + ExitCleanup::ownerTag() + ".abcdef",
                                             "job1@1@elsewhere.abcdef"};
    for (const std::string& d : others) ASSERT_EQ(mkdir(tmp.path(d).c_str(), 0700), 0);
    const std::vector<std::string> args = {"-r",          set("ref.fa"), "-i",
                                           set("tn.bam"), "--temp_dir",  tmp.path(),
                                           "--algo",      "ReadWriter",  out.path("rw.bam")};
    const std::string errPath = out.path("err.txt");
    const drivertest::BackgroundRun r = drivertest::startInBackground(
        DRIVER_BIN, args, out.path(), errPath, false, {{"QUIRAVEL_PAUSE_AT", "merge"}});
    ASSERT_TRUE(drivertest::waitUntil(r.pid, [&] {
        return testutil::readFile(errPath).find("paused at merge") != std::string::npos;
    })) << testutil::readFile(errPath);
    r.stop(SIGKILL);
    EXPECT_EQ(listDir(tmp.path()).size(), 3u);
    const DriverRun next = drivertest::runDriver(args);
    ASSERT_EQ(next.status, 0) << next.err;
    std::vector<std::string> want = others;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listDir(tmp.path()), want);
}

// Without a job directory the scratch files of an output lie in a private
// folder beside it. A run killed outright while its part files and scratch
// tables exist leaves the folder; the next run for the same output removes
// it with the killed run's working files. Later cases read what earlier
// ones wrote.
TEST_F(JobDirectory, AKilledRunsScratchBesideItsOutputGoesWithTheNextRun) {
    TempDir out;
    // The words of a tumor-normal algorithm, its samples added.
    const auto paired = [](std::vector<std::string> words) {
        words.insert(words.end(), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"});
        return words;
    };
    struct Case {
        std::vector<std::string> words; // from the algorithm's name to its options
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"ReadWriter"}, "rw.bam"},
        {{"Haplotyper", "--bam_output", out.path("hb.bam")}, "h.vcf.gz"},
        {paired({"TNsnv"}), "t.vcf.gz"},
        {paired({"VOradudivera2", "--bam_output", out.path("vb.bam")}), "v2.vcf.gz"},
        {paired({"TNfilter", "-v", out.path("v2.vcf.gz")}), "tf.vcf.gz"},
        {paired({"Palvorn", "--syn_mode", "--area_info", out.path("area.txt")}), "p.vcf.gz"},
        {paired({"VUdi"}), "v"},
        {{"CoverageMetrics"}, "cov"},
        {{"OrientationBias", "--tumor_sample", "TUMOR"}, "ob.tsv"},
        {{"LocusCollector", "--score_info_reduce", "0"}, "s.score.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.output);
        std::vector<std::string> args = {"-r", set("ref.fa"), "-i", set("tn.bam"), "-t", "4", "--algo"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.push_back(out.path(c.output));
        const std::string errPath = out.path(c.output + ".err");
        const drivertest::BackgroundRun r = drivertest::startInBackground(
            DRIVER_BIN, args, out.path(), errPath, false, {{"QUIRAVEL_PAUSE_AT", "shard_end"}});
        const bool paused = drivertest::waitUntil(r.pid, [&] {
            return testutil::readFile(errPath).find("paused at shard_end") != std::string::npos;
        });
        // The first shard to pause may have no part files, but the other
        // threads go on to their own first shards meanwhile.
        bool made = false;
        for (int i = 0; paused && !made && i < 6000; ++i) {
            made = !scratchFolders(out.path()).empty();
            if (!made) usleep(10000);
        }
        r.stop(SIGKILL);
        ASSERT_TRUE(paused) << testutil::readFile(errPath);
        EXPECT_TRUE(made) << "no scratch folder beside the output";
        // Every scratch folder left is private.
        for (const std::string& e : scratchFolders(out.path())) {
            struct stat st;
            ASSERT_EQ(stat(out.path(e).c_str(), &st), 0) << e;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << e;
        }
        const DriverRun next = drivertest::runDriver(args);
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(hidden(out.path()), std::vector<std::string>());
    }
}

} // namespace
} // namespace quiravel
