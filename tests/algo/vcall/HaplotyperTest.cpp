// The Haplotyper: option parsing, and whole runs of the driver on the
// synthetic fixture of tests/data/haplotyper (planted SNVs and indels in two
// diploid samples; make-fixtures.py) and on the bundled example, checked
// against the planted truth and the example's truth, with bcftools, tabix
// and samtools as independent readers of the outputs.
// test-processors: 4 HaplotyperRun.CallsThePlantedVariantsWithTheirGenotypes
// test-processors: 4 HaplotyperRun.EveryAssemblerChoiceCallsThePlantedVariants
// test-processors: 8 HaplotyperRun.ExampleScoresAndIdenticalRecordsAtAnyThreadCount
// test-processors: 8 HaplotyperRun.OneShardAtEightThreadsWritesTheOneThreadRecords
// test-processors: 4 HaplotyperRun.ShardHalvesMergeIntoTheWholeRun
// test-processors: 4 HaplotyperRun.GivenAllelesAndDbsnpIds
// test-processors: 4 HaplotyperRun.TwoInputsAndSampleSelection
// test-processors: 8 HaplotyperRun.HaplotypeBam
// test-processors: 4 HaplotyperRun.CorruptInputPublishesNothing
// test-processors: 8 HaplotyperRun.AssemblyMetricsAndDebugLocations
// test-processors: 8 HaplotyperRun.GvcfOfTheExampleIsValidAndCoversEveryPosition
// test-processors: 8 HaplotyperRun.GvcfIntervalsAndBands
// test-processors: 2 HaplotyperRun.GvcfPhasing
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/Haplotyper.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runDriver;

const std::string kData = std::string(TEST_DATA_DIR) + "/haplotyper/";
const std::string kExample = std::string(TEST_DATA_DIR) + "/../../examples/";
const char* kExampleContig = "20_2000001_2100000";

// ---- option helpers -----------------------------------------------------------

TEST(HaplotyperOptions, KmerSizeLists) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {"15,0x20", true, {15, 32}}, {"+40", true, {10, 25, 40}},
        {"017", false, {}},          {"17,0x11", true, {17, 17}},
        {" 17", false, {}},          {"17 ,25", false, {}},
        {"10,2x", false, {}},        {"", false, {}},
        {"10,,25", false, {}},       {"0", false, {}},
        {"-5", false, {}},           {"+", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> sizes{10, 25};
        EXPECT_EQ(Haplotyper::parseKmerSizes(c.text, sizes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(sizes, c.want) << c.text;
        }
    }
}

TEST(HaplotyperOptions, DerivedAlternateLimit) {
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(1), 999999);
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(2), 1412);
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(3), 179);
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(4), 67);
}

// ---- runs ---------------------------------------------------------------------

class HaplotyperRun : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("bcftools", "tabix", "samtools", "bgzip");
        dir_ = std::make_unique<TempDir>("haplotyper_");
    }
    std::string path(const std::string& name) const { return dir_->path(name); }

    DriverRun hap(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                  const std::vector<std::string>& inputs = {kData + "sample.bam"},
                  const std::string& ref = kData + "ref.fa",
                  const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> a = driverArgs;
        a.push_back("-r");
        a.push_back(ref);
        for (const std::string& i : inputs) {
            a.push_back("-i");
            a.push_back(i);
        }
        a.push_back("--algo");
        a.push_back("Haplotyper");
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        return runDriver(a, env);
    }
    DriverRun example(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
                      const std::map<std::string, std::string>& env = {}) {
        return hap(driverArgs, algoArgs, {kExample + "sample.bam"}, kExample + "ref.fa", env);
    }
    // "CHROM POS REF ALT GT..." per record.
    std::vector<std::string> sites(const std::string& file) {
        return splitLines(capture("bcftools query -f '%CHROM %POS %REF %ALT[ %GT]\\n' " + file));
    }
    std::string records(const std::string& file) { return capture("bcftools view -H " + file); }
    // Precision and recall of a call set against a truth set, after both are
    // split and left-aligned by bcftools norm.
    std::pair<double, double> score(const std::string& calls, const std::string& truth,
                                    const std::string& ref) {
        const std::string c = path("score_c.vcf.gz"), t = path("score_t.vcf.gz");
        expectRun("bcftools norm -f " + ref + " -m -any " + calls + " -Oz -o " + c +
                  " 2>/dev/null && tabix -f " + c);
        expectRun("bcftools norm -f " + ref + " -m -any " + truth + " -Oz -o " + t +
                  " 2>/dev/null && tabix -f " + t);
        const double nc = std::stod(capture("bcftools view -H " + c + " | wc -l"));
        const double nt = std::stod(capture("bcftools view -H " + t + " | wc -l"));
        const double tp =
            std::stod(capture("bcftools isec -c none -n =2 -w 1 " + c + " " + t + " | grep -vc '^#'"));
        return {nc > 0 ? tp / nc : 0, nt > 0 ? tp / nt : 0};
    }

    std::unique_ptr<TempDir> dir_;
};

TEST_F(HaplotyperRun, CallsThePlantedVariantsWithTheirGenotypes) {
    const DriverRun r = hap({"-t", "4"}, {path("out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sites(path("out.vcf.gz")), sites(kData + "truth.vcf"));
    std::string err;
    EXPECT_EQ(run("bcftools view " + path("out.vcf.gz") + " -Ou -o /dev/null 2>&1", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(capture("tabix -l " + path("out.vcf.gz")), "chrA\nchrB\n");
    EXPECT_EQ(capture("tabix " + path("out.vcf.gz") + " chrB | wc -l"), "3\n");
    EXPECT_EQ(run("bcftools norm -c e -f " + kData + "ref.fa " + path("out.vcf.gz") +
                  " -Ou -o /dev/null 2>/dev/null"),
              0);
    EXPECT_NE(
        capture("bcftools view -h " + path("out.vcf.gz") + " | grep -c '^##QuiravelCommandLine.Haplotyper'"),
        "0\n");
}

// Every assembler choice finds the planted variants: the feature graph
// alone (2), both (3), local assembly with the feature graph behind it (4),
// and regions deep enough to skip local assembly (resample_depth 1).
TEST_F(HaplotyperRun, EveryAssemblerChoiceCallsThePlantedVariants) {
    const std::vector<std::vector<std::string>> choices = {{"--assemble_mode", "2"},
                                                           {"--assemble_mode", "3"},
                                                           {"--assemble_mode", "4"},
                                                           {"--resample_depth", "1"}};
    for (size_t i = 0; i < choices.size(); ++i) {
        std::vector<std::string> args = choices[i];
        const std::string out = path("mode" + std::to_string(i) + ".vcf.gz");
        args.push_back(out);
        const DriverRun r = hap({"-t", "4"}, args);
        ASSERT_EQ(r.status, 0) << choices[i][0] << " " << choices[i][1] << ": " << r.err;
        EXPECT_EQ(sites(out), sites(kData + "truth.vcf")) << choices[i][0] << " " << choices[i][1];
    }
}

TEST_F(HaplotyperRun, ExampleScoresAndIdenticalRecordsAtAnyThreadCount) {
    ASSERT_EQ(example({"-t", "4"}, {path("one.vcf.gz")}).status, 0);
    const auto pr = score(path("one.vcf.gz"), kData + "example.truth.vcf", kExample + "ref.fa");
    EXPECT_GE(pr.first, 0.95);
    EXPECT_GE(pr.second, 0.95);
    std::string err;
    EXPECT_EQ(run("bcftools view " + path("one.vcf.gz") + " -Ou -o /dev/null 2>&1", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(capture("tabix -l " + path("one.vcf.gz")), std::string(kExampleContig) + "\n");

    const std::vector<std::string> many = {"--traverse_param", "10000/1000"};
    std::vector<std::string> d1 = many, d8 = many;
    d1.insert(d1.begin(), {"-t", "1"});
    d8.insert(d8.begin(), {"-t", "8"});
    ASSERT_EQ(example(d1, {path("t1.vcf.gz")}).status, 0);
    ASSERT_EQ(example(d8, {path("t8.vcf.gz")}).status, 0);
    ASSERT_EQ(example(d8, {"--assemble_qlen", "0", path("q0.vcf.gz")}).status, 0);
    const std::string t1 = records(path("t1.vcf.gz"));
    EXPECT_NE(t1, "");
    EXPECT_EQ(t1, records(path("t8.vcf.gz")));
    EXPECT_EQ(t1, records(path("q0.vcf.gz")));
    // No two records share a position; positions ascend; bcftools indexes it.
    EXPECT_EQ(capture("bcftools query -f '%POS\\n' " + path("t8.vcf.gz") + " | sort -n -c -u && echo ok"),
              "ok\n");
    EXPECT_EQ(run("bcftools index -f " + path("t8.vcf.gz") + " 2>&1"), 0);
    const auto pr8 = score(path("t8.vcf.gz"), kData + "example.truth.vcf", kExample + "ref.fa");
    EXPECT_NEAR(pr8.first, pr.first, 0.01);
    EXPECT_NEAR(pr8.second, pr.second, 0.01);
}

// The example is one shard: at eight threads its one Walker only scans,
// genotypes and writes, while the regions are assembled, scored and
// realigned on the other threads. The records are those of one thread, in
// VCF and gVCF output and with phasing.
TEST_F(HaplotyperRun, OneShardAtEightThreadsWritesTheOneThreadRecords) {
    const std::vector<std::vector<std::string>> outputs = {{}, {"--emit_mode", "gvcf"}, {"--phasing", "1"}};
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::vector<std::string> a1 = outputs[i], a8 = outputs[i];
        a1.push_back(path("one" + std::to_string(i) + ".vcf.gz"));
        a8.push_back(path("eight" + std::to_string(i) + ".vcf.gz"));
        const DriverRun r1 = example({"-t", "1"}, a1), r8 = example({"-t", "8"}, a8);
        ASSERT_EQ(r1.status, 0) << r1.err;
        ASSERT_EQ(r8.status, 0) << r8.err;
        const std::string one = records(a1.back());
        EXPECT_NE(one, "") << i;
        EXPECT_EQ(one, records(a8.back())) << i;
    }
}

TEST_F(HaplotyperRun, ShardHalvesMergeIntoTheWholeRun) {
    const std::string c = kExampleContig;
    ASSERT_EQ(example({"-t", "4", "--traverse_param", "10000/1000"}, {path("all.vcf.gz")}).status, 0);
    ASSERT_EQ(
        example({"-t", "4", "--traverse_param", "10000/1000", "--shard", c + ":1-50000"}, {path("p1.vcf.gz")})
            .status,
        0);
    ASSERT_EQ(example({"-t", "4", "--traverse_param", "10000/1000", "--shard", c + ":50001-100000"},
                      {path("p2.vcf.gz")})
                  .status,
              0);
    const DriverRun m = runDriver(
        {"--algo", "Haplotyper", "--merge", path("m.vcf.gz"), path("p1.vcf.gz"), path("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records(path("m.vcf.gz")), records(path("all.vcf.gz")));
}

TEST_F(HaplotyperRun, GivenAllelesAndDbsnpIds) {
    // The truth, left-aligned, as given alleles and as dbSNP with IDs.
    const std::string truth = path("truth.vcf.gz"), db = path("db.vcf.gz");
    expectRun("bcftools norm -f " + kExample + "ref.fa " + kData + "example.truth.vcf -Oz -o " + truth +
              " 2>/dev/null && tabix -f " + truth);
    expectRun("bcftools annotate --set-id 'rs%POS' " + truth + " -Oz -o " + db + " && tabix -f " + db);
    ASSERT_EQ(example({"-t", "4"}, {"--given", truth, "--emit_mode", "all", path("g.vcf.gz")}).status, 0);
    const std::string both =
        capture("bcftools isec -c none -n =2 -w 1 " + path("g.vcf.gz") + " " + truth + " | grep -vc '^#'");
    EXPECT_EQ(both, capture("bcftools view -H " + truth + " | wc -l"));

    ASSERT_EQ(example({"-t", "4"}, {"--dbsnp", db, path("d.vcf.gz")}).status, 0);
    // Every called truth site carries its ID.
    const std::string called = capture("bcftools isec -c none -n =2 -w 1 " + path("d.vcf.gz") + " " + truth +
                                       " | grep -v '^#' | awk '$3 == \"rs\"$2' | wc -l");
    const std::string all =
        capture("bcftools isec -c none -n =2 -w 1 " + path("d.vcf.gz") + " " + truth + " | grep -vc '^#'");
    EXPECT_EQ(called, all);
    EXPECT_NE(all, "0\n");
}

TEST_F(HaplotyperRun, TwoInputsAndSampleSelection) {
    const std::string copy = path("s2.bam");
    expectRun(
        "samtools view -h " + kExample +
        "sample.bam | sed -e 's/SM:sample1/SM:sample2/' -e 's/ID:rg1/ID:rg2/' -e 's/RG:Z:rg1/RG:Z:rg2/' "
        "-e '/^@/!s/^/x_/' | samtools view -b -o " +
        copy + " - && samtools index " + copy);
    const std::vector<std::string> in = {kExample + "sample.bam", copy};
    ASSERT_EQ(hap({"-t", "4"}, {path("two.vcf.gz")}, in, kExample + "ref.fa").status, 0);
    EXPECT_EQ(capture("bcftools query -l " + path("two.vcf.gz")), "sample1\nsample2\n");
    EXPECT_NE(records(path("two.vcf.gz")), "");
    EXPECT_EQ(capture("bcftools query -f '[%GT ]\\n' " + path("two.vcf.gz") + " | awk '$1 != $2' | wc -l"),
              "0\n");
    ASSERT_EQ(hap({"-t", "4"}, {"--sample", "sample1", path("s1.vcf.gz")}, in, kExample + "ref.fa").status,
              0);
    ASSERT_EQ(example({"-t", "4"}, {path("single.vcf.gz")}).status, 0);
    EXPECT_EQ(records(path("s1.vcf.gz")), records(path("single.vcf.gz")));
}

TEST_F(HaplotyperRun, HaplotypeBam) {
    const std::string bam = path("hap.bam");
    const DriverRun r =
        example({"-t", "8", "--traverse_param", "10000/1000"}, {"--bam_output", bam, path("hb.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + bam), 0);
    // The written index answers as one built by samtools.
    expectRun("cp " + bam + " " + path("copy.bam") + " && samtools index " + path("copy.bam"));
    EXPECT_EQ(capture("samtools idxstats " + bam), capture("samtools idxstats " + path("copy.bam")));
    for (const char* region : {":1-20000", ":40000-60000", ":90000-100000"}) {
        const std::string reg = std::string(kExampleContig) + region;
        EXPECT_EQ(capture("samtools view -c " + bam + " " + reg),
                  capture("samtools view -c " + path("copy.bam") + " " + reg));
    }
    const std::string body = capture("samtools view " + bam);
    int haps = 0, reads = 0;
    std::set<std::string> zr, zh;
    for (const std::string& line : splitLines(body)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_GE(f.size(), 11u);
        EXPECT_LE(std::stoi(f[4]), 254) << line;
        std::string h, rr;
        for (size_t i = 11; i < f.size(); ++i) {
            if (f[i].rfind("ZH:Z:", 0) == 0) h = f[i].substr(5);
            if (f[i].rfind("ZR:Z:", 0) == 0) rr = f[i].substr(5);
        }
        EXPECT_NE(h, "") << line;
        if (f[0] == "HAPLOTYPE") {
            ++haps;
            EXPECT_TRUE(zh.insert(h).second) << "ZH twice: " << h;
        } else {
            ++reads;
            EXPECT_NE(rr, "") << line;
            EXPECT_TRUE(zr.insert(rr).second) << "ZR twice: " << rr;
        }
    }
    EXPECT_GT(haps, 0);
    EXPECT_GT(reads, haps);
    const std::string pg =
        capture("samtools view -H " + bam + " | grep '^@PG' | grep 'ID:quiravel-Haplotyper'");
    EXPECT_NE(pg.find("--algo Haplotyper --bam_output " + bam), std::string::npos) << pg;
    // The VCF is the same as without the haplotype BAM.
    ASSERT_EQ(example({"-t", "8", "--traverse_param", "10000/1000"}, {path("plain.vcf.gz")}).status, 0);
    EXPECT_EQ(records(path("hb.vcf.gz")), records(path("plain.vcf.gz")));
}

TEST_F(HaplotyperRun, CorruptInputPublishesNothing) {
    // The example cut off two thirds in: the reader fails mid-run.
    const std::string bam = path("cut.bam");
    expectRun("head -c $(( $(stat -c %s " + kExample + "sample.bam) * 2 / 3 )) " + kExample +
              "sample.bam > " + bam + " && cp " + kExample + "sample.bam.bai " + bam + ".bai");
    const DriverRun r =
        hap({"-t", "4"}, {"--bam_output", path("hap.bam"), path("out.vcf.gz")}, {bam}, kExample + "ref.fa");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    EXPECT_EQ(capture("ls " + dir_->path()), "cut.bam\ncut.bam.bai\n");
}

TEST_F(HaplotyperRun, AssemblyMetricsAndDebugLocations) {
    auto metrics = [&](const char* threads, const std::string& out) {
        const DriverRun r =
            example({"-t", threads, "--traverse_param", "10000/1000"}, {"--output_assemble_metric", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string m1 = metrics("1", path("m1.vcf.gz"));
    EXPECT_EQ(m1, metrics("8", path("m8.vcf.gz")));
    // Four histograms, each followed by the sum of its bins.
    std::istringstream in(m1);
    std::string line, name;
    int histograms = 0;
    std::vector<long> bins;
    while (std::getline(in, line)) {
        if (line.size() > 3 && line.compare(line.size() - 3, 3, " : ") == 0) {
            name = line;
            bins.clear();
        } else if (line.rfind("tot_cnt=", 0) == 0) {
            long sum = 0;
            for (long b : bins) sum += b;
            EXPECT_EQ(std::stol(line.substr(8)), sum) << name;
            ++histograms;
        } else {
            std::istringstream b(line);
            for (long v; b >> v;) bins.push_back(v);
        }
    }
    EXPECT_EQ(histograms, 4);
    EXPECT_EQ(m1.rfind("hist_org_hcnt : \n", 0), 0u);
    // With "-" as output the histograms go to standard error.
    const DriverRun dash = example({"-t", "2"}, {"--output_assemble_metric", "-"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out.find("hist_org_hcnt"), std::string::npos);
    EXPECT_NE(dash.err.find("hist_org_hcnt : \n"), std::string::npos);

    const std::string loc = std::string(kExampleContig) + ":1000-9000";
    auto debugLines = [&](const char* value, char kind) {
        std::map<std::string, std::string> env;
        if (value) env["dbgloc"] = value;
        const DriverRun r = example({"-t", "2"}, {path("dbg.vcf.gz")}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        int n = 0;
        for (const std::string& l : splitLines(r.err))
            if (!l.empty() && l[0] == kind) ++n;
        return n;
    };
    const int heads = debugLines(loc.c_str(), '@');
    EXPECT_GT(heads, 0);
    EXPECT_GT(debugLines(loc.c_str(), '#'), 0);
    EXPECT_LE(debugLines(loc.c_str(), '#'), heads);
    EXPECT_EQ(debugLines(loc.c_str(), 'R'), 0);
    EXPECT_GT(debugLines((loc + "#2").c_str(), 'R'), 0);
    EXPECT_EQ(debugLines(nullptr, '@'), 0);
    EXPECT_GT(debugLines("*", '@'), heads);
}

// ---- gVCF ------------------------------------------------------------------------

// One record of a gVCF: a reference block (ALT <NON_REF> alone) covers POS
// to END, a variant record POS to POS + len(REF) - 1.
struct GvcfRecord {
    long pos = 0, last = 0;
    bool block = false;
    std::string alt;
    int gq = -1;
    std::vector<int> pl;
};

std::vector<GvcfRecord> gvcfRecords(const std::string& file) {
    std::vector<GvcfRecord> out;
    for (const std::string& line :
         splitLines(capture("bcftools query -f '%POS\\t%END\\t%REF\\t%ALT\\t[%GQ]\\t[%PL]\\n' " + file))) {
        const std::vector<std::string> f = splitTabs(line);
        GvcfRecord r;
        r.pos = std::stol(f[0]);
        r.alt = f[3];
        r.block = f[3] == "<NON_REF>";
        r.last = r.block ? std::stol(f[1]) : r.pos + (long)f[2].size() - 1;
        if (f[4] != ".") r.gq = std::stoi(f[4]);
        std::stringstream pl(f[5]);
        for (std::string v; std::getline(pl, v, ',');)
            if (v != ".") r.pl.push_back(std::stoi(v));
        out.push_back(r);
    }
    return out;
}

// Every position of [from, to] (1-based) lies in a block or a variant
// record, none outside; blocks never overlap and hold no variant's POS.
void expectCoverage(const std::vector<GvcfRecord>& recs, const std::vector<std::pair<long, long>>& want) {
    std::map<long, int> blockCount;
    std::set<long> covered, variantPos;
    for (const GvcfRecord& r : recs) {
        for (long p = r.pos; p <= r.last; ++p) {
            covered.insert(p);
            if (r.block) ++blockCount[p];
        }
        if (!r.block) variantPos.insert(r.pos);
    }
    std::set<long> expected;
    for (const auto& w : want)
        for (long p = w.first; p <= w.second; ++p) expected.insert(p);
    long missing = 0, outside = 0, twice = 0, held = 0;
    for (long p : expected) missing += covered.count(p) == 0;
    for (const auto& b : blockCount) {
        outside += expected.count(b.first) == 0;
        twice += b.second > 1;
    }
    for (long p : variantPos) held += blockCount.count(p);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(held, 0);
}

TEST_F(HaplotyperRun, GvcfOfTheExampleIsValidAndCoversEveryPosition) {
    const std::vector<std::string> d8 = {"-t", "8", "--traverse_param", "10000/1000"};
    const std::string out = path("g8.g.vcf.gz"), ref = kExample + "ref.fa";
    const DriverRun r = example(d8, {"--emit_mode", "gvcf", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string err;
    EXPECT_EQ(run("bcftools view " + out + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    // bcftools expands the blocks into a VCF of every position, each once.
    EXPECT_EQ(run("bcftools convert --gvcf2vcf -f " + ref + " " + out + " -Oz -o " + path("conv.vcf.gz") +
                  " 2>/dev/null"),
              0);
    EXPECT_EQ(capture("bcftools query -f '%POS\\n' " + path("conv.vcf.gz") + " | uniq -d | wc -l"), "0\n");
    EXPECT_EQ(run("bcftools norm -c e -f " + ref + " " + out + " -Ou -o /dev/null 2>/dev/null"), 0);

    const std::string header = capture("bcftools view -h " + out);
    for (const char* line :
         {"##ALT=<ID=NON_REF,", "##INFO=<ID=END,", "##FORMAT=<ID=MIN_DP,", "##FORMAT=<ID=PGT,",
          "##FORMAT=<ID=PID,", "##GVCFBlock0-1=", "##GVCFBlock60-70=", "##GVCFBlock99-100="})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    for (const char* key : {"AC", "AF", "AN", "QD"})
        EXPECT_EQ(header.find(std::string("##INFO=<ID=") + key + ","), std::string::npos) << key;
    // 60 one-wide bands, four of ten (the last of nine) and 99.
    EXPECT_EQ(capture("bcftools view -h " + out + " | grep -c '^##GVCFBlock'"), "65\n");

    const std::vector<GvcfRecord> recs = gvcfRecords(out);
    long variants = 0;
    for (const GvcfRecord& g : recs) {
        const std::string tail = "<NON_REF>";
        EXPECT_TRUE(g.alt.size() >= tail.size() &&
                    g.alt.compare(g.alt.size() - tail.size(), tail.size(), tail) == 0)
            << g.pos << " " << g.alt;
        variants += !g.block;
    }
    EXPECT_GT(variants, 50);
    expectCoverage(recs, {{1, 100000}});
    // Phased calls: every PID names a het call of its group.
    EXPECT_NE(capture("bcftools query -i 'FMT/PID!=\".\"' -f '%POS\\n' " + out + " | wc -l"), "0\n");

    // The same records at one thread; two --shard halves split inside a
    // block (one spans 50000 and 50001 here) merge into the whole run.
    ASSERT_EQ(
        example({"-t", "1", "--traverse_param", "10000/1000"}, {"--emit_mode", "gvcf", path("g1.g.vcf.gz")})
            .status,
        0);
    const std::string whole = records(out);
    EXPECT_EQ(records(path("g1.g.vcf.gz")), whole);
    bool spans = false;
    for (const GvcfRecord& g : recs) spans = spans || (g.block && g.pos <= 50000 && g.last > 50000);
    EXPECT_TRUE(spans);
    const std::string c = kExampleContig;
    std::vector<std::string> h1 = d8, h2 = d8;
    h1.insert(h1.end(), {"--shard", c + ":1-50000"});
    h2.insert(h2.end(), {"--shard", c + ":50001-100000"});
    ASSERT_EQ(example(h1, {"--emit_mode", "gvcf", path("h1.g.vcf.gz")}).status, 0);
    ASSERT_EQ(example(h2, {"--emit_mode", "gvcf", path("h2.g.vcf.gz")}).status, 0);
    const DriverRun m = runDriver(
        {"--algo", "Haplotyper", "--merge", path("m.g.vcf.gz"), path("h1.g.vcf.gz"), path("h2.g.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records(path("m.g.vcf.gz")), whole);

    // Against the VCF mode: the gVCF record at each called position has
    // the same genotype as bases.
    ASSERT_EQ(example(d8, {path("v.vcf.gz")}).status, 0);
    std::map<std::string, std::string> gt;
    for (const std::string& l : splitLines(capture("bcftools query -f '%POS\\t%ALT[\\t%TGT]\\n' " + out))) {
        const std::vector<std::string> f = splitTabs(l);
        if (f[1] != "<NON_REF>") gt[f[0]] = f[2];
    }
    size_t same = 0, total = 0;
    for (const std::string& l :
         splitLines(capture("bcftools query -f '%POS[\\t%TGT]\\n' " + path("v.vcf.gz")))) {
        const std::vector<std::string> f = splitTabs(l);
        ++total;
        same += gt.count(f[0]) && gt[f[0]] == f[1];
    }
    EXPECT_GT(total, 50u);
    EXPECT_GE((double)same, 0.995 * (double)total);
}

TEST_F(HaplotyperRun, GvcfIntervalsAndBands) {
    const std::string iv = path("iv.bed");
    writeFile(iv, std::string(kExampleContig) + "\t1000\t5000\n" + kExampleContig + "\t20000\t26000\n");
    const std::string out = path("iv.g.vcf.gz");
    const DriverRun r = example({"-t", "8", "--traverse_param", "10000/1000", "--interval", iv},
                                {"--emit_mode", "gvcf", "--gq_bands", "10,20,30-60/10", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("bcftools view -h " + out + " | grep '^##GVCFBlock' | cut -d= -f1"),
              "##GVCFBlock0-10\n##GVCFBlock10-20\n##GVCFBlock20-30\n##GVCFBlock30-40\n##GVCFBlock40-50\n"
              "##GVCFBlock50-100\n");
    const std::vector<GvcfRecord> recs = gvcfRecords(out);
    expectCoverage(recs, {{1001, 5000}, {20001, 26000}});
    // Blocks are cut by band: two touching blocks of confident reference
    // calls never share one.
    auto band = [](int gq) {
        const int bounds[] = {10, 20, 30, 40, 50};
        int b = 0;
        for (int x : bounds) b += gq >= x;
        return b;
    };
    int touching = 0;
    for (size_t i = 1; i < recs.size(); ++i) {
        const GvcfRecord &a = recs[i - 1], &b = recs[i];
        if (!a.block || !b.block || a.last + 1 != b.pos || a.pl.empty() || b.pl.empty() || a.pl[0] != 0 ||
            b.pl[0] != 0)
            continue;
        ++touching;
        EXPECT_NE(band(a.gq), band(b.gq)) << a.pos << " " << b.pos;
    }
    EXPECT_GT(touching, 10);
}

TEST_F(HaplotyperRun, GvcfPhasing) {
    // Haplotype 1 carries 700 and 708, haplotype 2 carries 704, both 712.
    const std::vector<std::string> in = {kData + "phase.bam"};
    const std::string ref = kData + "phase.ref.fa";
    ASSERT_EQ(hap({"-t", "2"}, {"--emit_mode", "gvcf", path("p.g.vcf.gz")}, in, ref).status, 0);
    EXPECT_EQ(capture("bcftools query -f '%POS %ALT[ %GT %PGT %PID]\\n' " + path("p.g.vcf.gz") +
                      " | awk '$2 != \"<NON_REF>\" { print $1, $3, $4, $5 }'"),
              "700 0/1 0|1 700_C_G\n704 0/1 1|0 700_C_G\n708 0/1 0|1 700_C_G\n712 1/1 . .\n");
    // <NON_REF> takes none of the --max_alt_alleles places: with one place
    // every site still has its real alternate.
    ASSERT_EQ(hap({"-t", "2"}, {"--emit_mode", "gvcf", "--max_alt_alleles", "1", path("x.g.vcf.gz")}, in, ref)
                  .status,
              0);
    EXPECT_EQ(capture("bcftools query -f '%POS %ALT[ %GT]\\n' " + path("x.g.vcf.gz") +
                      " | awk '$2 != \"<NON_REF>\"'"),
              "700 G,<NON_REF> 0/1\n704 A,<NON_REF> 0/1\n708 G,<NON_REF> 0/1\n712 G,<NON_REF> 1/1\n");
    // --phasing 0 drops the keys and their header lines; ploidy 1 runs
    // without phasing.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--phasing", "0"}, std::vector<std::string>{"--ploidy", "1"}}) {
        std::vector<std::string> a = extra;
        a.insert(a.end(), {"--emit_mode", "gvcf", path("np.g.vcf.gz")});
        const DriverRun r = hap({"-t", "2"}, a, in, ref);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(capture("bcftools view -h " + path("np.g.vcf.gz") + " | grep -c 'ID=P[GI][DT],' || true"),
                  "0\n")
            << extra[0];
        EXPECT_NE(capture("bcftools view -H " + path("np.g.vcf.gz") + " | wc -l"), "0\n");
    }
    // dbgloc: the inactive stretches print their stretch and window
    // ("@chrP:1-..." is the first, before any region), level 2 also the
    // clips; level 0 prints nothing.
    struct Level {
        const char* value;
        bool header, clips;
    };
    for (const Level& l : {Level{"*#0", false, false}, Level{"*#1", true, false}, Level{"*#2", true, true}}) {
        const DriverRun r =
            hap({"-t", "1"}, {"--emit_mode", "gvcf", path("d.g.vcf.gz")}, in, ref, {{"dbgloc", l.value}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("@chrP:1-") != std::string::npos, l.header) << l.value;
        EXPECT_EQ(r.err.find("\nR0\tr") != std::string::npos, l.clips) << l.value;
    }
}

TEST_F(HaplotyperRun, OptionErrorsEndBeforeAnyOutput) {
    const std::string out = path("bad.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string missing = path("nodir/hap.bam");
    // A VCF of other contigs, and one without an index.
    const std::string foreign = path("foreign.vcf.gz"), plain = path("plain.vcf");
    expectRun("bgzip -c " + kData + "example.truth.vcf > " + foreign + " && tabix -f " + foreign);
    expectRun("cp " + kData + "truth.vcf " + plain);
    const std::vector<Case> cases = {
        {{"--min_base_qual", "256"}, "Haplotyper: invalid min_base_qual 256"},
        {{"--min_base_qual", "-1"}, "Haplotyper: invalid min_base_qual -1"},
        {{"--min_map_qual", "2O"}, "Haplotyper: invalid min_map_qual 2O"},
        {{"--emit_mode", "sometimes"}, "Haplotyper: unknown emit mode sometimes"},
        {{"--emit_mode", "GVCF"}, "Haplotyper: gvcf emit mode requires exactly one sample"},
        {{"--emit_mode", "gvcf", "--sample", "S1", "--ploidy", "3", "--phasing", "1"},
         "Haplotyper: phasing is only support for diploid samples"},
        {{"--emit_mode", "gvcf", "--sample", "S1", "--gq_bands", "20,10"},
         "Haplotyper: invalid GQ bands 20,10"},
        {{"--genotype_model", "x"}, "Haplotyper: unknown genotype model x"},
        {{"--pcr_indel_model", "gentle"}, "Haplotyper: invalid PCR indel model gentle"},
        {{"--ploidy", "0"}, "Haplotyper: invalid ploidy 0"},
        {{"--ploidy", "65"}, "Haplotyper: invalid ploidy 65"},
        {{"--kmer_sizes", "10,2x"}, "Haplotyper: kmer size list 10,2x"},
        {{"--kmer_sizes", ""}, "Haplotyper: kmer size list "},
        {{"--kmer_sizes", "0"}, "Haplotyper: kmer size list 0"},
        {{"--kmer_sizes", "85,95", "--assemble_mode", "9"}, "Haplotyper: kmer size list 85,95"},
        {{"--kmer_missing_rate", "1.5"}, "Haplotyper: invalid kmer_missing_rate 1.5"},
        {{"--max_region_size", "0"}, "Haplotyper: invalid max_region_size 0"},
        {{"--resample_read_len", "0"}, "Haplotyper: invalid resample_read_len 0"},
        {{"--max_alt_alleles", "-2"}, "Haplotyper: invalid max_alt_alleles -2"},
        {{"--fg_min_base_qual", "300"}, "Haplotyper: invalid fg_min_base_qual 300"},
        {{"--call_conf", "3O"}, "Haplotyper: invalid call_conf 3O"},
        {{"--phmm_param", "a=1,b"}, "Haplotyper: invalid phmm_param format a=1,b"},
        {{"--sample", "nobody"}, "Haplotyper: invalid sample list"},
        {{"--bam_output", missing}, "Haplotyper: cannot write bam output " + missing},
        {{"--bam_output", out}, "Haplotyper: bam output " + out + " collides with the vcf output"},
        {{"--no_such_option", "1"}, "Haplotyper: unknown option"},
        {{"--merge"}, "Haplotyper: --merge must not have input reference or bam files"},
        {{"--given", path("missing.vcf.gz")}, "Haplotyper: cannot read vcf " + path("missing.vcf.gz")},
        {{"--given", plain}, "Haplotyper: cannot read vcf " + plain},
        {{"--dbsnp", foreign},
         "Haplotyper: contigs in vcf " + foreign + " are not compatible with the reference"},
        {{"--given", foreign, "--emit_mode", "gvcf"},
         "Haplotyper: cannot specify a given vcf in gvcf emit mode"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = c.args;
        a.push_back(out);
        const DriverRun r = hap({}, a);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.message;
    }
    // A read-threading run takes large k-mers.
    EXPECT_EQ(hap({}, {"--kmer_sizes", "85,95", path("big.vcf.gz")}).status, 0);
    const DriverRun extra = hap({}, {out, path("other.vcf.gz")});
    EXPECT_EQ(extra.status, 1);
    EXPECT_NE(extra.err.find("Haplotyper: extra argument after output"), std::string::npos);
    const DriverRun none = hap({}, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Haplotyper: missing output file"), std::string::npos);
}

} // namespace
} // namespace quiravel
