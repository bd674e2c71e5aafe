// The read-based annotations end to end: the hand-made pileup of
// tests/data/annotator (two samples; chosen strands, mapping qualities,
// clips, short fragments) through the test caller of the test driver, its
// values recomputed from the same reads by an independent pysam/scipy
// script, read back the way the genotype model reads them, and every
// standard key at once through bcftools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "algo/annotator/StandardAnnotators.h"
#include "base/LogMath.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runTestDriver;

const std::string kData = std::string(TEST_DATA_DIR) + "/annotator/";

class AnnotationRun : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"samtools", "bcftools", "python3-pysam",
                                                           "python3-scipy"};
    static void SetUpTestSuite() {
        if (!skipReason(kPeers).empty()) return;
        dir_ = makeTempDir("annotrun_");
        ref_ = dir_ + "/pileup.fa";
        bam_ = dir_ + "/pileup.bam";
        expectRun("cp " + kData + "pileup.fa " + ref_ + " && samtools faidx " + ref_);
        expectRun("samtools sort -o " + bam_ + " " + kData + "pileup.sam 2>/dev/null && samtools index " +
                  bam_);
    }
    static void TearDownTestSuite() { removeTree(dir_); }

    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }

    // A run of the test caller over the pileup, every covered position written.
    static DriverRun call(const std::string& out, const std::vector<std::string>& algoWords) {
        std::vector<std::string> args = {"-r",          ref_, "-i", bam_, "--algo", "TestVariantCaller",
                                         "--emit_mode", "all"};
        args.insert(args.end(), algoWords.begin(), algoWords.end());
        args.push_back(out);
        return runTestDriver(args);
    }

    static std::string dir_, ref_, bam_;
};

std::string AnnotationRun::dir_, AnnotationRun::ref_, AnnotationRun::bam_;

TEST_F(AnnotationRun, ValuesAgreeWithPysamRecomputation) {
    const std::string out = dir_ + "/reads.vcf.gz";
    const DriverRun r =
        call(out, {"--annotation",
                   "none,DP,UDP,MQ0,RAW_MQ,MQ,QD,SB,SAC,AS_SB_TABLE,FS,SOR,BaseQRankSum,ClippingRankSum,"
                   "MQRankSum,ReadPosRankSum,ReadPosEndDist,NBQ,MBQ,MPOS,MFRL,MMQ,GC,Entropy,AS_MQ,AS_RAW_MQ,"
                   "AS_FS,AS_SOR"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string report;
    const int st =
        run("/usr/bin/python3 " + kData + "check_annotations.py " + ref_ + " " + bam_ + " " + out + " 2>&1",
            &report);
    EXPECT_EQ(st, 0) << report;
    // Every covered position with its values, the three variant sites
    // among them, was compared.
    unsigned long checked = 0;
    ASSERT_EQ(sscanf(report.substr(report.rfind("checked ")).c_str(), "checked %lu", &checked), 1) << report;
    EXPECT_GT(checked, 5000u) << report;
    // The three variant sites carry ALTs and their rank sums.
    EXPECT_EQ(capture("bcftools view -H -i 'ALT!=\".\"' " + out + " | cut -f2"), "91\n251\n421\n");
    EXPECT_NE(capture("bcftools query -i 'POS=251' -f '%INFO/MQRankSum %INFO/BaseQRankSum' " + out), ". .");
}

// Strand-bias values as the genotype model reads them back: FS (with the
// deep-table scaling) and SOR from FORMAT SB.
double readerSOR(const int sb[4]) {
    const double a = sb[0] + 1, b = sb[1] + 1, c = sb[2] + 1, d = sb[3] + 1;
    const double r = (a * d) / (b * c);
    return std::log((r + 1 / r) * (std::min(a, b) / std::max(a, b)) / (std::min(c, d) / std::max(c, d)));
}

double tableProbability(int a, int b, int c, int d) {
    const double e = log10Factorial(a + b) + log10Factorial(c + d) + log10Factorial(a + c) +
                     log10Factorial(b + d) - log10Factorial(a) - log10Factorial(b) - log10Factorial(c) -
                     log10Factorial(d) - log10Factorial(a + b + c + d);
    return std::exp(2.302585092994046 * e);
}

double readerFS(const int sb[4]) {
    int t[4] = {sb[0], sb[1], sb[2], sb[3]};
    const int n = t[0] + t[1] + t[2] + t[3];
    if (n > 400)
        for (int& x : t) x = (int)(x * (200.0 / n));
    const double p0 = tableProbability(t[0], t[1], t[2], t[3]);
    const double limit = p0 + 1e-10 * p0;
    double sum = p0;
    for (int k = 1; t[0] - k >= 0 && t[3] - k >= 0; ++k) {
        const double p = tableProbability(t[0] - k, t[1] + k, t[2] + k, t[3] - k);
        if (p <= limit) sum += p;
    }
    for (int k = 1; t[1] - k >= 0 && t[2] - k >= 0; ++k) {
        const double p = tableProbability(t[0] + k, t[1] - k, t[2] - k, t[3] + k);
        if (p <= limit) sum += p;
    }
    if (sum > 1) return 0;
    const double v = -10 * std::log10(sum);
    return v > 0 ? v : 0;
}

std::string f3(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string f2(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

TEST_F(AnnotationRun, SingleSampleValuesReadBackConsistently) {
    const std::string out = dir_ + "/one.vcf.gz";
    const DriverRun r = call(out, {"--sample", "s1", "--annotation", "none,DP,MQ,RAW_MQ,FS,SOR,SB"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(
        capture("bcftools query -f '%POS %INFO/DP %INFO/MQ %INFO/RAW_MQ %INFO/FS %INFO/SOR "
                "[%SB]\\n' " +
                out));
    std::string line;
    int n = 0, withFS = 0;
    while (std::getline(rows, line)) {
        std::istringstream w(line);
        std::string pos, dp, mq, raw, fs, sor, sbText;
        ASSERT_TRUE(w >> pos >> dp >> mq >> raw >> fs >> sor >> sbText) << line;
        int sb[4];
        ASSERT_EQ(sscanf(sbText.c_str(), "%d,%d,%d,%d", &sb[0], &sb[1], &sb[2], &sb[3]), 4) << line;
        char want[32];
        snprintf(want, sizeof want, "%.2f", std::sqrt(std::stod(raw) / std::stod(dp)));
        // bcftools prints the shortest form of the written number.
        EXPECT_EQ(want, f2(std::stod(mq))) << line;
        EXPECT_EQ(f3(std::stod(sor)), f3(readerSOR(sb))) << line;
        if (sb[0] + sb[1] + sb[2] + sb[3] >= 3) {
            EXPECT_EQ(f3(std::stod(fs)), f3(readerFS(sb))) << line;
            ++withFS;
        } else {
            EXPECT_EQ(fs, ".") << line;
        }
        ++n;
    }
    EXPECT_GT(n, 200);
    EXPECT_GT(withFS, 150);
}

TEST_F(AnnotationRun, EveryStandardKeyAtOnceReadsCleanly) {
    // Every key of the standard tables, INFO and FORMAT.
    const AnnotationDesc* tables[] = {
        kAlleleCountAnnotatorDesc,   kCoverageAnnotatorDesc,     kGQStatAnnotatorDesc,
        kInbreedingAnnotatorDesc,    kMQZeroAnnotatorDesc,       kRankSumAnnotatorDesc,
        kStrandBiasAnnotatorDesc,    kTandemRepeatAnnotatorDesc, kGCContentAnnotatorDesc,
        kMedianMetricsAnnotatorDesc, kPhaserAnnotatorDesc,       kEntropyAnnotatorDesc};
    std::string keys = "none", query;
    int count = 0;
    for (const AnnotationDesc* t : tables)
        for (const AnnotationDesc* row = t; row->id; ++row, ++count) {
            keys += std::string(",") + row->id;
            query += row->kind == kInfoAnnotation ? std::string(" %INFO/") + row->id
                                                  : std::string(" [%") + row->id + "]";
        }
    ASSERT_EQ(count, 52);
    const std::string out = dir_ + "/all.vcf.gz";
    const DriverRun r = call(out, {"--annotation", keys});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string err;
    EXPECT_EQ(run("bcftools view " + out + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    std::string rows;
    EXPECT_EQ(run("bcftools query -f '%POS" + query + "\\n' " + out + " 2>&1", &rows), 0) << rows;
    EXPECT_EQ(rows.find("rror"), std::string::npos) << rows.substr(0, 400);
    EXPECT_GT(splitLines(rows).size(), 200u);
    std::string norm;
    EXPECT_EQ(run("bcftools norm -m -any " + out + " 2>&1 >/dev/null", &norm), 0);
    EXPECT_EQ(norm.find("ncorrect"), std::string::npos) << norm;
    EXPECT_EQ(norm.find("rror"), std::string::npos) << norm;
    // The gVCF form of one sample reads as cleanly.
    const std::string g = dir_ + "/all.g.vcf.gz";
    const DriverRun rg = runTestDriver({"-r", ref_, "-i", bam_, "--algo", "TestVariantCaller", "--sample",
                                        "s1", "--emit_mode", "gvcf", "--annotation", keys, g});
    ASSERT_EQ(rg.status, 0) << rg.err;
    EXPECT_EQ(run("bcftools view " + g + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run("bcftools norm -m -any " + g + " 2>&1 >/dev/null", &norm), 0);
    EXPECT_EQ(norm.find("ncorrect"), std::string::npos) << norm;
    // The header lines carry the tables' wording.
    const std::string h = capture("bcftools view -h " + out);
    EXPECT_NE(
        h.find("##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description=\"Allele-specific forward/reverse "
               "read counts for strand bias tests\">"),
        std::string::npos);
    EXPECT_NE(h.find("##FORMAT=<ID=SB,Number=4,Type=Integer,"), std::string::npos);
}

} // namespace
} // namespace quiravel
