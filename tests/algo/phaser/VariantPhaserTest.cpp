// VariantPhaser end to end through the driver on the bundled example, with
// an input VCF called by bcftools: the output against the input, thread
// counts, the BED and extension outputs, odd records and bad input.

// test-processors: 8 VariantPhaserRun[.].*
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

namespace {

using drivertest::kDriver;
using drivertest::kExamples;
const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";

std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(testutil::run(cmd, &out), 0) << cmd;
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct Runs {
    std::string dir, calls;
};

class VariantPhaserRun : public testing::Test {
protected:
    static Runs* runs;
    static void SetUpTestSuite() {
        runs = new Runs;
        runs->dir = bamtest::freshDir();
        runs->calls = runs->dir + "/calls.vcf.gz";
        // Calls of an independent tool, every genotype unphased.
        sh("bcftools mpileup -f " + kRef + " " + kBam +
           " -Ou 2>/dev/null | bcftools call -mv -Ov 2>/dev/null | "
           "sed 's/|/\\//g' | bgzip > " +
           runs->calls + " && tabix -p vcf " + runs->calls);
        for (int t : {1, 8}) {
            const std::string o = runs->dir + "/t" + std::to_string(t);
            EXPECT_EQ(testutil::run(kDriver + " -t " + std::to_string(t) + " -r " + kRef + " -i " + kBam +
                                    " --algo VariantPhaser -v " + runs->calls + " " + o +
                                    ".vcf.gz --out_bed " + o + ".bed --out_ext " + o + ".ext.vcf.gz 2>" + o +
                                    ".err"),
                      0)
                << testutil::readFile(o + ".err");
        }
    }
    static void TearDownTestSuite() { delete runs; }
    static std::string out(int t, const char* suffix) {
        return runs->dir + "/t" + std::to_string(t) + suffix;
    }
};

Runs* VariantPhaserRun::runs = nullptr;

TEST_F(VariantPhaserRun, WritesTheInputAgainWithPhases) {
    const std::string o = out(1, ".vcf.gz");
    std::string err;
    EXPECT_EQ(testutil::run("bcftools view " + o + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "") << "bcftools view is silent";
    EXPECT_EQ(sh("tabix -l " + o), "20_2000001_2100000\n");
    // The command line is one quoted value, whatever it holds.
    const std::string cl = sh("zcat " + o + " | grep '^##QuiravelCommandLine.VariantPhaser='");
    EXPECT_NE(cl.find("Version=\"quiravel-1.0.0\""), std::string::npos) << cl;
    EXPECT_NE(cl.find(",CommandLine=\""), std::string::npos) << cl;
    EXPECT_NE(cl.find("--algo VariantPhaser -v "), std::string::npos) << cl;
    EXPECT_EQ(cl.substr(cl.size() - 3), "\">\n") << cl;
    EXPECT_NE(sh("zcat " + o +
                 " | grep -c '^##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set "
                 "identifier\">' || true"),
              "0\n");
    const auto in = lines(sh("bcftools view -H " + runs->calls));
    const auto got = lines(sh("bcftools view -H " + o));
    ASSERT_EQ(in.size(), got.size());
    int phased = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const auto a = testutil::splitTabs(in[i]);
        const auto b = testutil::splitTabs(got[i]);
        ASSERT_EQ(a.size(), b.size());
        for (size_t c = 0; c < 8; ++c) EXPECT_EQ(a[c], b[c]) << i;
        const bool isPhased = b[9].find('|') != std::string::npos;
        EXPECT_EQ(isPhased, b[8].find("PS") != std::string::npos) << got[i];
        if (!isPhased) {
            EXPECT_EQ(a[8], b[8]);
            EXPECT_EQ(a[9], b[9]);
            continue;
        }
        ++phased;
        // Only the separator and the PS value differ.
        EXPECT_EQ(a[8] + ":PS", b[8]);
        std::string gtIn = a[9].substr(0, a[9].find(':')), gtOut = b[9].substr(0, b[9].find(':'));
        std::multiset<char> x(gtIn.begin(), gtIn.end()), y(gtOut.begin(), gtOut.end());
        x.erase('/');
        y.erase('|');
        EXPECT_EQ(x, y) << got[i];
    }
    EXPECT_GT(phased, 5);
}

TEST_F(VariantPhaserRun, SameAtAnyThreadCount) {
    EXPECT_EQ(testutil::readFile(out(1, ".bed")), testutil::readFile(out(8, ".bed")));
    EXPECT_EQ(sh("zcat " + out(1, ".ext.vcf.gz")), sh("zcat " + out(8, ".ext.vcf.gz")));
    EXPECT_EQ(sh("zcat " + out(1, ".vcf.gz") + " | grep -v '^##QuiravelCommandLine'"),
              sh("zcat " + out(8, ".vcf.gz") + " | grep -v '^##QuiravelCommandLine'"));
}

TEST_F(VariantPhaserRun, BedAndExtension) {
    const auto bed = lines(testutil::readFile(out(1, ".bed")));
    ASSERT_FALSE(bed.empty());
    long lastEnd = -1;
    for (const std::string& l : bed) {
        const auto f = testutil::splitTabs(l);
        ASSERT_EQ(f.size(), 3u) << l;
        const long s = std::stol(f[1]), e = std::stol(f[2]);
        EXPECT_LT(s, e);
        EXPECT_GE(s, lastEnd) << "sorted, not overlapping";
        lastEnd = e;
    }
    // Every phased record of the main output is in the extension output.
    const auto ext = lines(sh("bcftools view -H " + out(1, ".ext.vcf.gz") + " | cut -f1,2,10"));
    const auto phased =
        lines(sh("bcftools query -i 'GT~\"|\"' -f '%CHROM\\t%POS\\t[%GT:%PS]\\n' " + out(1, ".vcf.gz")));
    EXPECT_EQ(ext, phased);
    EXPECT_EQ(sh("tabix -l " + out(1, ".ext.vcf.gz")), "20_2000001_2100000\n");
}

TEST_F(VariantPhaserRun, TaggedBedCoversEveryPhasedSnp) {
    const std::string o = runs->dir + "/tag";
    ASSERT_EQ(testutil::run(kDriver + " -t 1 -r " + kRef + " -i " + kBam + " --algo VariantPhaser -v " +
                            runs->calls + " " + o + ".vcf.gz --out_bed " + o +
                            ".bed --output_bed_tag 1 2>/dev/null"),
              0);
    const auto bed = lines(testutil::readFile(o + ".bed"));
    const auto phased = lines(sh("bcftools query -i 'GT~\"|\"' -f '%POS\\n' " + o + ".vcf.gz"));
    ASSERT_FALSE(phased.empty());
    for (const std::string& p : phased) {
        const long pos0 = std::stol(p) - 1;
        bool in = false;
        for (const std::string& l : bed) {
            const auto f = testutil::splitTabs(l);
            if (f[3].rfind("PHASED", 0) == 0 && std::stol(f[1]) <= pos0 && pos0 < std::stol(f[2])) in = true;
        }
        EXPECT_TRUE(in) << p;
    }
}

TEST_F(VariantPhaserRun, OddRecordsAreWrittenUnphased) {
    // A record without GT, one with its trailing values dropped, one phased
    // before, between the example's own records.
    const std::string v = runs->dir + "/odd.vcf";
    sh("bcftools view -h " + runs->calls + " > " + v);
    sh("bcftools view -H " + runs->calls + " | head -3 >> " + v);
    sh("printf '20_2000001_2100000\\t30000\\t.\\tA\\tG\\t50\\tPASS\\t.\\tDP\\t7\\n"
       "20_2000001_2100000\\t30010\\t.\\tA\\tG\\t50\\tPASS\\t.\\tDP:GT\\t7\\n"
       "20_2000001_2100000\\t30020\\t.\\tA\\tG\\t50\\tPASS\\t.\\tGT:PS\\t1|0:5\\n' >> " +
       v);
    sh("bgzip -f " + v + " && tabix -p vcf " + v + ".gz");
    const std::string o = runs->dir + "/odd.out.vcf.gz";
    ASSERT_EQ(testutil::run(kDriver + " -t 1 -r " + kRef + " -i " + kBam + " --algo VariantPhaser -v " + v +
                            ".gz " + o + " 2>/dev/null"),
              0);
    const auto got = lines(sh("zcat " + o + " | grep -v '^#' | awk '$2>=30000' | cut -f2,9,10"));
    EXPECT_EQ(got, (std::vector<std::string>{"30000\tDP\t7", "30010\tDP:GT\t7", "30020\tGT\t1/0"}));
}

struct BadCase {
    const char* what;
    std::string words; // after the driver's inputs; OUT and VCF are replaced
    const char* message;
};

TEST_F(VariantPhaserRun, BadInputFailsAndCreatesNothing) {
    const std::string d = runs->dir + "/bad";
    sh("mkdir -p " + d);
    const std::string two = d + "/two.vcf.gz";
    sh("bcftools view " + runs->calls +
       " | awk 'BEGIN{OFS=\"\\t\"} /^##/{print;next} {print $0, $10}' | "
       "sed '/^#CHROM/s/sample1\\tsample1/a\\tb/' | bgzip > " +
       two + " && tabix -p vcf " + two);
    const std::string noIndex = d + "/noindex.vcf.gz";
    sh("cp " + runs->calls + " " + noIndex);
    const std::vector<BadCase> cases = {
        {"unknown option", "-v " + runs->calls + " --bogus 1 OUT", "VariantPhaser: unknown option"},
        {"ploidy", "-v " + runs->calls + " --ploidy 3 OUT", "VariantPhaser: invalid ploidy 3"},
        {"two samples", "-v " + two + " OUT", "only support single sample in vcf"},
        {"no index", "-v " + noIndex + " OUT", ""},
        {"bed in a missing directory", "-v " + runs->calls + " OUT --out_bed " + d + "/none/x.bed",
         "fail to open out_bed file"},
        {"output over the input", "-v " + runs->calls + " " + runs->calls + ".tbi",
         "would overwrite the input"},
    };
    for (const BadCase& c : cases) {
        std::string words = c.words;
        const size_t at = words.find("OUT");
        const std::string o = d + "/out.vcf.gz";
        if (at != std::string::npos) words.replace(at, 3, o);
        std::string err;
        const int rc = testutil::run(
            kDriver + " -t 1 -r " + kRef + " -i " + kBam + " --algo VariantPhaser " + words + " 2>&1", &err);
        EXPECT_NE(rc, 0) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(testutil::run("test -e " + o), 0) << c.what << ": output created";
    }
}

// The example cut into two contigs: indexes of both, records in order, the
// same outputs at any thread count with many shards.
TEST_F(VariantPhaserRun, TwoContigs) {
    const std::string d = runs->dir + "/two";
    sh("mkdir -p " + d + " && " + std::string(TEST_DATA_DIR) + "/phaser/split-example.sh " + kExamples + " " +
       runs->calls + " " + d);
    for (int t : {1, 8})
        ASSERT_EQ(testutil::run("cd " + d + " && " + kDriver + " -t " + std::to_string(t) +
                                " --traverse_param 10000/1000 -r ref.fa -i two.bam --algo VariantPhaser -v "
                                "calls.vcf.gz o" +
                                std::to_string(t) + ".vcf.gz --out_bed o" + std::to_string(t) +
                                ".bed --out_ext o" + std::to_string(t) + ".ext.vcf.gz 2>/dev/null"),
                  0);
    EXPECT_EQ(sh("tabix -l " + d + "/o1.vcf.gz"), "c1\nc2\n");
    EXPECT_EQ(sh("tabix -l " + d + "/o1.ext.vcf.gz"), "c1\nc2\n");
    EXPECT_EQ(sh("bcftools view -H " + d + "/calls.vcf.gz | cut -f1-8"),
              sh("bcftools view -H " + d + "/o1.vcf.gz | cut -f1-8"));
    EXPECT_EQ(sh("tabix " + d + "/o1.vcf.gz c2 | wc -l"),
              sh("bcftools view -H " + d + "/calls.vcf.gz c2 | wc -l"));
    EXPECT_EQ(testutil::readFile(d + "/o1.bed"), testutil::readFile(d + "/o8.bed"));
    EXPECT_EQ(sh("zcat " + d + "/o1.vcf.gz | grep -v '^##QuiravelCommandLine'"),
              sh("zcat " + d + "/o8.vcf.gz | grep -v '^##QuiravelCommandLine'"));
    EXPECT_NE(sh("zcat " + d + "/o1.vcf.gz | grep -v '^#' | cut -f10 | grep -c '|' || true"), "0\n");
}

TEST_F(VariantPhaserRun, CorruptBamMidRunPublishesNothing) {
    const std::string d = runs->dir + "/corrupt";
    sh("mkdir -p " + d + " && n=$(stat -c %s " + kBam + ") && head -c $((n / 2)) " + kBam + " > " + d +
       "/half.bam && cp " + kBam + ".bai " + d + "/half.bam.bai");
    std::string err;
    const int rc = testutil::run("cd " + d + " && " + kDriver + " -t 2 -r " + kRef +
                                     " -i half.bam --algo VariantPhaser -v " + runs->calls +
                                     " o.vcf.gz --out_bed o.bed --out_ext o.ext.vcf.gz 2>&1",
                                 &err);
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find("truncated"), std::string::npos) << err;
    std::string left;
    testutil::run("ls -A " + d, &left);
    EXPECT_EQ(left, "half.bam\nhalf.bam.bai\n") << "no output, finished or not";
}

} // namespace

} // namespace quiravel
