// ContaminationAssessment through the driver on the CI-sized set: mixes of
// a second person, categories, the base report, exit statuses and bad input;
// and the population and genotype parsers.
// test-processors: 8 ContaminationAssessmentTest.ThreadsAndWindowsGiveTheSameOutputs
#include "algo/onco/ContaminationAssessment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

TEST(ContaminationParsersTest, PopulationFrequency) {
    struct Case {
        const char* info;
        bool ok;
        char major, minor;
        double maf;
    };
    const std::vector<Case> cases = {
        {"CEU={A=0.7,G=0.3}", true, 'A', 'G', 0.3},
        {"CEU={A=0.3,G=0.7};AF=0.7", true, 'G', 'A', 0.3},
        {"AF=0.1;CEU={C=0.9,T=0.1}", true, 'C', 'T', 0.1},
        {"XCEU={A=0.3,G=0.7}", false, 0, 0, 0}, // the whole key only
        {"CEU_AF=0.1;CEU={A=0.3,G=0.7}", true, 'G', 'A', 0.3},
        {"CEU={A=0.3}", false, 0, 0, 0},
        {"CEU={A=0.3,G=0.7", false, 0, 0, 0},
        {"YRI={A=0.3,G=0.7}", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        char major = 0, minor = 0;
        double maf = -1;
        EXPECT_EQ(parsePopulationFrequency(c.info, "CEU", major, minor, maf), c.ok) << c.info;
        if (!c.ok) continue;
        EXPECT_EQ(major, c.major) << c.info;
        EXPECT_EQ(minor, c.minor) << c.info;
        EXPECT_NEAR(maf, c.maf, 1e-12) << c.info;
    }
}

TEST(ContaminationParsersTest, HomVarGenotype) {
    struct Case {
        const char* fmt;
        const char* sample;
        bool want;
    };
    for (const Case& c : {Case{"GT", "1/1", true}, Case{"GT:DP", "1/1:30", true},
                          Case{"DP:GT", "30:1/1", true}, Case{"GT", "1|1", false}, Case{"GT", "1/1/1", false},
                          Case{"GT", "0/1", false}, Case{"DP", "1/1", false}}) {
        std::string line = std::string("chr1\t10\t.\tA\tG\t.\t.\t.\t") + c.fmt + "\t" + c.sample;
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        VCFCache::Event e;
        ASSERT_EQ(e.parse(buf.data()), 0);
        EXPECT_EQ(isHomVarGenotype(e, 0), c.want) << c.fmt << " " << c.sample;
    }
}

class ContaminationAssessmentTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic");
        status_ = somatictest::copySomaticSet(dir_);
    }
    static int run(const std::string& inputs, const std::string& opts, const std::string& out) {
        return testutil::run("cd " + dir_ + " && " +
                             drivertest::driverCommand(
                                 "-r ref.fa " + inputs +
                                 " --algo ContaminationAssessment --pop_vcf pop.vcf.gz " + opts + " " + out) +
                             " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    static std::string dir_;
    static int status_;
};
std::string ContaminationAssessmentTest::dir_;
int ContaminationAssessmentTest::status_ = -1;

const char kHeader[] = "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
                       "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n";

TEST_F(ContaminationAssessmentTest, EstimatesFollowTheMixes) {
    ASSERT_EQ(status_, 0);
    for (const char* sample : {"normal", "tumor"}) {
        double prev = -1;
        for (const char* mix : {"", ".mix1", ".mix2", ".mix5"}) {
            const std::string bam = std::string(sample) + mix + ".bam";
            ASSERT_EQ(run("-i " + bam, "--genotype_vcf A.genotypes.vcf.gz", "c.txt"), 0) << sh("cat err.txt");
            const std::string table = sh("cat c.txt");
            ASSERT_EQ(table.substr(0, strlen(kHeader)), kHeader);
            std::istringstream row(table.substr(strlen(kHeader)));
            std::string name, pop, fit;
            double contamination, width, low, high;
            int sites;
            ASSERT_TRUE(row >> name >> pop >> fit >> contamination >> width >> low >> high >> sites) << table;
            EXPECT_EQ(name, "META");
            EXPECT_EQ(pop, "CEU");
            EXPECT_LE(low, contamination);
            EXPECT_GE(high, contamination);
            EXPECT_GT(sites, 20);
            const double truth =
                std::stod(sh("awk '$1 == \"" + bam + "\" {print $2}' contamination.truth.txt"));
            // The CI set has few sites; the bench set is the one held to
            // half a point.
            EXPECT_NEAR(contamination, truth, 1.5) << bam;
            EXPECT_GT(contamination, prev) << bam;
            prev = contamination;
        }
    }
}

TEST_F(ContaminationAssessmentTest, CategoriesAndBaseReport) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-i tumor.mix2.bam -i normal.mix2.bam",
                  "--genotype_vcf A.genotypes.vcf.gz --type SAMPLE --base_report report.txt", "s.txt"),
              0);
    EXPECT_EQ(sh("tail -n +2 s.txt | cut -f1"), "TUMOR\nNORMAL\n");
    EXPECT_EQ(sh("head -1 report.txt | awk -F'\\t' '{print NF, $1, $15}'"), "15 lane t_counts\n");
    EXPECT_GT(std::stoi(sh("grep -c -P '^TUMOR\\t' report.txt")), 20);
    EXPECT_EQ(sh("awk -F'\\t' 'NR > 1 && NF != 15' report.txt | wc -l"), "0\n");
    ASSERT_EQ(run("-i tumor.mix2.bam -i normal.mix2.bam",
                  "--genotype_vcf A.genotypes.vcf.gz --type READGROUP", "g.txt"),
              0);
    EXPECT_EQ(sh("tail -n +2 g.txt | cut -f1 | sort"), "NORMAL\nTUMOR\n");
}

TEST_F(ContaminationAssessmentTest, ThreadsAndWindowsGiveTheSameOutputs) {
    ASSERT_EQ(status_, 0);
    const std::string opts = "--genotype_vcf A.genotypes.vcf.gz --type READGROUP --min_basecount 100";
    ASSERT_EQ(run("-t 1 --traverse_param 10000/1000 -i tumor.mix2.bam -i normal.mix2.bam",
                  opts + " --base_report r1.txt", "t1.txt"),
              0);
    ASSERT_EQ(run("-t 8 --traverse_param 1000/100 -i tumor.mix2.bam -i normal.mix2.bam",
                  opts + " --base_report r8.txt", "t8.txt"),
              0);
    EXPECT_EQ(sh("md5sum < t1.txt"), sh("md5sum < t8.txt"));
    EXPECT_EQ(sh("md5sum < r1.txt"), sh("md5sum < r8.txt"));
    EXPECT_EQ(sh("wc -l < t1.txt"), "3\n");
}

// dbglevel 3 writes the site rows and the estimate's working to standard
// error; the table and the base report are those of a quiet run.
TEST_F(ContaminationAssessmentTest, DebugDumpsLeaveTheOutputsUnchanged) {
    ASSERT_EQ(status_, 0);
    const std::string args =
        std::string(DRIVER_BIN) +
        " -t 1 -r ref.fa -i tumor.mix2.bam --algo ContaminationAssessment --pop_vcf pop.vcf.gz"
        " --genotype_vcf A.genotypes.vcf.gz";
    ASSERT_EQ(
        testutil::run("cd " + dir_ + " && " + args + " --base_report q.report q.txt >/dev/null 2>q.err"), 0);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbglevel=3 " + args +
                            " --base_report d.report d.txt >/dev/null 2>d.err"),
              0);
    EXPECT_EQ(sh("md5sum < q.txt"), sh("md5sum < d.txt"));
    EXPECT_EQ(sh("md5sum < q.report"), sh("md5sum < d.report"));
    EXPECT_EQ(sh("awk '/site_results|accumulate|^META\\t/' q.err | wc -l"), "0\n");
    const std::string err = sh("cat d.err");
    for (const char* text :
         {"site_results:\n{site=", "accumulate {site=", "total=", " normalized bins:\n",
          "Locus: ", "\norg pileup:\n", "Category: META\nfiltered pileup:\n", "Total cnt = ", "pop fit: "})
        EXPECT_NE(err.find(text), std::string::npos) << text;
    // Every base report row and the result row are echoed.
    EXPECT_EQ(sh("grep -c -P '^META\\t' d.err"), sh("tail -n +2 d.report | wc -l | awk '{print $1 + 1}'"));
    EXPECT_NE(err.find(sh("tail -n 1 d.txt")), std::string::npos);
}

TEST_F(ContaminationAssessmentTest, StatusesAfterPublishing) {
    ASSERT_EQ(status_, 0);
    sh("zcat A.genotypes.vcf.gz | grep '^#' | bgzip > empty.vcf.gz && tabix -f -p vcf empty.vcf.gz");
    EXPECT_EQ(run("-i normal.bam", "--genotype_vcf empty.vcf.gz", "e.txt"), 2);
    EXPECT_EQ(sh("cat e.txt"), kHeader);
    EXPECT_NE(sh("cat err.txt").find("no valid hom variant site from genotype vcf"), std::string::npos);
    EXPECT_EQ(run("-i normal.bam", "--genotype_vcf A.genotypes.vcf.gz --min_basecount 100000", "f.txt"), 4);
    EXPECT_EQ(sh("cat f.txt"), kHeader);
    EXPECT_NE(sh("cat err.txt").find("is smaller than 100000 for category META"), std::string::npos);
    EXPECT_EQ(run("-i normal.bam", "--genotype_vcf A.genotypes.vcf.gz --population YRI", "y.txt"), 1);
}

TEST_F(ContaminationAssessmentTest, BadInputFailsWithoutOutput) {
    ASSERT_EQ(status_, 0);
    struct Case {
        std::string opts, message;
    };
    const std::vector<Case> cases = {
        {"--genotype_vcf A.genotypes.vcf.gz --type sample",
         "invalid type (must be SAMPLE, READGROUP or META) sample"},
        {"", "must provide genotype vcf name"},
        {"--genotype_vcf A.genotypes.vcf.gz --precision 0", "precision"},
        {"--genotype_vcf A.genotypes.vcf.gz --trim_frac 1.5", "trim_frac"},
        {"--genotype_vcf A.genotypes.vcf.gz --min_base_qual 300", "min_base_qual"},
        {"--genotype_vcf A.genotypes.vcf.gz --min_depth x", "min_depth"},
        {"--genotype_vcf missing.vcf.gz", "missing.vcf.gz"},
    };
    for (const Case& c : cases) {
        sh("rm -f bad.txt");
        EXPECT_NE(run("-i normal.bam", c.opts, "bad.txt"), 0) << c.opts;
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos)
            << c.opts << ": " << sh("cat err.txt");
        EXPECT_EQ(sh("ls bad.txt 2>/dev/null; true"), "") << c.opts;
    }
}

} // namespace
} // namespace quiravel
