// The Haplotyper: option parsing, and whole runs of the driver on the
// synthetic fixture of tests/data/haplotyper (planted SNVs and indels in two
// diploid samples; make-fixtures.py) and on the bundled example, checked
// against the planted truth and the example's truth, with bcftools, tabix
// and samtools as independent readers of the outputs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcalgo/Haplotyper.h"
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
    // Each case starts from the list 10, 25. A plain list replaces it, while a leading + appends
    // to it, so "+40" gives 10, 25, 40. Numbers follow C prefixes: 0x20 is 32 and 017 is octal 15.
    // Empty items, zero, negatives and trailing letters are refused.
    const Case cases[] = {
        {"15,0x20", true, {15, 32}},
        {"+40", true, {10, 25, 40}},
        {"017", true, {15}},
        {"10,2x", false, {}},
        {"", false, {}},
        {"10,,25", false, {}},
        {"0", false, {}},
        {"-5", false, {}},
        {"+", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> sizes{10, 25};
        EXPECT_EQ(Haplotyper::parseKmerSizes(c.text, sizes), c.ok) << c.text;
        // After a refusal the content of sizes is left unchecked, so callers get no promise about
        // it from this test.
        if (c.ok) {
            EXPECT_EQ(sizes, c.want) << c.text;
        }
    }
}

// The expected limits fit a cap of one million genotypes. For ploidy 2, 1412 alternates plus the
// reference make 1413 alleles and 1413*1414/2 = 998991 genotypes; one more allele would give
// 1000405. For ploidy 1, 999999 alternates plus the reference give exactly 1000000.
TEST(HaplotyperOptions, DerivedAlternateLimit) {
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(1), 999999);
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(2), 1412);
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(3), 179);
    EXPECT_EQ(Haplotyper::derivedMaxAltAlleles(4), 67);
}

// ---- runs ---------------------------------------------------------------------

class HaplotyperRun : public ::testing::Test {
protected:
    // The skip returns from SetUp before dir_ is set, and GoogleTest then leaves out the test
    // body, so path() is not reached with a null dir_. Otherwise each test gets a directory of its
    // own.
    void SetUp() override {
        if (!haveTool("bcftools") || !haveTool("tabix") || !haveTool("samtools") || !haveTool("bgzip"))
            GTEST_SKIP() << "needs bcftools, tabix, bgzip and samtools";
        dir_ = std::make_unique<TempDir>("haplotyper_");
    }
    std::string path(const std::string& name) const { return dir_->path(name); }

    // Builds the command line in a fixed order: driver options, -r, one -i per input, the
    // algorithm name, then algoArgs. The output path is not added here, so callers put it last in
    // algoArgs. A run without other arguments uses the synthetic sample and its reference.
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
        // Comparing these lines ignores ID, QUAL and INFO, so a truth file needs to agree only on
        // site, alleles and genotypes.
        return splitLines(capture("bcftools query -f '%CHROM %POS %REF %ALT[ %GT]\\n' " + file));
    }
    // The header is dropped because it holds the command line, which differs between runs in
    // thread count and output name even when the calls agree.
    std::string records(const std::string& file) { return capture("bcftools view -H " + file); }
    // Precision and recall of a call set against a truth set, after both are
    // split and left-aligned by bcftools norm.
    std::pair<double, double> score(const std::string& calls, const std::string& truth,
                                    const std::string& ref) {
        // These two names are reused by every call in a test, so a later score overwrites the
        // files of an earlier one.
        const std::string c = path("score_c.vcf.gz"), t = path("score_t.vcf.gz");
        // Splitting and left-aligning give an indel one spelling on both sides; without this, the
        // exact allele match below could miss equal variants. The index is needed because bcftools
        // isec reads indexed files.
        expectRun("bcftools norm -f " + ref + " -m -any " + calls + " -Oz -o " + c +
                  " 2>/dev/null && tabix -f " + c);
        expectRun("bcftools norm -f " + ref + " -m -any " + truth + " -Oz -o " + t +
                  " 2>/dev/null && tabix -f " + t);
        const double nc = std::stod(capture("bcftools view -H " + c + " | wc -l"));
        const double nt = std::stod(capture("bcftools view -H " + t + " | wc -l"));
        // Counts the records present in both files: -n =2 asks for both, -c none demands identical
        // REF and ALT, and -w 1 prints each match once, from the call set.
        const double tp =
            std::stod(capture("bcftools isec -c none -n =2 -w 1 " + c + " " + t + " | grep -vc '^#'"));
        // With 20 calls, 25 truth records and 19 matches this gives precision 0.95 and recall
        // 0.76. An empty set scores 0 instead of dividing by zero.
        return {nc > 0 ? tp / nc : 0, nt > 0 ? tp / nt : 0};
    }

    std::unique_ptr<TempDir> dir_;
};

TEST_F(HaplotyperRun, CallsThePlantedVariantsWithTheirGenotypes) {
    const DriverRun r = hap({"-t", "4"}, {path("out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sites(path("out.vcf.gz")), sites(kData + "truth.vcf"));
    std::string err;
    // Standard error is folded into the captured text, so even a warning that leaves the exit
    // status at 0 fails the next check.
    EXPECT_EQ(run("bcftools view " + path("out.vcf.gz") + " -Ou -o /dev/null 2>&1", &err), 0);
    EXPECT_EQ(err, "");
    // tabix answers from the index, so this also shows that the run wrote one next to the VCF.
    EXPECT_EQ(capture("tabix -l " + path("out.vcf.gz")), "chrA\nchrB\n");
    EXPECT_EQ(capture("tabix " + path("out.vcf.gz") + " chrB | wc -l"), "3\n");
    // With -c e, bcftools norm exits with an error as soon as a REF allele disagrees with the
    // reference sequence.
    EXPECT_EQ(run("bcftools norm -c e -f " + kData + "ref.fa " + path("out.vcf.gz") +
                  " -Ou -o /dev/null 2>/dev/null"),
              0);
    EXPECT_NE(
        capture("bcftools view -h " + path("out.vcf.gz") + " | grep -c '^##QuiravelCommandLine.Haplotyper'"),
        "0\n");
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

    // The traversal setting is held the same in all three runs below, leaving thread count, and
    // then --assemble_qlen, as the only things that vary.
    const std::vector<std::string> many = {"--traverse_param", "10000/1000"};
    std::vector<std::string> d1 = many, d8 = many;
    // The thread option goes to the front, and both vectors stay purely driver options because
    // example() appends the algorithm part after them.
    d1.insert(d1.begin(), {"-t", "1"});
    d8.insert(d8.begin(), {"-t", "8"});
    ASSERT_EQ(example(d1, {path("t1.vcf.gz")}).status, 0);
    ASSERT_EQ(example(d8, {path("t8.vcf.gz")}).status, 0);
    ASSERT_EQ(example(d8, {"--assemble_qlen", "0", path("q0.vcf.gz")}).status, 0);
    const std::string t1 = records(path("t1.vcf.gz"));
    // Guards the comparisons that follow, which two empty outputs would also satisfy.
    EXPECT_NE(t1, "");
    EXPECT_EQ(t1, records(path("t8.vcf.gz")));
    EXPECT_EQ(t1, records(path("q0.vcf.gz")));
    // No two records share a position; positions ascend; bcftools indexes it.
    EXPECT_EQ(capture("bcftools query -f '%POS\\n' " + path("t8.vcf.gz") + " | sort -n -c -u && echo ok"),
              "ok\n");
    EXPECT_EQ(run("bcftools index -f " + path("t8.vcf.gz") + " 2>&1"), 0);
    const auto pr8 = score(path("t8.vcf.gz"), kData + "example.truth.vcf", kExample + "ref.fa");
    // The first run used the default traversal setting, so its records may differ from these; only
    // the scores must stay within 0.01.
    EXPECT_NEAR(pr8.first, pr.first, 0.01);
    EXPECT_NEAR(pr8.second, pr.second, 0.01);
}

TEST_F(HaplotyperRun, ShardHalvesMergeIntoTheWholeRun) {
    const std::string c = kExampleContig;
    // The whole run and both shards must use the same --traverse_param, so that the shard boundary
    // is the one difference under test.
    ASSERT_EQ(example({"-t", "4", "--traverse_param", "10000/1000"}, {path("all.vcf.gz")}).status, 0);
    ASSERT_EQ(
        example({"-t", "4", "--traverse_param", "10000/1000", "--shard", c + ":1-50000"}, {path("p1.vcf.gz")})
            .status,
        0);
    ASSERT_EQ(example({"-t", "4", "--traverse_param", "10000/1000", "--shard", c + ":50001-100000"},
                      {path("p2.vcf.gz")})
                  .status,
              0);
    // Calls runDriver directly because hap() always adds a reference and an input, which --merge
    // refuses. The output comes first, then the parts in contig order.
    const DriverRun m = runDriver(
        {"--algo", "Haplotyper", "--merge", path("m.vcf.gz"), path("p1.vcf.gz"), path("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records(path("m.vcf.gz")), records(path("all.vcf.gz")));
}

TEST_F(HaplotyperRun, GivenAllelesAndDbsnpIds) {
    // The truth, left-aligned, as given alleles and as dbSNP with IDs.
    const std::string truth = path("truth.vcf.gz"), db = path("db.vcf.gz");
    // Left-aligned first, because the later isec calls match REF and ALT exactly.
    expectRun("bcftools norm -f " + kExample + "ref.fa " + kData + "example.truth.vcf -Oz -o " + truth +
              " 2>/dev/null && tabix -f " + truth);
    // The ID is made from the position, so a record at 1234 becomes rs1234 and the awk filter
    // below can check it without a lookup table.
    expectRun("bcftools annotate --set-id 'rs%POS' " + truth + " -Oz -o " + db + " && tabix -f " + db);
    // In emit mode "all" every given allele has to appear in the output, so the intersection must
    // be as large as the truth set itself.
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
    // Without this, a run that called no truth site would pass with 0 equal to 0.
    EXPECT_NE(all, "0\n");
}

TEST_F(HaplotyperRun, TwoInputsAndSampleSelection) {
    const std::string copy = path("s2.bam");
    // Makes a second sample from the same alignments: the sample name, read group ID and RG tags
    // change, and each read name gets the prefix x_ on lines that are not headers. The evidence is
    // identical, which is why the genotypes of both samples must agree below.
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
    // Selecting sample1 from both inputs must give the same records as running its file alone, so
    // the reads of sample2 may not leak into the calls.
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
        // In the SAM format 255 means that mapping quality is unavailable, so the records must
        // stay below it.
        EXPECT_LE(std::stoi(f[4]), 254) << line;
        std::string h, rr;
        // The first eleven SAM columns are mandatory, so tags start at index 11. rfind with
        // position 0 acts as a prefix test, and substr(5) removes the "ZH:Z:" or "ZR:Z:" part.
        for (size_t i = 11; i < f.size(); ++i) {
            if (f[i].rfind("ZH:Z:", 0) == 0) h = f[i].substr(5);
            if (f[i].rfind("ZR:Z:", 0) == 0) rr = f[i].substr(5);
        }
        EXPECT_NE(h, "") << line;
        // Haplotype records are told apart by their fixed read name. Each needs a ZH value of its
        // own, while reads may share a ZH but must each have a distinct ZR.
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
    // The index is copied whole from the full file, so only the alignment data is cut short.
    expectRun("head -c $(( $(stat -c %s " + kExample + "sample.bam) * 2 / 3 )) " + kExample +
              "sample.bam > " + bam + " && cp " + kExample + "sample.bam.bai " + bam + ".bai");
    const DriverRun r =
        hap({"-t", "4"}, {"--bam_output", path("hap.bam"), path("out.vcf.gz")}, {bam}, kExample + "ref.fa");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    // The listing must show just the two inputs: neither output may remain, nor any visible
    // partial or index file beside them.
    EXPECT_EQ(capture("ls " + dir_->path()), "cut.bam\ncut.bam.bai\n");
}

TEST_F(HaplotyperRun, AssemblyMetricsAndDebugLocations) {
    // Returns standard output, where the histograms go when the VCF is written to a file. It uses
    // EXPECT_EQ since GoogleTest's fatal ASSERT macros work only in functions returning void.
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
    // A line ending in " : " starts a histogram and empties the bins, number lines add to them,
    // and a tot_cnt line closes it. Bins 3, 4 and 5 must therefore be followed by tot_cnt=12.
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
    // Counts the standard error lines that begin with kind, after a run with dbgloc set to value.
    // A null value passes no dbgloc at all, which is the case expected to print no '@' lines.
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
    // Serves as the baseline for the checks below: '#' lines may not outnumber it, and "*" must
    // exceed it because the location covers only 1000 to 9000. 'R' lines appear only once "#2" is
    // added to the location.
    const int heads = debugLines(loc.c_str(), '@');
    EXPECT_GT(heads, 0);
    EXPECT_GT(debugLines(loc.c_str(), '#'), 0);
    EXPECT_LE(debugLines(loc.c_str(), '#'), heads);
    EXPECT_EQ(debugLines(loc.c_str(), 'R'), 0);
    EXPECT_GT(debugLines((loc + "#2").c_str(), 'R'), 0);
    EXPECT_EQ(debugLines(nullptr, '@'), 0);
    EXPECT_GT(debugLines("*", '@'), heads);
}

TEST_F(HaplotyperRun, OptionErrorsEndBeforeAnyOutput) {
    const std::string out = path("bad.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The directory nodir is never created, so opening this path for writing has to fail.
    const std::string missing = path("nodir/hap.bam");
    // A VCF of other contigs, and one without an index.
    const std::string foreign = path("foreign.vcf.gz"), plain = path("plain.vcf");
    // The truth of the example names its own contig, whereas hap() runs here against the default
    // reference with chrA and chrB.
    expectRun("bgzip -c " + kData + "example.truth.vcf > " + foreign + " && tabix -f " + foreign);
    expectRun("cp " + kData + "truth.vcf " + plain);
    // Each message must name the rejected value. "2O" and "3O" end in the letter O, so a number
    // followed by other characters has to be refused. The --merge case works because hap()
    // supplies the reference and input that it forbids. The sizes 85,95 fail only together with
    // assemble mode 9, as the run after the loop shows.
    const std::vector<Case> cases = {
        {{"--min_base_qual", "256"}, "Haplotyper: invalid min_base_qual 256"},
        {{"--min_base_qual", "-1"}, "Haplotyper: invalid min_base_qual -1"},
        {{"--min_map_qual", "2O"}, "Haplotyper: invalid min_map_qual 2O"},
        {{"--emit_mode", "sometimes"}, "Haplotyper: unknown emit mode sometimes"},
        {{"--emit_mode", "GVCF"}, "Haplotyper: emit mode gvcf is not supported yet"},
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
        // The output path follows the options under test, so each command line is otherwise
        // complete and the error comes from those options.
        a.push_back(out);
        const DriverRun r = hap({}, a);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        // All cases share this path, so a file left by one would also fail every later case.
        EXPECT_FALSE(exists(out)) << c.message;
    }
    // A read-threading run takes large k-mers.
    EXPECT_EQ(hap({}, {"--kmer_sizes", "85,95", path("big.vcf.gz")}).status, 0);
    // Two positional arguments: the first is taken as the output and the second must be refused.
    const DriverRun extra = hap({}, {out, path("other.vcf.gz")});
    EXPECT_EQ(extra.status, 1);
    EXPECT_NE(extra.err.find("Haplotyper: extra argument after output"), std::string::npos);
    const DriverRun none = hap({}, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("Haplotyper: missing output file"), std::string::npos);
}

} // namespace
} // namespace quiravel
