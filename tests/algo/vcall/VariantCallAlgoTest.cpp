// The variant-calling base: the genotype fields of a site, and the whole
// output path end to end through the test caller of the test driver (header,
// sharded temporary files merged in order, --merge of part files,
// --split_by_sample, write failures, bad options), checked with bcftools and
// tabix.
// test-processors: 4 VariantCallRun.ValidIndexedOutputWithHeader
// test-processors: 8 VariantCallRun.SameRecordsAtAnyThreadCountAndFromMergedShards
// test-processors: 4 VariantCallRun.SplitBySampleJoinsBackToTheWholeRun
// test-processors: 4 VariantCallRun.DbsnpIdsOfMatchingSites
// test-processors: 8 VariantCallRun.GVCFBlocksCoverTheRunAcrossShards
// test-processors: 4 VariantCallRun.GivenAllelesAreCalledAndKept
// test-processors: 4 VariantCallRun.ShardWriteFailureIsReportedAndLeavesNoOutput
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"
#include "base/Exception.h"
#include "base/LogMath.h"
#include "driver/DriverTestUtil.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {
namespace {

using namespace testutil;
using drivertest::DriverRun;
using drivertest::runTestDriver;

std::string sh(const std::string& cmd) {
    return capture(cmd);
}

// ---- genotype fields -------------------------------------------------------

TEST(VariantCallAlgoGenotype, FieldsOverWrittenAllelesOnly) {
    // REF, ALT1 (dropped), ALT2: genotypes over all three in VCF order are
    // 0/0 0/1 1/1 0/2 1/2 2/2; the written ones are 0/0, 0/2, 2/2.
    GenotypeLikelihoods gl;
    gl.ploidy = 2;
    gl.log10Likelihoods = {-3.0, -0.1, -9.0, -0.5, -7.0, -4.04};
    std::vector<int> pl, gt;
    int gq = 0;
    ASSERT_TRUE(VariantCallAlgo::genotypeFields(gl, {0, 2}, pl, gt, gq));
    // Best written: 0/2 at -0.5; PL = round(-10 (L - (-0.5))).
    EXPECT_EQ(pl, (std::vector<int>{25, 0, 35}));
    EXPECT_EQ(gt, (std::vector<int>{0, 1})); // written allele numbers
    EXPECT_EQ(gq, 25);

    // All alleles written: the full order, the best genotype, GQ capped at 99.
    gl.log10Likelihoods = {-30.0, -20.0, 0.0, -25.0, -40.0, -50.0};
    ASSERT_TRUE(VariantCallAlgo::genotypeFields(gl, {0, 1, 2}, pl, gt, gq));
    EXPECT_EQ(pl, (std::vector<int>{300, 200, 0, 250, 400, 500}));
    EXPECT_EQ(gt, (std::vector<int>{1, 1}));
    EXPECT_EQ(gq, 99);

    // Ties: the first genotype in order wins.
    gl.log10Likelihoods = {-1.0, -1.0, -1.0};
    ASSERT_TRUE(VariantCallAlgo::genotypeFields(gl, {0, 1}, pl, gt, gq));
    EXPECT_EQ(gt, (std::vector<int>{0, 0}));
    EXPECT_EQ(gq, 0);

    // An allele no genotype may name (<NON_REF> in gVCF mode): the best
    // genotype without it; PL and GQ as they are.
    gl.log10Likelihoods = {-3.0, -2.0, -5.0, -1.0, 0.0, -0.5}; // best 1/2, then 2/2, then 0/2
    ASSERT_TRUE(VariantCallAlgo::genotypeFields(gl, {0, 1, 2}, pl, gt, gq, 2));
    EXPECT_EQ(pl, (std::vector<int>{30, 20, 50, 10, 0, 5}));
    EXPECT_EQ(gt, (std::vector<int>{0, 1}));
    EXPECT_EQ(gq, 5);

    // No data, or too few likelihoods for the alleles: no call.
    gl.log10Likelihoods.clear();
    EXPECT_FALSE(VariantCallAlgo::genotypeFields(gl, {0, 1}, pl, gt, gq));
    gl.log10Likelihoods = {-1.0, -2.0, -3.0};
    EXPECT_FALSE(VariantCallAlgo::genotypeFields(gl, {0, 2}, pl, gt, gq));
}

// ---- site output ---------------------------------------------------------------

class ProbeCaller : public VariantCallAlgo {
public:
    explicit ProbeCaller(const AlgoContext& c) : VariantCallAlgo(c, "ProbeCaller") {}
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }
};

// An engine without a shard that writes its records to a file of its own.
class FileEngine : public VariantCallAlgo::Engine {
public:
    FileEngine(const AlgoContext& c, VariantCallAlgo& a, const std::string& path)
        : VariantCallAlgo::Engine(c, a), out(IOHandle::open(path.c_str(), "w")) {}
    void exec(Locus, Locus) override {}
    void writeVariant(VariantContext& rec) override { rec.write(out.get(), vca.header.samples); }
    std::unique_ptr<IOHandle> out;
};

// Makes the first sample homozygous for the last allele, as a genotype fixer
// would.
class FixFirstSample : public Annotator {
public:
    FixFirstSample() : Annotator(nullptr, 0) {}
    void annotate(VariantContext&, const AnnotationContext& ctx) override {
        if (!ctx.genotypes.empty() && !ctx.genotypes[0].empty()) {
            std::vector<int>& g = ctx.genotypes[0];
            g.assign(g.size(), 0);
            g.back() = 2;
        }
    }
};

// Writes SEEN: the copies of the last allele over the called genotypes.
class CountLastAllele : public Annotator {
public:
    CountLastAllele() : Annotator(nullptr, 0) {}
    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        int n = 0;
        for (const std::vector<int>& g : ctx.genotypes)
            if (!g.empty()) n += g.back();
        vc.addInfo("SEEN", n);
    }
};

TEST(VariantCallAlgoSite, GenotypeFieldsAnnotatorsAndQual) {
    if (!haveTool("bcftools")) GTEST_SKIP() << "needs bcftools";
    AlgoContext ctx;
    ProbeCaller algo(ctx);
    algo.sampleNames = {"s1", "s2", "s3"};
    algo.outputToSample = {0, 1, 2};
    algo.sampleToOutput = {0, 1, 2};
    for (const std::string& s : algo.sampleNames) algo.header.addSample(s.c_str());
    algo.header.setContigs({Contig{"c1", 0, 1000}}, nullptr);
    algo.header.addItem("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    algo.header.addInfo("SEEN", "1", "Integer", "\"Copies of the last allele\"");
    for (const char* f : {"GT", "GQ", "PL"}) algo.header.addStandardFormat(f);
    algo.extraAnnotators.push_back(std::make_unique<FixFirstSample>());

    const std::string dir = makeTempDir("vcsite_");
    FileEngine engine(ctx, algo, dir + "/body.vcf");
    engine.annotators.clear();
    engine.annotators.push_back(std::make_unique<CountLastAllele>());
    AnnotationContext site;
    site.contig = "c1";
    site.sampleNames = &algo.sampleNames;

    // REF A, ALT C not written, ALT T. Likelihoods over A, C, T in VCF
    // order 0/0 0/1 1/1 0/2 1/2 2/2; written genotypes 0/0, 0/2, 2/2.
    site.pos = 99;
    site.ref = Allele{"A", 1, 0};
    site.alts = {Allele{"C", 0, 0}, Allele{"T", 1, 0}};
    site.qual = 20;
    site.likelihoods.assign(3, GenotypeLikelihoods());
    site.likelihoods[0].log10Likelihoods = {-4.0, -0.2, -6.0, -1.0, -3.0, -2.3};
    site.likelihoods[1].ploidy = 3; // no data
    site.likelihoods[2].log10Likelihoods = {-0.1, -5, -9, -3, -9, -9};
    engine.vc.addFormat("s3", "GQ", 7); // the caller's own value stays
    engine.outputVariant(site);

    // Multi-allelic, both ALTs written; an infinite QUAL; a sample with no
    // likelihoods at all.
    site.pos = 199;
    site.ref = Allele{"G", 1, 0};
    site.alts = {Allele{"A", 1, 0}, Allele{"C", 1, 0}};
    site.qual = INFINITY;
    site.likelihoods.resize(2);
    site.likelihoods[0].log10Likelihoods = {-3, -2, -1, -2.5, -0.5, -4};
    engine.outputVariant(site);

    // QUAL unknown: written ".", not LowQual.
    site.pos = 299;
    site.qual = NAN;
    engine.outputVariant(site);
    ASSERT_EQ(engine.out->close(), 0);

    const std::vector<std::string> lines = splitLines(readFile(dir + "/body.vcf"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "c1\t100\t.\tA\tT\t20.00\tLowQual\tSEEN=2\tGT:GQ:PL\t0/1:13:30,0,13\t././.:.:.\t0/0:7:0,29,89");
    EXPECT_EQ(
        lines[1],
        "c1\t200\t.\tG\tA,C\t1000000.00\t.\tSEEN=2\tGT:GQ:PL\t1/2:5:25,15,5,20,0,35\t././.:.:.\t./.:.:.");
    EXPECT_EQ(lines[2].substr(0, 19), "c1\t300\t.\tG\tA,C\t.\t.\t");
    EXPECT_TRUE(engine.vc.format.empty() && engine.vc.info.empty()); // cleared after each write

    // bcftools reads the records and splits the multi-allelic one without
    // complaint about value counts.
    std::unique_ptr<IOHandle> h = IOHandle::open((dir + "/all.vcf").c_str(), "w");
    ASSERT_TRUE(algo.header.write(h.get()));
    ASSERT_EQ(h->close(), 0);
    expectRun("cat " + dir + "/body.vcf >> " + dir + "/all.vcf");
    std::string out;
    EXPECT_EQ(run("bcftools norm -m -any " + dir + "/all.vcf 2>&1 >" + dir + "/split.vcf", &out), 0);
    EXPECT_EQ(out.find("[W::"), std::string::npos) << out;
    EXPECT_EQ(out.find("[E::"), std::string::npos) << out;
    EXPECT_EQ(sh("bcftools view -H " + dir + "/split.vcf | cut -f2,5,10 | head -3"),
              "100\tT\t0/1:13:30,0,13\n200\tA\t1/0:5:25,15,5\n200\tC\t0/1:5:25,20,35\n");
    removeTree(dir);
}

TEST(VariantCallAlgoSite, GQBands) {
    AlgoContext ctx;
    ProbeCaller algo(ctx);
    std::vector<int> def;
    for (int b = 1; b < 60; ++b) def.push_back(b);
    for (int b : {60, 70, 80, 90, 99}) def.push_back(b);
    EXPECT_EQ(algo.gq_bands, def);
    EXPECT_EQ(algo.parseGQBands("1-60,60-99/10,99"), def);
    EXPECT_EQ(algo.parseGQBands("5,10-30/7,40-42"), (std::vector<int>{5, 10, 17, 24, 40, 41}));
    for (const char* bad :
         {"60-1", "0-99", "1-200", "a,b", "1-10,5", "10,10", "", "5,", "1-10/0", "5x", "-5"}) {
        try {
            algo.parseGQBands(bad);
            ADD_FAILURE() << bad;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error: ProbeCaller: invalid GQ bands ") + bad);
        }
    }
}

TEST(VariantCallAlgoSite, AlleleCountsDropAndReturnRules) {
    ensureLog10Tables(64);
    AlgoContext ctx;
    ProbeCaller algo(ctx);
    ASSERT_TRUE(VariantCallAlgo::coalescentPriors(0.001, 4, algo.snpPriors));
    ASSERT_TRUE(VariantCallAlgo::coalescentPriors(0.000125, 4, algo.indelPriors));
    EXPECT_EQ(algo.snpPriors.size(), 5u);
    EXPECT_NEAR(algo.snpPriors[2], std::log10(0.0005), 1e-12);
    std::vector<double> tooHigh;
    EXPECT_FALSE(VariantCallAlgo::coalescentPriors(0.5, 4, tooHigh));

    const std::string dir = makeTempDir("vcac_");
    FileEngine engine(ctx, algo, dir + "/body.vcf");
    const Allele ref{"A", 1, 0};
    // One sample: strong 0/1, nothing for the second ALT.
    GenotypeLikelihoods het;
    het.log10Likelihoods = {-20, 0, -20, -20, -20, -20};
    GenotypeLikelihoods weak;
    weak.log10Likelihoods = {-0.3, -0.25, -3, -3, -3, -4};
    struct Case {
        const char* what;
        GenotypeLikelihoods gl;
        int mode;
        int ret;
        int firstLength, secondLength;
    } cases[] = {
        {"variant", het, VariantCallAlgo::kEmitVariant, 1, 1, 0},
        {"gvcf keeps every ALT", het, VariantCallAlgo::kEmitGVCF, 1, 1, 1},
        {"all", het, VariantCallAlgo::kEmitAll, 1, 1, 0},
        {"weak variant", weak, VariantCallAlgo::kEmitVariant, 0, 0, 0},
        {"weak confident", weak, VariantCallAlgo::kEmitConfident, 0, 0, 0},
        {"weak all", weak, VariantCallAlgo::kEmitAll, -1, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Allele> alts = {Allele{"C", 1, 0}, Allele{"G", 1, 0}};
        double qual = -1;
        EXPECT_EQ(engine.calcAlleleCounts(ref, alts, {c.gl}, qual, c.mode, 30, 30, 0, true), c.ret) << c.what;
        EXPECT_EQ(alts[0].length, c.firstLength) << c.what;
        EXPECT_EQ(alts[1].length, c.secondLength) << c.what;
        EXPECT_NEAR(qual, -10 * engine.alleleCounts.log10PosteriorOfZero, 1e-9) << c.what;
        // Passing the ALTs again, lengths as they are now, changes nothing.
        const double first = qual;
        EXPECT_EQ(engine.calcAlleleCounts(ref, alts, {c.gl}, qual, c.mode, 30, 30, 0, true), c.ret) << c.what;
        EXPECT_EQ(qual, first);
        EXPECT_EQ(alts[1].length, c.secondLength) << c.what;
    }
    // The multinomial model decides the same way on a clear site.
    {
        std::vector<Allele> two = {Allele{"C", 1, 0}, Allele{"G", 1, 0}};
        double q = 0;
        EXPECT_EQ(engine.calcAlleleCounts(ref, two, {het}, q, VariantCallAlgo::kEmitVariant, 30, 30, 1, true),
                  1);
        EXPECT_EQ(two[0].length, 1);
        EXPECT_EQ(two[1].length, 0);
        EXPECT_GT(q, 30);
    }
    // No sample with likelihoods: 0, QUAL untouched.
    std::vector<Allele> alts = {Allele{"C", 1, 0}};
    double qual = 7;
    EXPECT_EQ(engine.calcAlleleCounts(ref, alts, {GenotypeLikelihoods()}, qual, 2, 30, 30, 0), 0);
    EXPECT_EQ(qual, 7);
    // More chromosomes than the shared priors cover.
    std::vector<GenotypeLikelihoods> many(4, het);
    for (auto& g : many) g.log10Likelihoods = {-20, 0, -20};
    EXPECT_EQ(engine.calcAlleleCounts(ref, alts, many, qual, 0, 30, 30, 0), 1);
    EXPECT_GT(qual, 100);
    engine.out->close();
    removeTree(dir);
}

// ---- end to end --------------------------------------------------------------

using drivertest::kExamples;
const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";

class VariantCallRun : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("bcftools", "tabix", "samtools");
        dir = makeTempDir("vcrun_");
    }
    void TearDown() override { removeTree(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A run of the test caller over the example; extra driver words go first.
    DriverRun call(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
                   const std::vector<std::string>& inputs = {kBam}) {
        std::vector<std::string> args = {"-r", kRef, "--traverse_param", "10000"};
        for (const auto& i : inputs) {
            args.push_back("-i");
            args.push_back(i);
        }
        args.insert(args.end(), driverWords.begin(), driverWords.end());
        args.push_back("--algo");
        args.push_back("TestVariantCaller");
        args.insert(args.end(), algoWords.begin(), algoWords.end());
        return runTestDriver(args);
    }

    std::string records(const std::string& vcf) { return sh("bcftools view -H " + path(vcf)); }

    std::string dir;
};

TEST_F(VariantCallRun, ValidIndexedOutputWithHeader) {
    const DriverRun r = call({"-t", "4"}, {path("a.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string err;
    EXPECT_EQ(run("bcftools view " + path("a.vcf.gz") + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run("bcftools norm -f " + kRef + " -c e -Ou -o /dev/null " + path("a.vcf.gz")), 0);
    EXPECT_EQ(sh("tabix -l " + path("a.vcf.gz")), "20_2000001_2100000\n");
    EXPECT_NE(records("a.vcf.gz"), "");

    const std::string h = sh("bcftools view -h " + path("a.vcf.gz"));
    for (const char* line :
         {"##contig=<ID=20_2000001_2100000,length=100000,assembly=", "##reference=file://",
          "##QuiravelCommandLine.TestVariantCaller=<ID=TestVariantCaller,Version=\"quiravel-1.0.0\",Date=\"",
          "##FILTER=<ID=LowQual,Description=\"Low quality\">", "##FORMAT=<ID=GT,", "##FORMAT=<ID=AD,",
          "##FORMAT=<ID=DP,", "##FORMAT=<ID=GQ,", "##FORMAT=<ID=PL,",
          "##INFO=<ID=MQ0,Number=1,Type=Integer,Description=\"Number of MAPQ == 0 reads\">",
          "##INFO=<ID=ExcessHet,Number=1,Type=Float,Description=\"Phred-scaled p-value for exact test of "
          "excess "
          "heterozygosity\">"})
        EXPECT_NE(h.find(line), std::string::npos) << line;
    EXPECT_NE(h.find(" --algo TestVariantCaller " + path("a.vcf.gz") + "\">"), std::string::npos);
    int infoLines = 0;
    for (const std::string& l : splitLines(h))
        if (l.rfind("##INFO=", 0) == 0) ++infoLines;
    EXPECT_EQ(infoLines, 17);

    // Every site's FORMAT values are consistent: DP = sum of AD, GQ <= 99,
    // one PL per genotype, LowQual exactly below the call confidence.
    const std::string q =
        sh("bcftools query -f '%QUAL\\t%FILTER\\t[%GT\\t%AD\\t%DP\\t%GQ\\t%PL]\\n' " + path("a.vcf.gz"));
    for (const std::string& l : splitLines(q)) {
        const std::vector<std::string> f = splitTabs(l);
        ASSERT_EQ(f.size(), 7u) << l;
        EXPECT_EQ(f[1] == "LowQual", std::stod(f[0]) < 30.0) << l;
        const size_t comma = f[3].find(',');
        ASSERT_NE(comma, std::string::npos) << l;
        const int sum = std::stoi(f[3].substr(0, comma)) + std::stoi(f[3].substr(comma + 1));
        EXPECT_EQ(sum, std::stoi(f[4])) << l;
        EXPECT_LE(std::stoi(f[5]), 99);
        EXPECT_EQ(std::count(f[6].begin(), f[6].end(), ','), 2) << l;
    }
}

TEST_F(VariantCallRun, SameRecordsAtAnyThreadCountAndFromMergedShards) {
    ASSERT_EQ(call({"-t", "1"}, {path("t1.vcf.gz")}).status, 0);
    ASSERT_EQ(call({"-t", "8"}, {path("t8.vcf.gz")}).status, 0);
    const std::string whole = records("t1.vcf.gz");
    EXPECT_EQ(records("t8.vcf.gz"), whole);

    ASSERT_EQ(call({"-t", "3", "--shard", "20_2000001_2100000:1-50000"}, {path("p1.vcf.gz")}).status, 0);
    ASSERT_EQ(call({"-t", "3", "--shard", "20_2000001_2100000:50001-100000"}, {path("p2.vcf.gz")}).status, 0);
    const DriverRun m = runTestDriver(
        {"--algo", "TestVariantCaller", "--merge", path("m.vcf.gz"), path("p1.vcf.gz"), path("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records("m.vcf.gz"), whole);
    EXPECT_EQ(sh("tabix -l " + path("m.vcf.gz")), "20_2000001_2100000\n");
    const int64_t in = fileSize(path("p1.vcf.gz")) + fileSize(path("p2.vcf.gz"));
    EXPECT_NE(m.err.find("input file size: " + std::to_string(in)), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("output file size: " + std::to_string(fileSize(path("m.vcf.gz")))),
              std::string::npos);

    // Every covered position with --emit_mode all, the variant sites among them.
    ASSERT_EQ(call({"-t", "4"}, {"--emit_mode", "all", "--annotation", "none", path("all.vcf.gz")}).status,
              0);
    const std::string all = sh("bcftools view -H -i 'ALT!=\".\"' " + path("all.vcf.gz") + " | cut -f1-6");
    EXPECT_GT(splitLines(records("all.vcf.gz")).size(), 10 * splitLines(whole).size());
    for (const std::string& l : splitLines(sh("bcftools view -H " + path("t1.vcf.gz") + " | cut -f1-6")))
        EXPECT_NE(all.find(l), std::string::npos) << l;
    EXPECT_EQ(sh("bcftools view -h " + path("all.vcf.gz") + " | grep -c '^##INFO' || true"), "0\n");
}

TEST_F(VariantCallRun, MergeFailuresLeaveNothingComplete) {
    ASSERT_EQ(call({"--shard", "20_2000001_2100000:1-50000"}, {path("p1.vcf.gz")}).status, 0);
    ASSERT_EQ(
        call({"--shard", "20_2000001_2100000:50001-100000"}, {"--annotation", "none", path("p2.vcf.gz")})
            .status,
        0);
    struct Case {
        const char* second;
        std::string message;
    } cases[] = {
        {"missing.vcf.gz", "Error: TestVariantCaller: Failed to open file " + path("missing.vcf.gz")},
        {"p2.vcf.gz", "Error: TestVariantCaller: Inconsistent header in file " + path("p2.vcf.gz")}};
    // --merge takes part files only.
    const DriverRun withInputs = call({}, {"--merge", path("m.vcf.gz"), path("p1.vcf.gz")});
    EXPECT_EQ(withInputs.status, 1);
    EXPECT_NE(withInputs.err.find("TestVariantCaller: --merge must not have input reference or bam files"),
              std::string::npos);
    const DriverRun noParts = runTestDriver({"--algo", "TestVariantCaller", "--merge", path("m.vcf.gz")});
    EXPECT_EQ(noParts.status, 1);
    EXPECT_NE(noParts.err.find("TestVariantCaller: no partial files for merge"), std::string::npos);
    for (const Case& c : cases) {
        const DriverRun m = runTestDriver(
            {"--algo", "TestVariantCaller", "--merge", path("m.vcf.gz"), path("p1.vcf.gz"), path(c.second)});
        EXPECT_NE(m.status, 0) << c.second;
        EXPECT_NE(m.err.find(c.message), std::string::npos) << m.err;
        EXPECT_FALSE(exists(path("m.vcf.gz")));
        EXPECT_FALSE(exists(path("m.vcf.gz.tbi")));
    }
}

TEST_F(VariantCallRun, SplitBySampleJoinsBackToTheWholeRun) {
    // A second copy of the reads under another sample.
    expectRun(
        "samtools view -h " + kBam +
        " | sed 's/SM:sample1/SM:sample2/; s/ID:rg1/ID:rg2/; s/RG:Z:rg1/RG:Z:rg2/' | samtools view -b -o " +
        path("s2.bam") + " - && samtools index " + path("s2.bam"));
    const std::vector<std::string> inputs = {kBam, path("s2.bam")};
    ASSERT_EQ(call({"-t", "4"}, {path("whole.vcf.gz")}, inputs).status, 0);
    writeFile(path("split.txt"),
              "# sample\tgroup\n\nsample1\t" + path("g1.vcf.gz") + "\nsample2\t" + path("g2.vcf.gz") + "\n");
    const DriverRun r =
        call({"-t", "4"}, {"--split_by_sample", path("split.txt"), path("main.vcf.gz")}, inputs);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"main.vcf.gz", "g1.vcf.gz", "g2.vcf.gz"}) {
        std::string err;
        EXPECT_EQ(run("bcftools view " + path(f) + " 2>&1 >/dev/null", &err), 0);
        EXPECT_EQ(err, "") << f;
        EXPECT_TRUE(exists(path(f) + ".tbi")) << f;
    }
    // Join on RECID: the site columns of main, the sample columns of each group.
    const std::string joined =
        sh("cd " + dir +
           " && bcftools query -f '%RECID\\t%CHROM\\t%POS\\t%REF\\t%ALT\\t%QUAL\\t%FILTER\\n' main.vcf.gz | "
           "sort -k1,1"
           " > m.txt && for g in g1 g2; do bcftools query -f '%RECID\\t[%GT:%AD:%DP:%GQ:%PL]\\n' $g.vcf.gz | "
           "sort "
           "-k1,1 > $g.txt; done && join -t \"$(printf '\\t')\" m.txt g1.txt | join -t \"$(printf '\\t')\" - "
           "g2.txt"
           " | cut -f2- | sort -k2,2n");
    const std::string expected =
        sh("bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%QUAL\\t%FILTER[\\t%GT:%AD:%DP:%GQ:%PL]\\n' " +
           path("whole.vcf.gz") + " | sort -k2,2n");
    EXPECT_EQ(joined, expected);
    EXPECT_GT(splitLines(expected).size(), 10u);

    // --sample: the named samples in the order given; the reads of the
    // others take no part, so one copy alone calls as the single input does.
    ASSERT_EQ(call({"-t", "4"}, {"--sample", "sample2,sample1", path("both.vcf.gz")}, inputs).status, 0);
    EXPECT_EQ(sh("bcftools query -l " + path("both.vcf.gz")), "sample2\nsample1\n");
    ASSERT_EQ(call({"-t", "4"}, {"--sample", "sample2", path("one.vcf.gz")}, inputs).status, 0);
    ASSERT_EQ(call({"-t", "4"}, {path("single.vcf.gz")}).status, 0);
    EXPECT_EQ(sh("bcftools query -l " + path("one.vcf.gz")), "sample2\n");
    EXPECT_EQ(records("one.vcf.gz"), records("single.vcf.gz"));
}

TEST_F(VariantCallRun, BadOptionsFailBeforeAnyOutput) {
    expectRun("samtools view -h " + kBam +
              " | sed 's/SM:sample1/SM:sample2/; s/ID:rg1/ID:rg2/; s/RG:Z:rg1/RG:Z:rg2/'" +
              " | samtools view -b -o " + path("s2.bam") + " - && samtools index " + path("s2.bam"));
    const std::vector<std::string> inputs = {kBam, path("s2.bam")};
    struct Case {
        std::string splitText; // empty: --annotation case
        std::string message;
    } cases[] = {
        {"", "TestVariantCaller: unknown annotation Foo\nTestVariantCaller: unknown annotation Bar\n"},
        {"sample1\tg1.vcf.gz\n", "TestVariantCaller: sample sample2 has no split group"},
        {"sample1\tg1.vcf.gz\nsample3\tg2.vcf.gz\n",
         "TestVariantCaller: sample sample3 is not in the output"},
        {"sample1\tg1.vcf.gz\nsample1\tg2.vcf.gz\n", "TestVariantCaller: sample sample1 is listed twice"},
        {"sample1 g1.vcf.gz\n", "TestVariantCaller: invalid split file line 1"},
        {"missing", "TestVariantCaller: cannot open split file "},
        {"samples",
         "TestVariantCaller: sample name sample1 is already specified\nTestVariantCaller: samples in the "
         "inputs: sample1, sample2\nTestVariantCaller: sample name nobody is not in input\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        if (c.splitText.empty()) {
            words = {"--annotation", "DP,Foo,!FS,,Bar"};
        } else if (c.splitText == "samples") {
            words = {"--sample", "sample1,sample1", "--sample", "nobody"};
        } else if (c.splitText == "missing") {
            words = {"--split_by_sample", path("nope.txt")};
        } else {
            writeFile(path("split.txt"), c.splitText);
            words = {"--split_by_sample", path("split.txt")};
        }
        words.push_back(path("o.vcf.gz"));
        const DriverRun r = call({}, words, inputs);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.splitText.empty()) {
            EXPECT_NE(r.err.find("TestVariantCaller: unknown annotations"), std::string::npos);
        }
        if (c.splitText == "samples") {
            EXPECT_NE(r.err.find("TestVariantCaller: invalid sample list"), std::string::npos);
        }
        EXPECT_FALSE(exists(path("o.vcf.gz")));
    }
}

TEST_F(VariantCallRun, HeterozygosityTooHighFailsBeforeAnyOutput) {
    expectRun("samtools view -h " + kBam +
              " | sed 's/SM:sample1/SM:sample2/; s/ID:rg1/ID:rg2/; s/RG:Z:rg1/RG:Z:rg2/'" +
              " | samtools view -b -o " + path("s2.bam") + " - && samtools index " + path("s2.bam"));
    // The priors over every chromosome of the output samples (two per
    // sample) must leave room for no alternate copy: h (1 + 1/2 + ...) < 1.
    struct Case {
        std::string option, value;
        std::vector<std::string> inputs;
        std::string limit;
    } cases[] = {
        {"--snp_heterozygosity", "0.7", {kBam}, "0.666667"},
        {"--indel_heterozygosity", "0.5", {kBam, path("s2.bam")}, "0.48"},
    };
    for (const Case& c : cases) {
        const DriverRun r = call({}, {c.option, c.value, path("h.vcf.gz")}, c.inputs);
        // A failed init ends the run at once, as every algorithm failure does.
        EXPECT_EQ(r.status, 255) << c.option;
        EXPECT_NE(r.err.find("The heterozygosity value is set too high, please reduce it to below " +
                             c.limit + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Invalid sum of priors"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(path("h.vcf.gz")));
        EXPECT_FALSE(exists(path("h.vcf.gz.tbi")));
    }
}

TEST_F(VariantCallRun, DbsnpIdsOfMatchingSites) {
    ASSERT_EQ(call({"-t", "4"}, {path("plain.vcf.gz")}).status, 0);
    // Known sites: every other called site with its ALT (some written long,
    // with a common suffix), every fourth with another ALT, and a site
    // nobody calls.
    const std::string calls =
        sh("bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\n' " + path("plain.vcf.gz"));
    std::string body;
    std::map<std::string, std::string> expected; // POS -> ID
    int n = 0;
    for (const std::string& l : splitLines(calls)) {
        const std::vector<std::string> f = splitTabs(l);
        ++n;
        if (n % 2 == 1) {
            const std::string id = "rs" + f[1];
            const std::string suffix = n % 4 == 1 ? "GT" : "";
            body +=
                f[0] + "\t" + f[1] + "\t" + id + "\t" + f[2] + suffix + "\t" + f[3] + suffix + "\t.\t.\t.\n";
            expected[f[1]] = id;
        } else if (n % 4 == 0) {
            body +=
                f[0] + "\t" + f[1] + "\trsOther\t" + f[2] + "\t" + (f[3] == "A" ? "C" : "A") + "\t.\t.\t.\n";
        }
    }
    ASSERT_GT(expected.size(), 10u);
    writeFile(path("db.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=20_2000001_2100000,length=100000>\n"
                              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                                  body);
    expectRun("bgzip -f " + path("db.vcf") + " && tabix -p vcf " + path("db.vcf.gz"));
    const DriverRun r = call({"-t", "4"}, {"--dbsnp", path("db.vcf.gz"), path("ids.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string err;
    EXPECT_EQ(run("bcftools view " + path("ids.vcf.gz") + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    int withId = 0;
    for (const std::string& l :
         splitLines(sh("bcftools query -f '%POS\\t%ID\\t%DB\\n' " + path("ids.vcf.gz")))) {
        const std::vector<std::string> f = splitTabs(l);
        auto it = expected.find(f[0]);
        if (it != expected.end()) {
            EXPECT_EQ(f[1] + " " + f[2], it->second + " 1") << l;
            ++withId;
        } else {
            EXPECT_EQ(f[1] + " " + f[2], ". .") << l;
        }
    }
    EXPECT_EQ(withId, (int)expected.size());

    // Known sites on a contig of the same name and another length.
    writeFile(path("other.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=20_2000001_2100000,length=5000>\n"
                                 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                 "20_2000001_2100000\t10\trs1\tA\tC\t.\t.\t.\n");
    expectRun("bgzip -f " + path("other.vcf") + " && tabix -p vcf " + path("other.vcf.gz"));
    const DriverRun bad = call({}, {"--dbsnp", path("other.vcf.gz"), path("bad.vcf.gz")});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("TestVariantCaller: contigs in vcf " + path("other.vcf.gz") +
                           " are not compatible with the reference"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(exists(path("bad.vcf.gz")));
}

TEST_F(VariantCallRun, GVCFBlocksCoverTheRunAcrossShards) {
    ASSERT_EQ(
        call({"-t", "8", "--traverse_param", "3000"}, {"--emit_mode", "gvcf", path("g8.vcf.gz")}).status, 0);
    std::string err;
    EXPECT_EQ(run("bcftools view " + path("g8.vcf.gz") + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run("bcftools convert --gvcf2vcf -f " + kRef + " -Ou -o /dev/null " + path("g8.vcf.gz")), 0);
    EXPECT_EQ(run("bcftools norm -f " + kRef + " -c e -Ou -o /dev/null " + path("g8.vcf.gz")), 0);
    EXPECT_EQ(sh("tabix -l " + path("g8.vcf.gz")), "20_2000001_2100000\n");

    // Every position of the contig once, blocks and sites together.
    uint32_t next = 1;
    int blocks = 0, sites = 0, misplaced = 0;
    std::vector<std::pair<int, int>> bands;
    for (const std::string& l :
         splitLines(sh("bcftools view -h " + path("g8.vcf.gz") + " | grep '^##GVCFBlock'"))) {
        int lo = -1, hi = -1;
        ASSERT_EQ(sscanf(l.c_str(), "##GVCFBlock%d-%d=minGQ=", &lo, &hi), 2) << l;
        EXPECT_NE(l.find("=minGQ=" + std::to_string(lo) + "(inclusive),maxGQ=" + std::to_string(hi) +
                         "(exclusive)"),
                  std::string::npos);
        bands.emplace_back(lo, hi);
    }
    ASSERT_EQ(bands.size(), 65u); // the default bands: 0, 1..59, 60, 70, 80, 90, 99
    for (const std::string& l :
         splitLines(sh("bcftools query -f '%POS\\t%END\\t%ALT\\t[%GQ\\t%PL]\\n' " + path("g8.vcf.gz")))) {
        const std::vector<std::string> f = splitTabs(l);
        ASSERT_EQ(f.size(), 5u) << l;
        const uint32_t pos = (uint32_t)std::stoul(f[0]);
        if (pos != next) ++misplaced;
        if (f[2] == "<NON_REF>") {
            ++blocks;
            next = (uint32_t)std::stoul(f[1]) + 1;
            if (f[4].rfind("0,", 0) == 0) {
                const int gq = std::stoi(f[3]);
                bool inBand = false;
                for (const auto& b : bands) inBand = inBand || (b.first <= gq && gq < b.second);
                EXPECT_TRUE(inBand) << l;
            }
        } else {
            ++sites;
            next = pos + 1;
        }
    }
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(next, 100001u);
    EXPECT_GT(blocks, 100);
    EXPECT_GT(sites, 10);

    // One shard, and two part files merged: the same records.
    ASSERT_EQ(
        call({"-t", "1", "--traverse_param", "1000000"}, {"--emit_mode", "gvcf", path("g1.vcf.gz")}).status,
        0);
    const std::string whole = records("g8.vcf.gz");
    EXPECT_EQ(records("g1.vcf.gz"), whole);
    ASSERT_EQ(
        call({"-t", "3", "--shard", "20_2000001_2100000:1-50000"}, {"--emit_mode", "gvcf", path("p1.vcf.gz")})
            .status,
        0);
    ASSERT_EQ(call({"-t", "3", "--shard", "20_2000001_2100000:50001-100000"},
                   {"--emit_mode", "gvcf", path("p2.vcf.gz")})
                  .status,
              0);
    const DriverRun m = runTestDriver({"--algo", "TestVariantCaller", "--emit_mode", "gvcf", "--merge",
                                       path("m.vcf.gz"), path("p1.vcf.gz"), path("p2.vcf.gz")});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records("m.vcf.gz"), whole);
}

TEST_F(VariantCallRun, GVCFNeedsOneSample) {
    expectRun("samtools view -h " + kBam +
              " | sed 's/SM:sample1/SM:sample2/; s/ID:rg1/ID:rg2/; s/RG:Z:rg1/RG:Z:rg2/'" +
              " | samtools view -b -o " + path("s2.bam") + " - && samtools index " + path("s2.bam"));
    const DriverRun r = call({}, {"--emit_mode", "gvcf", path("g.vcf.gz")}, {kBam, path("s2.bam")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("TestVariantCaller: gvcf emit mode requires exactly one sample"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(path("g.vcf.gz")));
}

TEST_F(VariantCallRun, GivenAllelesAreCalledAndKept) {
    ASSERT_EQ(call({"-t", "4"}, {path("plain.vcf.gz")}).status, 0);
    const std::vector<std::string> calls =
        splitLines(sh("bcftools query -f '%POS\\t%REF\\t%ALT\\n' " + path("plain.vcf.gz") + " | head -2"));
    ASSERT_EQ(calls.size(), 2u);
    const std::vector<std::string> first = splitTabs(calls[0]), second = splitTabs(calls[1]);
    // A called site with its ALT, a called site with another ALT, a covered
    // reference position and the contig's last base.
    auto refAt = [&](int pos) {
        const std::string r = sh("samtools faidx " + kRef + " 20_2000001_2100000:" + std::to_string(pos) +
                                 "-" + std::to_string(pos) + " | tail -1");
        return r.substr(0, 1);
    };
    const std::string other = second[2] == "A" ? "C" : "A";
    struct Site {
        int pos;
        std::string ref, alt;
    } sites[] = {{std::stoi(first[0]), first[1], first[2]},
                 {std::stoi(second[0]), second[1], other},
                 {std::stoi(second[0]) + 3, refAt(std::stoi(second[0]) + 3), "T"},
                 {100000, refAt(100000), "C"}};
    std::string body;
    for (Site& s : sites) {
        if (s.alt == s.ref) s.alt = "G";
        body +=
            "20_2000001_2100000\t" + std::to_string(s.pos) + "\t.\t" + s.ref + "\t" + s.alt + "\t.\t.\t.\n";
    }
    writeFile(path("given.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=20_2000001_2100000,length=100000>\n"
                                 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                                     body);
    expectRun("bgzip -f " + path("given.vcf") + " && tabix -p vcf " + path("given.vcf.gz"));

    ASSERT_EQ(
        call({"-t", "4"}, {"--emit_mode", "all", "--given", path("given.vcf.gz"), path("all.vcf.gz")}).status,
        0);
    std::string expected;
    for (const Site& s : sites) expected += std::to_string(s.pos) + "\t" + s.ref + "\t" + s.alt + "\n";
    EXPECT_EQ(sh("bcftools query -f '%POS\\t%REF\\t%ALT\\n' " + path("all.vcf.gz")), expected);
    // In variant mode only the site that is called with its own ALT.
    ASSERT_EQ(call({"-t", "4"}, {"--given", path("given.vcf.gz"), path("var.vcf.gz")}).status, 0);
    EXPECT_EQ(sh("bcftools query -f '%POS\\t%REF\\t%ALT\\n' " + path("var.vcf.gz")),
              splitLines(expected)[0] + "\n");

    const DriverRun missing = call({}, {"--given", path("nope.vcf.gz"), path("x.vcf.gz")});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find(path("nope.vcf.gz")), missing.err.rfind(path("nope.vcf.gz"))) << missing.err;
    EXPECT_FALSE(exists(path("x.vcf.gz")));
}

TEST_F(VariantCallRun, ShardWriteFailureIsReportedAndLeavesNoOutput) {
    const DriverRun r = call({"-t", "4"}, {"--fail_write_shard", "3", path("f.vcf.gz")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TestVariantCaller: failed to write to temp file"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("f.vcf.gz")));
    EXPECT_FALSE(exists(path("f.vcf.gz.tbi")));
    EXPECT_EQ(listDir(dir), std::vector<std::string>{});
}

} // namespace
} // namespace quiravel
