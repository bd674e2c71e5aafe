// The CI-sized tumor/normal set: its files are well formed, its planted
// truths show in the reads as bcftools counts them, and its mixes hold the
// stated share of the second person.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"

namespace quiravel {
namespace {

class SomaticDataTest : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers); }
    static void SetUpTestSuite() {
        dir_ = testutil::tempPath("somatic");
        status_ = somatictest::copySomaticSet(dir_);
    }
    static std::string dir_;
    static int status_;

    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
};
std::string SomaticDataTest::dir_;
int SomaticDataTest::status_ = -1;

TEST_F(SomaticDataTest, FilesAreWellFormed) {
    ASSERT_EQ(status_, 0);
    for (const char* vcf : {"pop", "dbsnp", "A.genotypes", "germline.truth", "pon", "somatic.truth"}) {
        const std::string f = std::string(vcf) + ".vcf.gz";
        EXPECT_EQ(sh("bcftools view " + f + " >/dev/null 2>err.txt; cat err.txt"), "") << f;
        EXPECT_EQ(sh("tabix -l " + f), "chr1\n") << f;
    }
    EXPECT_EQ(sh("samtools view -H tumor.bam | grep -o 'SM:[A-Z]*' | sort -u"), "SM:TUMOR\n");
    EXPECT_EQ(sh("samtools view -H normal.mix2.bam | grep -o 'SM:[A-Z]*' | sort -u"), "SM:NORMAL\n");
    // Population INFO: base frequencies that add up to 1 and the ALT's as AF.
    const std::string bad = sh("bcftools query -f '%REF %ALT %INFO/CEU %INFO/AF\\n' pop.vcf.gz | "
                               "awk '{split($3,a,/[{=,}]/); if (a[2]!=$1 || a[4]!=$2 || a[5]!=$4 || "
                               "(a[3]+a[5])<0.999 || (a[3]+a[5])>1.001) print}'");
    EXPECT_EQ(bad, "");
    // Somatic truth: the four VAFs, SNVs and indels of 1 to 10 bases.
    std::istringstream truth(
        sh("bcftools query -f '%REF %ALT %INFO/VAF %INFO/TYPE\\n' somatic.truth.vcf.gz"));
    std::string ref, alt, type;
    double vaf;
    int n = 0;
    while (truth >> ref >> alt >> vaf >> type) {
        ++n;
        EXPECT_TRUE(vaf == 0.05 || vaf == 0.1 || vaf == 0.2 || vaf == 0.4) << vaf;
        const int d = static_cast<int>(ref.size()) - static_cast<int>(alt.size());
        if (type == "SNV")
            EXPECT_EQ(d, 0);
        else
            EXPECT_TRUE(std::abs(d) >= 1 && std::abs(d) <= 10) << ref << " " << alt;
    }
    EXPECT_GE(n, 4);
}

TEST_F(SomaticDataTest, TruthsShowInTheReads) {
    ASSERT_EQ(status_, 0);
    // Somatic SNVs: tumor alternate reads at about the planted share; the
    // normal holds at most a stray sequencing error.
    sh("bcftools view -v snps somatic.truth.vcf.gz -Oz -o snv.vcf.gz && tabix -f snv.vcf.gz");
    std::istringstream snv(
        sh("bcftools mpileup -f ref.fa -a AD -R snv.vcf.gz -Q 1 -q 5 tumor.bam normal.bam "
           "2>/dev/null | bcftools query -f '[%AD\\t]\\n' | "
           "awk -F'\\t' '{split($1,t,\",\"); split($2,n,\",\"); print t[1],t[2],n[1],n[2]}'"));
    double alt = 0, depth = 0;
    long tr, ta, nr, na;
    int sites = 0;
    while (snv >> tr >> ta >> nr >> na) {
        ++sites;
        alt += static_cast<double>(ta);
        depth += static_cast<double>(tr + ta);
        EXPECT_LE(na, 2);
    }
    const double planted =
        std::stod(sh("bcftools query -f '%INFO/VAF\\n' snv.vcf.gz | awk '{s+=$1} END {print s/NR}'"));
    ASSERT_GT(sites, 0);
    EXPECT_NEAR(alt / depth, planted, 0.08);
    // Germline heterozygous SNPs of person A: about half the normal's reads.
    sh("bcftools view -v snps -g het germline.truth.vcf.gz -Oz -o het.vcf.gz && tabix -f het.vcf.gz");
    const double hetFrac =
        std::stod(sh("bcftools mpileup -f ref.fa -a AD -R het.vcf.gz normal.bam 2>/dev/null | "
                     "bcftools query -f '[%AD]\\n' | tr ',' ' ' | "
                     "awk '{r+=$1; a+=$2} END {print a/(r+a)}'"));
    EXPECT_NEAR(hetFrac, 0.5, 0.08);
}

TEST_F(SomaticDataTest, MixesHoldTheStatedShare) {
    ASSERT_EQ(status_, 0);
    std::istringstream in(sh("cat contamination.truth.txt"));
    std::map<std::string, double> share;
    std::string name;
    double v;
    while (in >> name >> v) share[name] = v;
    for (const char* s : {"normal", "tumor"}) {
        const std::string b = s;
        EXPECT_EQ(share[b + ".bam"], 0);
        EXPECT_NEAR(share[b + ".mix1.bam"], 1, 0.5) << s;
        EXPECT_NEAR(share[b + ".mix2.bam"], 2, 0.5) << s;
        EXPECT_NEAR(share[b + ".mix5.bam"], 5, 0.5) << s;
        EXPECT_LT(share[b + ".mix1.bam"], share[b + ".mix2.bam"]);
        EXPECT_LT(share[b + ".mix2.bam"], share[b + ".mix5.bam"]);
    }
    // A second run finds everything in place and changes nothing.
    const std::string before = sh("md5sum tumor.mix2.bam somatic.truth.vcf.gz");
    ASSERT_EQ(testutil::run(std::string(TEST_DATA_DIR) + "/somatic/make-somatic-ci.sh " + dir_ +
                            " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(sh("md5sum tumor.mix2.bam somatic.truth.vcf.gz"), before);
}

} // namespace
} // namespace quiravel
