// VOradudivera end to end through the driver on the CI-sized tumor/normal
// set: the calls against the planted truth and bcftools, no QUAL, the same
// records at any thread count and across merged shard halves, the strand
// and read-position values and their filters recomputed from the records,
// tumor-only runs, the traces, the help listing and bad input.
// test-processors: 4 VOradudiveraRunTest.SameRecordsAtAnyThreadCountAndAcrossMergedShards
// test-processors: 4 VOradudiveraRunTest.StrandAndReadPositionFilters
// test-processors: 4 VOradudiveraRunTest.TumorOnlyWithResourcesAndPhasingSwitch
// test-processors: 4 VOradudiveraRunTest.PositionInReadForBothCallers
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

class VOradudiveraRunTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic-voradudivera");
        // Every test process starts from the same default run, made once.
        status_ = somatictest::copySomaticRun(
            "somatic-voradudivera-run", std::string("-t 8") + kInputs + " --area_info area.txt out.vcf.gz",
            dir_);
    }
    static void TearDownTestSuite() { testutil::run("rm -rf '" + dir_ + "'"); }
    static int run(const std::string& driverOpts, const std::string& algoOpts, const std::string& out,
                   const std::string& inputs = kInputs, const std::string& env = "") {
        return testutil::run(
            "cd " + dir_ + " && " + env + " " +
            drivertest::driverCommand(driverOpts + " " + inputs + " " + algoOpts + " " + out) +
            " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    static std::string records(const std::string& vcf) { return sh("bcftools view -H " + vcf + " | md5sum"); }
    static constexpr const char* kInputs = " -r ref.fa -i tumor.bam -i normal.bam --algo VOradudivera "
                                           "--tumor_sample TUMOR --normal_sample NORMAL";
    static std::string dir_;
    static int status_;
};
std::string VOradudiveraRunTest::dir_;
int VOradudiveraRunTest::status_ = -1;

TEST_F(VOradudiveraRunTest, PlantedSitesAreCalledWithoutQual) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(sh("tabix -l out.vcf.gz"), "chr1\n");
    EXPECT_EQ(sh("bcftools query -l out.vcf.gz"), "TUMOR\nNORMAL\n");
    // No QUAL, no second-generation keys; one record per site.
    EXPECT_EQ(sh("bcftools query -f '%QUAL\\n' out.vcf.gz | sort -u"), ".\n");
    EXPECT_EQ(sh("bcftools query -f '%POS\\n' out.vcf.gz | uniq -d"), "");
    const std::string h = sh("bcftools view -h out.vcf.gz");
    EXPECT_NE(h.find("##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth (reads with "
                     "MQ=255 or with bad mates are filtered)\">\n"),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("##FILTER=<ID=homologous_mapping_event,"), std::string::npos);
    EXPECT_NE(h.find("##FORMAT=<ID=PID,"), std::string::npos);
    for (const char* key :
         {"ID=NLODF,", "ID=PV,", "ID=AFDP,", "ID=BaseQRankSumPS,", "ID=ReadHash,", "ID=TLOD_FWD,",
          "ID=MEDIAN_LEFT_OFFSET,", "ID=strand_artifact,", "ID=clustered_read_position,"})
        EXPECT_EQ(h.find(key), std::string::npos) << key;
    // Every record: TLOD, NLOD, ECNT, the tumor's and normal's genotypes
    // and the counts of the annotators.
    EXPECT_EQ(
        sh("bcftools query -f '%INFO/TLOD %INFO/NLOD %INFO/ECNT %INFO/HCNT [%GT %AD %QSS %ALT_F1R2 ]\\n' "
           "out.vcf.gz | awk '$5 != \"0/1\" || $9 != \"0/0\" { ++n } "
           "{ for (i = 1; i <= NF; ++i) if ($i == \".\") ++n } END { print n + 0 }'"),
        "0\n");
    // Scored as the bench scores: PASS recall at VAF >= 0.2 of at least
    // 0.85 for SNVs and indels, few false calls, no germline call.
    const std::string score = sh(std::string(TEST_DATA_DIR) +
                                 "/../../bench/score-somatic.sh out.vcf.gz somatic.truth.vcf.gz ref.fa");
    const somatictest::SomaticScore got = somatictest::readSomaticScore(score);
    EXPECT_GE(got.snvRecall, 0.85) << score;
    EXPECT_GE(got.indelRecall, 0.85) << score;
    EXPECT_LE(got.falseCalls, 3) << score;
    EXPECT_EQ(
        sh("bcftools isec -n=2 -f PASS -c none out.vcf.gz germline.truth.vcf.gz -o /dev/stdout | wc -l"),
        "0\n");
    // The tumor's AF is its alternate share of the decided reads: never
    // above AD's share by more than the reads of mapping quality 0 could
    // make it, and within 0.1 here (every read has mapping quality 60).
    EXPECT_EQ(sh("bcftools query -f '[%AF %AD ]\\n' out.vcf.gz | tr ',' ' ' | "
                 "awk '{ d = $1 - $3 / ($2 + $3); if (d > 0.1 || d < -0.1) ++n } END { print n + 0 }'"),
              "0\n");
}

TEST_F(VOradudiveraRunTest, SameRecordsAtAnyThreadCountAndAcrossMergedShards) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 1", "", "t1.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_EQ(records("t1.vcf.gz"), records("out.vcf.gz"));
    ASSERT_EQ(run("-t 4 --traverse_param 10000/1000 --shard chr1:1-20000", "", "s1.vcf.gz"), 0);
    ASSERT_EQ(run("-t 4 --traverse_param 10000/1000 --shard chr1:20001-40000", "", "s2.vcf.gz"), 0);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                            " -t 1 --algo VOradudivera --merge m.vcf.gz s1.vcf.gz s2.vcf.gz >/dev/null 2>&1"),
              0);
    EXPECT_EQ(records("m.vcf.gz"), records("out.vcf.gz"));
    EXPECT_EQ(sh("tabix -l m.vcf.gz"), "chr1\n");
    // Area-info rows, one per region, in genome order.
    EXPECT_EQ(sh("head -1 area.txt | cut -f1-3"), "#chr\tstart\tend\n");
    EXPECT_EQ(sh("tail -n +2 area.txt | sort -c -k2,2n && echo sorted"), "sorted\n");
}

// --filter_strand_bias 1: the four strand keys on every record, and
// strand_artifact exactly where a strand with power above 0.9 has a TLOD
// below 2. --filter_clustered_read_position 1: the read-position keys, and
// clustered_read_position exactly where a side's median is at most 10 and
// its MAD at most 3. The calls stay the same.
TEST_F(VOradudiveraRunTest, StrandAndReadPositionFilters) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 4", "--filter_strand_bias 1 --filter_clustered_read_position 1 --min_pir_median 40",
                  "sb.vcf.gz"),
              0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view sb.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT\\n' sb.vcf.gz"),
              sh("bcftools query -f '%POS %REF %ALT\\n' out.vcf.gz"));
    const std::string h = sh("bcftools view -h sb.vcf.gz");
    for (const char* line :
         {"##FILTER=<ID=strand_artifact,Description=\"Evidence for alt allele comes from one read direction "
          "only\">",
          "##FILTER=<ID=clustered_read_position,Description=\"Evidence for somatic variant clusters near the "
          "ends of "
          "reads\">",
          "##INFO=<ID=TLOD_FWD,Number=1,Type=Float,Description=\"TLOD from forward reads only\">",
          "##INFO=<ID=TUMOR_SB_POWER_REV,Number=1,Type=Float,Description=\"Strand bias power for reverse "
          "reads\">"})
        EXPECT_NE(h.find(std::string(line) + "\n"), std::string::npos) << line;
    const std::string strand = sh(
        "bcftools query -f '%FILTER %INFO/TLOD_FWD %INFO/TLOD_REV %INFO/TUMOR_SB_POWER_FWD "
        "%INFO/TUMOR_SB_POWER_REV\\n' sb.vcf.gz | awk '{ a = ($4 > 0.9 && $2 < 2) || ($5 > 0.9 && $3 < 2); "
        "h = index($1, \"strand_artifact\") > 0; if ($2 == \".\" || a != h) ++bad; ++n; s += h } "
        "END { print n, bad + 0 }'");
    EXPECT_EQ(strand.substr(strand.find(' ')), " 0\n") << strand;
    const std::string pir = sh(
        "bcftools query -f '%FILTER %INFO/MEDIAN_LEFT_OFFSET %INFO/MAD_LEFT_OFFSET %INFO/MEDIAN_RIGHT_OFFSET "
        "%INFO/MAD_RIGHT_OFFSET\\n' sb.vcf.gz | awk 'function near(m, d) { return m != \".\" && m >= 0 && m "
        "<= "
        "40 && d >= 0 && d <= 3 } { a = near($2, $3) || near($4, $5); h = index($1, "
        "\"clustered_read_position\") > 0; if ($2 == \".\" || a != h) ++bad; n += h } END { print n + 0, bad "
        "+ 0 "
        "}'");
    EXPECT_EQ(pir.substr(pir.find(' ')), " 0\n") << pir;
    EXPECT_NE(pir.substr(0, pir.find(' ')), "0") << "no call near a read end at median 40";
}

// Tumor-only with the resources: no normal values or normal filters; calls
// at dbSNP sites with the same alleles take their IDs and DB; every call
// starting at a panel site, and only those, is panel_of_normals.
TEST_F(VOradudiveraRunTest, TumorOnlyWithResourcesAndPhasingSwitch) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 4", "-d dbsnp.vcf.gz --pon pon.vcf.gz --cosmic pon.vcf.gz", "to.vcf.gz",
                  " -r ref.fa -i tumor.bam --algo VOradudivera --tumor_sample TUMOR"),
              0)
        << sh("cat err.txt");
    EXPECT_NE(sh("bcftools query -i 'ID!=\".\"' -f '%POS\\n' to.vcf.gz | wc -l"), "0\n");
    EXPECT_EQ(sh(somatictest::idsNotInDbsnp("to.vcf.gz")), "0\n");
    EXPECT_EQ(sh(somatictest::panelMismatches("to.vcf.gz")), "0\n");
    EXPECT_NE(sh("bcftools view -H -f panel_of_normals to.vcf.gz | wc -l"), "0\n");
    EXPECT_EQ(sh("bcftools query -l to.vcf.gz"), "TUMOR\n");
    EXPECT_EQ(sh("bcftools view to.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(
        sh("bcftools view -H to.vcf.gz | grep -c 'NLOD=\\|germline_risk\\|alt_allele_in_normal' || true"),
        "0\n");
    EXPECT_EQ(sh("bcftools query -f '%QUAL\\n' to.vcf.gz | sort -u"), ".\n");
    ASSERT_EQ(run("-t 4", "--phasing 0", "off.vcf.gz"), 0);
    EXPECT_EQ(sh("bcftools view -h off.vcf.gz | grep -c 'ID=PID\\|ID=PGT' || true"), "0\n");
    EXPECT_EQ(records("off.vcf.gz"), records("out.vcf.gz"));
}

// The position-in-read annotator serves both callers: Palvorn through
// --annotation (any one key declares all four), VOradudivera through its
// filter switch. Every record of either gets the four values (the callers
// count other reads: Palvorn adds overlapping mates, so the values differ).
TEST_F(VOradudiveraRunTest, PositionInReadForBothCallers) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 4 --interval chr1:8000-13000", "--annotation MEDIAN_LEFT_OFFSET", "pal.vcf.gz",
                  " -r ref.fa -i tumor.bam -i normal.bam --algo Palvorn --tumor_sample TUMOR --normal_sample "
                  "NORMAL --disable_detector sv"),
              0)
        << sh("cat err.txt");
    ASSERT_EQ(run("-t 4 --interval chr1:8000-13000", "--filter_clustered_read_position 1", "pir.vcf.gz"), 0);
    for (const char* vcf : {"pal.vcf.gz", "pir.vcf.gz"}) {
        SCOPED_TRACE(vcf);
        EXPECT_EQ(sh(std::string("bcftools view ") + vcf + " 2>&1 >/dev/null"), "");
        EXPECT_EQ(
            sh(std::string("bcftools view -h ") + vcf + " | grep -c '^##INFO=<ID=M[A-Z]*_[A-Z]*_OFFSET,'"),
            "4\n");
        EXPECT_EQ(
            sh(std::string("bcftools query -f '%MEDIAN_LEFT_OFFSET %MAD_LEFT_OFFSET %MEDIAN_RIGHT_OFFSET "
                           "%MAD_RIGHT_OFFSET\\n' ") +
               vcf +
               " | awk '{ for (i = 1; i <= 4; ++i) if ($i == \".\" || $i < 0 || $i > 150) ++bad; ++n } "
               "END { print (n >= 3), bad + 0 }'"),
            "1 0\n");
    }
}

// Accepted option values: a base quality of 0, a model name in any case,
// added k-mer sizes, a COSMIC file twice, a panel.
TEST_F(VOradudiveraRunTest, OptionValuesAccepted) {
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(run("--interval chr1:8000-9000",
                  "--min_base_qual 0 --pcr_indel_model Conservative --kmer_sizes +35 --cosmic pon.vcf.gz "
                  "--cosmic pon.vcf.gz --pon pon.vcf.gz -d dbsnp.vcf.gz --fg_extend_softclip 2",
                  "ok.vcf.gz"),
              0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view ok.vcf.gz 2>&1 >/dev/null"), "");
}

// A traced window prints the call's traces and the annotators' dump lines.
TEST_F(VOradudiveraRunTest, TracedSiteDumpsTheAnnotatorReads) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("--interval chr1:8700-9000", "", "tr.vcf.gz", kInputs, "dbgloc='chr1:8800-8900#256'"), 0)
        << sh("tail err.txt");
    const std::string err = sh("cat err.txt");
    for (const char* text :
         {"Calculated allelic fraction :", "Calculated tumorGLs :", "numPass 1 call_alt_idx 0\n",
          "annotation read likelihoods per allele\n", "AD alt for TUMOR : R", "QSS alt : "})
        EXPECT_NE(err.find(text), std::string::npos) << text;
    // One dump line per alternate read of the tumor's AD.
    const std::string ad =
        sh("bcftools query -i 'POS=8849' -f '[%AD ]' tr.vcf.gz | cut -d' ' -f1 | cut -d, -f2");
    EXPECT_EQ(sh("grep -c '^AD alt for TUMOR : R' err.txt"), ad);
}

TEST_F(VOradudiveraRunTest, BadInputFailsWithItsMessageAndNoOutput) {
    ASSERT_EQ(status_, 0);
    struct Case {
        std::string opts, message;
    };
    const std::vector<Case> cases = {
        {"--no_such_option", "VOradudivera: unknown option"},
        {"--output_original_names", "VOradudivera: unknown option"},
        {"--min_base_qual 256", "VOradudivera: invalid min_base_qual 256"},
        {"--min_base_qual 20abc", "VOradudivera: invalid min_base_qual 20abc"},
        {"--fg_min_base_qual -1", "VOradudivera: invalid fg_min_base_qual -1"},
        {"--min_tumor_lod 6.x", "VOradudivera: invalid min_tumor_lod 6.x"},
        {"--prune_factor two", "VOradudivera: invalid prune_factor two"},
        {"--kmer_sizes +31,abc", "VOradudivera: kmer size list 31,abc"},
        {"--pcr_indel_model sloppy", "VOradudivera: invalid PCR indel model sloppy"},
        {"--phmm_param a=", "VOradudivera: invalid phmm_param format a="},
        {"--normal_sample NOPE",
         "VOradudivera: normal sample SM tag \"NOPE\" is not present in the bam file"},
        {"-d missing.vcf.gz", "VOradudivera: cannot read vcf missing.vcf.gz"},
        {"--area_info bad.vcf.gz", "VOradudivera: output bad.vcf.gz is named twice"},
        // The k-mer list is named before the model, in either order; every
        // value of a repeated option is checked.
        {"--pcr_indel_model sloppy --kmer_sizes 1,x", "VOradudivera: kmer size list 1,x"},
        {"--kmer_sizes 1,x --pcr_indel_model sloppy", "VOradudivera: kmer size list 1,x"},
        {"--min_base_qual 256 --min_base_qual 20", "VOradudivera: invalid min_base_qual 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opts);
        EXPECT_EQ(run("--interval chr1:1-2000", c.opts, "bad.vcf.gz"), 1);
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos) << sh("cat err.txt");
        EXPECT_FALSE(testutil::exists(dir_ + "/bad.vcf.gz"));
    }
    EXPECT_EQ(run("", "", ""), 1);
    EXPECT_NE(sh("cat err.txt").find("VOradudivera: missing output file"), std::string::npos);
    EXPECT_EQ(run("", "", "a.vcf.gz b.vcf.gz"), 1);
    EXPECT_NE(sh("cat err.txt").find("VOradudivera: extra argument after output"), std::string::npos);
    EXPECT_EQ(
        testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                      " -t 1 -r ref.fa --algo VOradudivera --merge x.vcf.gz out.vcf.gz >/dev/null 2>err.txt"),
        1);
    EXPECT_NE(sh("cat err.txt").find("VOradudivera: --merge must not have input reference or bam files"),
              std::string::npos);
    EXPECT_EQ(testutil::run("cd " + dir_ + " && " + DRIVER_BIN +
                            " -t 1 --algo VOradudivera --merge x.vcf.gz >/dev/null 2>err.txt"),
              1);
    EXPECT_NE(sh("cat err.txt").find("VOradudivera: no partial files for merge"), std::string::npos);
    EXPECT_FALSE(testutil::exists(dir_ + "/x.vcf.gz"));
}

// Two somatic SNVs 30 bases apart in one region: ECNT 2, MIN_ED and MAX_ED
// 30, both clustered_events. The region's four haplotypes (reference, each
// SNV alone, both) give the two calls different carrier patterns, so the
// phaser, which weighs every haplotype, makes no group.
TEST(VOradudiveraRegionRun, TwoNearbySnvsAreClustered) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    const std::string dir = testutil::tempPath("voradudivera-pair");
    auto sh = [&](const std::string& cmd) { return testutil::capture("cd " + dir + " && " + cmd); };
    ASSERT_EQ(somatictest::makePhasedPair(dir), 0);
    ASSERT_EQ(
        testutil::run("cd " + dir + " && " + DRIVER_BIN +
                      " -t 1 -r ref.fa -i tumor.bam -i normal.bam --algo VOradudivera --tumor_sample TUMOR"
                      " --normal_sample NORMAL out.vcf.gz 2>err.txt"),
        0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT\\n' out.vcf.gz"), sh("cat truth.txt"));
    EXPECT_EQ(sh("bcftools query -f '%FILTER %INFO/ECNT %INFO/MIN_ED %INFO/MAX_ED [%PID ]\\n' out.vcf.gz"),
              "clustered_events 2 30 30 . . \nclustered_events 2 30 30 . . \n");
    testutil::run("rm -rf '" + dir + "'");
}

// On reads with 20-base tails of quality 5 and mates overlapping at the
// sites: by default the whole aligned parts are scored, so some tail bases
// the pileup shows at the sites are counted; --clip_by_minbq 1 trims the
// tails (adaptor trimming only). Mates are never linked either way: no
// read's haplotype margin falls to the range of bases capped by a mate.
TEST(VOradudiveraClipRun, WholeReadsByDefaultAndMatesNeverLinked) {
    QUIRAVEL_SKIP_WITHOUT("bcftools");
    const std::string dir = testutil::tempPath("voradudivera-clip");
    auto sh = [&](const std::string& cmd) { return testutil::capture("cd " + dir + " && " + cmd); };
    ASSERT_EQ(somatictest::makePhasedPair(dir, "overlap"), 0);
    ASSERT_EQ(somatictest::runPair(dir, "VOradudivera", "", "whole"), 0) << sh("cat err.txt");
    ASSERT_EQ(somatictest::runPair(dir, "VOradudivera", "--clip_by_minbq 1", "trim"), 0) << sh("cat err.txt");
    for (const char* name : {"whole", "trim"}) {
        const std::string n = name;
        EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT\\n' " + n + ".vcf.gz"), sh("cat truth.txt")) << n;
        EXPECT_EQ(sh(somatictest::cappedMateRecords(n + ".bam")), "0\n") << n;
    }
    const somatictest::TailCount whole =
        somatictest::readTailCount(sh(somatictest::tailBases("whole.vcf.gz")));
    EXPECT_EQ(whole.bad, 0);
    EXPECT_GT(whole.tail, 0);
    EXPECT_LE(whole.tail, std::stoi(sh(somatictest::pileupTailBases())));
    EXPECT_EQ(sh(somatictest::tailBases("trim.vcf.gz")), "0 0\n");
    testutil::run("rm -rf '" + dir + "'");
}

TEST(VOradudiveraHelp, ListedRowsAndName) {
    const std::string help = testutil::capture(std::string(DRIVER_BIN) + " --help algo VOradudivera 2>&1");
    EXPECT_NE(help.find("Usage for VOradudivera:\n"), std::string::npos) << help;
    EXPECT_NE(help.find("Options for VOradudivera:\n"), std::string::npos);
    // The caller's 24 rows and the two that the README tells users to type.
    EXPECT_EQ(somatictest::helpRows(help), 26) << help;
    EXPECT_NE(help.find("  -d, --dbsnp"), std::string::npos);
    for (const char* listed : {"--merge", "--area_info"})
        EXPECT_NE(help.find(listed), std::string::npos) << listed;
    for (const char* hidden : {"--kmer_sizes", "--output_original_names"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(testutil::capture(std::string(DRIVER_BIN) + " --help algo 2>&1").find("  VOradudivera\n"),
              std::string::npos);
}

} // namespace
} // namespace quiravel
