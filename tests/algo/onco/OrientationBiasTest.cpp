// OrientationBias through the driver on a small simulated tumor BAM (pairs
// with short inserts, indels, qualities around the threshold, reads of
// another sample): its counts against an independent pysam pile-up, its
// priors against a numpy transcription of the model, thread counts and
// windows, the files a run leaves, a planted artifact, and bad input.
// test-processors: 8 OrientationBiasTest[.].*
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

const std::string kScripts = std::string(TEST_DATA_DIR) + "/orientation";

class OrientationBiasTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: it simulates a clean and an artifact data set, then calls the
    // driver on the clean one twice, with one thread and with eight threads and other windows. The
    // tests read those outputs, so none of them may overwrite the t1 or t8 files.
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("orientation");
        status_ = testutil::run("mkdir -p " + dir_ + " && /usr/bin/python3 " + kScripts +
                                "/make_orientation_fixture.py " + dir_ + "/clean >/dev/null 2>&1 && " +
                                "/usr/bin/python3 " + kScripts + "/make_orientation_fixture.py " + dir_ +
                                "/artifact 0.05 >/dev/null 2>&1");
        // Failures are only recorded here; each test begins by asserting that status_ is 0.
        if (status_ != 0) return;
        // Both runs share a directory, so their prefixes t1 and t8 keep the outputs apart.
        status_ = run("clean", "-t 1", "--trim_itr_errors 0 --f1r2_stats t1", "t1.tsv");
        if (status_ == 0)
            status_ =
                run("clean", "-t 8 --traverse_param 700/50", "--trim_itr_errors 0 --f1r2_stats t8", "t8.tsv");
    }
    // The driver on one fixture directory; its standard error goes to err.txt.
    static int run(const std::string& fixture, const std::string& driverOpts, const std::string& opts,
                   const std::string& out) {
        // Changing directory lets the options use relative names, so an output such as
        // ../only/p.tsv is relative to the fixture. Each run replaces err.txt, which therefore
        // holds only the latest run's messages.
        return testutil::run("cd " + dir_ + "/" + fixture + " && " +
                             drivertest::driverCommand("-r ref.fa -i reads.bam " + driverOpts +
                                                       " --algo OrientationBias --tumor_sample TUMOR " +
                                                       opts + " " + out) +
                             " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& fixture, const std::string& cmd) {
        return testutil::capture("cd " + dir_ + "/" + fixture + " && " + cmd);
    }
    // Context -> the twelve priors of a table.
    static std::map<std::string, std::vector<double>> priors(const std::string& path) {
        std::map<std::string, std::vector<double>> m;
        const auto lines = testutil::splitLines(testutil::readFile(path));
        // Skips the sample and column lines. Priors start at field 2, so index k of a stored
        // vector is state k.
        for (size_t i = 2; i < lines.size(); ++i) {
            const auto f = testutil::splitTabs(lines[i]);
            std::vector<double> v;
            for (size_t k = 2; k < 14 && k < f.size(); ++k) v.push_back(std::stod(f[k]));
            m[f[0]] = v;
        }
        return m;
    }
    static std::string dir_;
    static int status_;
};
std::string OrientationBiasTest::dir_;
// Stays nonzero until the setup has succeeded, so a test cannot pass on missing files.
int OrientationBiasTest::status_ = -1;

TEST_F(OrientationBiasTest, CountsEqualAnIndependentPileup) {
    ASSERT_EQ(status_, 0) << sh("clean", "cat err.txt");
    // The default base-quality threshold, and one low enough that deleted
    // positions count as indel evidence too.
    ASSERT_EQ(run("clean", "", "--trim_itr_errors 0 --min_base_qual 15 --f1r2_stats q15", "q15.tsv"), 0);
    // Pairs an output prefix with the base-quality threshold given to the script; 20 matches the
    // t1 run, which set none.
    for (const auto& q : std::vector<std::pair<std::string, std::string>>{{"t1", "20"}, {"q15", "15"}}) {
        testutil::expectRun("cd " + dir_ + "/clean && /usr/bin/python3 " + kScripts +
                            "/orientation_counts.py ref.fa reads.bam TUMOR py" + q.first + " " + q.second);
        for (const char* ext : {".alt_table", ".ref_histogram", ".alt_histogram"}) {
            // Whole files are compared as text, so header, row order and number format have to
            // agree as well as the counts.
            const std::string ours = testutil::readFile(dir_ + "/clean/" + q.first + ext);
            const std::string peer = testutil::readFile(dir_ + "/clean/py" + q.first + ext);
            EXPECT_EQ(ours, peer) << q.first << ext;
        }
    }
    // The fixture exercises what it should: alt sites, single-alt sites and
    // many reference-only sites.
    EXPECT_GT(std::stoi(sh("clean", "tail -n +3 t1.alt_table | wc -l")), 20);
    // Five lines come before the data and field 1 is the depth, so the sum runs over the counts
    // from field 2 on. The lower bound keeps two empty histograms from passing as equal.
    EXPECT_GT(std::stoi(sh("clean", "awk 'NR > 5 {for (i = 2; i <= NF; i++) s += $i} END {print s}' "
                                    "t1.alt_histogram")),
              200);
    EXPECT_GT(std::stoi(sh("clean", "awk 'NR > 5 {for (i = 2; i <= NF; i++) s += $i} END {print s}' "
                                    "t1.ref_histogram")),
              2000);
}

TEST_F(OrientationBiasTest, PriorsEqualAnIndependentTranscription) {
    ASSERT_EQ(status_, 0);
    const auto want =
        testutil::splitLines(sh("clean", "/usr/bin/python3 " + kScripts + "/learn_priors.py t1"));
    // The driver's table has two header lines and the script's output has none, hence the offset
    // of 2 below.
    const auto got = testutil::splitLines(testutil::readFile(dir_ + "/clean/t1.tsv"));
    ASSERT_EQ(got.size(), 66u);
    ASSERT_EQ(want.size(), 64u);
    for (size_t i = 0; i < 64; ++i) {
        const auto g = testutil::splitTabs(got[i + 2]);
        // The script's rows lack the reverse complement, so their fields sit one place to the left
        // of the driver's: 15 against 16.
        const auto w = testutil::splitTabs(want[i]);
        ASSERT_EQ(g.size(), 16u);
        ASSERT_EQ(w.size(), 15u);
        EXPECT_EQ(g[0], w[0]);
        for (size_t k = 0; k < 12; ++k) {
            const double a = std::stod(g[k + 2]), b = std::stod(w[k + 1]);
            // The tolerance is relative to the script's value, so where that is 0 the driver's
            // prior has to be exactly 0.
            EXPECT_NEAR(a, b, 1e-5 * std::fabs(b)) << g[0] << " state " << k;
        }
        EXPECT_EQ(g[14], w[13]) << g[0];
        EXPECT_EQ(g[15], w[14]) << g[0];
    }
}

TEST_F(OrientationBiasTest, SameOutputsAtAnyThreadCountAndWindowing) {
    ASSERT_EQ(status_, 0);
    // Byte equality, priors included: neither the split of the work nor the order in which threads
    // finish may show in the result.
    for (const char* ext : {".tsv", ".alt_table", ".ref_histogram", ".alt_histogram"})
        EXPECT_EQ(testutil::readFile(dir_ + "/clean/t1" + ext), testutil::readFile(dir_ + "/clean/t8" + ext))
            << ext;
}

TEST_F(OrientationBiasTest, FilesARunLeaves) {
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(sh("clean", "head -5 t1.ref_histogram | tail -2 | cut -f1-3"),
              "## HISTOGRAM    java.lang.Integer\ndepth\tAAA\tAAC\n");
    EXPECT_EQ(sh("clean", "head -3 t1.ref_histogram"),
              "## htsjdk.samtools.metrics.StringHeader\n# TUMOR\n\n");
    // The depth column and 64 contexts make 65 fields. The 205 lines are 5 of header and 200
    // depths, the last being 200, since this run left --max_depth unset.
    EXPECT_EQ(sh("clean", "awk -F'\\t' 'NR == 5 {print NF} END {print NR, $1}' t1.ref_histogram"),
              "65\n205 200\n");
    // Depth plus 64 contexts times 3 alt bases times 2 orientations: 1 + 384 = 385.
    EXPECT_EQ(sh("clean", "awk -F'\\t' 'NR == 5 {print NF; print $2}' t1.alt_histogram"),
              "385\nAAA_C_F1R2\n");
    EXPECT_EQ(sh("clean", "head -2 t1.alt_table"),
              "#<METADATA>SAMPLE=TUMOR\ncontext\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n");
    // Without statistics files only the table remains, in a directory of
    // its own and in the run's temporary directory alike.
    testutil::expectRun("rm -rf " + dir_ + "/only " + dir_ + "/tmp && mkdir -p " + dir_ + "/only " + dir_ +
                        "/tmp");
    ASSERT_EQ(run("clean", "--temp_dir " + dir_ + "/tmp", "--max_depth 50", "../only/p.tsv"), 0)
        << sh("clean", "cat err.txt");
    // The statistics files were not asked for, so nothing but the table may stay here, and no file
    // may stay in the temporary directory.
    EXPECT_EQ(testutil::listDir(dir_ + "/only"), std::vector<std::string>{"p.tsv"});
    EXPECT_EQ(sh("clean", "find " + dir_ + "/tmp -type f | wc -l"), "0\n");
    EXPECT_EQ(sh("only", "wc -l < p.tsv"), "66\n");
    // Repeated without --temp_dir, where leftovers could land beside the output instead.
    ASSERT_EQ(run("clean", "", "", "../only/q.tsv"), 0);
    EXPECT_EQ(testutil::listDir(dir_ + "/only"), (std::vector<std::string>{"p.tsv", "q.tsv"}));
}

TEST_F(OrientationBiasTest, PlantedArtifactRaisesItsPrior) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("artifact", "", "", "a.tsv"), 0) << sh("artifact", "cat err.txt");
    ASSERT_EQ(run("clean", "", "", "c.tsv"), 0);
    // The two data sets get the same options, so a raised prior comes from the planted artifact
    // and not from the settings.
    const auto art = priors(dir_ + "/artifact/a.tsv");
    const auto clean = priors(dir_ + "/clean/c.tsv");
    // G>T on F1R2 reads: state f1r2_t (index 3) of every context centred on G.
    int checked = 0;
    for (const auto& kv : art) {
        if (kv.first[1] != 'G') continue;
        // The clean table is the baseline for the same context, so a context with a naturally high
        // prior does not pass by itself.
        EXPECT_GE(kv.second[3], 5 * clean.at(kv.first)[3]) << kv.first;
        // Seen from the other strand the same artifact is C>A on F2R1 reads.
        const std::string rc = std::string{"TGCA"[std::string("ACGT").find(kv.first[2])], 'C',
                                           "TGCA"[std::string("ACGT").find(kv.first[0])]};
        // Index 4 is f2r1_a. The two rows mirror each other, so the values are expected to be
        // exactly equal, not just close.
        EXPECT_EQ(art.at(rc)[4], kv.second[3]) << rc;
        ++checked;
    }
    // Four bases on either side of the G make 16 contexts; without this count an empty table would
    // pass the loop.
    EXPECT_EQ(checked, 16);
}

TEST_F(OrientationBiasTest, BadInputFailsBeforeAnyOutput) {
    ASSERT_EQ(status_, 0);
    // An empty message means that only the exit status and the directory are checked.
    struct Case {
        std::string opts, out, message;
    };
    const std::vector<Case> cases = {
        {"--max_depth 0", "x.tsv", "OrientationBias: max_depth value 0 is not an integer >= 1."},
        {"--trim_itr_errors 2", "x.tsv", "OrientationBias: trim_itr_errors value 2 is"},
        {"--min_base_qual q", "x.tsv", "OrientationBias: Invalid min_base_qual value q."},
        {"--max_indel_ratio=abc", "x.tsv", "OrientationBias: Invalid max_indel_ratio value abc."},
        {"--max_indel_ratio=-1", "x.tsv", "OrientationBias: Invalid max_indel_ratio value -1."},
        {"--max_indel_ratio", "x.tsv", "OrientationBias: Invalid max_indel_ratio value ."},
        {"--read_flag_mask=bogus", "x.tsv", ""},
        {"--no_such_option 1", "x.tsv", "OrientationBias: unknown option"},
        {"", "", "OrientationBias: missing output file"},
        {"", "x.tsv y.tsv", "OrientationBias: extra argument after output"},
        {"--f1r2_stats s", "missing/x.tsv", "OrientationBias: cannot open file missing/x.tsv, "},
        {"--f1r2_stats missing/s", "x.tsv", "OrientationBias: cannot open file missing/s.ref_histogram, "},
    };
    const std::string bad = dir_ + "/bad";
    // The link targets are relative to the new directory, not to the current one. If the first ln
    // fails, the same links are made from inside the directory.
    testutil::expectRun(
        "rm -rf " + bad + " && mkdir -p " + bad + " && ln -s ../clean/ref.fa ../clean/ref.fa.fai " +
        "../clean/reads.bam ../clean/reads.bam.bai " + bad + "/ 2>/dev/null || " + "(cd " + bad +
        " && ln -s ../clean/ref.fa ../clean/ref.fa.fai ../clean/reads.bam "
        "../clean/reads.bam.bai .)");
    for (const Case& c : cases) {
        // err.txt is written in the checked directory itself, so it belongs to the expected
        // listing.
        const int rc = testutil::run(
            "cd " + bad + " && " + DRIVER_BIN + " -t 1 -r ref.fa -i reads.bam --algo " +
            "OrientationBias --tumor_sample TUMOR " + c.opts + " " + c.out + " >/dev/null 2>err.txt");
        EXPECT_EQ(rc, 1) << c.opts;
        const std::string err = testutil::readFile(bad + "/err.txt");
        if (!c.message.empty()) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.opts << "\n" << err;
        }
        // The four links and err.txt have to be all that is there. This matters most where one
        // output could be opened and another could not: with --f1r2_stats s and missing/x.tsv, no
        // file beginning with s may remain.
        EXPECT_EQ(testutil::listDir(bad),
                  (std::vector<std::string>{"err.txt", "reads.bam", "reads.bam.bai", "ref.fa", "ref.fa.fai"}))
            << c.opts;
    }
    // Sample checks come before any file is made.
    for (const auto& s : std::vector<std::pair<std::string, std::string>>{
             {"--tumor_sample NOBODY", "OrientationBias: sample name not found: NOBODY."},
             {"", "OrientationBias: Missing tumor sample name"}}) {
        // --f1r2_stats and the output name are both valid here, so the sample is the only reason
        // to fail.
        const int rc = testutil::run("cd " + bad + " && " + DRIVER_BIN +
                                     " -t 1 -r ref.fa -i reads.bam --algo OrientationBias " + s.first +
                                     " --f1r2_stats s x.tsv >/dev/null 2>err.txt");
        EXPECT_EQ(rc, 1) << s.first;
        EXPECT_NE(testutil::readFile(bad + "/err.txt").find(s.second), std::string::npos) << s.first;
        EXPECT_EQ(testutil::listDir(bad).size(), 5u) << s.first;
    }
    // Leaves out -r, the only thing wrong with this command.
    EXPECT_EQ(
        testutil::run(
            "cd " + bad + " && " + DRIVER_BIN +
            " -t 1 -i reads.bam --algo OrientationBias --tumor_sample TUMOR x.tsv >/dev/null 2>err.txt"),
        1);
    EXPECT_NE(testutil::readFile(bad + "/err.txt").find("OrientationBias: Missing reference"),
              std::string::npos);
}

TEST(OrientationBiasHelpTest, ListsItsOptions) {
    // Joins both streams, so it does not matter which one the help is printed to.
    const std::string help = testutil::capture(std::string(DRIVER_BIN) + " --help algo OrientationBias 2>&1");
    EXPECT_NE(help.find("output_orientation_prior.tsv"), std::string::npos) << help;
    for (const char* o :
         {"--min_base_qual", "--min_median_map_qual", "--max_depth", "--tumor_sample", "--f1r2_stats"})
        EXPECT_NE(help.find(o), std::string::npos) << o;
    // The driver accepts these options, and the tests above use them, but the help must not list
    // them.
    for (const char* o : {"--max_indel_ratio", "--read_flag_mask", "--trim_itr_errors"})
        EXPECT_EQ(help.find(o), std::string::npos) << o;
}

} // namespace
} // namespace quiravel
