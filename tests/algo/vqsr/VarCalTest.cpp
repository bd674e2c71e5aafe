// VarCal: its pieces (allele masks, priors, annotation transforms, record
// text) and whole runs of the driver on a seeded synthetic call set.
// test-processors: 4 VarCalTest.WritesIndexedRecalibrationTranchesAndPlot
// test-processors: 4 VarCalTest.IndelsWithoutRankSumsScoreFinitely
// test-processors: 8 VarCalTest.SameFilesAtOneAndEightThreads
#include "algo/vqsr/VarCal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>

#include "TestUtil.h"
#include "base/Exception.h"
#include "base/RunTag.h"
#include "driver/DriverTestUtil.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {
namespace {

using namespace testutil;

std::string toolsDir() {
    return std::string(TEST_DATA_DIR) + "/../tools";
}

// The synthetic set, made once for the whole program.
const std::string& dataDir() {
    static const std::string dir = [] {
        const std::string d = tempPath("set");
        expectRun("/usr/bin/python3 " + toolsDir() + "/make_vqsr_synthetic.py " + d +
                  " --sites 3000 --dims 3 --seed 4 --indels 0.1");
        return d;
    }();
    return dir;
}

std::string baseArgs() {
    const std::string& d = dataDir();
    return " -r " + d + "/ref.fa --algo VarCal --vcf " + d + "/calls.vcf.gz --resource " + d +
           "/train.vcf.gz --resource_param train,training=true,truth=true,prior=15 --resource " + d +
           "/truth.vcf.gz --resource_param truth,known=true,prior=15 --annotation QD --annotation MQ "
           "--annotation FS";
}

// Runs the driver; its status, and its standard error in *err.
int driver(const std::string& args, std::string* err = nullptr) {
    const std::string errPath = tempPath("driver.err");
    const int rc = run(drivertest::driverCommand(args) + " 2>" + errPath);
    if (err) *err = readFile(errPath);
    return rc;
}

// Every option a message line names is listed by VarCal's help.
void expectOptionsListed(const std::string& line) {
    static const std::string help = [] {
        std::string text;
        EXPECT_EQ(driver("--help algo VarCal", &text), 0);
        return text;
    }();
    const std::regex option("--[a-z_]+");
    for (auto m = std::sregex_iterator(line.begin(), line.end(), option); m != std::sregex_iterator(); ++m)
        EXPECT_TRUE(help.find("  " + m->str() + " ") != std::string::npos ||
                    help.find("  " + m->str() + "\n") != std::string::npos)
            << m->str() << " in " << line << "\n"
            << help;
}

TEST(VarCalTest, AlleleMasks) {
    const struct {
        const char* ref;
        const char* alt;
        int mask;
        int altCount;
    } cases[] = {
        {"A", "G", 1, 1}, {"A", "A,AT", 2, 2}, {"AC", "GT", 4, 1},   {"A", "G,AT", 3, 2},  {"A", ".", 1, 1},
        {"A", "A", 0, 1}, {"A", ",", 0, 2},    {"AC", "GT,A", 6, 2}, {"A", "<DEL>", 2, 1},
    };
    for (const auto& c : cases) {
        int16_t n = 0;
        EXPECT_EQ(classifyAlleles(c.ref, c.alt, &n), c.mask) << c.ref << ">" << c.alt;
        EXPECT_EQ(n, c.altCount) << c.ref << ">" << c.alt;
    }
}

TEST(VarCalTest, PriorsAndRecordText) {
    EXPECT_NEAR(phredToLog10Odds(2.0), -0.233, 0.0005);
    EXPECT_NEAR(phredToLog10Odds(15.0), std::log10(1 - std::pow(10, -1.5)) + 1.5, 1e-12);
    const std::vector<std::string> names = {"QD", "MQ"};
    VariantDatum d;
    d.pos = 999;
    d.refLen = 1;
    d.lod = 3.14159;
    d.training = true;
    d.culprit = 1;
    EXPECT_EQ(VarCal::recalInfo(d, names), "END=1000;POSITIVE_TRAIN_SITE;VQSLOD=3.1416;culprit=MQ");
    d.bad = true;
    d.culprit = -1;
    d.refLen = 3;
    EXPECT_EQ(VarCal::recalInfo(d, names),
              "END=1002;NEGATIVE_TRAIN_SITE;POSITIVE_TRAIN_SITE;VQSLOD=3.1416;culprit=NULL");
}

// The run tag covers the recal records as a VCF reader reads them: a
// record written again by a VCF tool (trailing zeros trimmed, a Float at 6
// significant digits, a tie rounded away from zero) keeps it; a value
// changed beyond that precision, a whole number changed by 1, or a record
// moved gives another tag.
TEST(VarCalTest, RecalTagCoversRecordValuesNotTheirText) {
    const std::string written = "chr1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1234567;POSITIVE_TRAIN_SITE;"
                                "VQSLOD=26.0720;culprit=MQ";
    const std::string second = "chr1\t1001\t.\tN\t<VQSR>\t.\t.\tEND=1001;VQSLOD=-102.3125;culprit=QD";
    auto tagOf = [](const std::vector<std::string>& records) {
        RecalTagDigest digest("rows\n");
        for (const std::string& r : records) digest.addRecord(r.data(), r.size());
        return digest.tag();
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string tag = tagOf({written, second});
    EXPECT_EQ(tag.rfind(RecalTagDigest::kPrefix, 0), 0u);
    EXPECT_EQ(tag.size(), strlen(RecalTagDigest::kPrefix) + runtag::kDigits);
    EXPECT_TRUE(RecalTagDigest::coversValues(tag));
    EXPECT_FALSE(RecalTagDigest::coversValues(tag.substr(strlen(RecalTagDigest::kPrefix))));
    const struct {
        std::string first, second;
        bool same;
    } cases[] = {
        {replaced(written, "26.0720", "26.072"), replaced(second, "-102.3125", "-102.313"), true},
        {replaced(written, "26.0720", "2.6072e+01"), second, true},
        {replaced(written, "\t.\t.\t", "\t12\tPASS\t"), second, true},
        {written, replaced(second, "-102.3125", "-102.312"), false},
        {replaced(written, "26.0720", "27.0720"), second, false},
        {replaced(written, "26.0720", "26.0730"), second, false},
        {replaced(written, "END=1234567", "END=1234568"), second, false},
        {replaced(written, "POSITIVE_TRAIN_SITE;", ""), second, false},
        {replaced(written, "culprit=MQ", "culprit=QD"), second, false},
        {replaced(written, "chr1\t1000", "chr1\t1002"), second, false},
        {second, written, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagOf({c.first, c.second}) == tag, c.same) << c.first << "\n" << c.second;
    // Keys written apart and digested in record order, in pieces of any
    // size, give addRecord's tag.
    std::string keys;
    for (const std::string& r : {written, second}) {
        const size_t at = keys.size();
        keys.resize(at + RecalTagDigest::keyBound(r.size()));
        keys.resize(
            static_cast<size_t>(RecalTagDigest::writeKey(r.data(), r.size(), &keys[at]) - keys.data()));
    }
    for (size_t split : {size_t{0}, size_t{1}, keys.size() / 2, keys.size()}) {
        RecalTagDigest digest("rows\n");
        digest.addKeys(keys.data(), split);
        digest.addKeys(keys.data() + split, keys.size() - split);
        EXPECT_EQ(digest.tag(), tag) << split;
    }
    // A score just below 0 is printed "-0" once written again.
    EXPECT_EQ(tagOf({replaced(written, "26.0720", "-0.0000")}), tagOf({replaced(written, "26.0720", "-0")}));
    EXPECT_NE(tagOf({replaced(written, "26.0720", "-0.0000")}), tagOf({replaced(written, "26.0720", "0")}));
}

TEST(VarCalTest, PlotValuesAreClamped) {
    const struct {
        double lod;
        const char* text;
    } cases[] = {
        {-10, "-4.0000"}, {2.5, "2.5000"}, {4.00001, "4.0000"}, {NAN, "4.0000"}, {-INFINITY, "-4.0000"}};
    for (const auto& c : cases) {
        char buf[32];
        snprintf(buf, sizeof buf, "%.4f", VarCal::plotLod(c.lod));
        EXPECT_STREQ(buf, c.text) << c.lod;
    }
}

std::unique_ptr<VarCal> makeVarCal(FAHandle& fa, const std::vector<std::string>& extra) {
    AlgoContext ctx;
    ctx.reference = &fa;
    static AlgoContext keep; // the algorithm keeps a pointer to its context
    keep = ctx;
    const std::string& d = dataDir();
    std::vector<std::string> words = {"VarCal",
                                      "--vcf",
                                      d + "/calls.vcf.gz",
                                      "--resource",
                                      d + "/train.vcf.gz",
                                      "--resource_param",
                                      "t,training=true",
                                      "--tranches_file",
                                      tempPath("unused.tranches")};
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back(tempPath("unused.vcf"));
    Words w(words);
    testing::internal::CaptureStderr();
    auto v = std::make_unique<VarCal>(keep, w.argc(), w.argv());
    testing::internal::GetCapturedStderr();
    return v;
}

TEST(VarCalTest, MappingQualityLogitAndJitter) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    FAHandle fa((dataDir() + "/ref.fa").c_str());
    {
        auto v = makeVarCal(fa, {"--annotation", "MQ", "--annotation", "FS", "--max_mq", "60"});
        for (double mq : {59.99, 60.000001, 59.999995}) {
            VariantDatum d;
            d.x = {mq, 0.02};
            v->data.push_back(d);
        }
        testing::internal::CaptureStderr();
        v->prepareData();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NEAR(v->data[0].x[0], std::log(3000.0), 1e-9); // about 8.006, no jitter
        EXPECT_TRUE(std::isnan(v->data[1].x[0]));
        // Within 0.01 of the cap's logit: jittered.
        EXPECT_NE(v->data[2].x[0], std::log((59.999995 + 0.01) / (60.01 - 59.999995)));
        EXPECT_DOUBLE_EQ(v->data[0].x[1], 0.02);
        EXPECT_NE(
            err.find("maximum values of MQ in the vcf files is 60.000001, bigger than --max_mq 60.000000"),
            std::string::npos);
    }
    {
        auto v = makeVarCal(fa, {"--annotation", "mq", "--annotation", "fs"});
        const double values[][2] = {{0, 0}, {0.5, 0.02}};
        for (const auto& x : values) {
            VariantDatum d;
            d.x = {x[0], x[1]};
            v->data.push_back(d);
        }
        v->prepareData();
        EXPECT_NE(v->data[0].x[0], 0.0);
        EXPECT_LT(std::fabs(v->data[0].x[0]), 0.5);
        EXPECT_NE(v->data[0].x[1], 0.0);
        EXPECT_LT(std::fabs(v->data[0].x[1]), 0.1);
        EXPECT_DOUBLE_EQ(v->data[1].x[0], 0.5);
        EXPECT_DOUBLE_EQ(v->data[1].x[1], 0.02);
    }
}

// A model that scores a site as not a number: the line before the failure
// names the model, its Gaussians, annotations and sites, and the options
// that change it, each listed by the help.
TEST(VarCalTest, ModelThatCannotBeTrainedNamesItsFix) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    FAHandle fa((dataDir() + "/ref.fa").c_str());
    auto v = makeVarCal(fa, {"--annotation", "QD", "--annotation", "MQ", "--max_neg_gaussians", "3"});
    const struct {
        const char* model;
        int gaussians;
        size_t sites;
        const char* kind;
        std::string line;
    } cases[] = {
        {"positive", 8, 1655, "training sites",
         "VarCal: the positive model could not be trained: 8 Gaussians over 2 annotations, fitted to 1655 "
         "training sites, scored a site as not a number; fewer Gaussians fit a small or clean call set: a "
         "--max_gaussians below 8 (now 8)\n"},
        {"positive", 1, 3, "training sites",
         "VarCal: the positive model could not be trained: 1 Gaussian over 2 annotations, fitted to 3 "
         "training "
         "sites, scored a site as not a number; one Gaussian is the fewest: leave out an --annotation\n"},
        {"negative", 3, 12, "negative sites",
         "VarCal: the negative model could not be trained: 3 Gaussians over 2 annotations, fitted to 12 "
         "negative sites, scored a site as not a number; fewer Gaussians fit a small or clean call set: a "
         "--max_neg_gaussians below 3 (now 3), or more negative sites: a higher --bad_lod_thresh (now -5)\n"},
    };
    for (const auto& c : cases) {
        const std::string line = v->modelFailure(c.model, c.gaussians, 2, c.sites, c.kind);
        EXPECT_EQ(line, c.line);
        expectOptionsListed(line);
    }
}

TEST(VarCalTest, WritesIndexedRecalibrationTranchesAndPlot) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("run1");
    expectRun("mkdir -p " + out);
    std::string err;
    ASSERT_EQ(driver("-t 4" + baseArgs() + " --tranches_file " + out + "/snp.tranches --plot_file " + out +
                         "/snp.plot " + out + "/recal.vcf.gz",
                     &err),
              0)
        << err;
    EXPECT_NE(err.find("maxGaussians = 8"), std::string::npos);
    // Every SNP record of the input has its line, in input order.
    const std::string calls =
        capture("bcftools view -H -v snps,mnps " + dataDir() + "/calls.vcf.gz | cut -f1,2");
    const std::string recal = capture("bcftools view -H " + out + "/recal.vcf.gz | cut -f1,2");
    EXPECT_EQ(recal, calls);
    EXPECT_EQ(outputOf("bcftools view " + out + "/recal.vcf.gz 2>&1 >/dev/null"), "");
    expectRun("cp " + out + "/recal.vcf.gz " + out + "/copy.vcf.gz && tabix -f -p vcf " + out +
              "/copy.vcf.gz");
    for (const char* region : {"chr1", "chr2:1000-20000", "chr1:15000-15200"})
        EXPECT_EQ(capture("tabix " + out + "/recal.vcf.gz " + region),
                  capture("tabix " + out + "/copy.vcf.gz " + region))
            << region;
    // Two comment lines, the run tag, the digest of the other lines, the
    // column line and four rows.
    const std::vector<std::string> tranches = splitLines(readFile(out + "/snp.tranches"));
    ASSERT_EQ(tranches.size(), 9u);
    EXPECT_EQ(tranches[2].substr(0, 8), "#runTag=");
    EXPECT_EQ(tranches[3].substr(0, 12), "#rowsDigest=");
    EXPECT_EQ(tranches[5].substr(0, 6), "90.00,");
    EXPECT_NE(tranches[8].find("VQSRTrancheSNP99.90to100.00,SNP,"), std::string::npos);
    // Three annotations: three pairs, each a data block and a 61 x 61 grid.
    const std::string plot = readFile(out + "/snp.plot");
    for (const char* h : {"#SNP_vqsr_data_0_1\n", "#SNP_vqsr_simu_0_2\n", "#SNP_vqsr_simu_1_2\n"})
        EXPECT_NE(plot.find(h), std::string::npos) << h;
    size_t simuLines = 0;
    bool inSimu = false;
    for (const std::string& l : splitLines(plot)) {
        if (l[0] == '#')
            inSimu = l.find("_simu_") != std::string::npos;
        else if (inSimu && l.find(",lod") == std::string::npos)
            ++simuLines;
    }
    EXPECT_EQ(simuLines, 3u * 3721u);
    // The held-out truth sites mostly score above the tranche cut of 99.
    double cut99 = 0;
    ASSERT_EQ(sscanf(tranches[6].c_str(), "99.00,%*d,%*d,%*f,%*f,%lf", &cut99), 1);
    const std::string held = capture("bcftools isec -n=2 -w1 -c all " + out + "/recal.vcf.gz " + dataDir() +
                                     "/heldout.vcf.gz | bcftools query -f '%VQSLOD\\n'");
    size_t total = 0, pass = 0;
    for (const std::string& l : splitLines(held)) {
        ++total;
        pass += std::stod(l) >= cut99;
    }
    ASSERT_GT(total, 100u);
    EXPECT_GE(static_cast<double>(pass) / total, 0.94);
}

// The file without its command-line header line (thread count, names and
// date differ).
std::string masked(const std::string& path) {
    return std::regex_replace(readFile(path), std::regex("##QuiravelCommandLine[^\n]*\n"), "");
}

TEST(VarCalTest, SameFilesAtOneAndEightThreads) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("threads");
    expectRun("mkdir -p " + out);
    for (const char* t : {"1", "8"}) {
        const std::string p = out + "/t" + t;
        std::string err;
        ASSERT_EQ(driver(std::string("-t ") + t + " --traverse_param 5000" + baseArgs() +
                             " --var_type BOTH --partsize 500 --tranches_file " + p +
                             ".tranches --plot_file " + p + ".plot --plot_simu_steps 10 " + p + ".vcf.gz",
                         &err),
                  0)
            << err;
    }
    expectRun("gzip -dc " + out + "/t1.vcf.gz > " + out + "/t1.txt && gzip -dc " + out + "/t8.vcf.gz > " +
              out + "/t8.txt");
    EXPECT_EQ(masked(out + "/t1.txt"), masked(out + "/t8.txt"));
    EXPECT_EQ(readFile(out + "/t1.tranches"), readFile(out + "/t8.tranches"));
    EXPECT_EQ(readFile(out + "/t1.plot"), readFile(out + "/t8.plot"));
    EXPECT_FALSE(readFile(out + "/t1.plot").empty());
}

TEST(VarCalTest, BadOptionsAndInputsFailWithTheirMessage) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string& d = dataDir();
    const std::string out = tempPath("bad");
    expectRun("mkdir -p " + out + " && cp " + d + "/calls.vcf.gz " + out + "/noindex.vcf.gz");
    writeFile(out + "/other.fa", ">chrX\nACGT\n");
    expectRun("samtools faidx " + out + "/other.fa");
    const std::string tail = " --tranches_file " + out + "/x.tranches " + out + "/x.vcf.gz";
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {baseArgs() + " --max_gaussians 0" + tail, "VarCal: max_gaussians val 0 is not an integer >= 1"},
        {baseArgs() + " --max_iter 0" + tail, "VarCal: max_iter val 0 is not an integer >= 1"},
        {baseArgs() + " --iter_for_marginal 0" + tail,
         "VarCal: iter_for_marginal val 0 is not an integer >= 1"},
        {baseArgs() + " --plot_simu_steps -1" + tail,
         "VarCal: plot_simu_steps val -1 is not an integer >= 1"},
        {baseArgs() + " --tranche 101" + tail,
         "VarCal: tranche val 101 is out of range [0.000000, 100.000000]"},
        {baseArgs() + " --max_mq -1" + tail, "VarCal: max_mq val -1 is not a double >= 0.000000"},
        {baseArgs() + " --kmeans_iter 99999999999" + tail,
         "VarCal: kmeans_iter val 99999999999 is out of range"},
        {baseArgs() + " --var_type MNP" + tail, "VarCal: Invalid var_type value MNP"},
        {baseArgs() + " --srand x" + tail, "VarCal: Invalid srand value x"},
        {baseArgs() + " --annotation QD" + tail, "VarCal: --annotation QD duplicated"},
        {baseArgs() + " --resource " + d + "/train.vcf.gz" + tail,
         "VarCal: --resource_param need follow --resource"},
        {baseArgs() + " --prior_counts 3" + tail,
         "VarCal: prior_counts 3 must be bigger than number of annotations 3. Please increase prior_counts."},
        {baseArgs() + " --bogus 1" + tail, "VarCal: unknown option"},
        {baseArgs() + " " + out + "/x.vcf.gz", "VarCal: missing option --tranches_file"},
        {baseArgs() + tail + " extra", "VarCal: extra argument after output"},
        {"-r " + d + "/ref.fa --algo VarCal --vcf " + d + "/calls.vcf.gz --resource " + d +
             "/train.vcf.gz --resource_param train" + " --annotation QD" + tail,
         "ValCal: Failed to parse training data source train"},
        {baseArgs() + " --resource " + d + "/train.vcf.gz --resource_param t,known=maybe" + tail,
         "resource_param: Invalid known value maybe"},
        {"-r " + out + "/other.fa" + baseArgs().substr(baseArgs().find(" --algo")) + tail,
         "VarCal: Contigs in vcf " + d + "/calls.vcf.gz are not compatible with reference"},
        {baseArgs() + " --aggregate_data " + out + "/noindex.vcf.gz" + tail, "noindex.vcf.gz"},
        {baseArgs() + " --tranches_file " + out + "/x.tranches " + out + "/missing/x.vcf.gz",
         "missing/x.vcf.gz"},
        {baseArgs() + " --plot_file " + out + "/missing/x.plot" + tail,
         "cannot open file " + out + "/missing/x.plot"},
    };
    for (const auto& c : cases) {
        std::string err;
        // Errors found after the algorithms are built end the run with the
        // driver's status for a failed run.
        EXPECT_NE(driver(c.args, &err), 0) << c.args;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << "\n" << err;
        // Nothing is published by a failed run.
        EXPECT_FALSE(exists(out + "/x.vcf.gz")) << c.args;
        EXPECT_FALSE(exists(out + "/x.tranches")) << c.args;
    }
}

// A --resource_param key VarCal does not take is refused at set-up, naming
// it and the keys it takes: a misspelt flag would leave the resource out of
// training without a word. So is a first piece that sets a key, the name
// left out, which would take the key for the name.
TEST(VarCalTest, MisspeltResourceKeysAreRefusedNamingTheKeysTaken) {
    const std::string& d = dataDir();
    const std::string out = tempPath("keys");
    expectRun("mkdir -p " + out);
    const struct {
        const char* param;
        const char* unknown;
        std::string says; // when not the unknown-key refusal
    } cases[] = {
        {"train,training=true,truth=true,prior=15,bogus=1", "bogus", ""},
        {"train,trainig=true,truth=true,prior=15", "trainig", ""},
        {"train,training=true,Truth=true,Prior=15", "Prior, Truth", ""},
        // The name left out: the first piece sets a key.
        {"truth=true,training=true,prior=15", "",
         "resource_param: The first piece truth=true of truth=true,training=true,prior=15 sets the key "
         "truth: the first piece is the resource's name, before its keys (name,known=...,prior=...)\n"},
        {"prior=12,training=true,truth=true", "", "The first piece prior=12 of "},
        // The first piece's key is known in any letter case and among blanks.
        {"Truth=true,training=true,prior=15", "",
         "resource_param: The first piece Truth=true of Truth=true,training=true,prior=15 sets the key "
         "truth: the first piece is the resource's name, before its keys (name,known=...,prior=...)\n"},
        {"' truth=true,training=true,prior=15'", "",
         "resource_param: The first piece  truth=true of  truth=true,training=true,prior=15 sets the key "
         "truth: "},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(driver(" -r " + d + "/ref.fa --algo VarCal --vcf " + d + "/calls.vcf.gz --resource " + d +
                             "/train.vcf.gz --resource_param " + c.param +
                             " --annotation QD --tranches_file " + out + "/x.tranches " + out + "/x.vcf.gz",
                         &err),
                  1)
            << c.param;
        const std::string says = !c.says.empty() ? c.says
                                                 : std::string("resource_param: Unknown param ") + c.unknown +
                                                       " in " + c.param +
                                                       " (the keys taken are known, training, bad, truth, "
                                                       "consensus, prior)";
        EXPECT_NE(err.find(says), std::string::npos) << err;
        EXPECT_FALSE(exists(out + "/x.vcf.gz"));
        EXPECT_FALSE(exists(out + "/x.tranches"));
    }
    // A name is the first piece, whatever it holds: one with an "=" that
    // sets no key of the parameter is a name.
    VarCal::Resource r;
    VarCal::readResourceParam(r, "hapmap=3.3,known=false,training=true,truth=true,prior=15");
    EXPECT_EQ(r.name, "hapmap=3.3");
    EXPECT_TRUE(r.training);
    EXPECT_TRUE(r.truth);
    EXPECT_FALSE(r.known);
    EXPECT_EQ(r.prior, 15.0);
}

TEST(VarCalTest, AggregateDataTrainsButIsNeverWritten) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("aggregate");
    expectRun("mkdir -p " + out);
    std::string err;
    ASSERT_EQ(driver(baseArgs() + " --aggregate_data " + dataDir() + "/calls.vcf.gz --tranches_file " + out +
                         "/x.tranches " + out + "/x.vcf.gz",
                     &err),
              0)
        << err;
    // Every input site is collected twice; only the input's are written.
    const std::string sites =
        capture("bcftools view -H -v snps,mnps " + dataDir() + "/calls.vcf.gz | cut -f1,2");
    const size_t n = splitLines(sites).size();
    EXPECT_NE(err.find("data size = " + std::to_string(2 * n) + "\n"), std::string::npos) << err;
    EXPECT_EQ(capture("bcftools view -H " + out + "/x.vcf.gz | cut -f1,2"), sites);
}

// Hom-alt indels carry no rank sums: their scores are marginalised over the
// missing values. Far from a tight negative model every sampled likelihood
// underflows; the VQSLOD must stay finite, and the scores of the other
// records are those plain linear sums give (a table of every tenth of them).
TEST(VarCalTest, IndelsWithoutRankSumsScoreFinitely) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string d = tempPath("noranksums");
    expectRun("/usr/bin/python3 " + toolsDir() + "/make_vqsr_synthetic.py " + d +
              " --sites 3000 --dims 6 --seed 4 --indels 0.4 --indel_absent ReadPosRankSum,MQRankSum"
              " --false_sd_scale 0.02");
    std::string err;
    ASSERT_EQ(
        driver("-t 4 -r " + d + "/ref.fa --algo VarCal --vcf " + d + "/calls.vcf.gz --resource " + d +
                   "/train.vcf.gz --resource_param train,training=true,truth=true,prior=15 --resource " + d +
                   "/truth.vcf.gz --resource_param truth,known=true,prior=15 --annotation QD "
                   "--annotation ReadPosRankSum --annotation MQRankSum --var_type INDEL "
                   "--tranches_file " +
                   d + "/x.tranches " + d + "/x.vcf.gz",
               &err),
        0)
        << err;
    std::map<std::string, std::string> lod;
    // The score as written, not as bcftools would print it.
    for (const std::string& line : splitLines(capture("gzip -dc " + d + "/x.vcf.gz"))) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 8u) << line;
        const size_t at = f[7].find("VQSLOD=");
        ASSERT_NE(at, std::string::npos) << line;
        lod[f[0] + ":" + f[1]] = f[7].substr(at + 7, f[7].find(';', at) - at - 7);
    }
    ASSERT_GT(lod.size(), 1000u);
    // The indels of the input without rank sums, all of them scored.
    size_t without = 0;
    for (const std::string& line :
         splitLines(capture("bcftools view -H -v indels -e 'INFO/ReadPosRankSum!=\".\"' " + d +
                            "/calls.vcf.gz | cut -f1,2 | tr '\\t' :"))) {
        ++without;
        ASSERT_EQ(lod.count(line), 1u) << line;
    }
    EXPECT_GT(without, 100u);
    for (const auto& site : lod) {
        char* end = nullptr;
        const double v = strtod(site.second.c_str(), &end);
        EXPECT_TRUE(*end == '\0' && std::isfinite(v)) << site.first << " " << site.second;
    }
    size_t compared = 0;
    for (const std::string& line :
         splitLines(readFile(std::string(TEST_DATA_DIR) + "/vqsr/indels-without-ranksums.lod"))) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 3u) << line;
        EXPECT_EQ(lod[f[0] + ":" + f[1]], f[2]) << line;
        ++compared;
    }
    EXPECT_EQ(compared, 113u);
}

// The words of a run writing the group v.vcf.gz, v.tranches and v.plot in
// `out`, with `extra` options.
std::vector<std::string> groupRun(const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> words;
    std::istringstream in(baseArgs());
    for (std::string w; in >> w;) words.push_back(w);
    words.insert(words.end(), extra.begin(), extra.end());
    words.insert(words.end(),
                 {"--tranches_file", out + "/v.tranches", "--plot_file", out + "/v.plot", out + "/v.vcf.gz"});
    return words;
}

// The recalibration VCF, the tranches and the plot are one group: a SIGTERM
// while they are renamed leaves all new or all old.
TEST(VarCalTest, ASigtermWhileOutputsArePublishedLeavesThemWhole) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("group");
    expectRun("mkdir -p " + out);
    auto args = [&](const char* seed) { return groupRun(out, {"--srand", seed}); };
    drivertest::expectGroupWholeAfterSigterm(args("16"), args("17"),
                                             {out + "/v.vcf.gz", out + "/v.tranches", out + "/v.plot"}, out);
}

// A kill -9 between two renames of the group leaves one run's recal file
// beside another run's tranches. Every file of the group carries the run's
// tag: ApplyVarCal refuses the mix, naming both files, even once the index
// is rebuilt; when the run got past the tranches, the pair reads.
TEST(VarCalTest, AKillBetweenRenamesLeavesAMixThatApplyVarCalRefuses) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools", "tabix");
    const std::string out = tempPath("torn");
    expectRun("mkdir -p " + out);
    auto args = [&](const char* gaussians) { return groupRun(out, {"--max_gaussians", gaussians}); };
    const drivertest::DriverRun old = drivertest::runDriver(args("2"));
    ASSERT_EQ(old.status, 0) << old.err;
    // The three files name one tag.
    const std::string tagLine = capture("gzip -dc " + out + "/v.vcf.gz | grep '^##runTag='");
    ASSERT_EQ(tagLine.size(), 9u + 3u + 32u + 1u) << tagLine;
    const std::string tag = tagLine.substr(9, 35);
    EXPECT_NE(readFile(out + "/v.tranches").find("\n#runTag=" + tag + "\n"), std::string::npos);
    EXPECT_EQ(readFile(out + "/v.plot").rfind("#runTag=" + tag + "\n", 0), 0u);
    const std::string apply = "-r " + dataDir() + "/ref.fa --algo ApplyVarCal --vcf " + dataDir() +
                              "/calls.vcf.gz --recal " + out + "/v.vcf.gz --tranches_file " + out +
                              "/v.tranches --sensitivity 99 " + out + "/f.vcf.gz";
    std::string err;
    ASSERT_EQ(driver(apply, &err), 0) << err;
    EXPECT_EQ(err.find("run tag"), std::string::npos) << err;
    expectRun("rm " + out + "/f.vcf.gz*");

    // Killed after the first rename (the recal data; its stale index went
    // first), then after the third (the index and the tranches too).
    const struct {
        const char* point;
        bool mixed;
    } kills[] = {{"publish_group", true}, {"publish_group:3", false}};
    for (const auto& k : kills) {
        SCOPED_TRACE(k.point);
        drivertest::PausedRun p =
            drivertest::startPaused(args("6"), k.point, out + "/paused." + std::to_string(k.mixed) + ".err");
        ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << readFile(p.errPath);
        kill(p.pid, SIGKILL);
        int st = 0;
        waitpid(p.pid, &st, 0);
        if (k.mixed) {
            EXPECT_FALSE(exists(out + "/v.vcf.gz.tbi"));
            expectRun("tabix -f -p vcf " + out + "/v.vcf.gz");
        }
        const int status = driver(apply, &err);
        if (k.mixed) {
            EXPECT_NE(status, 0) << err;
            for (const std::string& word :
                 {out + "/v.vcf.gz", out + "/v.tranches", std::string("different runs")})
                EXPECT_NE(err.find(word), std::string::npos) << word << " in " << err;
            EXPECT_FALSE(exists(out + "/f.vcf.gz"));
        } else {
            EXPECT_EQ(status, 0) << err;
        }
    }
}

TEST(VarCalTest, SeedFromTheOptionOrTheSystem) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("seed");
    expectRun("mkdir -p " + out);
    std::string err;
    ASSERT_EQ(driver(baseArgs() + " --srand 0x10 --debug 1 --tranches_file " + out + "/a.tranches " + out +
                         "/a.vcf.gz",
                     &err),
              0)
        << err;
    EXPECT_NE(err.find("srand 16 training size "), std::string::npos) << err;
    ASSERT_EQ(driver(baseArgs() + " --srand 0 --debug 1 --tranches_file " + out + "/b.tranches " + out +
                         "/b.vcf.gz",
                     &err),
              0)
        << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("VarCal: random seed (-?[0-9]+)\n")));
    EXPECT_NE(err.find("srand " + m[1].str() + " training size "), std::string::npos) << err;
}

TEST(VarCalTest, ShardedRunIsRefused) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("sharded");
    expectRun("mkdir -p " + out);
    std::string err;
    EXPECT_NE(
        driver("--shard chr1" + baseArgs() + " --tranches_file " + out + "/x.tranches " + out + "/x.vcf.gz",
               &err),
        0);
    EXPECT_NE(err.find("Algo VarCal does not support sharded traversal mode"), std::string::npos) << err;
    EXPECT_FALSE(exists(out + "/x.vcf.gz"));
}

TEST(VarCalTest, TrainingThatCannotSucceedFailsAndPublishesNothing) {
    QUIRAVEL_SKIP_WITHOUT("samtools", "bcftools");
    const std::string out = tempPath("fail");
    expectRun("mkdir -p " + out);
    const std::string tail =
        " --tranches_file " + out + "/x.tranches --plot_file " + out + "/x.plot " + out + "/x.vcf.gz";
    // The line before a failed training's message says which model, what it
    // lacked and which option changes it.
    const struct {
        std::string args;
        std::string message;
        std::string reason; // a pattern for the line before the message, "" for none
    } cases[] = {
        {baseArgs() + " --bad_lod_thresh -1e9" + tail,
         "VarCal failed: VarCal: no negative training sites below bad_lod_thresh -1e+09",
         "VarCal: the negative model has no sites to train on: of [0-9]+ sites \\([0-9]+ training sites, "
         "[0-9]+ outliers, [0-9]+ without a finite score\\), none scored below --bad_lod_thresh -1e\\+09 "
         "under the positive model \\(the lowest scored -[0-9.e+]+\\); a --bad_lod_thresh above "
         "-[0-9.e+]+ gives it sites"},
        {baseArgs() + " --annotation SOR" + tail,
         "There is no training data for annotation SOR for var_type SNP. Please remove SOR from annotations",
         ""},
    };
    for (const auto& c : cases) {
        std::string err;
        // Errors found after the algorithms are built end the run with the
        // driver's status for a failed run.
        EXPECT_EQ(driver(c.args, &err), 255) << c.args;
        const size_t at = err.find(c.message);
        ASSERT_NE(at, std::string::npos) << err;
        if (!c.reason.empty()) {
            const size_t from = err.rfind('\n', at - 2) + 1;
            const std::string before = err.substr(from, at - 1 - from);
            EXPECT_TRUE(std::regex_match(before, std::regex(c.reason))) << before;
            expectOptionsListed(before);
        }
        for (const char* f : {"/x.vcf.gz", "/x.vcf.gz.tbi", "/x.tranches", "/x.plot"})
            EXPECT_FALSE(exists(out + f)) << f;
    }
}

} // namespace
} // namespace quiravel
