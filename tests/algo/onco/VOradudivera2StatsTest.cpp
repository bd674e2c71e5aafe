// VOradudivera2's statistics file through the driver on the CI-sized
// tumor/normal set, read by TNfilter and by VOradudivera2's merge of two
// halves: its run tag covers the VCF's records, so that a VCF written again
// by bcftools (or with its numbers spelt otherwise, or a key of another tool
// added) reads beside its statistics while a record removed or changed is
// refused; the tags of an earlier release (read only beside the text they
// cover) and files without a tag; and the callable count read by one rule
// in both programs.
// test-processors: 2
#include "algo/onco/VOradudivera2Stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

class VOradudivera2StatsTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        if (!testutil::skipReason(somatictest::kSomaticPeers).empty()) return;
        dir_ = testutil::tempPath("somatic-stats");
        status_ = somatictest::copySomaticSet(dir_);
        for (const char* half : {"1:chr1:1-20000", "2:chr1:20001-40000"})
            if (status_ == 0)
                status_ = testutil::run(
                    "cd " + dir_ + " && " +
                    drivertest::driverCommand(std::string("-t 2 --interval ") + (half + 2) +
                                              " -r ref.fa -i tumor.bam -i normal.bam --algo VOradudivera2 "
                                              "--tumor_sample TUMOR --normal_sample NORMAL h" +
                                              half[0] + ".vcf.gz") +
                    " >/dev/null 2>err.txt");
    }
    static void TearDownTestSuite() { testutil::run("rm -rf '" + dir_ + "'"); }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    // TNfilter over `vcf` into f.vcf.gz (removed first); the exit status,
    // its messages in `err`.
    static int filter(const std::string& vcf, std::string& err) {
        sh("rm -f f.vcf.gz*");
        const int status = testutil::run(
            "cd " + dir_ + " && " +
            drivertest::driverCommand("-r ref.fa --algo TNfilter --tumor_sample TUMOR --normal_sample NORMAL "
                                      "-v " +
                                      vcf + " f.vcf.gz") +
            " >/dev/null 2>err.txt");
        err = sh("cat err.txt");
        return status;
    }
    // The verdicts of TNfilter's output.
    static std::string verdicts() {
        return sh("bcftools query -f '%CHROM %POS %REF %ALT %FILTER %INFO/AS_FilterStatus\\n' f.vcf.gz");
    }
    static std::string dir_;
    static int status_;
};
std::string VOradudivera2StatsTest::dir_;
int VOradudivera2StatsTest::status_ = -1;

// The tag that the starting release wrote: a digest of the VCF's text
// without the lines that say when and how the run was started.
std::string textTagLine(const std::string& vcf) {
    return "gzip -dc " + vcf +
           " | grep -v '^##fileDate=\\|^##[^=]*CommandLine' | sha256sum | cut -c1-32 | sed 's/^/#runTag=/'";
}

TEST_F(VOradudivera2StatsTest, TheTagCoversTheRecordsAndTheKeysTheHeaderDeclares) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    const std::string tag = VOradudivera2Stats::recordsTag(dir_ + "/h1.vcf.gz");
    EXPECT_EQ(tag.compare(0, 3, "v2-"), 0) << tag;
    EXPECT_EQ(tag.size(), 35u);
    EXPECT_EQ(sh("cat h1.vcf.gz.stats"), "statistic\tvalue\ncallable\t" +
                                             sh("awk 'NR == 2 {print $2}' h1.vcf.gz.stats") +
                                             "#runTag=" + tag + "\n");
    // Every INFO and FORMAT key of the header is one the tag reads.
    const std::vector<std::string> keys = testutil::splitLines(
        sh("bcftools view -h h1.vcf.gz | sed -n 's/^##\\(INFO\\|FORMAT\\)=<ID=\\([^,]*\\),.*/\\1 "
           "\\2/p'"));
    EXPECT_GT(keys.size(), 20u);
    for (const std::string& k : keys) {
        const std::string id = k.substr(k.find(' ') + 1);
        EXPECT_TRUE(VOradudivera2Stats::covers(k[0] == 'F', id.data(), id.size())) << k;
    }
    EXPECT_FALSE(VOradudivera2Stats::covers(false, "AS_FilterStatus", 15));
}

// Each pair is a VCF made from the first half's and the statistics beside
// it; TNfilter reads it (with the verdicts of the pair it was made from) or
// refuses it.
TEST_F(VOradudivera2StatsTest, TNfilterReadsTheCallsItsStatisticsWereWrittenWith) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    std::string err;
    ASSERT_EQ(filter("h1.vcf.gz", err), 0) << err;
    EXPECT_EQ(err.find("run tag"), std::string::npos) << err;
    const std::string want = verdicts();
    ASSERT_NE(want, "");
    const std::string copyStats = "cp h1.vcf.gz.stats x.vcf.gz.stats";
    const std::string differ =
        "TNfilter: the records of x.vcf.gz differ from those the statistics x.vcf.gz.stats were written with";
    const std::string earlier =
        "TNfilter: the statistics x.vcf.gz.stats carry a run tag written by an earlier release, which the "
        "text of x.vcf.gz no longer gives: an earlier release's tag cannot tell a VCF written again from the "
        "statistics of another run or a lost record, so give the pair as that release wrote it, or run "
        "VOradudivera2 again.";
    // Numbers spelt another way (a sign, a 0 before the digits, trailing
    // zeros, exponent form) and a key another tool adds.
    const std::string respelt =
        "gzip -dc h1.vcf.gz | awk 'BEGIN {FS = OFS = \"\\t\"} "
        "/^##INFO=<ID=TLOD/ {print \"##INFO=<ID=XX,Number=1,Type=Integer,Description=\\\"x\\\">\"} "
        "/^#/ {print; next} {sub(/TLOD=/, \"TLOD=+\", $8); sub(/;DP=/, \";DP=0\", $8); "
        "sub(/NALOD=[0-9]+[.][0-9]+/, \"&000\", $8); $8 = $8 \";XX=1\"; "
        "for (i = 10; i <= NF; i++) {n = split($i, a, \":\"); if (a[3] != \".\") a[3] = sprintf(\"%.6e\", "
        "a[3]); $i = a[1]; "
        "for (j = 2; j <= n; j++) $i = $i \":\" a[j]} print}' | bgzip > x.vcf.gz";
    const struct {
        std::string what, vcf, stats;
        int status;
        std::string said; // "" for no word of a tag
    } cases[] = {
        {"written again by bcftools", "bcftools view -Oz -o x.vcf.gz h1.vcf.gz", copyStats, 0, ""},
        {"through BCF", "bcftools view -Ob h1.vcf.gz | bcftools view -Oz -o x.vcf.gz", copyStats, 0, ""},
        {"numbers spelt otherwise, a key added", respelt, copyStats, 0, ""},
        {"a record removed", "gzip -dc h1.vcf.gz | awk '/^#/ || ++n != 2' | bgzip > x.vcf.gz", copyStats, 1,
         differ},
        {"a value changed",
         "gzip -dc h1.vcf.gz | awk 'BEGIN {FS = OFS = \"\\t\"} !/^#/ && !n++ {sub(/TLOD=/, \"TLOD=1\", $8)} "
         "{print}' | bgzip > x.vcf.gz",
         copyStats, 1, differ},
        {"a genotype changed",
         "gzip -dc h1.vcf.gz | awk 'BEGIN {FS = OFS = \"\\t\"} !/^#/ {sub(/^0\\/1/, \"0|1\", $11)} {print}' "
         "| "
         "bgzip > x.vcf.gz",
         copyStats, 1, differ},
        {"statistics without a tag", "cp h1.vcf.gz x.vcf.gz",
         "grep -v runTag h1.vcf.gz.stats > x.vcf.gz.stats", 0,
         "Warning: TNfilter: x.vcf.gz and x.vcf.gz.stats carry no run tag"},
        {"a pair of the starting release", "cp h1.vcf.gz x.vcf.gz",
         "(head -2 h1.vcf.gz.stats && " + textTagLine("h1.vcf.gz") + ") > x.vcf.gz.stats", 0, ""},
        // A tag over the text cannot tell these three apart: each is
        // refused.
        {"a pair of the starting release written again", "bcftools view -Oz -o x.vcf.gz h1.vcf.gz",
         "(head -2 h1.vcf.gz.stats && " + textTagLine("h1.vcf.gz") + ") > x.vcf.gz.stats", 1, earlier},
        {"the starting release's statistics of another run", "cp h1.vcf.gz x.vcf.gz",
         "(head -2 h2.vcf.gz.stats && " + textTagLine("h2.vcf.gz") + ") > x.vcf.gz.stats", 1, earlier},
        {"a pair of the starting release that lost a record",
         "gzip -dc h1.vcf.gz | awk '/^#/ || ++n != 2' | bgzip > x.vcf.gz",
         "(head -2 h1.vcf.gz.stats && " + textTagLine("h1.vcf.gz") + ") > x.vcf.gz.stats", 1, earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sh("rm -f x.vcf.gz* && (" + c.vcf + ") && tabix -p vcf x.vcf.gz && (" + c.stats +
                     ") && echo made"),
                  "made\n");
        const int status = filter("x.vcf.gz", err);
        EXPECT_EQ(status, c.status) << err;
        if (c.said.empty()) {
            EXPECT_EQ(err.find("run tag"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
        }
        EXPECT_EQ(err.find("written by different runs"), std::string::npos) << err;
        if (c.status == 0) {
            EXPECT_EQ(verdicts(), want);
        } else {
            EXPECT_FALSE(testutil::exists(dir_ + "/f.vcf.gz"));
        }
    }
}

// The second half's statistics varied: the merge of both halves and
// TNfilter over the second read them alike.
TEST_F(VOradudivera2StatsTest, TheMergeAndTNfilterReadTheStatisticsAlike) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    const std::string merge = "cd " + dir_ + " && " + DRIVER_BIN + " -t 1 --algo VOradudivera2 --merge ";
    const std::string callable1 = sh("awk 'NR == 2 {print $2}' h1.vcf.gz.stats");
    const std::string callable2 = sh("awk 'NR == 2 {print $2}' h2.vcf.gz.stats");
    ASSERT_NE(callable1, callable2);
    auto callableLine = [](const std::string& value) {
        return "sed 's/^callable\\t.*/callable\\t" + value + "/' h2.vcf.gz.stats > q2.vcf.gz.stats";
    };
    struct Case {
        std::string stats;
        int mergeStatus, filterStatus;
        std::string mergeSaid, filterSaid;
    };
    const std::string earlier =
        ": the statistics q2.vcf.gz.stats carry a run tag written by an earlier release, which the text of "
        "q2.vcf.gz no longer gives: an earlier release's tag cannot tell a VCF written again from the "
        "statistics of another run or a lost record";
    std::vector<Case> cases = {
        // A part whose statistics carry no tag among parts whose statistics
        // carry one: part 1's count without its tag, beside part 2.
        {"grep -v runTag h1.vcf.gz.stats > q2.vcf.gz.stats", 1, 0,
         "VOradudivera2: the statistics q2.vcf.gz.stats of part q2.vcf.gz carry no run tag, and those of "
         "part "
         "h1.vcf.gz carry one: the parts were written by different runs",
         "Warning: TNfilter: q2.vcf.gz and q2.vcf.gz.stats carry no run tag"},
        // A count written by a program that pads it.
        {callableLine("0" + callable2.substr(0, callable2.size() - 1)), 0, 0, "", ""},
        // Part 2's pair as the starting release tagged it reads; beside
        // part 1's statistics so tagged (another run's), or with a record
        // lost, it is refused before anything is written.
        {"(head -2 h2.vcf.gz.stats && " + textTagLine("h2.vcf.gz") + ") > q2.vcf.gz.stats", 0, 0, "", ""},
        {"(head -2 h1.vcf.gz.stats && " + textTagLine("h1.vcf.gz") + ") > q2.vcf.gz.stats", 1, 1,
         "VOradudivera2" + earlier, "TNfilter" + earlier},
        {"gzip -dc h2.vcf.gz | awk '/^#/ || ++n != 2' | bgzip > q2.vcf.gz && tabix -f -p vcf q2.vcf.gz && "
         "(head -2 h2.vcf.gz.stats && " +
             textTagLine("h2.vcf.gz") + ") > q2.vcf.gz.stats",
         1, 1, "VOradudivera2" + earlier, "TNfilter" + earlier},
    };
    for (const char* bad : {"4.9917e4", "+5", "1e3", "49917abc", "99999999999999999999", "-1"}) {
        const std::string line = std::string("q2.vcf.gz.stats line 2: the callable count ") + bad +
                                 " is not a whole number from 0 to 9223372036854775807\n";
        const std::string invalid =
            std::string(": Invalid callable value ") + bad + " in stats file q2.vcf.gz.stats";
        cases.push_back(
            {callableLine(bad), 1, 1, line + "VOradudivera2" + invalid, line + "TNfilter" + invalid});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stats);
        sh("rm -f m.vcf.gz* && cp h2.vcf.gz q2.vcf.gz && cp h2.vcf.gz.tbi q2.vcf.gz.tbi && " + c.stats);
        std::string out;
        EXPECT_EQ(testutil::run(merge + "m.vcf.gz h1.vcf.gz q2.vcf.gz 2>&1", &out), c.mergeStatus) << out;
        EXPECT_NE(out.find(c.mergeSaid), std::string::npos) << out;
        if (c.mergeStatus == 0) {
            EXPECT_EQ(std::stol(sh("awk 'NR == 2 {print $2}' m.vcf.gz.stats")),
                      std::stol(callable1) + std::stol(callable2));
            // The merged statistics carry the tag of the merged records.
            EXPECT_EQ(sh("sed -n 3p m.vcf.gz.stats"),
                      "#runTag=" + VOradudivera2Stats::recordsTag(dir_ + "/m.vcf.gz") + "\n");
        } else {
            EXPECT_TRUE(sh("ls m.vcf.gz* 2>/dev/null || true").empty());
        }
        std::string err;
        EXPECT_EQ(filter("q2.vcf.gz", err), c.filterStatus) << err;
        EXPECT_NE(err.find(c.filterSaid), std::string::npos) << err;
    }
    // Parts whose statistics carry no tag, as an earlier release wrote
    // them, are read with a warning each.
    sh("cp h1.vcf.gz u1.vcf.gz && cp h1.vcf.gz.tbi u1.vcf.gz.tbi && grep -v runTag h1.vcf.gz.stats > "
       "u1.vcf.gz.stats && grep -v runTag h2.vcf.gz.stats > q2.vcf.gz.stats && rm -f m.vcf.gz*");
    std::string out;
    ASSERT_EQ(testutil::run(merge + "m.vcf.gz u1.vcf.gz q2.vcf.gz 2>&1", &out), 0) << out;
    for (const char* part : {"u1", "q2"})
        EXPECT_NE(out.find(std::string("Warning: VOradudivera2: ") + part + ".vcf.gz and " + part +
                           ".vcf.gz.stats carry no run tag"),
                  std::string::npos)
            << out;
    EXPECT_EQ(std::stol(sh("awk 'NR == 2 {print $2}' m.vcf.gz.stats")),
              std::stol(callable1) + std::stol(callable2));
    EXPECT_EQ(sh("sed -n 3p m.vcf.gz.stats"),
              "#runTag=" + VOradudivera2Stats::recordsTag(dir_ + "/m.vcf.gz") + "\n");
}

} // namespace
} // namespace quiravel
