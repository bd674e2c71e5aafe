// Palvorn end to end through the driver on the CI-sized tumor/normal set:
// the calls against the planted truth and independent readers (bcftools,
// tabix, samtools), identical outputs at any thread count, small shards,
// sharded halves joined by --merge, tumor-only runs, the resources (dbSNP,
// panel of normals, given alleles), the haplotype BAM and area-info file,
// and bad input.
// test-processors: 4 PalvornRunTest.SynModeLevelsAndKeyedThresholds
// test-processors: 8 PalvornRunTest.SameCallsAtAnyThreadCountShardSizeAndAcrossMergedShards
// test-processors: 4 PalvornRunTest.TumorOnlyHasOneColumnAndNoNormalValues
// test-processors: 4 PalvornRunTest.DbsnpPanelAndGivenAlleles
// test-processors: 4 PalvornRunTest.HaplotypeEntropyPerSample
// test-processors: 4 PalvornRunTest.TumorContaminationThinsOnlyTheTumorCounts
// test-processors: 2 PalvornRunTest.BadInputFailsWithItsMessageAndNoOutput
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

class PalvornRunTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic-palvorn");
        // Every test process starts from the same default run, made once.
        status_ = somatictest::copySomaticRun(
            "somatic-palvorn-run",
            std::string("-t 8") + kInputs + " --area_info area.txt --bam_output hap.bam out.vcf.gz", dir_);
    }
    static void TearDownTestSuite() { testutil::run("rm -rf '" + dir_ + "'"); }
    // One driver run in the data directory with the tumor and normal BAMs;
    // the exit status.
    static int run(const std::string& driverOpts, const std::string& algoOpts, const std::string& out,
                   const std::string& inputs = kInputs) {
        return testutil::run(
            "cd " + dir_ + " && " +
            drivertest::driverCommand(driverOpts + " " + inputs + " " + algoOpts + " " + out) +
            " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    static std::string records(const std::string& vcf) { return sh("bcftools view -H " + vcf + " | md5sum"); }
    static constexpr const char* kInputs =
        " -r ref.fa -i tumor.bam -i normal.bam --algo Palvorn"
        " --tumor_sample TUMOR --normal_sample NORMAL --disable_detector sv";
    static std::string dir_;
    static int status_;
};
std::string PalvornRunTest::dir_;
int PalvornRunTest::status_ = -1;

TEST_F(PalvornRunTest, PlantedSitesAreCalledAndTheFileReadsCleanly) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(sh("bcftools norm -c e -f ref.fa out.vcf.gz -o /dev/null 2>&1 | grep -v '^Lines' || true"), "");
    EXPECT_EQ(sh("tabix -l out.vcf.gz"), "chr1\n");
    EXPECT_EQ(sh("bcftools query -l out.vcf.gz"), "TUMOR\nNORMAL\n");
    const std::string h = sh("bcftools view -h out.vcf.gz");
    for (const char* line :
         {"##FILTER=<ID=germline_risk,Description=\"Evidence indicates this site is germline, not somatic\">",
          "##FILTER=<ID=t_lod_fstar,Description=\"Tumor does not meet likelihood threshold\">",
          "##FORMAT=<ID=AF,Number=1,Type=Float,Description=\"Allele fraction of the event in the tumor\">",
          "##FORMAT=<ID=ALTHC,Number=1,Type=Integer,Description=\"Depth of high confidence alt\">",
          "##INFO=<ID=NLODF,Number=1,Type=Float,Description=\"Normal LOD score at tumor frac\">",
          "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"Tumor LOD score\">"})
        EXPECT_NE(h.find(std::string(line) + "\n"), std::string::npos) << line;
    // Every record carries its values for both samples.
    EXPECT_EQ(
        sh("bcftools query -f '%INFO/TLOD %INFO/NLOD %INFO/NLODF [%AF %AFDP %ALTHC %DPHC ]\\n' out.vcf.gz"
           " | awk '{ for (i = 1; i <= NF; ++i) if ($i == \".\") ++n } END { print n + 0 }'"),
        "0\n");

    // Scored as the bench scores: PASS recall at VAF >= 0.2 (and here at
    // every VAF), at most three PASS false positives, no germline call.
    const std::string score = sh(std::string(TEST_DATA_DIR) +
                                 "/../../bench/score-somatic.sh out.vcf.gz somatic.truth.vcf.gz ref.fa");
    const somatictest::SomaticScore got = somatictest::readSomaticScore(score);
    EXPECT_GE(got.snvRecall, 0.9) << score;
    EXPECT_GE(got.indelRecall, 0.9) << score;
    EXPECT_LE(got.falseCalls, 3) << score;
    EXPECT_EQ(
        sh("bcftools isec -n=2 -f PASS -c none out.vcf.gz germline.truth.vcf.gz -o /dev/stdout | wc -l"),
        "0\n");
}

TEST_F(PalvornRunTest, RecordAnnotationsAgreeWithAPileupAndTheReference) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    const std::string h = sh("bcftools view -h out.vcf.gz");
    for (const char* line : {"##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref "
                             "and alt alleles in the "
                             "order listed\">",
                             "##FORMAT=<ID=QSS,Number=R,Type=Integer,Description=\"Sum of base quality "
                             "scores for each allele\">",
                             "##FORMAT=<ID=FOXOG,Number=1,Type=Float,Description=\"Fraction of alt reads "
                             "indicating OxoG error\">",
                             "##INFO=<ID=RU,Number=1,Type=String,Description=\"Tandem repeat unit (bases)\">",
                             "##FORMAT=<ID=ReadPosEndDistPS,Number=1,Type=Float,Description=\"Mean distance "
                             "from either end of read "
                             "per sample\">"})
        EXPECT_NE(h.find(std::string(line) + "\n"), std::string::npos) << line;
    // Every record has both samples' counts; in this set every read is
    // paired and of mapping quality 60, so the tumor's orientation counts
    // split its AD exactly, and FOXOG follows them (reference A or C: the
    // F2R1 share) at single-base calls.
    const std::string rows = sh("bcftools query -f '%REF %ALT [%AD %QSS %ALT_F1R2 %ALT_F2R1 %REF_F1R2 "
                                "%REF_F2R1 %FOXOG ]\\n' out.vcf.gz");
    std::istringstream in(rows);
    std::string ref, alt, line;
    int records = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string ad, qss, fox, nad, nqss, nfox;
        int af1 = 0, af2 = 0, rf1 = 0, rf2 = 0, n1, n2, n3, n4;
        ASSERT_TRUE(f >> ref >> alt >> ad >> qss >> af1 >> af2 >> rf1 >> rf2 >> fox >> nad >> nqss >> n1 >>
                    n2 >> n3 >> n4 >> nfox)
            << line;
        ++records;
        int adRef = -1, adAlt = -1, qRef = -1, qAlt = -1;
        ASSERT_EQ(sscanf(ad.c_str(), "%d,%d", &adRef, &adAlt), 2) << line;
        ASSERT_EQ(sscanf(qss.c_str(), "%d,%d", &qRef, &qAlt), 2) << line;
        EXPECT_EQ(af1 + af2, adAlt) << line;
        EXPECT_EQ(rf1 + rf2, adRef) << line;
        EXPECT_GT(qAlt, adAlt * 2) << line; // some base quality per alternate read
        EXPECT_EQ(nfox, ".") << line;       // no normal alternate read here
        if (ref.size() == 1 && alt.size() == 1) {
            const bool ac = ref == "A" || ref == "C";
            char want[16];
            snprintf(want, sizeof want, "%.3f", (double)(ac ? af2 : af1) / (af1 + af2));
            EXPECT_EQ(fox, want) << line;
        } else {
            EXPECT_EQ(fox, ".") << line;
        }
    }
    EXPECT_GE(records, 8);
    // Against samtools at the SNV sites: the caller counts only reads its
    // likelihoods decide (and the region's trimmed clips), so never more
    // than the pileup (2 reads of slack), and at least 85% of it overall.
    const std::string script = std::string(TEST_DATA_DIR) + "/somatic/pileup-allele-counts.py";
    const std::string ours = sh(
        "bcftools query -i 'strlen(REF)==1 && strlen(ALT)==1' -f '%POS [%AD ]\\n' out.vcf.gz | tr ',' ' '");
    const std::string peer = sh("bcftools query -i 'strlen(REF)==1 && strlen(ALT)==1' -f '%POS %REF %ALT\\n' "
                                "out.vcf.gz | python3 " +
                                script + " tumor.bam ref.fa chr1 1");
    std::istringstream a(ours), b(peer);
    std::string la, lb;
    int sites = 0, oursSum = 0, peerSum = 0;
    while (std::getline(a, la) && std::getline(b, lb)) {
        std::istringstream fa(la), fb(lb);
        int pa, pb, tr, ta, nr, na, pr, pal;
        ASSERT_TRUE(fa >> pa >> tr >> ta >> nr >> na) << la;
        ASSERT_TRUE(fb >> pb >> pr >> pal) << lb;
        ASSERT_EQ(pa, pb);
        EXPECT_LE(tr, pr + 2) << la << " | " << lb;
        EXPECT_LE(ta, pal + 2) << la << " | " << lb;
        oursSum += tr + ta;
        peerSum += pr + pal;
        ++sites;
    }
    EXPECT_GE(sites, 4);
    EXPECT_GE(oursSum, 0.85 * peerSum) << ours << peer;
    // The one call in a homopolymer: T>TA before AAG gets RU A and RPA 2,3.
    EXPECT_EQ(sh("bcftools query -i 'INFO/STR=1' -f '%POS %REF %ALT %INFO/RU %INFO/RPA\\n' out.vcf.gz"),
              "29471 T TA A 2,3\n");
    EXPECT_EQ(sh("samtools faidx ref.fa chr1:29472-29474 | tail -1"), "AAG\n");
}

// PV and PV2 against an independent one-sided hypergeometric tail of the
// table (tumor depth, normal depth / tumor alternates, normal alternates):
// the tables of the same margins whose normal alternate count is at most
// the observed one. ECNT against the calls of one region.
TEST_F(PalvornRunTest, PValuesAgreeWithAHypergeometricTail) {
    ASSERT_EQ(status_, 0) << sh("cat err.txt");
    const std::string check =
        "bcftools query -f '%INFO/PV %INFO/PV2[ %AFDP %AF %ALTHC]\\n' out.vcf.gz | python3 -c '\n"
        "import sys\n"
        "from math import comb\n"
        "def tail(t, n, ta, na):\n"
        "    r1, r2, c2 = t + n, ta + na, n + na\n"
        "    def p(d):\n"
        "        c, b = r2 - d, c2 - d\n"
        "        a = r1 - b\n"
        "        if min(a, b, c) < 0: return 0.0\n"
        "        return comb(r1, a) * comb(r2, c) / comb(r1 + r2, a + c)\n"
        "    return min(1.0, sum(p(d) for d in range(0, na + 1)))\n"
        "bad = 0\n"
        "for line in sys.stdin:\n"
        "    pv, pv2, t, taf, thc, n, naf, nhc = line.split()\n"
        "    t, n = int(t), int(n)\n"
        "    a = tail(t, n, int(t * float(taf) + 0.5), int(n * float(naf) + 0.5))\n"
        "    b = tail(t, n, int(thc), int(nhc))\n"
        "    if abs(a - float(pv)) > 6e-5 or abs(b - float(pv2)) > 6e-5:\n"
        "        bad += 1; print(line.strip(), a, b)\n"
        "print(\"bad\", bad)'";
    EXPECT_EQ(sh(check), "bad 0\n");
    // The CI set's calls lie in regions of their own.
    EXPECT_EQ(sh("bcftools query -f '%INFO/ECNT %INFO/MIN_ED %INFO/MAX_ED\\n' out.vcf.gz | sort -u"),
              "1 . .\n");
}

// Two somatic SNVs 30 bases apart on one haplotype share a PID, the first's
// "<POS>_<REF>_<ALT>", with PGT 0|1 in both samples, and the area-info
// row's phase span counts the group; --phasing 0 removes PID and PGT. ECNT
// 2, MIN_ED and MAX_ED 30.
TEST(PalvornPhasing, TwoSnvsOnOneHaplotypeShareAPid) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string dir = testutil::tempPath("palvorn-phase");
    auto sh = [&](const std::string& cmd) { return testutil::capture("cd " + dir + " && " + cmd); };
    ASSERT_EQ(somatictest::makePhasedPair(dir), 0);
    const std::string run =
        drivertest::driverCommand(" -r ref.fa -i tumor.bam -i normal.bam --algo Palvorn --tumor_sample TUMOR"
                                  " --normal_sample NORMAL --disable_detector sv ");
    ASSERT_EQ(testutil::run("cd " + dir + " && " + run + "--area_info area.txt out.vcf.gz 2>err.txt"), 0)
        << sh("cat err.txt");
    // The region's phase span: the group's 30 bases, once per sample.
    EXPECT_EQ(sh("awk 'NR > 1 { print $NF }' area.txt"), "60\n");
    EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT\\n' out.vcf.gz"), sh("cat truth.txt"));
    EXPECT_EQ(
        sh("bcftools query -f '%FILTER %INFO/ECNT %INFO/MIN_ED %INFO/MAX_ED [%PID %PGT ]\\n' out.vcf.gz"),
        "PASS 2 30 30 1201_A_C 0|1 1201_A_C 0|1 \nPASS 2 30 30 1201_A_C 0|1 1201_A_C 0|1 \n")
        << sh("cat truth.txt");
    EXPECT_EQ(sh("bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
    ASSERT_EQ(testutil::run("cd " + dir + " && " + run + "--phasing 0 off.vcf.gz 2>err.txt"), 0);
    EXPECT_EQ(sh("bcftools view -h off.vcf.gz | grep -c 'ID=PID\\|ID=PGT' || true"), "0\n");
    EXPECT_EQ(sh("bcftools view -H off.vcf.gz | grep -c PID || true"), "0\n");
    testutil::run("rm -rf '" + dir + "'");
}

// An SNV one base before the end of every read that carries it is a
// dangling tail of two k-mers: the novo engine's assembler joins it back to
// the reference, so Palvorn calls it and VOradudivera scores it.
TEST(PalvornAssembly, ShortDanglingTailsAreJoined) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string dir = testutil::tempPath("palvorn-short-tail");
    auto sh = [&](const std::string& cmd) { return testutil::capture("cd " + dir + " && " + cmd); };
    ASSERT_EQ(somatictest::makeSmallPair(dir, "make-short-tail.py"), 0);
    const std::string inputs = drivertest::driverCommand("-r ref.fa -i tumor.bam -i normal.bam --algo ");
    const std::string samples = " --tumor_sample TUMOR --normal_sample NORMAL ";
    ASSERT_EQ(testutil::run("cd " + dir + " && " + inputs + "Palvorn" + samples +
                            "--disable_detector sv out.vcf.gz 2>err.txt"),
              0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT %FILTER\\n' out.vcf.gz"),
              sh("sed 's/$/ PASS/' truth.txt"));
    ASSERT_EQ(testutil::run("cd " + dir + " && dbgloc='chr1:1499-1503#256' " + inputs + "VOradudivera" +
                            samples + "vo.vcf.gz 2>vo.err"),
              0);
    EXPECT_EQ(sh("grep -c '^Events at loc 1501$' vo.err"), "1\n");
    testutil::run("rm -rf '" + dir + "'");
}

// The overlap fixture (mates overlapping at both sites, 20-base read tails
// of quality 5), made once for the tests of the read clipping.
class PalvornClipTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSmallPairPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("palvorn-clip");
        status_ = somatictest::makePhasedPair(dir_, "overlap");
    }
    static void TearDownTestSuite() { testutil::run("rm -rf '" + dir_ + "'"); }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    // One run with `opts` writing `name`.vcf.gz and `name`.bam, which calls
    // exactly the two planted SNVs.
    static void run(const std::string& opts, const std::string& name) {
        ASSERT_EQ(somatictest::runPair(dir_, "Palvorn", "--disable_detector sv " + opts, name), 0)
            << sh("cat err.txt");
        EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT\\n' " + name + ".vcf.gz"), sh("cat truth.txt"))
            << name;
    }
    static std::string dir_;
    static int status_;
};
std::string PalvornClipTest::dir_;
int PalvornClipTest::status_ = -1;

// By default the reads are trimmed of their low-quality tails, so no base
// of quality 5 is counted at a site; --clip_by_minbq 0 keeps the reads'
// whole aligned parts, and some of the tail bases the pileup shows there
// are counted (not all: reads a tail base leaves poorly modelled drop out).
TEST_F(PalvornClipTest, ClipByMinbqZeroKeepsLowQualityTails) {
    ASSERT_EQ(status_, 0);
    ASSERT_NO_FATAL_FAILURE(run("", "trim"));
    ASSERT_NO_FATAL_FAILURE(run("--clip_by_minbq 0", "whole"));
    EXPECT_EQ(sh(somatictest::tailBases("trim.vcf.gz")), "0 0\n");
    const somatictest::TailCount whole =
        somatictest::readTailCount(sh(somatictest::tailBases("whole.vcf.gz")));
    EXPECT_EQ(whole.bad, 0);
    EXPECT_GT(whole.tail, 0);
    EXPECT_LE(whole.tail, std::stoi(sh(somatictest::pileupTailBases())));
}

// Overlapping mates are linked (their shared bases capped at quality 20)
// while --keep_overlap asks for it, its default: some reads' haplotype
// margins fall to the capped range. With --keep_overlap 0 every read is
// scored on its own bases.
TEST_F(PalvornClipTest, KeepOverlapZeroLeavesMatesUnlinked) {
    ASSERT_EQ(status_, 0);
    ASSERT_NO_FATAL_FAILURE(run("", "linked"));
    ASSERT_NO_FATAL_FAILURE(run("--keep_overlap 0", "apart"));
    EXPECT_GT(std::stoi(sh(somatictest::cappedMateRecords("linked.bam"))), 0);
    EXPECT_EQ(sh(somatictest::cappedMateRecords("apart.bam")), "0\n");
}

// The syn mode's levels: the low-mapping-quality keys from level 1, no
// p-values at level 2, weak calls dropped and four two-decimal p-values at
// level 3, and at level 4 (--syn_mode) the keyed threshold filters, which
// the keyed options move. The environment's level wins over the option.
TEST_F(PalvornRunTest, SynModeLevelsAndKeyedThresholds) {
    ASSERT_EQ(status_, 0);
    auto level = [&](const std::string& env, const std::string& opts, const std::string& out) {
        return testutil::run("cd " + dir_ + " && " + env + " " + DRIVER_BIN + " -t 4 " + kInputs + " " +
                             opts + " " + out + " >/dev/null 2>err.txt");
    };
    ASSERT_EQ(level("syndbgmode=1", "", "syn1.vcf.gz"), 0) << sh("cat err.txt");
    ASSERT_EQ(level("syndbgmode=2", "", "syn2.vcf.gz"), 0);
    ASSERT_EQ(level("syndbgmode=3", "", "syn3.vcf.gz"), 0);
    ASSERT_EQ(level("", "--syn_mode", "syn4.vcf.gz"), 0);
    ASSERT_EQ(level("syndbgmode=0", "--syn_mode", "syn0.vcf.gz"), 0);
    ASSERT_EQ(
        level("", "--syn_mode --snv:syn_min_tlod_lowmq 10 --indel:syn_min_tlod_lowmq 10", "keyed.vcf.gz"), 0);
    for (const char* f : {"syn1.vcf.gz", "syn2.vcf.gz", "syn3.vcf.gz", "syn4.vcf.gz", "keyed.vcf.gz"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(sh(std::string("bcftools view ") + f + " 2>&1 >/dev/null"), "");
        EXPECT_EQ(sh(std::string("bcftools query -f '%INFO/TLODLOWMQ %INFO/NLODLOWMQ [%AFLOWMQ %AFDPLOWMQ "
                                 "%ALTHCLOWMQ %DPHCLOWMQ ]\\n' ") +
                     f + " | awk '{ for (i = 1; i <= NF; ++i) if ($i == \".\") ++n } END { print n + 0 }'"),
                  "0\n");
    }
    // Level 0 from the environment: the plain run.
    EXPECT_EQ(records("syn0.vcf.gz"), records("out.vcf.gz"));
    EXPECT_EQ(sh("bcftools view -h syn0.vcf.gz | grep -c 'INFO=<ID=[A-Z]*LOWMQ' || true"), "0\n");
    // Level 2 writes no p-values; level 3 drops the weak calls (TLOD in
    // both classes below 4) and gives the others four p-values.
    EXPECT_EQ(sh("bcftools view -H syn2.vcf.gz | grep -c 'PV=' || true"), "0\n");
    EXPECT_EQ(sh("bcftools query -i 'INFO/TLOD < 4 && INFO/TLODLOWMQ < 4' -f '%POS\\n' syn3.vcf.gz"), "");
    // (The file's own text: bcftools prints 0.00 as 0.)
    const std::string pvKeys =
        "zcat syn3.vcf.gz | grep -v '^#' | cut -f8 | tr ';' '\\n' | grep -E '^PV(2|LOWMQ|LOWMQ2)?='";
    const std::string pv = sh(pvKeys);
    EXPECT_EQ(std::count(pv.begin(), pv.end(), '\n'),
              4 * std::stoi(sh("bcftools view -H syn3.vcf.gz | wc -l")));
    EXPECT_EQ(sh(pvKeys + " | grep -vc '=[01]\\.[0-9][0-9]$' || true"), "0\n");
    EXPECT_LT(std::stoi(sh("bcftools view -H syn3.vcf.gz | wc -l")),
              std::stoi(sh("bcftools view -H syn2.vcf.gz | wc -l")));
    // Level 4: a call below its row's low-mapping-quality TLOD or fraction
    // is t_lod_fstar (SNV 16.8 / 0.055, indel 20.55 / 0.045); one above both
    // is not, unless its own TLOD is below 6.3.
    const std::string check =
        " | awk '{ snv = length($2) == length($3); t = snv ? 16.8 : 20.55; a = snv ? 0.055 : 0.045;"
        " low = $5 < t || $6 < a; has = index($4, \"t_lod_fstar\") > 0;"
        " if (low != has && !(has && $7 < 6.3)) ++bad; ++n } END { print n + 0, bad + 0 }'";
    const std::string fields =
        "bcftools query -f '%POS %REF %ALT %FILTER %INFO/TLODLOWMQ [%AFLOWMQ] %INFO/TLOD\\n' ";
    const std::string syn4 = sh(fields + "syn4.vcf.gz | awk '{ $6 = substr($6, 1, 5) } 1'" + check);
    EXPECT_EQ(syn4.substr(syn4.find(' ')), " 0\n") << syn4;
    EXPECT_NE(sh("bcftools view -H -f PASS syn4.vcf.gz | wc -l"), "0\n");
    // Lower keyed TLOD thresholds let calls between 10 and 16.8 pass that test.
    EXPECT_EQ(
        sh("bcftools query -i 'INFO/TLODLOWMQ >= 12 && INFO/TLODLOWMQ < 16.8' -f '%FILTER\\n' syn4.vcf.gz | "
           "grep -c t_lod_fstar || true") != "0\n",
        true);
    EXPECT_EQ(
        sh("bcftools query -i 'INFO/TLODLOWMQ >= 12 && INFO/TLODLOWMQ < 16.8 && FORMAT/AFLOWMQ[0] >= 0.06' "
           "-f '%FILTER\\n' keyed.vcf.gz | grep -c t_lod_fstar || true"),
        "0\n");
}

// --annotation lists over the defaults: ReadHash added, QSS and RPA
// removed (header lines and values). Each ReadHash tag of an SNV names a
// read that shows the alternate base in a samtools pileup (the tag's hash
// transcribed in Python here).
TEST_F(PalvornRunTest, AnnotationListsAndReadHashTags) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(
        run("--interval chr1:1-12000", "--annotation 'ReadHash,!QSS' --annotation '!RPA'", "ann.vcf.gz"), 0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view -h ann.vcf.gz | grep -c 'ID=QSS,\\|ID=RPA,' || true"), "0\n");
    EXPECT_EQ(sh("bcftools view -h ann.vcf.gz | grep -c 'FORMAT=<ID=ReadHash,Number=A,Type=String' || true"),
              "1\n");
    EXPECT_EQ(sh("bcftools view ann.vcf.gz 2>&1 >/dev/null"), "");
    const std::string check =
        "bcftools query -i 'strlen(REF)==1 && strlen(ALT)==1' -f '%POS %ALT [%AD %ReadHash ]\\n' ann.vcf.gz "
        "| "
        "python3 -c '\n"
        "import re, subprocess, sys\n"
        "B = \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\"\n"
        "def tag(n):\n"
        "    h = 0\n"
        "    for c in n.encode():\n"
        "        h = (h * 131 + c) & 0xffffffff\n"
        "    return \"\".join(B[(h >> (6 * i)) & 63] for i in range(5))\n"
        "sites = bad = 0\n"
        "for line in sys.stdin:\n"
        "    pos, alt, ad, rh = line.split()[:4]\n"
        "    out = subprocess.run([\"samtools\", \"mpileup\", \"-B\", \"-Q\", \"0\", \"-q\", \"0\", "
        "\"--output-extra\", "
        "\"QNAME\", \"-r\", \"chr1:%s-%s\" % (pos, pos), \"-f\", \"ref.fa\", \"tumor.bam\"], "
        "capture_output=True, "
        "text=True).stdout.split(\"\\t\")\n"
        "    col = re.sub(r\"\\^.\", \"\", out[4]).replace(\"$\", \"\")\n"
        "    while re.search(r\"[+-][0-9]\", col):\n"
        "        m = re.search(r\"[+-]([0-9]+)\", col)\n"
        "        col = col[:m.start()] + col[m.end() + int(m.group(1)):]\n"
        "    bases = list(col)\n"
        "    assert len(bases) == len(out[6].split(\",\"))\n"
        "    names = out[6].strip().split(\",\")\n"
        "    alts = {tag(n) for b, n in zip(bases, names) if b.upper() == alt}\n"
        "    tags = rh.split(\"|\")[1:]\n"
        "    sites += 1\n"
        "    bad += len(tags) != int(ad.split(\",\")[1]) or any(t not in alts for t in tags)\n"
        "print(sites > 0, bad)'";
    EXPECT_EQ(sh(check), "True 0\n");
}

TEST_F(PalvornRunTest, SameCallsAtAnyThreadCountShardSizeAndAcrossMergedShards) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 1", "", "t1.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_EQ(records("t1.vcf.gz"), records("out.vcf.gz"));
    ASSERT_EQ(run("-t 8 --traverse_param 10000/1000", "--area_info a2.txt", "tp.vcf.gz"), 0);
    EXPECT_EQ(records("tp.vcf.gz"), records("out.vcf.gz"));
    // Area-info rows in genome order whatever the shards.
    EXPECT_EQ(sh("md5sum < a2.txt"), sh("md5sum < area.txt"));
    // Sharded halves joined by --merge.
    ASSERT_EQ(run("-t 4 --traverse_param 10000/1000 --shard chr1:1-20000", "", "s1.vcf.gz"), 0);
    ASSERT_EQ(run("-t 4 --traverse_param 10000/1000 --shard chr1:20001-40000", "", "s2.vcf.gz"), 0);
    ASSERT_EQ(testutil::run("cd " + dir_ + " && " +
                            drivertest::driverCommand("--algo Palvorn --merge m.vcf.gz s1.vcf.gz s2.vcf.gz") +
                            " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(records("m.vcf.gz"), records("out.vcf.gz"));
    EXPECT_EQ(sh("tabix -l m.vcf.gz"), "chr1\n");
}

TEST_F(PalvornRunTest, TumorOnlyHasOneColumnAndNoNormalValues) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(
        run("-t 4", "", "to.vcf.gz", " -r ref.fa -i tumor.bam --algo Palvorn --tumor_sample TUMOR --given x"),
        1);
    ASSERT_EQ(run("-t 4", "--disable_detector sv", "to.vcf.gz",
                  " -r ref.fa -i tumor.bam --algo Palvorn --tumor_sample TUMOR"),
              0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools query -l to.vcf.gz"), "TUMOR\n");
    EXPECT_EQ(sh("bcftools view to.vcf.gz 2>&1 >/dev/null"), "");
    // No germline_risk without a normal; NLOD and NLODF are 0.
    EXPECT_EQ(sh("bcftools view -H -f germline_risk to.vcf.gz | wc -l"), "0\n");
    EXPECT_EQ(sh("bcftools query -f '%INFO/NLOD %INFO/NLODF\\n' to.vcf.gz | sort -u"), "0 0\n");
    // The planted sites are among the calls.
    EXPECT_EQ(sh("for f in to somatic.truth; do bcftools norm -f ref.fa $f.vcf.gz -Oz -o $f.norm.vcf.gz "
                 "2>/dev/null "
                 "&& tabix -f $f.norm.vcf.gz; done && bcftools isec -n=2 -c none to.norm.vcf.gz "
                 "somatic.truth.norm.vcf.gz -o /dev/stdout | wc -l"),
              "8\n");
}

TEST_F(PalvornRunTest, DbsnpPanelAndGivenAlleles) {
    ASSERT_EQ(status_, 0);
    const std::string to =
        " -r ref.fa -i tumor.bam --algo Palvorn --tumor_sample TUMOR --disable_detector sv";
    ASSERT_EQ(run("-t 4", "-d dbsnp.vcf.gz --pon pon.vcf.gz --cosmic pon.vcf.gz", "res.vcf.gz", to), 0)
        << sh("cat err.txt");
    // Calls at dbSNP sites with the same alleles take their IDs and DB.
    const std::string ids = sh("bcftools query -i 'ID!=\".\"' -f '%CHROM %POS %REF %ALT %ID\\n' res.vcf.gz");
    EXPECT_NE(ids, "");
    EXPECT_EQ(sh(somatictest::idsNotInDbsnp("res.vcf.gz")), "0\n");
    // Every call starting at a panel site is filtered, and only those.
    EXPECT_EQ(sh(somatictest::panelMismatches("res.vcf.gz")), "0\n");
    EXPECT_NE(sh("bcftools view -H -f panel_of_normals res.vcf.gz | wc -l"), "0\n");

    // Given alleles: a record per given site, in the given spelling, even
    // without support; nothing else.
    ASSERT_EQ(
        testutil::run("cd " + dir_ +
                      " && (zcat somatic.truth.vcf.gz; printf 'chr1\\t20000\\t.\\t%s\\t%s\\t.\\tPASS\\t.\\n' "
                      "$(samtools faidx ref.fa chr1:20000-20000 | tail -1) "
                      "$(samtools faidx ref.fa chr1:20000-20000 | tail -1 | tr ACGT CGTA)) "
                      "| bcftools sort -Oz -o given.vcf.gz 2>/dev/null && tabix -f given.vcf.gz"),
        0);
    ASSERT_EQ(run("-t 4", "--given given.vcf.gz", "gv.vcf.gz",
                  " -r ref.fa -i tumor.bam -i normal.bam --algo Palvorn --tumor_sample TUMOR --normal_sample "
                  "NORMAL"),
              0)
        << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT\\n' gv.vcf.gz"),
              sh("bcftools query -f '%POS %REF %ALT\\n' given.vcf.gz"));
    EXPECT_EQ(sh("bcftools query -i 'POS=20000' -f '%FILTER %INFO/TLOD\\n' gv.vcf.gz"),
              "low_t_alt_frac;t_lod_fstar 0\n");
    EXPECT_EQ(sh("bcftools view -H -f PASS gv.vcf.gz | wc -l"), "8\n");
}

TEST_F(PalvornRunTest, HaplotypeBamAndAreaInfo) {
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(testutil::run("cd " + dir_ + " && samtools quickcheck hap.bam"), 0);
    EXPECT_NE(sh("samtools view -H hap.bam | grep -c '^@PG.*ID:quiravel-Palvorn'"), "0\n");
    EXPECT_NE(sh("samtools view hap.bam | grep -c 'ZH:Z:'"), "0\n");
    EXPECT_NE(sh("samtools view hap.bam | grep -c 'ZR:Z:'"), "0\n");
    EXPECT_EQ(sh("samtools view hap.bam | awk '$5 > 254' | wc -l"), "0\n");
    EXPECT_EQ(sh("head -1 area.txt"),
              "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
              "poor_read_ratio\tentropy\thap_cnt\tphase_span\n");
    EXPECT_NE(sh("wc -l < area.txt"), "1\n");
    // Rows in genome order, their ratios their own counts' ratios.
    EXPECT_EQ(sh("tail -n +2 area.txt | sort -c -k2,2n && echo sorted"), "sorted\n");
    EXPECT_EQ(
        sh("tail -n +2 area.txt | awk '{ d = $5 / $4 - $7; p = $6 / $4 - $8; "
           "if (d > 1e-6 || d < -1e-6 || p > 1e-6 || p < -1e-6 || $6 > $4 || $5 > $4) print }' | wc -l"),
        "0\n");
    // A region whose trimmed haplotypes are the reference alone is scored
    // too: its row has one haplotype and every well-modelled read diploid.
    EXPECT_NE(sh("awk 'NR > 1 && $10 == 1' area.txt | wc -l"), "0\n");
    EXPECT_EQ(sh("awk 'NR > 1 && $10 == 1 && $5 != $4 - $6' area.txt | wc -l"), "0\n");
}

TEST_F(PalvornRunTest, HaplotypeEntropyPerSample) {
    ASSERT_EQ(status_, 0);
    EXPECT_EQ(sh("bcftools view -h out.vcf.gz | grep -c HENTROPY || true"), "0\n");
    ASSERT_EQ(run("-t 4", "--ann_entropy", "ent.vcf.gz"), 0) << sh("cat err.txt");
    EXPECT_EQ(sh("bcftools view -h ent.vcf.gz | grep -c '^##FORMAT=<ID=HENTROPY,Number=1,Type=Float'"),
              "1\n");
    // Same calls; every record has a non-negative entropy for both samples.
    EXPECT_EQ(sh("bcftools query -f '%POS %REF %ALT %INFO/TLOD\\n' ent.vcf.gz"),
              sh("bcftools query -f '%POS %REF %ALT %INFO/TLOD\\n' out.vcf.gz"));
    EXPECT_EQ(
        sh("bcftools query -f '[%HENTROPY ]\\n' ent.vcf.gz | awk 'NF != 2 || $1 < 0 || $2 < 0' | wc -l"),
        "0\n");
}

TEST_F(PalvornRunTest, TumorContaminationThinsOnlyTheTumorCounts) {
    ASSERT_EQ(status_, 0);
    ASSERT_EQ(run("-t 4", "--tumor_contamination_frac 0.05", "cont.vcf.gz"), 0) << sh("cat err.txt");
    // Per site present in both: the tumor's depth behind AF never grows and
    // falls somewhere; the normal's is untouched.
    const std::string joined =
        sh("bcftools query -f '%POS [%AFDP ]\\n' out.vcf.gz > a.txt && "
           "bcftools query -f '%POS [%AFDP ]\\n' cont.vcf.gz > b.txt && "
           "awk 'NR == FNR { a[$1] = $2 FS $3; next } ($1 in a) { print $1, a[$1], $2, $3 }' "
           "a.txt b.txt");
    std::istringstream in(joined);
    int pos, t0, n0, t1, n1, sites = 0, fewer = 0;
    while (in >> pos >> t0 >> n0 >> t1 >> n1) {
        ++sites;
        EXPECT_LE(t1, t0) << pos;
        EXPECT_EQ(n1, n0) << pos;
        fewer += t1 < t0;
    }
    EXPECT_GE(sites, 8);
    EXPECT_GT(fewer, 0);
}

TEST_F(PalvornRunTest, BadInputFailsWithItsMessageAndNoOutput) {
    ASSERT_EQ(status_, 0);
    struct Case {
        std::string opts, message;
    };
    const std::vector<Case> cases = {
        {"--no_such_option", "Palvorn: unknown option"},
        {"--min_base_qual 20abc", "Palvorn: Invalid min_base_qual value 20abc"},
        {"--min_map_qual 300", "Palvorn: min_map_qual val 300 is out of range [0, 255]"},
        {"--min_tumor_allele_frac 2",
         "Palvorn: min_tumor_allele_frac val 2 is out of range [0.000000, 1.000000]"},
        {"--min_tumor_lod -1", "Palvorn: min_tumor_lod val -1 is not a double >= 0.000000"},
        {"--kmer_sizes 31,abc", "Palvorn: kmer size list 31,abc"},
        {"--kmer_sizes ,", "Palvorn: kmer size list ,"},
        {"--pcr_indel_model sloppy", "Palvorn: invalid PCR indel model sloppy"},
        {"--phmm_param a=", "Palvorn: invalid phmm_param format a="},
        {"--disable_detector ,sv", "Palvorn: Unknown detector "},
        {"--disable_detector snv_indel", "Palvorn: sv and snv_indel detectors cannot be both disabled"},
        {"--enable_detector sv --sv_solver",
         "Palvorn: --sv_solver requires --pre_output, --sv_data_tmp_output and --sv_mate_tmp_output"},
        {"--syn_mode --snv:syn_max_pv abc", "Palvorn: Invalid snv:syn_max_pv value abc"},
        {"--syn_mode --indel:chrx:syn_max_pv2 -1",
         "Palvorn: indel:chrx:syn_max_pv2 val -1 is not a double >= 0.000000"},
        {"--annotation NOPE", "Palvorn: unknown annotations"},
        {"-d missing.vcf.gz", "Palvorn: cannot read vcf missing.vcf.gz"},
        {"--given missing.vcf.gz", "Palvorn: cannot read vcf missing.vcf.gz"},
        {"--bam_output nodir/h.bam", "Palvorn: cannot write nodir/h.bam: no such directory"},
        {"-d other.vcf.gz", "Palvorn: Contigs in vcf other.vcf.gz are not compatible with reference"},
        {"--given other.vcf.gz",
         "Palvorn: contigs in vcf other.vcf.gz are not compatible with the reference"},
        {"-d unindexed.vcf.gz", "Palvorn: cannot read vcf unindexed.vcf.gz"},
        {"--area_info bad.vcf.gz", "Palvorn: output bad.vcf.gz is named twice"},
        {"--normal_sample NOPE", "Palvorn: normal sample SM tag \"NOPE\" is not present in the bam file"},
    };
    // A file on another genome's contigs, and one without its index.
    ASSERT_EQ(
        testutil::run("cd " + dir_ +
                      " && printf '##fileformat=VCFv4.2\\n##contig=<ID=chrZ,length=100>\\n#CHROM\\tPOS\\tID"
                      "\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\nchrZ\\t5\\trs1\\tA\\tC\\t.\\t.\\t.\\n' | bgzip "
                      "> other.vcf.gz && tabix -f other.vcf.gz && cp other.vcf.gz unindexed.vcf.gz"),
        0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opts);
        EXPECT_EQ(run("--interval chr1:1-2000", c.opts, "bad.vcf.gz"), 1);
        EXPECT_NE(sh("cat err.txt").find(c.message), std::string::npos) << sh("cat err.txt");
        EXPECT_FALSE(testutil::exists(dir_ + "/bad.vcf.gz"));
    }
    // Outputs over inputs, and the syn mode's levels from the environment.
    EXPECT_EQ(run("--interval chr1:1-2000", "--area_info normal.bam", "bad.vcf.gz"), 1);
    EXPECT_NE(sh("cat err.txt").find("is also an input of this run"), std::string::npos) << sh("cat err.txt");
    EXPECT_EQ(testutil::run("cd " + dir_ + " && syndbgmode=9 " +
                            drivertest::driverCommand(std::string("--interval chr1:1-2000 ") + kInputs +
                                                      " bad.vcf.gz") +
                            " >/dev/null 2>err.txt"),
              1);
    EXPECT_NE(sh("cat err.txt").find("Palvorn: syndbgmode val 9 is out of range [0, 4]"), std::string::npos);
    EXPECT_FALSE(testutil::exists(dir_ + "/bad.vcf.gz"));
    EXPECT_EQ(run("--interval chr1:1-2000", "", "nodir/bad.vcf.gz"), 1);
    EXPECT_NE(sh("cat err.txt").find("Palvorn: cannot write nodir/bad.vcf.gz: no such directory"),
              std::string::npos);
    EXPECT_EQ(run("", "", ""), 1);
    EXPECT_NE(sh("cat err.txt").find("Palvorn: missing output file"), std::string::npos);
    EXPECT_EQ(run("", "", "a.vcf.gz b.vcf.gz"), 1);
    EXPECT_NE(sh("cat err.txt").find("Palvorn: extra argument after output"), std::string::npos);
    EXPECT_EQ(run("--interval chr1:1-2000", "", "bad.vcf.gz",
                  " -r ref.fa -i tumor.bam -i normal.bam --algo Palvorn --tumor_sample TUMOR "
                  "--disable_detector sv"),
              1);
    EXPECT_NE(sh("cat err.txt").find("Palvorn: the input bam file has SM tags that are not being used"),
              std::string::npos);
    EXPECT_EQ(testutil::run("cd " + dir_ + " && " +
                            drivertest::driverCommand("-r ref.fa --algo Palvorn --merge x.vcf.gz s1.vcf.gz") +
                            " >/dev/null 2>err.txt"),
              1);
    EXPECT_NE(sh("cat err.txt").find("Palvorn: --merge must not have input reference or bam files"),
              std::string::npos);
    // A BAM cut in its middle: the run fails and publishes nothing.
    ASSERT_EQ(testutil::run("cd " + dir_ +
                            " && head -c 1000000 tumor.bam > cut.bam && cp tumor.bam.bai cut.bam.bai"),
              0);
    EXPECT_NE(
        run("-t 2", "--bam_output cut.hap.bam --area_info cut.txt", "cut.vcf.gz",
            " -r ref.fa -i cut.bam -i normal.bam --algo Palvorn --tumor_sample TUMOR --normal_sample NORMAL"
            " --disable_detector sv"),
        0);
    for (const char* f : {"cut.vcf.gz", "cut.vcf.gz.tbi", "cut.hap.bam", "cut.txt"})
        EXPECT_FALSE(testutil::exists(dir_ + "/" + f)) << f;
}

TEST(PalvornHelp, VisibleOptionsAndListedName) {
    const std::string help = testutil::capture(std::string(DRIVER_BIN) + " --help algo Palvorn 2>&1");
    EXPECT_NE(help.find("Usage for Palvorn:\n"), std::string::npos) << help;
    EXPECT_NE(help.find("Options for Palvorn:\n"), std::string::npos);
    // The 21 rows of the caller and the 16 options that the README tells
    // users to type.
    EXPECT_EQ(somatictest::helpRows(help), 37) << help;
    EXPECT_NE(help.find("  -d, --dbsnp"), std::string::npos);
    EXPECT_EQ(help.find("--kmer_sizes"), std::string::npos);
    EXPECT_NE(testutil::capture(std::string(DRIVER_BIN) + " --help algo 2>&1").find("  Palvorn\n"),
              std::string::npos);
}

} // namespace
} // namespace quiravel
