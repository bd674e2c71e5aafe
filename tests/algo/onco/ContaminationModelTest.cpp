// ContaminationModel through the driver on the CI-sized tumor/normal set:
// estimates follow the mixes in tumor/normal and tumor-only runs, pileup
// counts equal bcftools mpileup's, thread counts and windows give the same
// tables, and bad input fails before any output.
// test-processors: 8 ContaminationModelTest.SameTablesAtAnyThreadCountAndWindowing
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

class ContaminationModelTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic");
        status_ = somatictest::copySomaticSet(dir_);
    }
    static int run(const std::string& inputs, const std::string& opts, const std::string& out) {
        return testutil::run(
            "cd " + dir_ + " && " +
            drivertest::driverCommand("-r ref.fa " + inputs +
                                      " --algo ContaminationModel -v pop.vcf.gz --tumor_sample "
                                      "TUMOR " +
                                      opts + " " + out) +
            " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    // The contamination and error of a table.
    static std::pair<double, double> estimate(const std::string& table) {
        const auto lines = testutil::splitLines(testutil::readFile(dir_ + "/" + table));
        EXPECT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "sample\tcontamination\terror");
        const auto f = testutil::splitTabs(lines.at(1));
        EXPECT_EQ(f.at(0), "TUMOR");
        return {std::stod(f.at(1)), std::stod(f.at(2))};
    }
    static std::string dir_;
    static int status_;
};
std::string ContaminationModelTest::dir_;
int ContaminationModelTest::status_ = -1;

TEST_F(ContaminationModelTest, EstimatesFollowTheMixes) {
    ASSERT_EQ(status_, 0);
    for (const std::string normal : {"-i normal.bam", ""}) {
        const std::string opts = normal.empty() ? "" : "--normal_sample NORMAL";
        std::vector<double> est;
        for (const char* mix : {"", ".mix5"}) {
            ASSERT_EQ(run("-i tumor" + std::string(mix) + ".bam " + normal, opts, "c.tsv"), 0)
                << sh("cat err.txt");
            const auto e = estimate("c.tsv");
            EXPECT_GE(e.first, 0.0);
            EXPECT_LT(e.first, 0.1);
            EXPECT_GE(e.second, 0.0);
            est.push_back(e.first);
        }
        EXPECT_GT(est[1], est[0]) << (normal.empty() ? "tumor-only" : "tumor/normal");
        EXPECT_GT(est[1], 0.01) << (normal.empty() ? "tumor-only" : "tumor/normal");
    }
}

TEST_F(ContaminationModelTest, PileupCountsEqualBcftools) {
    ASSERT_EQ(status_, 0);
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    ASSERT_EQ(
        run("-i tumor.mix2.bam -i normal.bam",
            "--normal_sample NORMAL --tumor_pileup tp.tsv --normal_pileup np.tsv --tumor_segments s.tsv",
            "c.tsv"),
        0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("head -2 tp.tsv"),
              "#<METADATA>SAMPLE=TUMOR\n"
              "contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n");
    EXPECT_EQ(sh("head -1 np.tsv"), "#<METADATA>SAMPLE=NORMAL\n");
    // The segments and the table carry one run tag, on their second and
    // first lines.
    const std::string tag = sh("head -1 c.tsv");
    EXPECT_EQ(tag.compare(0, 8, "#runTag="), 0) << tag;
    EXPECT_EQ(sh("head -3 s.tsv"),
              "#<METADATA>SAMPLE=TUMOR\n" + tag + "contig\tstart\tend\tminor_allele_fraction\n");
    for (const auto& t : std::vector<std::pair<std::string, std::string>>{{"tumor.mix2.bam", "tp.tsv"},
                                                                          {"normal.bam", "np.tsv"}}) {
        const auto lines = testutil::splitLines(sh("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
                                                   "/contamination/compare_pileup.py ref.fa " + t.first +
                                                   " pop.vcf.gz " + t.second));
        ASSERT_FALSE(lines.empty());
        EXPECT_GT(std::stoi(lines[0]), 100) << t.second;
        EXPECT_EQ(lines.size(), 1u) << t.second << ": " << (lines.size() > 1 ? lines[1] : "");
    }
    // Every site lies strictly between the AF bounds; the key AF is read,
    // not CEU's list.
    EXPECT_EQ(sh("awk 'NR > 2 && !($6 > 0.01 && $6 < 0.2)' tp.tsv | wc -l"), "0\n");
}

TEST_F(ContaminationModelTest, SameTablesAtAnyThreadCountAndWindowing) {
    ASSERT_EQ(status_, 0);
    const std::string opts = "--normal_sample NORMAL --tumor_segments s";
    ASSERT_EQ(run("-t 1 -i tumor.mix5.bam -i normal.bam", opts + "1.tsv --tumor_pileup p1.tsv", "c1.tsv"), 0);
    ASSERT_EQ(run("-t 8 --traverse_param 2000/100 -i tumor.mix5.bam -i normal.bam",
                  opts + "8.tsv --tumor_pileup p8.tsv", "c8.tsv"),
              0);
    for (const char* f : {"c", "s", "p"})
        EXPECT_EQ(testutil::readFile(dir_ + "/" + f + "1.tsv"), testutil::readFile(dir_ + "/" + f + "8.tsv"))
            << f;
}

// TNfilter reads the table and the segments of one run only: the table of
// one run beside the segments of another (a copy, or a kill -9 between the
// renames of ContaminationModel's outputs) is refused, naming both.
TEST_F(ContaminationModelTest, TNfilterRefusesTheTableAndSegmentsOfTwoRuns) {
    ASSERT_EQ(status_, 0);
    const std::string opts = "--normal_sample NORMAL --tumor_segments ";
    ASSERT_EQ(run("-i tumor.mix2.bam -i normal.bam", opts + "s2.tsv", "c2.tsv"), 0) << sh("cat err.txt");
    ASSERT_EQ(run("-i tumor.mix5.bam -i normal.bam", opts + "s5.tsv", "c5.tsv"), 0) << sh("cat err.txt");
    ASSERT_EQ(
        testutil::run("cd " + dir_ + " && " +
                      drivertest::driverCommand("-r ref.fa -i tumor.mix2.bam -i normal.bam --interval "
                                                "chr1:1-20000 --algo VOradudivera2 --tumor_sample TUMOR "
                                                "--normal_sample NORMAL calls.vcf.gz") +
                      " >/dev/null 2>err.txt"),
        0)
        << sh("cat err.txt");
    auto filter = [&](const std::string& table, const std::string& segments, std::string* out) {
        return testutil::run(
            "cd " + dir_ + " && " +
                drivertest::driverCommand("-r ref.fa --algo TNfilter -v calls.vcf.gz --tumor_sample "
                                          "TUMOR --contamination " +
                                          table + " --tumor_segments " + segments + " f.vcf.gz") +
                " 2>&1",
            out);
    };
    std::string out;
    ASSERT_EQ(filter("c2.tsv", "s2.tsv", &out), 0) << out;
    EXPECT_EQ(out.find("run tag"), std::string::npos) << out;
    testutil::expectRun(
        "cd " + dir_ +
        " && rm f.vcf.gz* && mkdir -p killed && cp c5.tsv killed/c.tsv && cp s5.tsv killed/s.tsv");
    // Killed after the first rename (the segments) over the other run's
    // outputs.
    std::vector<std::string> words =
        drivertest::lineWords("-r " + dir_ + "/ref.fa -i " + dir_ + "/tumor.mix2.bam -i " + dir_ +
                              "/normal.bam --algo ContaminationModel -v " + dir_ +
                              "/pop.vcf.gz --tumor_sample TUMOR --normal_sample NORMAL --tumor_segments " +
                              dir_ + "/killed/s.tsv " + dir_ + "/killed/c.tsv");
    drivertest::PausedRun p = drivertest::startPaused(words, "publish_group", dir_ + "/paused.err");
    ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << testutil::readFile(p.errPath);
    kill(p.pid, SIGKILL);
    int st = 0;
    waitpid(p.pid, &st, 0);
    EXPECT_EQ(testutil::readFile(dir_ + "/killed/s.tsv"), testutil::readFile(dir_ + "/s2.tsv"));
    for (const auto& pair :
         {std::make_pair("c2.tsv", "s5.tsv"), std::make_pair("killed/c.tsv", "killed/s.tsv")}) {
        SCOPED_TRACE(pair.first);
        EXPECT_NE(filter(pair.first, pair.second, &out), 0);
        for (const std::string& word :
             {std::string(pair.first) + " (run tag ", std::string(pair.second) + " (run tag ",
              std::string("written by different runs")})
            EXPECT_NE(out.find(word), std::string::npos) << word << " in " << out;
        EXPECT_FALSE(testutil::exists(dir_ + "/f.vcf.gz"));
    }
}

// A table without a tag (a user's own estimate, or one of a run that wrote
// no segments) reads beside tagged segments after a warning; a table that
// cannot be read is refused as such, not as another run's; untagged
// segments beside a tagged table stay refused.
TEST_F(ContaminationModelTest, TNfilterReadsAnUntaggedTableBesideTaggedSegments) {
    ASSERT_EQ(status_, 0);
    const std::string opts = "-i tumor.mix2.bam -i normal.bam", pair = "--normal_sample NORMAL ";
    ASSERT_EQ(run(opts, pair + "--tumor_segments s.tsv", "c.tsv"), 0) << sh("cat err.txt");
    ASSERT_EQ(run(opts, pair, "alone.tsv"), 0) << sh("cat err.txt");
    ASSERT_EQ(testutil::run(
                  "cd " + dir_ + " && " +
                  drivertest::driverCommand("-r ref.fa " + opts +
                                            " --interval chr1:1-20000 --algo VOradudivera2 --tumor_sample "
                                            "TUMOR --normal_sample NORMAL calls.vcf.gz") +
                  " >/dev/null 2>err.txt"),
              0)
        << sh("cat err.txt");
    sh("printf 'sample\\tcontamination\\terror\\nTUMOR\\t0.02\\t0.001\\n' > hand.tsv && : > empty.tsv && "
       "grep -v runTag s.tsv > untagged.tsv");
    const std::string untagged =
        "carries no run tag (a table written by hand, or by a ContaminationModel run "
        "without --tumor_segments); it is read beside segments s.tsv without a check.";
    const struct {
        std::string table, segments;
        int status;
        std::string said;
    } cases[] = {
        {"hand.tsv", "s.tsv", 0, "Warning: TNfilter: contamination table hand.tsv " + untagged},
        {"alone.tsv", "s.tsv", 0, "Warning: TNfilter: contamination table alone.tsv " + untagged},
        {"missing.tsv", "s.tsv", 1, "ContaminationTNFilter: cannot open contamination file missing.tsv"},
        {"empty.tsv", "s.tsv", 1, "ContaminationTNFilter: Empty input contamination file empty.tsv"},
        {"c.tsv", "missing.tsv", 1, "GermlineTNFilter: cannot open segmentation table file missing.tsv"},
        {"c.tsv", "empty.tsv", 1, "GermlineTNFilter: Empty segmentation table file empty.tsv"},
        {"c.tsv", "untagged.tsv", 1,
         "c.tsv carries a run tag and untagged.tsv carries none: the two files were written by different "
         "runs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table + " " + c.segments);
        std::string out;
        sh("rm -f f.vcf.gz*");
        EXPECT_EQ(testutil::run("cd " + dir_ + " && " +
                                    drivertest::driverCommand("-r ref.fa --algo TNfilter -v calls.vcf.gz "
                                                              "--tumor_sample TUMOR --contamination " +
                                                              c.table + " --tumor_segments " + c.segments +
                                                              " f.vcf.gz") +
                                    " 2>&1",
                                &out),
                  c.status)
            << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        if (c.status != 0) {
            EXPECT_EQ(out.find("run tag") != std::string::npos, c.segments == "untagged.tsv") << out;
            EXPECT_FALSE(testutil::exists(dir_ + "/f.vcf.gz"));
        }
    }
}

TEST_F(ContaminationModelTest, BadInputFailsBeforeAnyOutput) {
    ASSERT_EQ(status_, 0);
    const std::string bad = dir_ + "/bad";
    testutil::expectRun("mkdir -p " + bad + " && cd " + dir_ +
                        " && zcat pop.vcf.gz | grep -v '^##INFO=<ID=AF,' | bgzip > bad/noaf.vcf.gz && "
                        "tabix -f bad/noaf.vcf.gz && cp pop.vcf.gz bad/noindex.vcf.gz && "
                        "zcat pop.vcf.gz | sed 's/^chr1\\t/chr9\\t/; s/ID=chr1,/ID=chr9,/' | bgzip > "
                        "bad/other.vcf.gz && tabix -f bad/other.vcf.gz");
    struct Case {
        std::string vcf, opts, out, message;
    };
    const std::vector<Case> cases = {
        {"", "", "o.tsv", "ContaminationModel: Germline population vcf (--vcf or -v) is required."},
        {"pop.vcf.gz", "--min_af 0.3", "o.tsv",
         "ContaminationModel: max_af 0.2 has to be larger than min_af 0.3"},
        {"pop.vcf.gz", "--min_af x", "o.tsv", "ContaminationModel: Invalid min_af value x."},
        {"pop.vcf.gz", "--max_af 2", "o.tsv", "ContaminationModel: max_af value 2 is out of range"},
        {"pop.vcf.gz", "--min_map_qual 300", "o.tsv",
         "ContaminationModel: min_map_qual value 300 is out of range [0, 255]."},
        {"pop.vcf.gz", "--min_depth -1", "o.tsv",
         "ContaminationModel: min_depth value -1 is not an integer >= 0."},
        {"pop.vcf.gz", "--normal_sample NOBODY", "o.tsv",
         "ContaminationModel: Normal sample name not found: NOBODY."},
        {"bad/noaf.vcf.gz", "", "o.tsv",
         "ContaminationModel: Population VCF file  bad/noaf.vcf.gz does not contain AF INFO field."},
        {"bad/other.vcf.gz", "", "o.tsv", "are not compatible with the reference"},
        {"bad/noindex.vcf.gz", "", "o.tsv", ""},
        {"pop.vcf.gz", "--tumor_segments bad/missing/s.tsv", "o.tsv",
         "ContaminationModel: cannot open file bad/missing/s.tsv, "},
        {"pop.vcf.gz", "--tumor_pileup p.tsv", "bad/missing/o.tsv",
         "ContaminationModel: cannot open file bad/missing/o.tsv, "},
        {"pop.vcf.gz", "", "", "ContaminationModel: missing output file"},
    };
    const std::string before = sh("touch err2.txt; ls; ls bad");
    for (const Case& c : cases) {
        const int rc = testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                                     " -t 1 -r ref.fa -i tumor.bam -i normal.bam --algo ContaminationModel " +
                                     (c.vcf.empty() ? "" : "-v " + c.vcf) + " --tumor_sample TUMOR " +
                                     c.opts + " " + c.out + " >/dev/null 2>err2.txt");
        EXPECT_EQ(rc, 1) << c.vcf << " " << c.opts;
        const std::string err = sh("cat err2.txt");
        if (!c.message.empty()) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.opts << "\n" << err;
        }
        EXPECT_EQ(sh("ls; ls bad"), before) << c.vcf << " " << c.opts;
    }
    EXPECT_EQ(testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                            " -t 1 -r ref.fa -i tumor.bam --algo ContaminationModel -v pop.vcf.gz "
                            "--tumor_sample NOBODY o.tsv "
                            ">/dev/null 2>err2.txt"),
              1);
    EXPECT_NE(sh("cat err2.txt").find("ContaminationModel: Tumor sample name not found: NOBODY."),
              std::string::npos);
}

TEST(ContaminationModelHelpTest, ListsItsOptions) {
    const std::string help =
        testutil::capture(std::string(DRIVER_BIN) + " --help algo ContaminationModel 2>&1");
    EXPECT_NE(help.find("output_contamination.tsv"), std::string::npos) << help;
    for (const char* o : {"--min_map_qual", "--vcf", "--min_af", "--max_af", "--tumor_sample",
                          "--normal_sample", "--tumor_segments"})
        EXPECT_NE(help.find(o), std::string::npos) << o;
    for (const char* o : {"--min_base_qual", "--min_depth", "--tumor_pileup", "--read_flag_mask"})
        EXPECT_EQ(help.find(o), std::string::npos) << o;
}

} // namespace
} // namespace quiravel
