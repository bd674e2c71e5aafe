// VOradudivera2 end to end through the driver on the CI-sized tumor/normal
// set: the header, the ".stats" file against samtools depth, identical
// outputs at any thread count, shard halves and --merge, the haplotype BAM,
// the active regions against the planted sites, and bad input.
// test-processors: 2 VOradudivera2RunTest[.].*
// test-processors: 8 VOradudivera2RunTest.SameOutputsAtAnyThreadCountAndMergedHalves
// test-processors: 4 VOradudivera2RunTest.DebugListingsOfADebuggedRegion
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "algo/onco/VOradudivera2Stats.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

class VOradudivera2RunTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic-hap");
        status_ = somatictest::copySomaticSet(dir_);
        if (status_ == 0)
            status_ = testutil::run("cd " + dir_ + " && dbgloc='*#256' " + DRIVER_BIN + " -t 2 " + kInputs +
                                    kSamples + " --bam_output hap.bam out.vcf.gz >/dev/null 2>regions.txt");
    }
    // One driver run in the data directory with the tumor and normal BAMs;
    // the exit status.
    static int run(const std::string& driverOpts, const std::string& algoOpts, const std::string& out,
                   const std::string& samples = kSamples) {
        return testutil::run(
            "cd " + dir_ + " && " +
            drivertest::driverCommand(driverOpts + " " + kInputs + samples + " " + algoOpts + " " + out) +
            " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    static std::string callable(const std::string& vcf) {
        return sh("awk -F'\\t' 'NR == 2 && $1 == \"callable\" {print $2}' " + vcf + ".stats");
    }
    static constexpr const char* kInputs = " -r ref.fa -i tumor.bam -i normal.bam --algo VOradudivera2";
    static constexpr const char* kSamples = " --tumor_sample TUMOR --normal_sample NORMAL";
    static std::string dir_;
    static int status_;
};
std::string VOradudivera2RunTest::dir_;
int VOradudivera2RunTest::status_ = -1;

TEST_F(VOradudivera2RunTest, HeaderLinesAndSampleColumns) {
    ASSERT_EQ(status_, 0) << sh("tail -5 regions.txt");
    const std::string h = sh("bcftools view -h out.vcf.gz");
    for (const char* line :
         {"##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fractions of alternate alleles in the "
          "tumor\">",
          "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phasing set (typically the position of the "
          "first "
          "variant in the set)\">",
          "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Number of events in this haplotype\">",
          "##INFO=<ID=NALOD,Number=A,Type=Float,Description=\"Negative log 10 odds of artifact in normal "
          "with same "
          "allele fraction as tumor\">",
          "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"Normal log 10 likelihood ratio of diploid het "
          "or hom "
          "alt genotypes\">",
          "##INFO=<ID=PON,Number=0,Type=Flag,Description=\"site found in panel of normals\">",
          "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"negative log 10 population allele frequencies "
          "of alt "
          "alleles\">",
          "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Log 10 likelihood ratio score of variant "
          "existing "
          "versus not existing\">",
          "##tumor_sample=TUMOR", "##normal_sample=NORMAL"})
        EXPECT_NE(h.find(std::string(line) + "\n"), std::string::npos) << line;
    // NORMAL sorts before TUMOR.
    EXPECT_EQ(sh("bcftools query -l out.vcf.gz"), "NORMAL\nTUMOR\n");
    EXPECT_NE(sh("bcftools view -H out.vcf.gz | wc -l"), "0\n");
    EXPECT_EQ(sh("cat out.vcf.gz.stats | wc -l"), "3\n");
    EXPECT_EQ(sh("head -1 out.vcf.gz.stats"), "statistic\tvalue\n");
    // The statistics carry the digest of the VCF's records beside them as
    // their run tag.
    EXPECT_EQ(sh("tail -1 out.vcf.gz.stats"),
              "#runTag=" + VOradudivera2Stats::recordsTag(dir_ + "/out.vcf.gz") + "\n");

    // A normal whose name sorts after the tumor's comes second.
    ASSERT_EQ(testutil::run("cd " + dir_ +
                            " && samtools view -H normal.bam | sed 's/SM:NORMAL/SM:ZNORM/' | "
                            "samtools reheader - normal.bam > normalZ.bam && samtools index normalZ.bam"),
              0);
    ASSERT_EQ(testutil::run(
                  "cd " + dir_ + " && " + DRIVER_BIN +
                  " -t 1 --interval chr1:1-2000 -r ref.fa -i tumor.bam -i normalZ.bam --algo VOradudivera2 "
                  "--tumor_sample TUMOR --normal_sample ZNORM z.vcf.gz >/dev/null 2>&1"),
              0);
    EXPECT_EQ(sh("bcftools query -l z.vcf.gz"), "TUMOR\nZNORM\n");
    // Tumor-only: one column and no normal line.
    ASSERT_EQ(testutil::run(
                  "cd " + dir_ + " && " + DRIVER_BIN +
                  " -t 1 --interval chr1:1-2000 -r ref.fa -i tumor.bam --algo VOradudivera2 --tumor_sample "
                  "TUMOR to.vcf.gz >/dev/null 2>&1"),
              0);
    EXPECT_EQ(sh("bcftools query -l to.vcf.gz"), "TUMOR\n");
    EXPECT_EQ(sh("bcftools view -h to.vcf.gz | awk '/^##normal_sample/' | wc -l"), "0\n");
}

TEST_F(VOradudivera2RunTest, CallableLociMatchSamtoolsDepth) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 2", "--callable_depth 1 --trim_itr_errors 0", "d1.vcf.gz"), 0) << sh("cat err.txt");
    // Loci covered by a read of mapping quality >= 20 and length >= 30 in
    // either sample, counting deletions.
    EXPECT_EQ(callable("d1.vcf.gz"),
              sh("samtools depth -a -J -Q 20 -l 30 tumor.bam normal.bam | awk '$3 + $4 >= 1' | wc -l"));
    // With the VCF on standard output the count is only logged.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && " + DRIVER_BIN + " -t 1 --interval chr1:1-3000" + kInputs +
                            kSamples + " - >stdout.vcf 2>err.txt"),
              0)
        << sh("cat err.txt");
    EXPECT_NE(sh("cat err.txt").find("callable loci: "), std::string::npos);
    EXPECT_FALSE(testutil::exists(dir_ + "/-.stats"));
    EXPECT_EQ(sh("grep -c '^#CHROM' stdout.vcf"), "1\n");
}

TEST_F(VOradudivera2RunTest, SameOutputsAtAnyThreadCountAndMergedHalves) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 1 --traverse_param 10000/1000", "--bam_output h1.bam", "t1.vcf.gz"), 0)
        << sh("cat err.txt");
    ASSERT_EQ(run("-t 8 --traverse_param 10000/1000", "--bam_output h8.bam", "t8.vcf.gz"), 0)
        << sh("cat err.txt");
    EXPECT_EQ(callable("t1.vcf.gz"), callable("t8.vcf.gz"));
    EXPECT_EQ(callable("t1.vcf.gz"), callable("out.vcf.gz"));
    EXPECT_EQ(sh("samtools view h1.bam | md5sum"), sh("samtools view h8.bam | md5sum"));
    EXPECT_EQ(sh("bcftools view -H t1.vcf.gz | md5sum"), sh("bcftools view -H t8.vcf.gz | md5sum"));
    // Small shards call what one shard per contig calls, with the same scores.
    const std::string q = "bcftools query -f '%POS %REF %ALT %INFO/TLOD %INFO/NLOD %INFO/NALOD\\n' ";
    EXPECT_NE(sh(q + "t8.vcf.gz"), "");
    EXPECT_EQ(sh(q + "t8.vcf.gz"), sh(q + "out.vcf.gz"));

    // Two halves split at a shard border sum to the whole, and --merge
    // writes that sum.
    ASSERT_EQ(run("--interval chr1:1-20000", "", "p1.vcf.gz"), 0);
    ASSERT_EQ(run("--interval chr1:20001-40000", "", "p2.vcf.gz"), 0);
    EXPECT_EQ(std::stol(callable("p1.vcf.gz")) + std::stol(callable("p2.vcf.gz")),
              std::stol(callable("t1.vcf.gz")));
    const std::string merge = "cd " + dir_ + " && " + DRIVER_BIN + " -t 1 --algo VOradudivera2 --merge ";
    ASSERT_EQ(testutil::run(merge + "m.vcf.gz p1.vcf.gz p2.vcf.gz >/dev/null 2>&1"), 0);
    EXPECT_EQ(callable("m.vcf.gz"), callable("t1.vcf.gz"));
    EXPECT_EQ(sh("bcftools view -H m.vcf.gz | md5sum"), sh("bcftools view -H t1.vcf.gz | md5sum"));
    // A partial file without its statistics fails by name and writes nothing.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && cp p2.vcf.gz q2.vcf.gz && cp p2.vcf.gz.tbi q2.vcf.gz.tbi"),
              0);
    std::string out;
    EXPECT_NE(testutil::run(merge + "m2.vcf.gz p1.vcf.gz q2.vcf.gz 2>&1", &out), 0);
    EXPECT_NE(out.find("q2.vcf.gz.stats"), std::string::npos) << out;
    EXPECT_FALSE(testutil::exists(dir_ + "/m2.vcf.gz"));
    EXPECT_FALSE(testutil::exists(dir_ + "/m2.vcf.gz.stats"));
}

// The statistics are read with the VCF they were written with only: a VCF
// beside the statistics of another run (a copy, or a kill -9 between the
// renames of a calling run) is refused by TNfilter and by a merge as one
// whose records differ from those the statistics were written with, naming
// both files.
TEST_F(VOradudivera2RunTest, StatisticsBesideTheCallsOfAnotherRunAreRefused) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("--interval chr1:1-20000", "", "a1.vcf.gz"), 0) << sh("cat err.txt");
    ASSERT_EQ(run("--interval chr1:20001-40000", "", "a2.vcf.gz"), 0) << sh("cat err.txt");
    const std::string filter =
        "cd " + dir_ + " && " +
        drivertest::driverCommand("-r ref.fa --algo TNfilter --tumor_sample TUMOR -v ");
    std::string out;
    ASSERT_EQ(testutil::run(filter + "a1.vcf.gz f.vcf.gz 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("run tag"), std::string::npos) << out;
    ASSERT_EQ(testutil::run("cd " + dir_ +
                            " && cp a2.vcf.gz mix.vcf.gz && cp a2.vcf.gz.tbi mix.vcf.gz.tbi && cp " +
                            "a1.vcf.gz.stats mix.vcf.gz.stats"),
              0);
    // Killed after the first rename (the VCF; killed1) and after the second
    // (its index too; killed2) over the outputs of the other half.
    for (const char* point : {"1", "2"}) {
        const std::string at = dir_ + "/killed" + point;
        ASSERT_EQ(testutil::run("mkdir -p " + at + " && cp " + dir_ + "/a1.vcf.gz* " + at + "/"), 0);
        const std::vector<std::string> words =
            drivertest::lineWords("-r " + dir_ + "/ref.fa -i " + dir_ + "/tumor.bam -i " + dir_ +
                                  "/normal.bam --interval chr1:20001-40000 " + "--algo VOradudivera2" +
                                  kSamples + " " + at + "/a1.vcf.gz");
        drivertest::PausedRun p =
            drivertest::startPaused(words, std::string("publish_group:") + point, at + ".err");
        ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << testutil::readFile(p.errPath);
        kill(p.pid, SIGKILL);
        int st = 0;
        waitpid(p.pid, &st, 0);
        // The stale index went first; a new one lets the statistics be
        // checked.
        EXPECT_EQ(testutil::exists(at + "/a1.vcf.gz.tbi"), point[0] == '2');
        EXPECT_EQ(testutil::readFile(at + "/a1.vcf.gz.stats"), testutil::readFile(dir_ + "/a1.vcf.gz.stats"));
        ASSERT_EQ(testutil::run("cd " + at + " && tabix -f -p vcf a1.vcf.gz"), 0);
    }
    const std::string merge = "cd " + dir_ + " && " + DRIVER_BIN + " -t 1 --algo VOradudivera2 --merge ";
    const struct {
        std::string command, mixed, stats, output;
    } cases[] = {
        {filter + "mix.vcf.gz fm.vcf.gz", "mix.vcf.gz", "mix.vcf.gz.stats", "fm.vcf.gz"},
        {filter + "killed1/a1.vcf.gz fk.vcf.gz", "killed1/a1.vcf.gz", "killed1/a1.vcf.gz.stats", "fk.vcf.gz"},
        {filter + "killed2/a1.vcf.gz fk.vcf.gz", "killed2/a1.vcf.gz", "killed2/a1.vcf.gz.stats", "fk.vcf.gz"},
        {merge + "mm.vcf.gz a1.vcf.gz mix.vcf.gz", "mix.vcf.gz", "mix.vcf.gz.stats", "mm.vcf.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(testutil::run(c.command + " 2>&1", &out), 1);
        const std::string said = ": the records of " + c.mixed + " differ from those the statistics " +
                                 c.stats + " were written with";
        EXPECT_NE(out.find(said), std::string::npos) << said << " in " << out;
        EXPECT_FALSE(testutil::exists(dir_ + "/" + c.output));
    }
}

TEST_F(VOradudivera2RunTest, HaplotypeBamRecords) {
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(testutil::run("cd " + dir_ + " && samtools quickcheck hap.bam"), 0);
    EXPECT_NE(sh("samtools view -H hap.bam | awk '/^@PG\tID:quiravel-VOradudivera2/' | wc -l"), "0\n");
    EXPECT_GT(std::stol(sh("samtools view -c hap.bam")), 1000);
    EXPECT_EQ(sh("samtools view hap.bam | awk '!/ZH:Z:A/' | wc -l"), "0\n");
    EXPECT_EQ(sh("samtools view hap.bam | awk '$1 != \"HAPLOTYPE\" && !/ZR:Z:A/' | wc -l"), "0\n");
    EXPECT_EQ(sh("samtools view hap.bam | awk '$5 > 254' | wc -l"), "0\n");
    // Reads realigned to the haplotype of the planted 7-base deletion at
    // 27887 and the 8-base insertion at 12387 carry it in their CIGAR.
    EXPECT_GE(std::stol(sh(
                  "samtools view hap.bam chr1:27880-27900 | awk '$1 != \"HAPLOTYPE\" && $6 ~ /7D/' | wc -l")),
              5);
    EXPECT_GE(std::stol(sh(
                  "samtools view hap.bam chr1:12380-12400 | awk '$1 != \"HAPLOTYPE\" && $6 ~ /8I/' | wc -l")),
              5);
}

TEST_F(VOradudivera2RunTest, ActiveRegionsCoverPlantedSites) {
    ASSERT_EQ(status_, 0);
    // Headers of at least 99% of the planted sites of VAF >= 0.1 with 20
    // tumor reads, and a haplotype carrying the ALT for at least 95%.
    std::istringstream is(
        sh("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
           "/somatic/check-region-coverage.py somatic.truth.vcf.gz tumor.bam regions.txt hap.bam "
           "0.1"));
    long total = 0, covered = 0, carried = 0;
    is >> total >> covered >> carried;
    EXPECT_GT(total, 3);
    EXPECT_GE(covered * 100, total * 99);
    EXPECT_GE(carried * 100, total * 95);
}

TEST_F(VOradudivera2RunTest, SnvNearTheEndOfAnIntervalGetsItsRegion) {
    ASSERT_EQ(status_, 0);
    // The SNV at 8849 lies 50 bases before the first interval's end. A debug
    // level given without locations traces every region.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='#256' " + DRIVER_BIN +
                            " -t 1 --interval chr1:7000-8898,chr1:20000-21000" + kInputs + kSamples +
                            " two.vcf.gz >/dev/null 2>two.txt"),
              0);
    std::istringstream is(sh("grep '^@' two.txt"));
    bool found = false;
    for (std::string line; std::getline(is, line);) {
        unsigned s = 0, e = 0;
        if (sscanf(line.c_str(), "@chr1:%u-%u", &s, &e) == 2 && s <= 8849 && 8849 <= e) found = true;
    }
    EXPECT_TRUE(found) << sh("cat two.txt");
}

TEST_F(VOradudivera2RunTest, NormalGermlineAndPanelTestsVetoLoci) {
    ASSERT_EQ(status_, 0);
    // 466 is a germline het (population AF 0.212) that the panel lists too.
    struct Case {
        std::string inputs, options, want;
    };
    const std::string T = " -r ref.fa -i tumor.bam --algo VOradudivera2 --tumor_sample TUMOR";
    const std::vector<Case> cases = {
        {T, "--germline_vcf pop.vcf.gz --pon pon.vcf.gz",
         "Locus 466 is not active due to germline af 0.212000 > 0.010000"},
        {T, "--pon pon.vcf.gz", "Locus 466 is not active due to pon"},
        {T, "--germline_vcf pop.vcf.gz --max_germline_af 0.3", "Locus 466 is active"},
        {T, "--germline_vcf pop.vcf.gz --pon pon.vcf.gz --call_germline_sites --call_pon_sites",
         "Locus 466 is active"},
        {T, "--germline_vcf pop.vcf.gz --pon pon.vcf.gz --call_germline_sites",
         "Locus 466 is not active due to pon"},
        {kInputs, kSamples, "Locus 466 is not active due to normalAltCount("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='chr1:460-470#1' " + DRIVER_BIN +
                                " -t 1 --interval chr1:300-700 " + c.inputs + " " + c.options +
                                " veto.vcf.gz >/dev/null 2>veto.txt"),
                  0);
        EXPECT_EQ(sh("awk '/^Locus 466 /' veto.txt | wc -l"), "1\n");
        EXPECT_NE(sh("cat veto.txt").find(c.want), std::string::npos) << sh("awk '/^Locus 466 /' veto.txt");
    }
}

TEST_F(VOradudivera2RunTest, GivenRecordsForceTheirRegions) {
    ASSERT_EQ(status_, 0);
    // Two quiet loci, given as SNVs to T: a PASS record at 5001 and a
    // LowQual one at 15001, which counts only with --given_include_all.
    ASSERT_EQ(testutil::run(
                  "cd " + dir_ +
                  " && b=$(samtools faidx ref.fa chr1:5001-5001 | tail -1) && "
                  "c=$(samtools faidx ref.fa chr1:15001-15001 | tail -1) && "
                  "printf '##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=40000>\\n"
                  "##FILTER=<ID=LowQual,Description=\"low\">\\n"
                  "#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n"
                  "chr1\\t5001\\t.\\t%s\\tT\\t.\\tPASS\\t.\\nchr1\\t15001\\t.\\t%s\\tT\\t.\\tLowQual\\t.\\n' "
                  "$b $c | bgzip > given.vcf.gz && tabix -f given.vcf.gz"),
              0);
    auto regionsAround = [&](const std::string& options) {
        EXPECT_EQ(testutil::run("cd " + dir_ + " && dbgloc='#256' " + DRIVER_BIN +
                                " -t 1 --interval chr1:4000-16000" + kInputs + kSamples +
                                " --given given.vcf.gz " + options + " gv.vcf.gz >/dev/null 2>gv.txt"),
                  0);
        std::string found;
        std::istringstream is(sh("grep '^@' gv.txt"));
        for (std::string line; std::getline(is, line);) {
            unsigned s = 0, e = 0;
            if (sscanf(line.c_str(), "@chr1:%u-%u", &s, &e) != 2) continue;
            for (unsigned p : {5001u, 15001u})
                if (s <= p && p <= e) found += std::to_string(p) + " ";
        }
        return found;
    };
    EXPECT_EQ(regionsAround(""), "5001 ");
    // The given allele is written though no read carries it (its TLOD is
    // below the threshold); the planted calls of the interval stay.
    EXPECT_EQ(
        sh("bcftools query -i 'POS == 5001' -f '%ALT %INFO/TLOD\\n' gv.vcf.gz | awk '{print $1, $2 < 3}'"),
        "T 1\n");
    EXPECT_EQ(sh("bcftools query -i 'POS == 15001' -f '%POS\\n' gv.vcf.gz"), "");
    EXPECT_EQ(sh("bcftools query -i 'POS != 5001' -f '%POS %ALT\\n' gv.vcf.gz"),
              sh("bcftools query -r chr1:4000-16000 -f '%POS %ALT\\n' out.vcf.gz"));
    EXPECT_EQ(regionsAround("--given_include_all 1"), "5001 15001 ");
}

TEST_F(VOradudivera2RunTest, DebugListingsOfADebuggedRegion) {
    ASSERT_EQ(status_, 0);
    // Bits 2 (reads), 8 (clips and haplotypes around the pair-HMM) and 0x10
    // (likelihoods) for the region of the SNV at 8849 only.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='chr1:8840-8860#26' " + DRIVER_BIN +
                            " -t 4 --interval chr1:8000-9500" + kInputs + kSamples +
                            " dl.vcf.gz >/dev/null 2>dl.txt"),
              0);
    const std::string out = sh("cat dl.txt");
    for (const char* line : {"c org reads for active region\n", "@chr1:8812-8886 chr1:8712-8986\n",
                             "c reads before phmm\n", "c reads after filtering:\n", "\nREF\t", "\nHAP\t"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(sh("awk '/^@/' dl.txt | wc -l"), "1\n");
    // The pileup of the planted SNV's locus (T>G at 8849): reference bases
    // marked R, the others N.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='chr1:8849-8849#128' " + DRIVER_BIN +
                            " -t 1 --interval chr1:8000-9500" + kInputs + kSamples +
                            " pu.vcf.gz >/dev/null 2>pu.txt"),
              0);
    EXPECT_EQ(sh("grep -c '^S Tumor pileup :$' pu.txt"), "1\n");
    EXPECT_EQ(sh("grep -c '^S Normal pileup :$' pu.txt"), "1\n");
    EXPECT_GE(std::stol(sh("awk 'NF == 5 && $3 == \"G\" && $5 == \"N\"' pu.txt | wc -l")), 5);
    EXPECT_GE(std::stol(sh("awk 'NF == 5 && $3 == \"T\" && $5 == \"R\"' pu.txt | wc -l")), 40);
    // Pair-HMM tasks of ceil(100 / H) clips each.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='chr1:8840-8860#8' " + DRIVER_BIN +
                            " -t 4 --interval chr1:8000-9500" + kInputs + kSamples +
                            " --phmm_chunk_size 100 dc.vcf.gz >/dev/null 2>dc.txt"),
              0);
    unsigned s = 0, e = 0, clips = 0, haps = 0, chunks = 0;
    ASSERT_EQ(sscanf(sh("grep '^CHUNK' dc.txt").c_str(), "CHUNK chr1:%u-%u R%uxH%u split into %u chunks", &s,
                     &e, &clips, &haps, &chunks),
              5)
        << sh("cat dc.txt | head");
    ASSERT_GT(haps, 1u);
    const unsigned per = (100 + haps - 1) / haps;
    EXPECT_EQ(chunks, (clips + per - 1) / per);
    // One likelihood line per well-modelled read: natural-log values of two
    // haplotypes.
    EXPECT_GT(std::stol(sh("awk -F'\\t' '/^R[0-9]+ / {getline; if (NF == 3) n++} END {print n + 0}' dl.txt")),
              50);
}

TEST_F(VOradudivera2RunTest, AssemblerChoiceByMode) {
    ASSERT_EQ(status_, 0);
    // The run's timers tell which assemblers ran: "assemble_region" for the
    // read-threading step, "fg_assemble" for the feature graph. A negative
    // tumor LOD makes regions without variation, where mode 4 (but not 12)
    // falls back on the feature graph.
    struct Case {
        std::string options;
        bool readThreading, featureGraph;
    };
    const std::vector<Case> cases = {
        {"--assemble_mode 1", true, false},
        {"--assemble_mode 4 --min_init_tumor_lod -1", true, true},
        {"--assemble_mode 12 --min_init_tumor_lod -1", true, false},
        {"--assemble_mode 9", true, false},
        {"--assemble_mode 9 --resample_depth 1", false, true},
        {"--assemble_mode 2", false, true},
        {"--assemble_mode 7", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(testutil::run("cd " + dir_ + " && " + DRIVER_BIN + " -t 1 --interval chr1:1-3000" +
                                kInputs + kSamples + " " + c.options + " am.vcf.gz >/dev/null 2>am.txt"),
                  0);
        EXPECT_EQ(sh("awk '/^assemble_region: [1-9]/' am.txt | wc -l"), c.readThreading ? "1\n" : "0\n");
        EXPECT_EQ(sh("awk '/^fg_assemble: [1-9]/' am.txt | wc -l"), c.featureGraph ? "1\n" : "0\n");
    }
}

TEST_F(VOradudivera2RunTest, BadInputFailsWithItsMessageAndNoOutput) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && printf 'x' > not-a-vcf.vcf.gz"), 0);
    struct Case {
        std::string opts, samples, message;
    };
    const std::string S = kSamples;
    const std::vector<Case> cases = {
        {"--no_such_option", S, "VOradudivera2: unknown option"},
        {"--min_base_qual 256", S, "VOradudivera2: invalid min_base_qual 256"},
        {"--min_base_qual 1x", S, "VOradudivera2: invalid min_base_qual 1x"},
        {"--fg_min_base_qual -1", S, "VOradudivera2: invalid fg_min_base_qual -1"},
        {"--kmer_sizes 10,x", S, "VOradudivera2: kmer size list 10,x"},
        {"--kmer_sizes 0", S, "VOradudivera2: kmer size list 0"},
        {"--kmer_sizes 10,031", S,
         "VOradudivera2: kmer_sizes 031 begins with 0, which would make it octal: write 31"},
        {"--resample_read_len 0", S, "VOradudivera2: invalid resample_read_len 0"},
        {"--tumor_contamination_frac 1", S, "VOradudivera2: invalid tumor_contamination_frac 1"},
        {"--pcr_indel_model sloppy", S, "VOradudivera2: invalid PCR indel model sloppy"},
        {"--phmm_param a=", S, "VOradudivera2: invalid phmm_param format a="},
        {"--germline_vcf missing.vcf.gz", S, "VOradudivera2: cannot read vcf missing.vcf.gz"},
        {"--pon not-a-vcf.vcf.gz", S, "VOradudivera2: cannot read vcf not-a-vcf.vcf.gz"},
        {"", " --tumor_sample NOPE --normal_sample NORMAL",
         "VOradudivera2: tumor sample SM tag \"NOPE\" is not present in the bam file"},
        {"", " --tumor_sample TUMOR --normal_sample NOPE",
         "VOradudivera2: normal sample SM tag \"NOPE\" is not present in the bam file"},
        {"", " --tumor_sample TUMOR",
         "VOradudivera2: the input bam file has SM tags that are not being used"},
        {"", " --detect_pon", "VOradudivera2: multiple tumor sample id"},
        {"--bam_output bad.vcf.gz", S, "VOradudivera2: bam output bad.vcf.gz collides with the vcf output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opts + c.samples);
        EXPECT_EQ(run("--interval chr1:1-2000", c.opts, "bad.vcf.gz", c.samples), 1);
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos) << sh("cat err.txt");
        EXPECT_FALSE(testutil::exists(dir_ + "/bad.vcf.gz"));
        EXPECT_FALSE(testutil::exists(dir_ + "/bad.vcf.gz.stats"));
    }
    EXPECT_EQ(run("", "", "", S), 1);
    EXPECT_NE(sh("cat err.txt").find("VOradudivera2: missing output file"), std::string::npos);
    EXPECT_EQ(run("", "", "a.vcf.gz b.vcf.gz", S), 1);
    EXPECT_NE(sh("cat err.txt").find("VOradudivera2: extra argument after output"), std::string::npos);
    EXPECT_EQ(
        testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                      " -t 1 -r ref.fa --algo VOradudivera2 --merge x.vcf.gz p1.vcf.gz >/dev/null 2>err.txt"),
        1);
    EXPECT_NE(sh("cat err.txt").find("--merge must not have input reference or bam files"),
              std::string::npos);
}

TEST_F(VOradudivera2RunTest, CorruptBamPublishesNothing) {
    ASSERT_EQ(status_, 0);
    // The BAM cut in its middle: the run fails and leaves no VCF, statistics
    // or haplotype BAM behind.
    ASSERT_EQ(testutil::run("cd " + dir_ +
                            " && head -c 1000000 tumor.bam > cut.bam && cp tumor.bam.bai cut.bam.bai"),
              0);
    const int rc = testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                                 " -t 2 -r ref.fa -i cut.bam -i normal.bam --algo VOradudivera2" + kSamples +
                                 " --bam_output cut.hap.bam cut.vcf.gz >/dev/null 2>err.txt");
    EXPECT_NE(rc, 0);
    for (const char* f :
         {"cut.vcf.gz", "cut.vcf.gz.tbi", "cut.vcf.gz.stats", "cut.hap.bam", "cut.hap.bam.bai"})
        EXPECT_FALSE(testutil::exists(dir_ + "/" + f)) << f;
}

TEST_F(VOradudivera2RunTest, PlantedSomaticSitesAreCalled) {
    ASSERT_EQ(status_, 0);
    // The records read cleanly, match the reference and are indexed.
    EXPECT_EQ(sh("bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(sh("bcftools norm -c e -f ref.fa out.vcf.gz -o /dev/null 2>&1 | grep -v '^Lines' || true"), "");
    EXPECT_EQ(sh("tabix -l out.vcf.gz"), "chr1\n");
    // Both sets in their left-aligned form; every planted site of VAF >= 0.1
    // is called, and few calls are not planted.
    const std::string norm =
        "bcftools norm -f ref.fa %s 2>/dev/null | bcftools query -f '%%POS %%REF %%ALT\\n'";
    auto normed = [&](const std::string& vcf, const std::string& filter) {
        char cmd[512];
        snprintf(cmd, sizeof cmd, norm.c_str(), vcf.c_str());
        return sh(filter.empty()
                      ? std::string(cmd)
                      : "bcftools view -i '" + filter + "' " + vcf + " -Oz -o f.vcf.gz && " +
                            std::string(cmd).replace(std::string(cmd).find(vcf), vcf.size(), "f.vcf.gz"));
    };
    const std::string calls = normed("out.vcf.gz", "");
    const std::string planted = normed("somatic.truth.vcf.gz", "INFO/VAF>=0.1");
    ASSERT_FALSE(planted.empty());
    std::istringstream in(planted);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        EXPECT_NE(("\n" + calls).find("\n" + line + "\n"), std::string::npos) << line << "\n" << calls;
    }
    EXPECT_GE(n, 5);
    const std::string all = normed("somatic.truth.vcf.gz", "");
    int falseCalls = 0;
    std::istringstream ci(calls);
    while (std::getline(ci, line))
        if (("\n" + all).find("\n" + line + "\n") == std::string::npos) ++falseCalls;
    EXPECT_LE(falseCalls, 2) << calls;
    // No planted germline het is called in tumor/normal mode.
    EXPECT_EQ(sh("bcftools isec -n=2 -c none out.vcf.gz germline.truth.vcf.gz 2>/dev/null | wc -l"), "0\n");
    // Records ascend at distinct positions; the keys of every record.
    EXPECT_EQ(sh("bcftools query -f '%POS\\n' out.vcf.gz | sort -n -c -u && echo sorted"), "sorted\n");
    EXPECT_EQ(
        sh("bcftools query -f '%INFO/TLOD %INFO/NLOD %INFO/NALOD %INFO/POPAF %INFO/ECNT [%GT %AF ]\\n' "
           "out.vcf.gz | awk '$1 < 3 || $2 < 2.2 || $4 != 6 || $6 != \"0/0\" || $8 != \"0/1\"' | wc -l"),
        "0\n");
}

TEST_F(VOradudivera2RunTest, PopulationFrequencyAndPanelKeys) {
    ASSERT_EQ(status_, 0);
    const std::string T = " -r ref.fa -i tumor.bam --algo VOradudivera2 --tumor_sample TUMOR ";
    auto driver = [&](const std::string& opts, const std::string& out) {
        return testutil::run("cd " + dir_ + " && " + DRIVER_BIN + " -t 2 " + opts + " " + out +
                             " >/dev/null 2>err.txt");
    };
    // Tumor-only without a resource: the default frequency 5e-8, no NLOD.
    ASSERT_EQ(driver(T, "to.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_NE(sh("bcftools view -H to.vcf.gz | wc -l"), "0\n");
    EXPECT_EQ(sh("bcftools query -f '%INFO/POPAF\\n' to.vcf.gz | sort -u"), "7.3\n");
    EXPECT_EQ(sh("bcftools view -H -i 'INFO/NLOD!=\".\"' to.vcf.gz | wc -l"), "0\n");
    // With the resource: the resource's AF where it lists the allele.
    ASSERT_EQ(driver(T + "--germline_vcf pop.vcf.gz --max_germline_af 1", "tog.vcf.gz"), 0)
        << sh("cat err.txt");
    const std::string cmp = sh(
        "bcftools query -f '%POS %REF %ALT %INFO/POPAF\\n' tog.vcf.gz > c.txt; "
        "bcftools query -f '%POS %REF %ALT %INFO/AF\\n' pop.vcf.gz > p.txt; "
        "awk 'NR == FNR {af[$1\" \"$2\" \"$3] = $4; next} "
        "{k = $1\" \"$2\" \"$3; if (k in af) {m++; d = $4 + log(af[k]) / log(10); if (d < -0.01 || d > 0.01) "
        "bad++} else if ($4 != 7.3) bad++} END {print m + 0, bad + 0}' p.txt c.txt");
    EXPECT_NE(cmp.substr(0, 2), "0 ") << cmp;
    EXPECT_EQ(cmp.substr(cmp.find(' ')), " 0\n") << cmp;

    // A panel record starting at a called site sets PON; one that starts a
    // base before and spans it does not.
    const std::string pos = sh("bcftools query -f '%POS\\n' out.vcf.gz | sed -n '2p;3p' | tr '\\n' ' '");
    std::istringstream ps(pos);
    long a = 0, b = 0;
    ps >> a >> b;
    ASSERT_GT(b, a);
    sh("printf "
       "'##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=40000>\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\t"
       "FILTER\\tINFO\\nchr1\\t" +
       std::to_string(a) + "\\t.\\tN\\tC\\t.\\t.\\t.\\nchr1\\t" + std::to_string(b - 1) +
       "\\t.\\tNN\\tC\\t.\\t.\\t.\\n' | bgzip > mypon.vcf.gz && tabix -f -p vcf mypon.vcf.gz");
    ASSERT_EQ(run("-t 2", "--pon mypon.vcf.gz --call_pon_sites", "pon.out.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools query -i 'INFO/PON=1' -f '%POS\\n' pon.out.vcf.gz"), std::to_string(a) + "\n");
    EXPECT_EQ(sh("bcftools view -H pon.out.vcf.gz | wc -l"), sh("bcftools view -H out.vcf.gz | wc -l"));
}

TEST_F(VOradudivera2RunTest, GermlineAfAndAltCountsMustAgree) {
    ASSERT_EQ(status_, 0);
    const std::string pos = sh("bcftools query -f '%POS\\n' out.vcf.gz | sed -n '2p' | tr -d '\\n'");
    ASSERT_FALSE(pos.empty());
    sh("printf '##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=40000>\\n##INFO=<ID=AF,Number=A,Type=Float,"
       "Description=\"af\">\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\nchr1\\t" +
       pos + "\\t.\\tN\\tC,T\\t.\\t.\\tAF=0.1\\n' | bgzip > badaf.vcf.gz && tabix -f -p vcf badaf.vcf.gz");
    EXPECT_NE(run("-t 2", "--germline_vcf badaf.vcf.gz", "badaf.out.vcf.gz"), 0);
    EXPECT_NE(sh("cat err.txt")
                  .find("VOradudivera2: for variant at chr1@" + pos +
                        " in germline vcf badaf.vcf.gz, the size of AF doesn't match that of ALT"),
              std::string::npos)
        << sh("tail -3 err.txt");
    EXPECT_FALSE(testutil::exists(dir_ + "/badaf.out.vcf.gz"));
    EXPECT_FALSE(testutil::exists(dir_ + "/badaf.out.vcf.gz.stats"));
}

TEST_F(VOradudivera2RunTest, AnnotationsAgreeWithEachOtherAndSamtools) {
    ASSERT_EQ(status_, 0);
    // Per sample: AD sums to DP, the strand table splits AD, the orientation
    // counts stay within AD; INFO keys with one value per allele.
    const std::string q =
        sh("bcftools query -f '%POS %INFO/DP %INFO/MBQ %INFO/MPOS %INFO/MFRL %INFO/MMQ %INFO/AS_SB_TABLE"
           "[ %AD %DP %SB %F1R2 %F2R1]\\n' out.vcf.gz");
    ASSERT_FALSE(q.empty());
    std::istringstream in(q);
    std::string line;
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        std::istringstream ls(line);
        std::string pos, dp, mbq, mpos, mfrl, mmq, sbt;
        ls >> pos >> dp >> mbq >> mpos >> mfrl >> mmq >> sbt;
        EXPECT_EQ(std::count(mbq.begin(), mbq.end(), ','), 1);
        EXPECT_EQ(std::count(mpos.begin(), mpos.end(), ','), 0);
        EXPECT_EQ(std::count(mfrl.begin(), mfrl.end(), ','), 1);
        EXPECT_EQ(std::count(mmq.begin(), mmq.end(), ','), 1);
        EXPECT_EQ(std::count(sbt.begin(), sbt.end(), '|'), 1);
        int depthSum = 0;
        for (int s = 0; s < 2; ++s) {
            std::string ad, sdp, sb, f1, f2;
            ls >> ad >> sdp >> sb >> f1 >> f2;
            int r = 0, a = 0, d = 0, s0, s1, s2, s3, f1r, f1a, f2r, f2a;
            ASSERT_EQ(sscanf(ad.c_str(), "%d,%d", &r, &a), 2);
            ASSERT_EQ(sscanf(sdp.c_str(), "%d", &d), 1);
            ASSERT_EQ(sscanf(sb.c_str(), "%d,%d,%d,%d", &s0, &s1, &s2, &s3), 4);
            ASSERT_EQ(sscanf(f1.c_str(), "%d,%d", &f1r, &f1a), 2);
            ASSERT_EQ(sscanf(f2.c_str(), "%d,%d", &f2r, &f2a), 2);
            EXPECT_EQ(r + a, d);
            EXPECT_EQ(s0 + s1, r);
            EXPECT_EQ(s2 + s3, a);
            EXPECT_LE(f1r + f2r, r);
            EXPECT_LE(f1a + f2a, a);
            depthSum += d;
        }
        EXPECT_GE(std::stoi(dp), depthSum);
    }
    // At SNVs the tumor's ALT depth is at most samtools' count of ALT bases
    // (MAPQ >= 20, any base quality) and most of it.
    const std::string cmp =
        sh("bcftools query -i 'strlen(REF) == 1 && strlen(ALT) == 1' -s TUMOR -f '%POS %ALT [%AD]\\n' "
           "out.vcf.gz | "
           "while read p a ad; do n=$(samtools mpileup -A -Q 0 -q 20 -r chr1:$p-$p tumor.bam 2>/dev/null | "
           "cut -f5 | "
           "tr -cd \"$a$(echo $a | tr ACGT acgt)\" | wc -c); echo \"$p ${ad#*,} $n\"; done");
    std::istringstream ci(cmp);
    int sites = 0;
    while (std::getline(ci, line)) {
        std::istringstream ls(line);
        int p = 0, ours = 0, theirs = 0;
        ls >> p >> ours >> theirs;
        ++sites;
        EXPECT_LE(ours, theirs) << line;
        EXPECT_GE(ours * 2, theirs) << line;
    }
    EXPECT_GE(sites, 3) << cmp;
}

TEST_F(VOradudivera2RunTest, ContaminationFractionThinsTheAnnotatedReads) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 2", "--tumor_contamination_frac 0.05", "cont.vcf.gz"), 0) << sh("cat err.txt");
    // The scores see every read; the depths lose about the fraction.
    const std::string f = "bcftools query -f '%POS %INFO/TLOD %INFO/NLOD\\n' ";
    EXPECT_EQ(sh(f + "cont.vcf.gz"), sh(f + "out.vcf.gz"));
    const std::string d = "bcftools query -s TUMOR -f '[%DP]\\n' ";
    const long before = std::stol(sh(d + "out.vcf.gz | awk '{s += $1} END {print s}'"));
    const long after = std::stol(sh(d + "cont.vcf.gz | awk '{s += $1} END {print s}'"));
    EXPECT_LT(after, before);
    EXPECT_GT(after, before * 0.9);
    EXPECT_EQ(sh("bcftools query -s NORMAL -f '[%DP]\\n' cont.vcf.gz | md5sum"),
              sh("bcftools query -s NORMAL -f '[%DP]\\n' out.vcf.gz | md5sum"));
}

TEST_F(VOradudivera2RunTest, DebugTracesOfTheCalls) {
    ASSERT_EQ(status_, 0);
    const std::string pos =
        sh("bcftools query -i 'strlen(REF) == 1 && strlen(ALT) == 1' -f '%POS %REF %ALT\\n' "
           "out.vcf.gz | head -1");
    std::istringstream ps(pos);
    long p = 0;
    std::string ref, alt;
    ps >> p >> ref >> alt;
    ASSERT_GT(p, 0);
    const std::string where = "chr1:" + std::to_string(p - 5) + "-" + std::to_string(p + 5);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='" + where + "#256' " + DRIVER_BIN +
                            " -t 1 --interval chr1:" + std::to_string(p - 500) + "-" +
                            std::to_string(p + 500) + kInputs + kSamples +
                            " dbg.vcf.gz >/dev/null 2>dbg.txt"),
              0);
    const std::string t = sh("cat dbg.txt");
    for (const std::string& want :
         {std::string("Total tumor reads: "),
          "Events at loc " + std::to_string(p) + "\n[" + ref + "*, " + alt + "]\n",
          std::string("org read likelihoods per allele\n"), std::string("\nTumor reads: "),
          std::string("\nCalculated tumor LOD :\t"), std::string("\nCalculated normal LOD :\t"),
          std::string("\nCalculated normal artifact LOD :\t")})
        EXPECT_NE(t.find(want), std::string::npos) << want;
    // Read rows: name, start, clip length, CIGAR, sample; then one value per
    // allele.
    EXPECT_NE(sh("grep -c -P '^R[0-9]+ \\S+\\t[0-9]+\\t[0-9]+\\t\\S+\\t[TN]$' dbg.txt"), "0\n");
    EXPECT_EQ(sh("bcftools view -H dbg.vcf.gz | md5sum"),
              sh("bcftools view -H -r chr1:" + std::to_string(p - 500) + "-" + std::to_string(p + 500) +
                 " out.vcf.gz | md5sum"));

    // With a contamination fraction: the reads per allele, the quota and the
    // targets, then the reads left out.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='" + where + "#256' " + DRIVER_BIN +
                            " -t 1 --interval chr1:" + std::to_string(p - 500) + "-" +
                            std::to_string(p + 500) + kInputs + kSamples +
                            " --tumor_contamination_frac 0.1 dbc.vcf.gz >/dev/null 2>dbc.txt"),
              0);
    const std::string c = sh("cat dbc.txt");
    for (const std::string& want :
         {"contaminationDownsampling for sample TUMOR with frac 0.100000 nAllele=2\nreads for allele " + ref +
              "*\n",
          "\nreads for allele " + alt + "\n", std::string("\ntotalValidRead "), std::string("\ncounts:\t"),
          std::string("\ntarget:\t"), std::string("\nread filtered by contamination downsample\n")})
        EXPECT_NE(c.find(want), std::string::npos) << want;
    EXPECT_EQ(t.find("contaminationDownsampling"), std::string::npos);
}

TEST_F(VOradudivera2RunTest, GermlineSitesOnlyWithCallGermlineSites) {
    ASSERT_EQ(status_, 0);
    // The normal's het evidence gives a negative NLOD, which blocks a site
    // unless germline sites are asked for; then it is written with it.
    ASSERT_EQ(run("--interval chr1:1-6000", "--call_germline_sites", "cg.vcf.gz"), 0) << sh("cat err.txt");
    const std::string shared =
        sh("bcftools isec -n=2 -w1 -c none cg.vcf.gz germline.truth.vcf.gz 2>/dev/null | "
           "bcftools query -f '%INFO/NLOD\\n'");
    std::istringstream in(shared);
    int n = 0;
    for (std::string v; std::getline(in, v); ++n) EXPECT_LT(std::stod(v), 0) << v;
    EXPECT_GE(n, 10);
    EXPECT_EQ(sh("bcftools view -H -r chr1:1-6000 out.vcf.gz | bcftools isec -n=2 -c none out.vcf.gz "
                 "germline.truth.vcf.gz 2>/dev/null | wc -l"),
              "0\n");
    // Every call of the plain run is among them (the scores may move: the
    // active germline loci join its region).
    EXPECT_EQ(sh("bcftools query -f '%POS %ALT\\n' cg.vcf.gz > cg.txt && "
                 "bcftools query -r chr1:1-6000 -f '%POS %ALT\\n' out.vcf.gz | "
                 "grep -v -x -F -f cg.txt | wc -l"),
              "0\n");
}

TEST_F(VOradudivera2RunTest, GermlineFrequencyEdges) {
    ASSERT_EQ(status_, 0);
    // Three called SNVs in the resource: AF 1 gives POPAF 0 (not -0); "."
    // and 2, which are no frequency, keep the default 1e-6.
    const std::string snvs = sh("bcftools query -i 'strlen(REF) == 1 && strlen(ALT) == 1' "
                                "-f '%POS\\t%REF\\t%ALT\\n' out.vcf.gz | head -3");
    std::istringstream in(snvs);
    std::string lines, want;
    const char* afs[] = {"1", ".", "2"};
    const char* popaf[] = {"0", "6", "6"};
    int i = 0;
    for (std::string line; std::getline(in, line) && i < 3; ++i) {
        lines += "chr1\t" + line.substr(0, line.find('\t')) + "\t.\t" + line.substr(line.find('\t') + 1) +
                 "\t.\t.\tAF=" + afs[i] + "\n";
        want += line.substr(0, line.find('\t')) + " " + popaf[i] + "\n";
    }
    ASSERT_EQ(i, 3) << snvs;
    FILE* f = fopen((dir_ + "/afx.vcf").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=40000>\n"
          "##INFO=<ID=AF,Number=A,Type=Float,Description=\"af\">\n"
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n",
          f);
    fputs(lines.c_str(), f);
    fclose(f);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && bgzip -f afx.vcf && tabix -f -p vcf afx.vcf.gz"), 0);
    ASSERT_EQ(run("-t 2", "--germline_vcf afx.vcf.gz", "afx.out.vcf.gz"), 0) << sh("cat err.txt");
    std::string got;
    std::istringstream ws(want);
    for (std::string w; std::getline(ws, w);)
        got += sh("bcftools query -i 'POS == " + w.substr(0, w.find(' ')) +
                  "' -f '%POS %INFO/POPAF\\n' "
                  "afx.out.vcf.gz");
    EXPECT_EQ(got, want);
}

// The assemblies of the planted sites' regions keep, after the adaptive
// pruning, exactly the edges that an independent model of that pruning
// (tests/data/somatic/adaptive-pruning-ref.py) keeps of each raw k-mer graph
// in the debug dumps.
TEST_F(VOradudivera2RunTest, AdaptivePruningMatchesAnIndependentModel) {
    ASSERT_EQ(status_, 0);
    const std::string where =
        sh("bcftools query -f 'chr1:%POS-%POS\\n' somatic.truth.vcf.gz | paste -s -d, -");
    ASSERT_NE(where, "\n");
    ASSERT_EQ(testutil::run("cd " + dir_ + " && dbgloc='" + where.substr(0, where.size() - 1) + "#4' " +
                            DRIVER_BIN + " -t 1" + kInputs + kSamples +
                            " prune.vcf.gz >/dev/null 2>prune.txt"),
              0);
    const std::vector<std::string> lines =
        testutil::splitLines(testutil::capture(std::string("/usr/bin/python3 ") + TEST_DATA_DIR +
                                               "/somatic/adaptive-pruning-ref.py " + dir_ + "/prune.txt"));
    EXPECT_GE(lines.size(), (size_t)std::count(where.begin(), where.end(), ','));
    int pruned = 0;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.substr(l.rfind(' ') + 1), "equal") << l;
        long raw = 0, model = 0;
        sscanf(l.c_str() + l.find(" raw="), " raw=%ld model=%ld", &raw, &model);
        if (model < raw) ++pruned;
    }
    EXPECT_GT(pruned, 0);
    EXPECT_EQ(sh("bcftools view -H prune.vcf.gz | md5sum"), sh("bcftools view -H out.vcf.gz | md5sum"));
}

// Mates as one fragment, on the overlapping-mates fixture
// (tests/data/somatic/make-overlapping-mates.py): one run with the default
// and one with --independent_mates 1, both with the calls traced.
class VOradudivera2MatesTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSmallPairPeers); }
    // One allele-likelihood row of the traces: read name, 'T' or 'N', and
    // the values per allele in natural-log units.
    struct Row {
        std::string name;
        char sample;
        std::vector<double> values;
    };
    // The traces of one site.
    struct Site {
        std::vector<Row> rows;
        std::string counts; // "Tumor reads: %d, normal reads: %d"
        double tlod = NAN;  // natural-log units, as traced
        double nlod = NAN;
    };

    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic-mates");
        status_ =
            testutil::run("mkdir -p " + dir_ + " && cd " + dir_ + " && /usr/bin/python3 " + TEST_DATA_DIR +
                          "/somatic/make-overlapping-mates.py . && samtools faidx ref.fa && for s in "
                          "tumor normal; do samtools sort -o $s.bam $s.sam 2>/dev/null && samtools index "
                          "$s.bam || exit 1; done");
        for (int m = 0; m < 2 && status_ == 0; ++m) {
            const std::string tag = "m" + std::to_string(m);
            status_ = testutil::run(
                "cd " + dir_ + " && dbgloc='chr1:995-1005,chr1:2995-3005#256' " + DRIVER_BIN +
                " -t 1 -r ref.fa -i tumor.bam -i normal.bam --algo VOradudivera2 --tumor_sample "
                "TUMOR --normal_sample NORMAL --independent_mates " +
                std::to_string(m) + " " + tag + ".vcf.gz >/dev/null 2>" + tag + ".txt");
        }
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }

    // The traced rows, counts and scores at 1-based position pos of run m.
    static Site site(int m, long pos) {
        const std::vector<std::string> lines = testutil::splitLines(sh("cat m" + std::to_string(m) + ".txt"));
        Site s;
        size_t i = 0;
        while (i < lines.size() && lines[i] != "Events at loc " + std::to_string(pos)) ++i;
        while (i < lines.size() && lines[i] != "org read likelihoods per allele") ++i;
        for (++i; i + 1 < lines.size() && lines[i].compare(0, 13, "Tumor reads: ") != 0; i += 2) {
            const std::vector<std::string> head = testutil::splitTabs(lines[i]);
            Row r;
            r.name = head[0].substr(head[0].find(' ') + 1);
            r.sample = head.back()[0];
            std::istringstream vs(lines[i + 1]);
            for (double v; vs >> v;) r.values.push_back(v);
            s.rows.push_back(r);
        }
        if (i < lines.size()) s.counts = lines[i];
        for (; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.compare(0, 22, "Calculated tumor LOD :") == 0 && std::isnan(s.tlod))
                s.tlod = std::stod(l.substr(22));
            if (l.compare(0, 23, "Calculated normal LOD :") == 0 && std::isnan(s.nlod)) {
                s.nlod = std::stod(l.substr(23));
                break;
            }
        }
        return s;
    }
    static constexpr double kLn10 = 2.302585092994046;
    static std::string dir_;
    static int status_;
};
std::string VOradudivera2MatesTest::dir_;
int VOradudivera2MatesTest::status_ = -1;

// Where both mates of each pair span the site (1001), the default scores a
// pair as one fragment whose row is the sum of its mates' rows; with
// --independent_mates every read counts. The normal LOD grows by about
// log10(2) per unit of reference evidence, and the tumor LOD is the
// allele-fraction model's log odds over the rows of the units, checked
// against the independent model.
TEST_F(VOradudivera2MatesTest, OverlappingMatesScoreAsOneFragment) {
    ASSERT_EQ(status_, 0) << sh("tail -3 m0.txt m1.txt");
    const Site frag = site(0, 1001), reads = site(1, 1001);
    // 40 tumor and 20 normal pairs, every read well modelled.
    for (const char* t : {"m0.txt", "m1.txt"})
        EXPECT_EQ(sh(std::string("grep -c '^Total tumor reads: 80, normal reads: 40$' ") + t), "1\n") << t;
    EXPECT_EQ(frag.counts, "Tumor reads: 40, normal reads: 20");
    EXPECT_EQ(reads.counts, "Tumor reads: 80, normal reads: 40");
    ASSERT_EQ(frag.rows.size(), 60u);
    ASSERT_EQ(reads.rows.size(), 120u);

    // A fragment's row, listed under its first read's name, is the sum of
    // its two reads' rows (three values rounded to 0.01).
    std::map<std::string, std::vector<double>> sum;
    std::map<std::string, int> mates;
    for (const Row& r : reads.rows) {
        std::vector<double>& v = sum[r.name];
        v.resize(r.values.size(), 0.0);
        for (size_t a = 0; a < r.values.size(); ++a) v[a] += r.values[a];
        ++mates[r.name];
    }
    for (const Row& r : frag.rows) {
        ASSERT_EQ(mates[r.name], 2) << r.name;
        ASSERT_EQ(r.values.size(), 2u) << r.name;
        for (size_t a = 0; a < 2; ++a) EXPECT_NEAR(r.values[a], sum[r.name][a], 0.016) << r.name << " " << a;
    }

    // The normal's units, 20 fragments or 40 reads, all for the reference:
    // each adds just under log10(2).
    const double l2 = std::log10(2.0);
    EXPECT_LE(frag.nlod / kLn10, 20 * l2 + 0.005);
    EXPECT_GT(frag.nlod / kLn10, 19.9 * l2);
    EXPECT_LE(reads.nlod / kLn10, 40 * l2 + 0.005);
    EXPECT_GT(reads.nlod / kLn10, 39.5 * l2);

    // The tumor LOD of each run against the model over that run's tumor rows.
    for (const Site* s : {&frag, &reads}) {
        std::string rows;
        for (const Row& r : s->rows)
            if (r.sample == 'T') {
                for (double v : r.values) rows += std::to_string(v / kLn10) + " ";
                rows += "\n";
            }
        testutil::writeFile(dir_ + "/rows.txt", rows);
        const double want =
            std::stod(testutil::capture(std::string("/usr/bin/python3 ") + TEST_DATA_DIR +
                                        "/somatic/somatic-model-ref.py odds < " + dir_ + "/rows.txt"));
        EXPECT_NEAR(s->tlod / kLn10, want, 0.1) << s->counts;
    }
    EXPECT_GT(std::fabs(frag.tlod - reads.tlod) / kLn10, 1.0);
    const std::string q = "bcftools query -i 'POS == 1001' -f '%INFO/TLOD %INFO/NLOD\\n' ";
    char want[64];
    snprintf(want, sizeof want, "%.3g %.3g\n", frag.tlod / kLn10, frag.nlod / kLn10);
    EXPECT_EQ(sh(q + "m0.vcf.gz"), want);
    snprintf(want, sizeof want, "%.3g %.3g\n", reads.tlod / kLn10, reads.nlod / kLn10);
    EXPECT_EQ(sh(q + "m1.vcf.gz"), want);
}

// The annotations count reads either way: at 1001 both runs give the same
// depths, allele depths (16 ALT reads: the 8 carrier pairs' two mates) and
// strand counts. Where only one mate reaches the site (3001) a fragment is
// one read and the two runs write the same record.
TEST_F(VOradudivera2MatesTest, AnnotationsCountReadsAndLoneMatesScoreAlike) {
    ASSERT_EQ(status_, 0) << sh("tail -3 m0.txt m1.txt");
    EXPECT_EQ(sh("cat sites.txt | awk '{print $1}'"), "1001\n3001\n");
    const std::string q =
        "bcftools query -i 'POS == 1001' -f '%INFO/DP %INFO/AS_SB_TABLE [ %AD %DP %F1R2 %F2R1 %SB]\\n' ";
    const std::string m0 = sh(q + "m0.vcf.gz");
    EXPECT_EQ(m0, sh(q + "m1.vcf.gz"));
    EXPECT_NE(m0.find(" 40,0 40 "), std::string::npos) << m0;
    EXPECT_NE(m0.find(" 64,16 80 "), std::string::npos) << m0;
    const std::string lone = "bcftools view -H -r chr1:3001 ";
    EXPECT_NE(sh(lone + "m0.vcf.gz"), "");
    EXPECT_EQ(sh(lone + "m0.vcf.gz"), sh(lone + "m1.vcf.gz"));
    const Site frag = site(0, 3001), reads = site(1, 3001);
    EXPECT_EQ(frag.counts, "Tumor reads: 40, normal reads: 20");
    EXPECT_EQ(reads.counts, frag.counts);
}

TEST(VOradudivera2Help, VisibleOptionsAndListedName) {
    const std::string help = testutil::capture(std::string(DRIVER_BIN) + " --help algo VOradudivera2 2>&1");
    EXPECT_NE(help.find("Usage for VOradudivera2:\n"), std::string::npos) << help;
    size_t at = help.find("Options for VOradudivera2:\n");
    ASSERT_NE(at, std::string::npos);
    // The visible options in their order; the hidden ones are not listed.
    for (const char* name :
         {"min_base_qual", "pcr_indel_model", "prune_factor", "normal_sample", "tumor_sample", "germline_vcf",
          "default_af", "max_germline_af", "pon", "call_pon_sites", "min_init_tumor_lod", "min_normal_lod",
          "min_tumor_lod", "trim_soft_clip", "callable_depth", "given", "call_germline_sites"}) {
        // The name ends at a space or at the line's end ("--pon" is no
        // prefix of another option).
        size_t next = help.find(std::string("--") + name, at);
        while (next != std::string::npos && !strchr(" \n", help[next + 2 + strlen(name)]))
            next = help.find(std::string("--") + name, next + 1);
        EXPECT_NE(next, std::string::npos) << name;
        if (next != std::string::npos) at = next;
    }
    for (const char* hidden : {"--kmer_sizes", "--bam_output", "--merge", "--phmm_param", "--detect_pon"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    // Listed among the available algorithms.
    EXPECT_NE(testutil::capture(std::string(DRIVER_BIN) + " --help algo 2>&1").find("  VOradudivera2\n"),
              std::string::npos);
}

} // namespace
} // namespace quiravel
