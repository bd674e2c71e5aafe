// TNsnv end to end through the driver on the CI-sized tumor/normal set:
// valid outputs, planted calls, identical outputs at any thread count and
// window size, tumor depth against samtools, and bad input.
// test-processors: 2
// test-processors: 8 TNsnvRunTest.ThreadsAndWindowsGiveTheSameOutputs
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

class TNsnvRunTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic");
        status_ = somatictest::copySomaticSet(dir_);
        if (status_ == 0)
            status_ = run("-t 2", "--call_stats_out cs.txt --tumor_depth_out td.wig --power_out pw.wig",
                          "out.vcf.gz");
    }
    // One driver run in the data directory; the exit status.
    static int run(const std::string& driverOpts, const std::string& algoOpts, const std::string& out,
                   const std::string& samples = "--tumor_sample TUMOR --normal_sample NORMAL") {
        return testutil::run("cd " + dir_ + " && " +
                             drivertest::driverCommand(
                                 driverOpts + " -r ref.fa -i tumor.bam -i normal.bam --algo TNsnv " +
                                 samples + " --dbsnp dbsnp.vcf.gz --pon pon.vcf.gz " + algoOpts + " " + out) +
                             " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    static std::string dir_;
    static int status_;
};
std::string TNsnvRunTest::dir_;
int TNsnvRunTest::status_ = -1;

TEST_F(TNsnvRunTest, OutputsAreValidAndCallPlantedSnvs) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(sh("tabix -l out.vcf.gz"), "chr1\n");
    EXPECT_EQ(sh("awk -F'\\t' 'NR > 1 && NF != 51' cs.txt | wc -l"), "0\n");
    EXPECT_EQ(sh("sed -n 2p cs.txt | awk -F'\\t' '{print NF}'"), "51\n");
    // At least 90% of the planted SNVs of VAF >= 0.2 PASS.
    const std::string pass = sh("bcftools query -f '%POS\\n' -i 'FILTER=\"PASS\"' out.vcf.gz");
    const std::string planted =
        sh("bcftools query -f '%POS\\n' -i 'INFO/TYPE=\"SNV\" && INFO/VAF>=0.2' somatic.truth.vcf.gz");
    std::istringstream ps(planted);
    int plantedCount = 0, found = 0;
    for (std::string p; ps >> p; ++plantedCount)
        if (pass.find(p + "\n") != std::string::npos)
            ++found;
        else
            ADD_FAILURE() << p << ": " << sh("awk -F'\\t' '$2 == " + p + "' cs.txt");
    EXPECT_GE(found * 10, plantedCount * 9);
    EXPECT_GT(plantedCount, 0);
    // Every PASS call is planted; no germline site passes.
    const std::string somatic = sh("bcftools query -f '%POS\\n' somatic.truth.vcf.gz");
    std::istringstream cs(pass);
    for (std::string p; cs >> p;) EXPECT_NE(somatic.find(p + "\n"), std::string::npos) << p;
    EXPECT_EQ(sh("bcftools view -H -f PASS -T germline.truth.vcf.gz out.vcf.gz | wc -l"), "0\n");
    // Germline sites in dbSNP are rejected for the normal's evidence.
    EXPECT_GT(std::stoi(sh("grep -c -E 'germline_risk|normal_lod' cs.txt")), 10);
}

TEST_F(TNsnvRunTest, ThreadsAndWindowsGiveTheSameOutputs) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 1 --traverse_param 10000/1000", "--call_stats_out cs1.txt --tumor_depth_out td1.wig",
                  "t1.vcf.gz"),
              0);
    ASSERT_EQ(run("-t 8 --traverse_param 1000/100", "--call_stats_out cs8.txt --tumor_depth_out td8.wig",
                  "t8.vcf.gz"),
              0);
    EXPECT_EQ(sh("bcftools view -H t1.vcf.gz | md5sum"), sh("bcftools view -H t8.vcf.gz | md5sum"));
    EXPECT_EQ(sh("md5sum < cs1.txt"), sh("md5sum < cs8.txt"));
    EXPECT_EQ(sh("md5sum < td1.wig"), sh("md5sum < td8.wig"));
    EXPECT_EQ(sh("md5sum < td1.wig"), sh("md5sum < td.wig"));
}

// dbgloc marks the loci it names and, with level bit 4, lists the reads of
// the windows it touches; the outputs are those of a quiet run.
TEST_F(TNsnvRunTest, DebugTracesLeaveTheOutputsUnchanged) {
    ASSERT_EQ(status_, 0);
    const std::string args = std::string(DRIVER_BIN) +
                             " -t 1 -r ref.fa -i tumor.bam -i normal.bam --algo TNsnv --tumor_sample TUMOR"
                             " --normal_sample NORMAL --dbsnp dbsnp.vcf.gz --pon pon.vcf.gz";
    ASSERT_EQ(
        testutil::run("cd " + dir_ + " && " + args + " --call_stats_out qs.txt q.vcf.gz >/dev/null 2>q.err"),
        0);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='chr1:20001-20010,bad:x:y#5' " + args +
                            " --call_stats_out ds.txt d.vcf.gz >/dev/null 2>d.err"),
              0)
        << sh("cat d.err");
    EXPECT_EQ(sh("bcftools view -H q.vcf.gz | md5sum"), sh("bcftools view -H d.vcf.gz | md5sum"));
    EXPECT_EQ(sh("tail -n +3 qs.txt | md5sum"), sh("tail -n +3 ds.txt | md5sum"));
    EXPECT_EQ(sh("awk '/^debugLevel=/' q.err | wc -l"), "0\n");
    // Ten loci, 0-based 20000..20009, each marked once.
    EXPECT_EQ(sh("grep '^debugLevel=5 at chr1:' d.err | sort -u | wc -l"), "10\n");
    EXPECT_EQ(sh("grep -c '^debugLevel=5 at chr1:20000$' d.err"), "1\n");
    EXPECT_EQ(sh("grep -c '^single reads in chr1:' d.err"), "1\n");
    EXPECT_EQ(sh("grep -c '^overlaps reads in chr1:' d.err"), "1\n");
    // Each listed read: index, then eleven tab-separated fields.
    EXPECT_EQ(sh("awk -F'\\t' '/^[0-9]+\\t/ && NF != 12' d.err | wc -l"), "0\n");
    EXPECT_GT(std::stoi(sh("grep -c -P '^[0-9]+\\t' d.err")), 10);
    // Every locus traced at level 1: each candidate's pileup views.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='*' " + args +
                            " --call_stats_out as.txt a.vcf.gz >/dev/null 2>a.err"),
              0);
    EXPECT_EQ(sh("bcftools view -H q.vcf.gz | md5sum"), sh("bcftools view -H a.vcf.gz | md5sum"));
    EXPECT_EQ(sh("tail -n +3 qs.txt | md5sum"), sh("tail -n +3 as.txt | md5sum"));
    EXPECT_EQ(sh("awk '/^single reads in/' a.err | wc -l"), "0\n");
    const int candidates = std::stoi(sh("grep -c '^c org tumor pileup at ' a.err"));
    EXPECT_GT(candidates, 0);
    EXPECT_EQ(std::stoi(sh("grep -c '^c finalPileupNegativeStrand normal pileup at ' a.err")), candidates);
    // Each candidate's gap-read lists; per judged allele its fractions, t2
    // view and offsets; per surviving allele its score and call_stats row.
    EXPECT_EQ(std::stoi(sh("grep -c '^c tumor ins reads at ' a.err")), candidates);
    EXPECT_EQ(std::stoi(sh("grep -c '^c tumor del reads at ' a.err")), candidates);
    EXPECT_GT(std::stoi(sh("grep -c -P '^c ref [ACGT] alt [ACGT] tumorFrac \\d+\\.\\d{6}$' a.err")), 0);
    EXPECT_GT(std::stoi(sh("grep -c -P '^ref [ACGT] alt [ACGT] tumorFrac \\S+ tumorLOD \\S+$' a.err")), 0);
    const int t2 = std::stoi(sh("grep -c '^c t2 pileup at ' a.err"));
    EXPECT_GT(t2, 0);
    EXPECT_EQ(std::stoi(sh("grep -c '^c forwardOffset at locus ' a.err")), t2);
    EXPECT_EQ(std::stoi(sh("grep -c '^Total cnt = ' a.err")), 10 * candidates + t2);
    // The reported rows come again after their records: every row of the
    // call_stats output is echoed at least once.
    EXPECT_GT(std::stoi(sh("grep -c '^candidate score = ' a.err")), 0);
    EXPECT_EQ(sh("tail -n +3 as.txt | grep -c -v -x -F -f a.err || true"), "0\n");
    // Level 2: the likelihood traces alone, outputs unchanged.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='*#2' " + args +
                            " --call_stats_out ls.txt l.vcf.gz >/dev/null 2>l.err"),
              0);
    EXPECT_EQ(sh("bcftools view -H q.vcf.gz | md5sum"), sh("bcftools view -H l.vcf.gz | md5sum"));
    EXPECT_EQ(sh("tail -n +3 qs.txt | md5sum"), sh("tail -n +3 ls.txt | md5sum"));
    EXPECT_EQ(sh("grep -c '^c org tumor pileup at ' l.err || true"), "0\n");
    const int normals = std::stoi(sh("grep -c '^c calc normal likelihood at locus ' l.err"));
    EXPECT_GT(normals, 0);
    EXPECT_EQ(std::stoi(sh(
                  "grep -c '^c calc contaminant likelihood at locus [0-9]* alt [ACGT] readsToKeep ' l.err")),
              normals);
    EXPECT_EQ(std::stoi(sh("grep -c '^c normal likelihood at locus ' l.err")), normals);
    EXPECT_EQ(std::stoi(sh("grep -c '^refHetHom\\[\\]=' l.err")), normals);
    EXPECT_EQ(std::stoi(sh("grep -c '^c calc t2 likelihood at locus ' l.err")), normals);
    EXPECT_EQ(std::stoi(sh("grep -c -P '^c tumorLOD at locus \\d+ alt [ACGT] is ' l.err")), normals);
    // Every update line is followed by the ten likelihoods.
    EXPECT_GT(std::stoi(sh("grep -c '^likelihood after update with base [ACGT] qual ' l.err")), normals);
    EXPECT_EQ(sh("awk 'u {if (NF != 10) bad++; u = 0} /^likelihood after update/ {u = 1} END {print bad + "
                 "0}' l.err"),
              "0\n");
}

TEST_F(TNsnvRunTest, TumorDepthMatchesSamtools) {
    ASSERT_EQ(status_, 0);
    // Values per locus from the track's blocks beside samtools depth, which
    // counts an overlapping pair once whatever its bases; we drop a tumor
    // pair whose mates disagree, so we may only be lower, and rarely.
    const std::string cmd =
        "awk '/^fixedStep/ {split($3, s, \"=\"); p = s[2]; next} /^track/ {next} {print p, $1; p++}' td.wig "
        "> ours.txt && "
        "samtools depth -a -s -Q 1 -q 5 tumor.bam | awk '{print $2, $3}' > theirs.txt && "
        "awk 'NR == FNR {d[$1] = $2; next} ($1 in d) {n++; if (d[$1] != $2) {m++; if (d[$1] > $2) bad++}} "
        "END {print n, m + 0, bad + 0}' ours.txt theirs.txt";
    std::istringstream is(sh(cmd));
    long n = 0, differ = 0, higher = 0;
    is >> n >> differ >> higher;
    EXPECT_GT(n, 39000);
    EXPECT_LT(differ, n / 200);
    EXPECT_EQ(higher, 0);
}

TEST_F(TNsnvRunTest, MergedHalvesEqualTheWholeRun) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("--interval chr1:1-20000", "--call_stats_out p1.txt --tumor_depth_out p1.wig", "p1.vcf.gz"),
              0);
    ASSERT_EQ(
        run("--interval chr1:20001-40000", "--call_stats_out p2.txt --tumor_depth_out p2.wig", "p2.vcf.gz"),
        0);
    const std::string merge = std::string("cd ") + dir_ + " && " + DRIVER_BIN + " -t 1 --algo TNsnv --merge ";
    ASSERT_EQ(testutil::run(merge + "m.vcf.gz p1.vcf.gz p2.vcf.gz >/dev/null 2>&1"), 0);
    ASSERT_EQ(testutil::run(merge + "--merge_txt m.txt p1.txt p2.txt >/dev/null 2>&1"), 0);
    ASSERT_EQ(testutil::run(merge + "--merge_txt m.wig p1.wig p2.wig >/dev/null 2>&1"), 0);
    EXPECT_EQ(sh("bcftools view -H m.vcf.gz | md5sum"), sh("bcftools view -H out.vcf.gz | md5sum"));
    EXPECT_EQ(sh("md5sum < m.txt"), sh("md5sum < cs.txt"));
    // Tracks: the same value at every locus.
    const std::string values =
        "awk '/^fixedStep/ {split($3, s, \"=\"); p = s[2]; next} /^track/ {next} {print p, $1; p++}' ";
    EXPECT_EQ(sh(values + "m.wig | md5sum"), sh(values + "td.wig | md5sum"));
    // Partial files with differing headers are refused.
    EXPECT_NE(testutil::run(merge + "bad.vcf.gz p1.vcf.gz somatic.truth.vcf.gz >/dev/null 2>&1"), 0);
    // Merge mode takes no reference or reads.
    EXPECT_NE(testutil::run(std::string("cd ") + dir_ + " && " + DRIVER_BIN +
                            " -t 1 -r ref.fa --algo TNsnv --merge x.vcf.gz p1.vcf.gz >/dev/null 2>&1"),
              0);
}

TEST_F(TNsnvRunTest, TumorOnlyRun) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(
        testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                      " -t 1 -r ref.fa -i tumor.bam --algo TNsnv --tumor_sample TUMOR --call_stats_out to.txt"
                      " --more_info_in_vcf to.vcf.gz >/dev/null 2>&1"),
        0);
    EXPECT_EQ(sh("bcftools query -l to.vcf.gz"), "TUMOR\n");
    EXPECT_EQ(sh("tail -n +3 to.txt | cut -f7 | sort -u"), "none\n");
    // No normal tests without a normal; QUAL from the tumor margin alone.
    EXPECT_EQ(sh("grep -c -E 'germline_risk|normal_lod' to.txt || true"), "0\n");
    EXPECT_EQ(sh("bcftools view -H to.vcf.gz | awk '$6 == \".\"' | wc -l"), "0\n");
    EXPECT_EQ(sh("bcftools view to.vcf.gz 2>&1 >/dev/null"), "");
}

TEST_F(TNsnvRunTest, AllAllelesGoToTheTableOnly) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("", "--out_all_allele --call_stats_out aa.txt", "aa.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view -H aa.vcf.gz | wc -l"), "0\n");
    // At least the reported rows of the default run, each with 51 columns.
    EXPECT_GE(std::stoi(sh("tail -n +3 aa.txt | wc -l")), std::stoi(sh("tail -n +3 cs.txt | wc -l")));
    EXPECT_EQ(sh("awk -F'\\t' 'NR > 1 && NF != 51' aa.txt | wc -l"), "0\n");
    // Traced, every candidate allele gets its score line and its row.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='*' " + DRIVER_BIN +
                            " -t 1 -r ref.fa -i tumor.bam -i normal.bam --algo TNsnv --tumor_sample TUMOR"
                            " --normal_sample NORMAL --dbsnp dbsnp.vcf.gz --pon pon.vcf.gz --out_all_allele"
                            " --call_stats_out at.txt at.vcf.gz >/dev/null 2>at.err"),
              0);
    EXPECT_EQ(sh("tail -n +3 at.txt | md5sum"), sh("tail -n +3 aa.txt | md5sum"));
    EXPECT_EQ(sh("grep -c '^candidate score = ' at.err"), sh("tail -n +3 aa.txt | wc -l"));
    EXPECT_EQ(sh("tail -n +3 at.txt | grep -c -v -x -F -f at.err || true"), "0\n");
    // Only passing records with out_only_pass.
    ASSERT_EQ(run("", "--out_only_pass --call_stats_out op.txt", "op.vcf.gz"), 0);
    EXPECT_EQ(sh("bcftools view -H op.vcf.gz | wc -l"), sh("bcftools view -H -f PASS out.vcf.gz | wc -l"));
    EXPECT_EQ(sh("tail -n +3 op.txt | cut -f51 | sort -u"), "KEEP\n");
}

TEST_F(TNsnvRunTest, BadInputFailsWithoutOutput) {
    ASSERT_EQ(status_, 0);
    struct Case {
        std::string samples, opts, message;
    };
    const std::vector<Case> cases = {
        {"--tumor_sample NOPE", "", "tumor sample SM tag \"NOPE\" is not present in the bam file"},
        {"--tumor_sample TUMOR --normal_sample NOPE", "", "normal sample SM tag \"NOPE\" is not present"},
        {"--tumor_sample TUMOR", "", "the input bam file has SM tags that are not being used"},
        // A panel of normals is made from one sample at a time.
        {"", "--detect_pon",
         "TNsnv: --detect_pon takes the reads of one sample; samples in the inputs: TUMOR, NORMAL\n"
         "TNsnv: multiple tumor sample id"},
        {"--tumor_sample TUMOR --normal_sample NORMAL", "--min_tumor_allele_frac 2", "min_tumor_allele_frac"},
        {"--tumor_sample TUMOR --normal_sample NORMAL", "--max_alt_mapq 276", "max_alt_mapq"},
        {"--tumor_sample TUMOR --normal_sample NORMAL", "--min_tumor_lod junk", "min_tumor_lod"},
        {"--tumor_sample TUMOR --normal_sample NORMAL", "--max_indel -1", "max_indel"},
        {"--tumor_sample TUMOR --normal_sample NORMAL", "--no_such_option 1", "unknown option"},
    };
    for (const Case& c : cases) {
        sh("rm -f bad.vcf.gz");
        EXPECT_NE(run("", c.opts, "bad.vcf.gz", c.samples), 0) << c.opts;
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos)
            << c.opts << ": " << sh("cat err.txt");
        EXPECT_EQ(sh("ls bad.vcf.gz 2>/dev/null; true"), "") << c.opts;
    }
    EXPECT_NE(run("", "", "", "--tumor_sample TUMOR --normal_sample NORMAL"), 0);
    EXPECT_NE(sh("cat err.txt").find("missing output file"), std::string::npos);
}

TEST_F(TNsnvRunTest, AnOutputNameOfAnyLengthIsWritten) {
    ASSERT_EQ(status_, 0);
    // Shard files keep only a suffix the name really has: a short name with no
    // VCF suffix is plain VCF text, and no shard file outlives the run.
    for (const std::string out : {"o", "gz", ".vcf"}) {
        ASSERT_EQ(run("", "", out), 0) << out << ": " << sh("cat err.txt");
        EXPECT_EQ(sh("head -c 16 " + out), "##fileformat=VCF") << out;
        EXPECT_EQ(sh("bcftools view -H " + out + " | wc -l"), sh("bcftools view -H out.vcf.gz | wc -l"))
            << out;
        EXPECT_EQ(sh("find . -name '*part*' | wc -l"), "0\n") << out;
        sh("rm -f ./" + out + " ./" + out + ".idx ./" + out + ".tbi");
    }
}

} // namespace
} // namespace quiravel
