// ApplyVarCal: filter choice, header IDs, a hand-made join fixture, and
// whole runs after VarCal on the seeded synthetic call set.
// test-processors: 4 ApplyVarCalRuns[.].*
// test-processors: 8 ApplyVarCalRuns.TwoModelsEqualTwoRunsAndShardHalvesEqualTheWhole
#include "algo/vqsr/ApplyVarCal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "DamagedText.h"
#include "TestUtil.h"
#include "base/RunTag.h"
#include "base/StringUtils.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;

// Standard error goes to one fixed file that each call overwrites, so a caller who wants the
// messages has to take them through err, which is replaced as a whole, not appended to. The
// redirection is put after args, so args must already be a complete command line. Without err a
// failed run leaves only its status to look at.
int driver(const std::string& args, std::string* err = nullptr) {
    const std::string errPath = tempPath("driver.err");
    const int rc = run(drivertest::driverCommand(args) + " 2>" + errPath);
    if (err) *err = readFile(errPath);
    return rc;
}

// Three cuts, 4, 1 and -3, loosen as the target rises. The sensitivity picks the row whose cut a
// score must reach to pass: with 90 that is 4, with 99 it would be 1. Each of the other rows lends
// its name to the scores from its own cut up to the next stricter one.
RecalModel trancheModel(double sensitivity) {
    RecalModel m;
    m.sensitivity = sensitivity;
    // Highest target first, as read from a file.
    m.tranches.push_back(
        std::make_unique<Tranche>(99.9, -3.0, 0, 0, 0, 0, 0, 0, 1, "VQSRTrancheSNP99.00to99.90"));
    m.tranches.push_back(
        std::make_unique<Tranche>(99.0, 1.0, 0, 0, 0, 0, 0, 0, 1, "VQSRTrancheSNP90.00to99.00"));
    m.tranches.push_back(
        std::make_unique<Tranche>(90.0, 4.0, 0, 0, 0, 0, 0, 0, 1, "VQSRTrancheSNP0.00to90.00"));
    return m;
}

// Every cut is an inclusive lower bound. At sensitivity 90, 3.99 misses the cut of 4 but reaches
// 1, so it takes the name of the 99.00 row; -3.01 misses even the loosest cut and takes that row's
// name with a plus sign. NaN compares false with every cut, so it has to end in that last group
// and not in PASS.
TEST(ApplyVarCalTest, FilterAtTheCuts) {
    const RecalModel m = trancheModel(90);
    const struct {
        double v;
        const char* filter;
    } cases[] = {
        {5, "PASS"},
        {4, "PASS"}, // at the last cut
        {3.99, "VQSRTrancheSNP90.00to99.00"},
        {1, "VQSRTrancheSNP90.00to99.00"},
        {0.5, "VQSRTrancheSNP99.00to99.90"},
        {-3, "VQSRTrancheSNP99.00to99.90"},
        {-3.01, "VQSRTrancheSNP99.00to99.90+"},
        {NAN, "VQSRTrancheSNP99.00to99.90+"},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplyVarCal::chooseFilter(m, c.v), c.filter) << c.v;
    // With a fixed cut-off and no tranches there are just two outcomes. The cut-off itself passes,
    // a score just under it does not, and NaN has to fall on the LOW_VQSLOD side although it is
    // not less than the cut-off either.
    RecalModel cut;
    cut.vqslodCutoff = 0.0;
    EXPECT_EQ(ApplyVarCal::chooseFilter(cut, 0.0), "PASS");
    EXPECT_EQ(ApplyVarCal::chooseFilter(cut, -0.0001), "LOW_VQSLOD");
    EXPECT_EQ(ApplyVarCal::chooseFilter(cut, NAN), "LOW_VQSLOD");
}

// A tranche's cut is compared at the precision of the score's text, as a
// tool that writes the record again at 6 significant digits rounds it; a
// --vqslod_cutoff is the user's own number.
TEST(ApplyVarCalTest, TrancheCutsAtThePrecisionOfTheScoresText) {
    // Worked through: against the cut 1293.4106 the text 1293.41 passes, because the cut rounded
    // to two decimals is 1293.41 as well. The longer text 1293.4105 shows four decimals, so the
    // cut stays 1293.4106 and the score falls below it. The same holds at the loosest cut:
    // -342.364 equals the rounded -342.3637 and stays in the tranche, while -342.365 is under it
    // and gets the plus sign.
    RecalModel m;
    m.sensitivity = 99.9;
    m.tranches.push_back(
        std::make_unique<Tranche>(100.0, -342.3637, 0, 0, 0, 0, 0, 0, 1, "VQSRTrancheSNP99.90to100.00"));
    m.tranches.push_back(
        std::make_unique<Tranche>(99.9, 1293.4106, 0, 0, 0, 0, 0, 0, 1, "VQSRTrancheSNP99.00to99.90"));
    const struct {
        const char* text;
        const char* filter;
    } cases[] = {
        {"1293.4106", "PASS"},
        {"1293.41", "PASS"},
        {"1.29341e+03", "PASS"},
        {"1293.4105", "VQSRTrancheSNP99.90to100.00"},
        {"1293.40", "VQSRTrancheSNP99.90to100.00"},
        {"-342.3637", "VQSRTrancheSNP99.90to100.00"},
        {"-342.364", "VQSRTrancheSNP99.90to100.00"},
        {"-3.42364e2", "VQSRTrancheSNP99.90to100.00"},
        {"-342.3638", "VQSRTrancheSNP99.90to100.00+"},
        {"-342.365", "VQSRTrancheSNP99.90to100.00+"},
        {"-3e2", "VQSRTrancheSNP99.90to100.00"},
        {"-4e2", "VQSRTrancheSNP99.90to100.00+"},
    };
    // The score is handed over twice, as a number and as the text it was read from, because only
    // the text tells how many digits were written: 1293.41 and 1293.4100 are the same double.
    for (const auto& c : cases)
        EXPECT_EQ(ApplyVarCal::chooseFilter(m, std::strtod(c.text, nullptr), c.text), c.filter) << c.text;
    // No rounding here: 1293.41 is less than the cut-off of 1293.4106 and is filtered, although
    // the same text passes a tranche cut of the same value above.
    RecalModel cut;
    cut.vqslodCutoff = 1293.4106;
    EXPECT_EQ(ApplyVarCal::chooseFilter(cut, 1293.41, "1293.41"), "LOW_VQSLOD");
    EXPECT_EQ(ApplyVarCal::chooseFilter(cut, 1293.4106, "1293.4106"), "PASS");
}

// The ID has to be found as a key of the angle brackets and not by a plain text search: in the
// second and third lines an ID= stands inside a quoted description, once behind escaped quotes,
// and must be skipped. A line without brackets or without an ID gives an empty string, and a
// closing newline is not required.
TEST(ApplyVarCalTest, HeaderIds) {
    const struct {
        const char* line;
        const char* id;
    } cases[] = {
        {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n", "DP"},
        {"##FILTER=<Description=\"a, ID=X\",ID=LowQual>\n", "LowQual"},
        {"##FILTER=<Description=\"say \\\"ID=Y, no\\\"\",ID=Z>", "Z"},
        {"##source=me\n", ""},
        {"##INFO=<Number=1>\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplyVarCal::headerId(c.line), c.id) << c.line;
}

// A hand-made call set, recal file and tranches file.
class ApplyVarCalJoin : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share these files and must write their own variants
    // under other names. The recal and tranches files are written without run tags on purpose: the
    // join test expects the warning that this brings.
    static void SetUpTestSuite() {
        dir_ = new std::string(tempPath("join"));
        const std::string& d = *dir_;
        expectRun("mkdir -p " + d);
        std::string ref = ">c1\n";
        // Ten lines of 60 bases make the 600 that the contig lines of both VCF files declare.
        for (int i = 0; i < 10; ++i) ref += std::string(60, "ACGT"[i % 4]) + "\n";
        writeFile(d + "/ref.fa", ref);
        expectRun("samtools faidx " + d + "/ref.fa");
        const std::string head = "##fileformat=VCFv4.2\n"
                                 "##QuiravelCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"h\">\n"
                                 "##contig=<ID=c1,length=600>\n"
                                 "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
                                 "##FILTER=<ID=Other,Description=\"Other\">\n"
                                 "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
                                 "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                                 "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
                                 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        // Each position stands for one rule: 20 and 30 carry input filters, 40 has an ALT equal to
        // its REF, 50 is one site split into two records, 60 has an empty INFO, 70 has an END that
        // differs from the end of its REF, 80 brings a score of its own, and 90 is an insertion
        // that an SNP model does not cover.
        writeFile(d + "/calls.vcf", head + "c1\t10\t.\tA\tG\t50\tPASS\tDP=5\n"
                                           "c1\t20\t.\tA\tC\t50\tLowQual\tDP=5\n"
                                           "c1\t30\t.\tA\tT\t50\tOther\tDP=5\n"
                                           "c1\t40\t.\tA\tA\t50\t.\tDP=5\n"
                                           "c1\t50\t.\tA\tG\t50\t.\tDP=7\n"
                                           "c1\t50\t.\tA\tT\t50\t.\tDP=8\n"
                                           "c1\t60\t.\tA\tG\t50\t.\t.\n"
                                           "c1\t70\t.\tAC\tGT\t50\t.\tEND=75\n"
                                           "c1\t80\t.\tA\tG\t50\t.\tVQSLOD=-9.5;culprit=QD\n"
                                           "c1\t90\t.\tA\tAT\t50\t.\tDP=1\n");
        // The first record at 50 ends at 52 and is a decoy: the calls there are one base long and
        // end at 50, so a join by position alone would give them its score of 9. The record at 70
        // ends at 71, the last base of the two-base REF AC, and not at the call's END of 75.
        // Positions 30, 40, 80 and 90 have no record at all.
        writeFile(d + "/recal.vcf",
                  "##fileformat=VCFv4.2\n##contig=<ID=c1,length=600>\n"
                  "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds\">\n"
                  "##INFO=<ID=culprit,Number=1,Type=String,Description=\"Culprit\">\n"
                  "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"Positive\">\n"
                  "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"Negative\">\n"
                  "##QuiravelCommandLine.VarCal=<ID=VarCal,CommandLine=\"x\">\n"
                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                  "c1\t10\t.\tN\t<VQSR>\t.\t.\tEND=10;POSITIVE_TRAIN_SITE;VQSLOD=5.0000;culprit=MQ\n"
                  "c1\t20\t.\tN\t<VQSR>\t.\t.\tEND=20;VQSLOD=5.0000;culprit=MQ\n"
                  "c1\t50\t.\tN\t<VQSR>\t.\t.\tEND=52;VQSLOD=9.0000;culprit=MQ\n"
                  "c1\t50\t.\tN\t<VQSR>\t.\t.\tEND=50;VQSLOD=2.0000;culprit=FS\n"
                  "c1\t50\t.\tN\t<VQSR>\t.\t.\tEND=50;NEGATIVE_TRAIN_SITE;VQSLOD=-4.0000;culprit=QD\n"
                  "c1\t60\t.\tN\t<VQSR>\t.\t.\tEND=60;VQSLOD=0.5000;culprit=MQ\n"
                  "c1\t70\t.\tN\t<VQSR>\t.\t.\tEND=71;VQSLOD=4.5000;culprit=MQ\n");
        // Both files are read by region, which needs block compression and an index. The -f flags
        // let the commands replace files left by an earlier run in the same place.
        for (const char* f : {"calls.vcf", "recal.vcf"})
            expectRun("bgzip -f " + d + "/" + f + " && tabix -f -p vcf " + d + "/" + f + ".gz");
        // The rows run from the strictest target to the loosest, the reverse of the order
        // trancheModel builds by hand. Their cuts are the same 4, 1 and -3, so filter names can be
        // worked out the same way in both places.
        writeFile(d + "/snp.tranches",
                  "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,"
                  "filterName,model,accessibleTruthSites,callsAtTruthSites,truthSensitivity\n"
                  "90.00,1,1,0,0,4.0,VQSRTrancheSNP0.00to90.00,SNP,1,1,1\n"
                  "99.00,1,1,0,0,1.0,VQSRTrancheSNP90.00to99.00,SNP,1,1,1\n"
                  "99.90,1,1,0,0,-3.0,VQSRTrancheSNP99.00to99.90,SNP,1,1,1\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Extra options go before the output path, which comes last. Some callers use out for more
    // than a name: text after a space in it becomes a further argument behind the output.
    static std::string args(const std::string& extra, const std::string& out) {
        const std::string& d = *dir_;
        return "-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --recal " + d +
               "/recal.vcf.gz --tranches_file " + d + "/snp.tranches " + extra + " " + d + "/" + out;
    }
    // Static because the suite set-up runs before any test object exists. It is a pointer so that
    // the path is built in set-up, not during static initialisation, and it can be used only
    // between set-up and tear-down.
    static std::string* dir_;
};

std::string* ApplyVarCalJoin::dir_ = nullptr;

// At sensitivity 99 the passing cut is 1. The ignored names let the LowQual call at 20 be scored,
// while Other is not listed and keeps the call at 30 untouched. The name Gone is declared nowhere
// in the header, and listing it must do no harm.
TEST_F(ApplyVarCalJoin, JoinsRecordsAndChoosesFilters) {
    std::string err;
    ASSERT_EQ(driver(args("--sensitivity 99 --ignore_input_filters LowQual,.,Gone", "out.vcf.gz"), &err), 0)
        << err;
    // Files of before run tags read as a pair, with a warning.
    EXPECT_NE(err.find("recal.vcf.gz and " + *dir_ + "/snp.tranches carry no run tag"), std::string::npos)
        << err;
    const std::string body = capture("gzip -dc " + *dir_ + "/out.vcf.gz | grep -v '^#'");
    // Traced by score: 5, 2 and 4.5 reach 1 and pass, 0.5 lies between -3 and 1, and -4 is under
    // -3. An ignored input filter is kept beside the new one, as LowQual;PASS shows. The call at
    // 80 has no recal record, so its own -9.5 decides its filter, and the empty INFO at 60 is
    // replaced, not appended to.
    EXPECT_EQ(body,
              "c1\t10\t.\tA\tG\t50\tPASS\tDP=5;POSITIVE_TRAIN_SITE;VQSLOD=5.0000;culprit=MQ\n"
              "c1\t20\t.\tA\tC\t50\tLowQual;PASS\tDP=5;VQSLOD=5.0000;culprit=MQ\n"
              "c1\t30\t.\tA\tT\t50\tOther\tDP=5\n"
              "c1\t40\t.\tA\tA\t50\t.\tDP=5\n"
              // A split site: the k-th record joins the k-th recal record of its end.
              "c1\t50\t.\tA\tG\t50\tPASS\tDP=7;VQSLOD=2.0000;culprit=FS\n"
              "c1\t50\t.\tA\tT\t50\tVQSRTrancheSNP99.00to99.90+\tDP=8;NEGATIVE_TRAIN_SITE;VQSLOD=-4.0000;"
              "culprit=QD\n"
              "c1\t60\t.\tA\tG\t50\tVQSRTrancheSNP99.00to99.90\tVQSLOD=0.5000;culprit=MQ\n"
              // Its own END stays; the recal END serves the match.
              "c1\t70\t.\tAC\tGT\t50\tPASS\tEND=75;VQSLOD=4.5000;culprit=MQ\n"
              "c1\t80\t.\tA\tG\t50\tVQSRTrancheSNP99.00to99.90+\tVQSLOD=-9.5;culprit=QD\n"
              // No INDEL model: not recalibrated.
              "c1\t90\t.\tA\tAT\t50\t.\tDP=1\n");
    const std::string header = capture("gzip -dc " + *dir_ + "/out.vcf.gz | grep '^#'");
    EXPECT_NE(
        header.find("##FILTER=<ID=VQSRTrancheSNP99.00to99.90+,Description=\"Truth sensitivity tranche level "
                    "for SNP model at VQS Lod < -3.000000\">"),
        std::string::npos);
    // The input declares PASS with another description. The pair of checks shows that the
    // declaration is replaced, since two FILTER lines with one ID would otherwise stand in the
    // header.
    EXPECT_NE(header.find("##FILTER=<ID=PASS,Description=\"Passed all filters\">"), std::string::npos);
    EXPECT_EQ(header.find("All filters passed"), std::string::npos);
    // The recal file's command lines and our own follow the input's own run of them.
    EXPECT_NE(header.find("##QuiravelCommandLine.Haplotyper=<ID=Haplotyper,CommandLine=\"h\">\n"
                          "##QuiravelCommandLine.VarCal=<ID=VarCal,CommandLine=\"x\">\n##QuiravelCommandLine."
                          "ApplyVarCal=<ID=ApplyVarCal,Version=\"quiravel-1.0.0\""),
              std::string::npos)
        << header;
    // An absent contig line would give npos, the largest value, and fail the second comparison. An
    // absent FILTER line would pass it, but the checks above have already found one.
    EXPECT_LT(header.find("ApplyVarCal=<ID"), header.find("##contig"));
    EXPECT_LT(header.find("##contig"), header.find("##FILTER"));
    // The order of the redirections matters: standard error is sent to the captured stream first
    // and standard output is dropped afterwards. Only complaints remain, so an empty result means
    // bcftools read header and records without a warning.
    EXPECT_EQ(outputOf("bcftools view " + *dir_ + "/out.vcf.gz 2>&1 >/dev/null"), "");
    // A region query works only with an index that fits the file, so this covers the index written
    // along with the output, with both records of the split site.
    EXPECT_EQ(capture("tabix " + *dir_ + "/out.vcf.gz c1:45-65 | cut -f2 | tr '\\n' ' '"), "50 50 60 ");

    // The cut-off rule: the default cut-off is 0.
    ASSERT_EQ(driver(args("", "cut.vcf.gz"), &err), 0) << err;
    // No input filter is ignored in this run, so the call at 20 keeps LowQual and gets no verdict.
    // The score 0.5 at 60, filtered at sensitivity 99, passes a cut-off of 0, while -4 and -9.5
    // fail it.
    EXPECT_EQ(capture("bcftools view -H " + *dir_ + "/cut.vcf.gz | cut -f2,7 | tr '\\t\\n' ': '"),
              "10:PASS 20:LowQual 30:Other 40:. 50:PASS 50:LOW_VQSLOD 60:PASS 70:PASS 80:LOW_VQSLOD 90:. ");
    EXPECT_NE(capture("bcftools view -h " + *dir_ + "/cut.vcf.gz").find("VQSLOD < 0.000000"),
              std::string::npos);
}

// Cases that name files a and b, which are never created, are refused for their options, so the
// expected message has to come before any complaint about those files. Some command lines appear
// twice, because one failure prints two messages and each entry checks one.
TEST_F(ApplyVarCalJoin, BadOptionsFailWithTheirMessage) {
    const std::string& d = *dir_;
    // MNP is well formed as a row but is not a model that the reader accepts, so the failure comes
    // from the value and not from the number of columns.
    writeFile(d + "/bad.tranches", "90.00,1,1,0,0,4.0,VQSRTrancheMNP0.00to90.00,MNP,1,1,1\n");
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {args("--sensitivity 150", "x.vcf.gz"),
         "recal_mode: sensitivity val 150 is out of range [0.000000, 100.000000]"},
        {args("--sensitivity 150", "x.vcf.gz"), "ApplyVarCal: Failed to parse recal model"},
        {args("--sensitivity 99 --vqslod_cutoff 1", "x.vcf.gz"),
         "ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff"},
        {args("--sensitivity 99 --vqslod_cutoff 1", "x.vcf.gz"), "ApplyVarCal: Failed to load vqsr model"},
        {args("--sensitivity 99.95", "x.vcf.gz"),
         "ApplyVarCal: no tranche at or above sensitivity 99.95 in " + d + "/snp.tranches"},
        {args("--vqsr_model var_type=INDEL,recal=a,tranches_file=b", "x.vcf.gz"),
         "ApplyVarCal: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, "
         "vqslod_cutoff] are exclusive"},
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
             "/calls.vcf.gz --vqsr_model var_type=SNP,recal=a,tranches_file=b,color=red " + d + "/x.vcf.gz",
         "recal_mode: Unknown param color"},
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
             "/calls.vcf.gz --vqsr_model var_type=SNP,recal=a,tranches_file=b --vqsr_model "
             "var_type=snp,recal=a,tranches_file=b " +
             d + "/x.vcf.gz",
         "ApplyVarCal: Duplicated vqsr model for var_type snp"},
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
             "/calls.vcf.gz --vqsr_model var_type=SNP,recal=a,tranches_file=b --vqsr_model "
             "var_type=BOTH,recal=a,tranches_file=b " +
             d + "/x.vcf.gz",
         "ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model var_type SNP"},
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --vqsr_model var_type=SNP " +
             d + "/x.vcf.gz",
         "recal_mode: Missing param recal"},
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --recal " + d +
             "/recal.vcf.gz --tranches_file " + d + "/bad.tranches " + d + "/x.vcf.gz",
         "Unsupported model=MNP in tranche file " + d + "/bad.tranches"},
        {args("", "missing/x.vcf.gz"), "missing/x.vcf.gz"},
        {args("", "x.vcf.gz extra"), "ApplyVarCal: extra argument after output"},
        {args("--var_type MNP", "x.vcf.gz"), "recal_mode: Invalid var_type value MNP"},
        // A real is written in decimal.
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
             "/calls.vcf.gz --vqsr_model var_type=SNP,recal=a,tranches_file=b,sensitivity=0x5a " + d +
             "/x.vcf.gz",
         "recal_mode: Invalid sensitivity value 0x5a"},
        {"-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
             "/calls.vcf.gz --vqsr_model var_type=SNP,recal=a,tranches_file=b,vqslod_cutoff=0x1 " + d +
             "/x.vcf.gz",
         "recal_mode: Invalid vqslod_cutoff value 0x1"},
    };
    // Each case needs a non-zero status, its own message and no output. The message is searched
    // for as a part of standard error, since other lines may surround it. For the two hexadecimal
    // values a plain strtod would succeed, reading 0x5a as 90, so they show that the text itself
    // is checked.
    for (const auto& c : cases) {
        std::string err;
        EXPECT_NE(driver(c.args, &err), 0) << c.args;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << "\n" << err;
        EXPECT_FALSE(exists(d + "/x.vcf.gz")) << c.args;
    }
}

// A record VarCal would have scored and the recal file lacks is counted
// by the FILTER names VarCal took, which its recal file's command line
// records (in any spelling VarCal reads); without one, by the run's own.
TEST_F(ApplyVarCalJoin, CallsWithoutARecalRecordAreCountedByTheFiltersVarCalTook) {
    const std::string& d = *dir_;
    const std::string recal = capture("gzip -dc " + d + "/recal.vcf.gz");
    const std::string varCalLine = "##QuiravelCommandLine.VarCal=<ID=VarCal,CommandLine=\"x\">\n";
    ASSERT_NE(recal.find(varCalLine), std::string::npos);
    // Gives the recal text with its VarCal line rewritten or, for an empty command, removed. The
    // assertion before it matters: if the line were not found, the replace would throw instead of
    // giving a readable failure.
    auto withCommand = [&](const std::string& command) {
        std::string text = recal;
        return text.replace(text.find(varCalLine), varCalLine.size(),
                            command.empty()
                                ? ""
                                : "##QuiravelCommandLine.VarCal=<ID=VarCal,Version=\"v\",CommandLine=\"" +
                                      command + "\">\n");
    };
    // The calls at 10 to 90: 30 (Other) and 80 have no recal record.
    const struct {
        const char* what;
        std::string command, extra;
        // The scored number counts the calls VarCal would have taken. With no ignored names these
        // are 10, both at 50, 60, 70 and 80, so 6, and only 80 lacks a record. Ignoring LowQual
        // adds 20, which has one; ignoring Other adds 30, which has none. With both the numbers
        // are 8 and 2. The call at 40 changes nothing and 90 is an indel, so neither counts.
        int missing, scored;
    } cases[] = {
        {"a command line without the option", "x", "", 1, 6},
        {"both names",
         "driver -r r.fa --algo VarCal --vcf c.vcf.gz --ignore_input_filters Other,LowQual o.vcf.gz", "", 2,
         8},
        {"a prefix of the option and its value after =", "driver --algo VarCal --ignore_in=Other", "", 2, 7},
        {"the option given twice",
         "driver --algo VarCal --ignore_input_filters Other --ignore_input_filters .,LowQual",
         "--ignore_input_filters Other", 2, 8},
        // The run's own names are not VarCal's.
        {"names given to this run only", "driver --algo VarCal", "--ignore_input_filters LowQual,Other", 1,
         6},
        {"no VarCal command line: the run's own names", "", "--ignore_input_filters LowQual", 1, 7},
    };
    // Every case reaches the share of 10% from which the warning is given: the smallest is 1 of 7,
    // about 14%. All stay below half, so the run still succeeds and writes its output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(d + "/named.recal.vcf", withCommand(c.command));
        expectRun("bgzip -f " + d + "/named.recal.vcf && tabix -f -p vcf " + d + "/named.recal.vcf.gz");
        std::string err;
        ASSERT_EQ(driver("-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --recal " + d +
                             "/named.recal.vcf.gz --tranches_file " + d + "/snp.tranches " + c.extra + " " +
                             d + "/named.vcf.gz",
                         &err),
                  0)
            << err;
        EXPECT_NE(err.find("Warning: ApplyVarCal: " + std::to_string(c.missing) + " of the " +
                           std::to_string(c.scored) + " records of " + d +
                           "/calls.vcf.gz that VarCal would have scored have no record in recal file " + d +
                           "/named.recal.vcf.gz: they are written without a score from it.\n"),
                  std::string::npos)
            << err;
        expectRun("rm -f " + d + "/named.vcf.gz*");
    }
}

// A model key ApplyVarCal does not take is refused at set-up, naming it and
// the keys it takes, before anything is read or written.
TEST_F(ApplyVarCalJoin, MisspeltModelKeysAreRefusedNamingTheKeysTaken) {
    const std::string& d = *dir_;
    const std::string model =
        "var_type=SNP,recal=" + d + "/recal.vcf.gz,tranches_file=" + d + "/snp.tranches,";
    // The three keys cover a misspelling, a wrong case and a shortened name. Keys of a model must
    // match exactly, unlike the command line option that may be given as a prefix in the counting
    // test above.
    for (const char* key : {"sensitivty=99", "Recal=x", "vqslod=0"}) {
        std::string err;
        EXPECT_EQ(driver("-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --vqsr_model " +
                             model + key + " " + d + "/x.vcf.gz",
                         &err),
                  1)
            << key;
        const std::string name = std::string(key).substr(0, std::string(key).find('='));
        EXPECT_NE(
            err.find("recal_mode: Unknown param " + name +
                     " (the keys taken are var_type, recal, tranches_file, sensitivity, vqslod_cutoff)"),
            std::string::npos)
            << err;
        // The status has to be 1, and a progress line would mean that the traversal had begun, so
        // its absence shows that the refusal came during set-up.
        EXPECT_EQ(err.find("progress"), std::string::npos) << err;
        EXPECT_FALSE(exists(d + "/x.vcf.gz"));
    }
}

// The tranches file on its damage table, end to end: every damaged copy
// ends the run naming the file and the line, before any output exists.
TEST_F(ApplyVarCalJoin, DamagedTranchesAreRefusedNamingTheirLine) {
    const std::string& d = *dir_;
    const std::string good = readFile(d + "/snp.tranches");
    std::vector<DamagedText> cases = damagedCopies(good, ',');
    cases.push_back({"another kind of file", capture("gzip -dc " + d + "/recal.vcf.gz")});
    // The first text "99.00," in the file is the start of the second row, as the row before it
    // ends its name with 90.00. Replacing its first two characters turns the target into 9y.00,
    // which begins like a number but is none.
    cases.push_back({"a flipped digit",
                     good.substr(0, good.find("99.00,")) + "9y" + good.substr(good.find("99.00,") + 2)});
    for (const auto& c : cases) {
        writeFile(d + "/damaged.tranches", c.text);
        std::string err;
        const std::string a = "-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --recal " +
                              d + "/recal.vcf.gz --tranches_file " + d +
                              "/damaged.tranches --sensitivity 99 " + d + "/x.vcf.gz";
        EXPECT_NE(driver(a, &err), 0) << c.name;
        // The searched text ends after the word line, so the check asks for some line number but
        // does not fix which one. That lets one loop serve every kind of damage.
        EXPECT_NE(err.find(d + "/damaged.tranches line "), std::string::npos) << c.name << "\n" << err;
        EXPECT_FALSE(exists(d + "/x.vcf.gz")) << c.name;
    }
}

// A score or end that is no number is refused, naming the file it came from
// and the record, and nothing is written.
TEST_F(ApplyVarCalJoin, ScoresThatAreNoNumbersAreRefused) {
    const std::string& d = *dir_;
    const std::string recal = capture("gzip -dc " + d + "/recal.vcf.gz");
    const std::string calls = capture("gzip -dc " + d + "/calls.vcf.gz");
    // If the searched text is absent, find returns npos and replace throws std::out_of_range. A
    // change to the shared call set therefore stops this test instead of letting it run on
    // undamaged text.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // In each case one file is changed and the other is as in the fixture, so the message must
    // name the right one. The values abc, 20x and -9.5.1 need the whole text to be checked, as a
    // parser that stops at the first bad character accepts the last two. The text nan does parse,
    // but it cannot be compared with a cut and is refused too.
    const struct {
        const char* name;
        std::string recal, calls, message;
    } cases[] = {
        {"a recal score", replaced(recal, "END=60;VQSLOD=0.5000", "END=60;VQSLOD=abc"), calls,
         "recal file " + d + "/bad.recal.vcf.gz: the record at c1:60 has VQSLOD=abc, which is not a number"},
        {"a recal score that is NaN", replaced(recal, "END=60;VQSLOD=0.5000", "END=60;VQSLOD=nan"), calls,
         "the record at c1:60 has VQSLOD=nan"},
        {"a recal end", replaced(recal, "END=20;", "END=20x;"), calls, "the record at c1:20 has END=20x"},
        {"the input's own score", recal, replaced(calls, "VQSLOD=-9.5", "VQSLOD=-9.5.1"),
         "input vcf " + d + "/bad.calls.vcf.gz: the record at c1:80 has VQSLOD=-9.5.1"},
    };
    for (const auto& c : cases) {
        writeFile(d + "/bad.recal.vcf", c.recal);
        writeFile(d + "/bad.calls.vcf", c.calls);
        for (const char* f : {"bad.recal.vcf", "bad.calls.vcf"})
            expectRun("bgzip -f " + d + "/" + f + " && tabix -f -p vcf " + d + "/" + f + ".gz");
        std::string err;
        EXPECT_NE(driver("-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/bad.calls.vcf.gz --recal " +
                             d + "/bad.recal.vcf.gz --tranches_file " + d +
                             "/snp.tranches --sensitivity 99 " + d + "/nan.vcf.gz",
                         &err),
                  0)
            << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << "\n" << err;
        EXPECT_FALSE(exists(d + "/nan.vcf.gz")) << c.name;
    }
}

// VarCal then ApplyVarCal on the synthetic set, SNP and INDEL models.
class ApplyVarCalRuns : public ::testing::Test {
protected:
    // The call set comes from a fixed seed and is scored twice by VarCal, once for each variant
    // type, so every test works on the same files. The three annotations belong to the three
    // dimensions asked of the generator. This is the slow part, and it is done once.
    static void SetUpTestSuite() {
        dir_ = new std::string(tempPath("runs"));
        const std::string& d = *dir_;
        expectRun("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/../tools/make_vqsr_synthetic.py " + d +
                  " --sites 4000 --dims 3 --seed 9 --indels 0.3");
        for (const char* type : {"SNP", "INDEL"}) {
            const std::string t = type;
            std::string err;
            const int rc =
                driver("-t 4 -r " + d + "/ref.fa --algo VarCal --vcf " + d + "/calls.vcf.gz --resource " + d +
                           "/train.vcf.gz --resource_param train,training=true,truth=true,prior=15 " +
                           "--annotation QD --annotation MQ --annotation FS --var_type " + t +
                           " --tranches_file " + d + "/" + t + ".tranches " + d + "/" + t + ".recal.vcf.gz",
                       &err);
            // The output names are built from the type alone, and model() builds the same names
            // again. The two have to be changed together.
            ASSERT_EQ(rc, 0) << err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Returns one value for --vqsr_model. The threshold comes last and is a whole key=value pair,
    // so a caller chooses between sensitivity and vqslod_cutoff, which exclude each other.
    static std::string model(const char* t, const std::string& threshold) {
        const std::string& d = *dir_;
        return std::string("var_type=") + t + ",recal=" + d + "/" + t + ".recal.vcf.gz,tranches_file=" + d +
               "/" + t + ".tranches," + threshold;
    }
    // Only records are returned. Headers hold the command lines of each run and would differ
    // between runs whose records agree.
    static std::string body(const std::string& path) { return capture("bcftools view -H " + path); }
    static std::string* dir_;
};

std::string* ApplyVarCalRuns::dir_ = nullptr;

TEST_F(ApplyVarCalRuns, PassCountsMatchTheTranchesAndTheCutOff) {
    const std::string& d = *dir_;
    std::string err;
    ASSERT_EQ(driver("-t 4 -r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
                         "/calls.vcf.gz --vqsr_model " + model("SNP", "sensitivity=99") + " " + d +
                         "/s99.vcf.gz",
                     &err),
              0)
        << err;
    // The PASS records with a VQSLOD are the tranche's calls.
    int numKnown = 0, numNovel = 0;
    // The second and third columns of a tranche row count its known and novel calls. If no 99.00
    // row existed both would stay 0, and the comparison below would fail as soon as a single
    // scored call passed.
    for (const std::string& l : splitLines(readFile(d + "/SNP.tranches")))
        if (l.rfind("99.00,", 0) == 0) {
            ASSERT_EQ(sscanf(l.c_str(), "99.00,%d,%d", &numKnown, &numNovel), 2);
        }
    // The condition on VQSLOD leaves out records that stand as PASS but were never scored, since
    // they are not part of the tranche's count.
    const int pass =
        std::stoi(capture("bcftools view -H -f PASS -i 'INFO/VQSLOD!=\".\"' " + d + "/s99.vcf.gz | wc -l"));
    EXPECT_EQ(pass, numKnown + numNovel);
    // Indels have no SNP model: written without a filter of their own.
    EXPECT_EQ(capture("bcftools view -H -v indels " + d + "/s99.vcf.gz | cut -f7 | sort -u"), ".\n");

    ASSERT_EQ(driver("-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --vqsr_model " +
                         model("SNP", "vqslod_cutoff=0") + " " + d + "/c0.vcf.gz",
                     &err),
              0)
        << err;
    // The same count is taken from two sides: calls that pass at a cut-off of 0, and recal records
    // with a score of 0 or more. They agree only if each such record is joined to one call and the
    // cut-off is inclusive. Both are the text of wc -l, so they can be compared as strings.
    const std::string passAtZero =
        capture("bcftools view -H -f PASS -i 'INFO/VQSLOD!=\".\"' " + d + "/c0.vcf.gz | wc -l");
    const std::string recalAtZero =
        capture("bcftools view -H -i 'INFO/VQSLOD>=0' " + d + "/SNP.recal.vcf.gz | wc -l");
    EXPECT_EQ(passAtZero, recalAtZero);
}

// The recal file and the tranches must come from one VarCal run: a pair of
// two runs, or of a run with tags and one without, is refused naming both.
TEST_F(ApplyVarCalRuns, RecalAndTranchesOfTwoRunsAreRefused) {
    const std::string& d = *dir_;
    // Only the run tag line is dropped. The rows are unchanged, so the refusal can come from the
    // tag alone. Two files that both lack a tag are accepted with a warning, as the join fixture
    // shows; one with and one without is an error.
    expectRun("grep -v '^#runTag=' " + d + "/SNP.tranches > " + d + "/untagged.tranches");
    const struct {
        std::string tranches, message;
    } cases[] = {
        {d + "/INDEL.tranches", ") and " + d + "/INDEL.tranches (run tag "},
        {d + "/untagged.tranches", " carries a run tag and " + d + "/untagged.tranches carries none"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_NE(driver("-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz --recal " + d +
                             "/SNP.recal.vcf.gz --tranches_file " + c.tranches + " --sensitivity 99 " + d +
                             "/mixed.vcf.gz",
                         &err),
                  0)
            << c.tranches;
        EXPECT_NE(err.find(d + "/SNP.recal.vcf.gz"), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(exists(d + "/mixed.vcf.gz"));
    }
}

// VarCal's files that cannot be applied as given are refused while the run
// is set up (status 1, no output): a tranches file whose rows share no type
// with the model's would leave every FILTER as it was, and a recal file is
// read by region, so one without an index is refused as the --vcf is.
TEST_F(ApplyVarCalRuns, FilesThatWouldFilterNothingOrLackAnIndexAreRefusedAtSetUp) {
    const std::string& d = *dir_;
    // Copying the recal file alone leaves its index behind, so the copy has sound contents but
    // cannot be read by region.
    expectRun("cp " + d + "/SNP.recal.vcf.gz " + d + "/noidx.recal.vcf.gz");
    const std::string calls = "-r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d + "/calls.vcf.gz ";
    const std::string snp = "--recal " + d + "/SNP.recal.vcf.gz --tranches_file " + d + "/SNP.tranches ";
    const struct {
        // The first two cases make the same mistake in two ways, through separate options and
        // through --vqsr_model. The start of the message differs, so a user can tell which model
        // is meant when several are given.
        std::string what, words, message;
    } cases[] = {
        {"an SNP run's files for INDEL", snp + "--var_type INDEL --sensitivity 99",
         "ApplyVarCal: --var_type INDEL shares no variant type with the tranches file " + d +
             "/SNP.tranches, whose rows are of the SNP model: no record would be filtered. Give --var_type "
             "SNP"},
        {"an SNP run's files as the INDEL model beside the SNP one",
         "--vqsr_model " + model("SNP", "sensitivity=99") + " --vqsr_model " + "var_type=INDEL,recal=" + d +
             "/SNP.recal.vcf.gz,tranches_file=" + d + "/SNP.tranches,sensitivity=99",
         "vqsl_model_INDEL: var_type INDEL shares no variant type with the tranches file " + d +
             "/SNP.tranches, whose rows are of the SNP model"},
        {"a recal file without its index",
         "--recal " + d + "/noidx.recal.vcf.gz --tranches_file " + d + "/SNP.tranches --sensitivity 99",
         "Failed to load index for " + d + "/noidx.recal.vcf.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(driver(calls + c.words + " " + d + "/refused.vcf.gz", &err), 1) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("progress"), std::string::npos) << err;
        EXPECT_FALSE(exists(d + "/refused.vcf.gz"));
    }
    // An interval list that holds no interval is a run over nothing: said,
    // and an output of no records.
    writeFile(d + "/empty.bed", "");
    // Empty input is not an error here: the run ends with status 0 and writes a file with a header
    // and no records. The --interval option stands before --algo because it belongs to the driver
    // and not to the algorithm.
    std::string err;
    ASSERT_EQ(
        driver("--interval " + d + "/empty.bed " + calls + snp + "--sensitivity 99 " + d + "/none.vcf.gz",
               &err),
        0)
        << err;
    EXPECT_NE(
        err.find("Warning: --interval " + d + "/empty.bed holds no interval: the output has no records\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(body(d + "/none.vcf.gz"), "");
}

// The tranches file checks its own rows, and a run over the whole genome
// checks every recal record against the run tag: an edited cut or record
// is damage found while reading (status 255, the file named) instead of
// FILTER values that change silently. A run over part of the genome reads
// only part of the recal file, and says that its records were not checked.
TEST_F(ApplyVarCalRuns, EditedTranchesOrRecalRecordsAreRefused) {
    const std::string& d = *dir_;
    // The 99.00 row's cut moved to halfway to the 90.00 row's: still
    // between its neighbours', so every row reads as before.
    std::vector<std::string> lines = splitLines(readFile(d + "/SNP.tranches"));
    // Field 5, counted from 0, holds the cut, and the scan skips the five fields before it.
    // Staying between the neighbouring cuts matters: a value that broke the order of the rows
    // could be refused for that, and the digest would not be what is tested.
    double cut90 = 0, cut99 = 0;
    size_t row99 = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("90.00,", 0) == 0) {
            ASSERT_EQ(sscanf(lines[i].c_str(), "%*f,%*d,%*d,%*f,%*f,%lf", &cut90), 1);
        }
        if (lines[i].rfind("99.00,", 0) == 0) {
            ASSERT_EQ(sscanf(lines[i].c_str(), "%*f,%*d,%*d,%*f,%*f,%lf", &cut99), 1);
            row99 = i;
        }
    }
    ASSERT_GT(cut90, cut99);
    std::vector<std::string> f = splitByChar(lines[row99], ',');
    char cut[64];
    snprintf(cut, sizeof cut, "%.4f", (cut90 + cut99) / 2);
    f[5] = cut;
    lines[row99] = join(f, ',');
    std::string edited, withoutDigest;
    for (const std::string& l : lines) {
        edited += l + "\n";
        if (l.rfind("#rowsDigest=", 0) != 0) withoutDigest += l + "\n";
    }
    // The two texts differ only in the digest line, so this makes sure that VarCal wrote one.
    // Without it both edited files would be the same and one case below would be empty.
    EXPECT_NE(edited, withoutDigest);
    writeFile(d + "/edited.tranches", edited);
    writeFile(d + "/old.edited.tranches", withoutDigest);
    writeFile(d + "/old.tranches", capture("grep -v '^#rowsDigest=' " + d + "/SNP.tranches"));

    // One record's score changed (to another value, or by 1), one record
    // lost, one written twice.
    const std::string recal = capture("gzip -dc " + d + "/SNP.recal.vcf.gz");
    // The search starts at the column line so that it cannot stop at anything in the header. The
    // value begins 7 characters further on, after the name and its equals sign, and ends at the
    // semicolon before the next INFO key.
    const size_t at = recal.find("VQSLOD=", recal.find("\n#CHROM"));
    ASSERT_NE(at, std::string::npos);
    std::string changed = recal, byOne = recal;
    const size_t valueEnd = recal.find(';', at);
    const std::string score = recal.substr(at + 7, valueEnd - at - 7);
    // If the first score were already 9.9999 the changed file would equal the sound one, and its
    // case would fail for the wrong reason.
    ASSERT_NE(score, "9.9999");
    changed.replace(at + 7, valueEnd - at - 7, "9.9999");
    char plusOne[64];
    snprintf(plusOne, sizeof plusOne, "%.4f", std::stod(score) + 1);
    byOne.replace(at + 7, valueEnd - at - 7, plusOne);
    // Here first is the start of the first record's line and second the start of the line after
    // it. The lost file leaves out the second record, and the added file has the first one twice
    // in a row. Both stay sorted by position, so tabix still accepts them and only a check of the
    // records can tell.
    const size_t first = recal.rfind('\n', at) + 1, second = recal.find('\n', at) + 1;
    const std::string lost = recal.substr(0, second) + recal.substr(recal.find('\n', second) + 1);
    const std::string added =
        recal.substr(0, second) + recal.substr(first, second - first) + recal.substr(second);
    writeFile(d + "/changed.recal.vcf", changed);
    writeFile(d + "/byone.recal.vcf", byOne);
    writeFile(d + "/lost.recal.vcf", lost);
    writeFile(d + "/added.recal.vcf", added);
    for (const char* v : {"changed.recal.vcf", "byone.recal.vcf", "lost.recal.vcf", "added.recal.vcf"})
        expectRun("bgzip -f " + d + "/" + v + " && tabix -f -p vcf " + d + "/" + v + ".gz");
    // Written again by a VCF tool: trailing zeros trimmed, every number at
    // the 6 significant digits a VCF Float is written with.
    expectRun("bcftools view -Oz -o " + d + "/rewritten.recal.vcf.gz " + d +
              "/SNP.recal.vcf.gz && tabix -f -p vcf " + d + "/rewritten.recal.vcf.gz");
    // Makes sure that bcftools did change the text of the records. If it wrote them back byte for
    // byte, the rewritten file would prove nothing about other spellings.
    ASSERT_NE(capture("gzip -dc " + d + "/rewritten.recal.vcf.gz | grep -v '^#'"),
              capture("gzip -dc " + d + "/SNP.recal.vcf.gz | grep -v '^#'"));

    // The group as an earlier release tagged it: its tag a digest of the
    // tranches text and of each record's text.
    std::string tranchesText;
    for (const std::string& l : splitLines(readFile(d + "/SNP.tranches")))
        if (l.rfind("#runTag=", 0) != 0 && l.rfind("#rowsDigest=", 0) != 0) tranchesText += l + "\n";
    // The order of the digest is part of the tag: the tranches text first, without its own tag and
    // digest lines, then every record with its newline. Another order or a line too many gives a
    // tag that does not match, and the old group would be refused.
    ContentDigest textDigest;
    textDigest.addText(tranchesText);
    for (const std::string& l : splitLines(recal.substr(recal.find("\n#CHROM") + 1)))
        if (l[0] != '#') textDigest.addText(l + "\n");
    const std::string newTag =
        runtag::fromLine(capture("gzip -dc " + d + "/SNP.recal.vcf.gz | grep '^##runTag='"));
    const std::string oldTag = textDigest.hex(runtag::kDigits);
    // The prefix tells the present kind of tag from the earlier one, which is bare hexadecimal
    // digits. The retagging below depends on finding this tag in both files.
    ASSERT_EQ(newTag.rfind("v2-", 0), 0u) << newTag;
    auto retagged = [&](std::string text) {
        const size_t t = text.find(newTag);
        return text.replace(t, newTag.size(), oldTag);
    };
    writeFile(d + "/oldtag.tranches", retagged(readFile(d + "/SNP.tranches")));
    writeFile(d + "/oldtag.recal.vcf", retagged(recal));
    expectRun("bgzip -f " + d + "/oldtag.recal.vcf && tabix -f -p vcf " + d + "/oldtag.recal.vcf.gz");
    expectRun("bcftools view -Oz -o " + d + "/oldtag.rewritten.recal.vcf.gz " + d +
              "/oldtag.recal.vcf.gz && tabix -f -p vcf " + d + "/oldtag.rewritten.recal.vcf.gz");

    // Every call writes the same output path, so a caller must delete the file after a successful
    // run, or a later check that no output exists would fail. The first argument holds driver
    // options and goes before the rest.
    auto apply = [&](const std::string& extra, const std::string& recalFile, const std::string& tranches,
                     std::string* err, const std::string& sensitivity = "99") {
        return driver(extra + " -r " + d + "/ref.fa --algo ApplyVarCal --vcf " + d +
                          "/calls.vcf.gz --recal " + d + "/" + recalFile + " --tranches_file " + d + "/" +
                          tranches + " --sensitivity " + sensitivity + " " + d + "/edited.vcf.gz",
                      err);
    };
    // This stops after the dot on purpose, so that it matches both old.tranches and
    // old.edited.tranches, the two files without a digest.
    const std::string noDigest = "Warning: tranches file " + d + "/old.";
    const std::string differ = " differ from those its VarCal run wrote (edited, or written again with other "
                               "values): give the recal file that run wrote, or run VarCal again.";
    const struct {
        const char* recal;
        const char* tranches;
        std::string message;
    } damaged[] = {
        {"SNP.recal.vcf.gz", "edited.tranches",
         "Tranches file " + d + "/edited.tranches is damaged: its rows do not match the digest it carries."},
        // A tranches file of before the digest: the run tag still covers
        // its rows.
        {"SNP.recal.vcf.gz", "old.edited.tranches",
         "ApplyVarCal: the records of recal file " + d + "/SNP.recal.vcf.gz or the rows of tranches file " +
             d +
             "/old.edited.tranches differ from those their VarCal run wrote (edited, or written again with "
             "other values): give the files that run wrote, or run VarCal again."},
        {"changed.recal.vcf.gz", "SNP.tranches",
         "ApplyVarCal: the records of recal file " + d + "/changed.recal.vcf.gz" + differ},
        {"byone.recal.vcf.gz", "SNP.tranches",
         "ApplyVarCal: the records of recal file " + d + "/byone.recal.vcf.gz" + differ},
        {"lost.recal.vcf.gz", "SNP.tranches",
         "ApplyVarCal: the records of recal file " + d + "/lost.recal.vcf.gz" + differ},
        {"added.recal.vcf.gz", "SNP.tranches",
         "ApplyVarCal: the records of recal file " + d + "/added.recal.vcf.gz" + differ},
        {"changed.recal.vcf.gz", "old.tranches",
         "/changed.recal.vcf.gz or the rows of tranches file " + d + "/old.tranches"},
    };
    // Damage gives status 255, where refused options give 1. With a digest in the tranches file
    // the message blames one file only; without it the run tag cannot tell whether the rows or the
    // records were changed, so it names both. In neither case may an output be left, even though
    // the records are checked only while they are read.
    for (const auto& c : damaged) {
        std::string err;
        EXPECT_EQ(apply("-t 2", c.recal, c.tranches, &err), 255) << c.recal << " " << c.tranches << "\n"
                                                                 << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.recal << " " << c.tranches << "\n" << err;
        EXPECT_EQ(err.find(noDigest) != std::string::npos, std::string(c.tranches).rfind("old.", 0) == 0)
            << err;
        // Only the tranches file's own digest calls a file damaged.
        EXPECT_EQ(err.find("damaged") != std::string::npos, std::string(c.tranches) == "edited.tranches")
            << err;
        EXPECT_FALSE(exists(d + "/edited.vcf.gz"));
    }

    // A recal file written again by a VCF tool reads as written; so does an
    // earlier release's group, and that group written again reads after a
    // warning that its records cannot be checked.
    const std::string uncheckable =
        "Warning: ApplyVarCal: the records of recal file " + d +
        "/oldtag.rewritten.recal.vcf.gz cannot be checked against its run tag: its "
        "tag, written by an earlier release, covers the text of the records";
    const struct {
        const char* recal;
        const char* tranches;
        bool warned;
    } sound[] = {
        {"SNP.recal.vcf.gz", "SNP.tranches", false},
        {"rewritten.recal.vcf.gz", "SNP.tranches", false},
        {"oldtag.recal.vcf.gz", "oldtag.tranches", false},
        {"oldtag.rewritten.recal.vcf.gz", "oldtag.tranches", true},
    };
    // Holds the calls for each sensitivity as the first row of the table gives them, so the files
    // VarCal wrote must stay first. The later rows are compared with that text.
    std::map<std::string, std::string> asWritten;
    for (const auto& c : sound)
        for (const char* sensitivity : {"90", "99", "99.9"}) {
            std::string err;
            EXPECT_EQ(apply("-t 2", c.recal, c.tranches, &err, sensitivity), 0) << c.recal << "\n" << err;
            EXPECT_EQ(err.find("Warning") != std::string::npos, c.warned) << c.recal << "\n" << err;
            EXPECT_EQ(err.find(uncheckable) != std::string::npos, c.warned) << c.recal << "\n" << err;
            // The same scores and the same filters, whatever the spelling of
            // the numbers: a score rounded onto a tranche's cut stays in it.
            const std::string calls =
                capture("bcftools query -f '%CHROM %POS %VQSLOD %FILTER\\n' " + d + "/edited.vcf.gz");
            std::string& want = asWritten[sensitivity];
            if (want.empty()) want = calls;
            // Records in one order: the lines that differ from those of the
            // files as VarCal wrote them.
            const std::vector<std::string> got = splitLines(calls), first = splitLines(want);
            // This has to stop the test when the numbers of lines differ, as the loop below reads
            // both lists with one index.
            ASSERT_EQ(got.size(), first.size()) << c.recal << " at " << sensitivity;
            std::string moved;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != first[i]) moved += got[i] + " (as written: " + first[i] + ")\n";
            EXPECT_EQ(moved, "") << c.recal << " at " << sensitivity;
            expectRun("rm -f " + d + "/edited.vcf.gz*");
        }
    // A space followed by a minus sign is a negative score in the printed format. It shows that
    // the comparison also covered scores below zero, where rounding moves a cut the other way.
    EXPECT_NE(asWritten["99"].find(" -"), std::string::npos);

    // Over part of the genome the edited tranches are still refused; the
    // recal records are not checked, and a line says so.
    std::string err;
    // The digest covers the tranches file alone, which is read in full for any region. The recal
    // file's check needs all of its records, so a partial run cannot make it and must say so
    // instead of passing in silence.
    EXPECT_EQ(apply("--interval chr1", "SNP.recal.vcf.gz", "edited.tranches", &err), 255) << err;
    EXPECT_NE(err.find(damaged[0].message), std::string::npos) << err;
    const std::string unchecked = "ApplyVarCal: the records of recal file " + d +
                                  "/changed.recal.vcf.gz were not checked against its run tag: a run over "
                                  "--shard or --interval reads only some of them.";
    for (const char* part : {"--interval chr1", "--shard chr1"}) {
        EXPECT_EQ(apply(part, "changed.recal.vcf.gz", "SNP.tranches", &err), 0) << part << "\n" << err;
        EXPECT_NE(err.find(unchecked), std::string::npos) << part << "\n" << err;
        expectRun("rm -f " + d + "/edited.vcf.gz*");
    }
    // The files as written read over the whole genome without a word.
    EXPECT_EQ(apply("", "SNP.recal.vcf.gz", "SNP.tranches", &err), 0) << err;
    EXPECT_EQ(err.find("run tag"), std::string::npos) << err;
    EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
    expectRun("rm -f " + d + "/edited.vcf.gz*");
}

// VarCal writes a recal record for every call it scores: calls that most
// lack one (another set's calls, or the same calls moved by one base) are
// not the calls the recal file describes, and the run fails naming both
// files instead of writing them unfiltered; a share of 10% or more is
// warned of with its count, and the calls VarCal scored read without a word.
TEST_F(ApplyVarCalRuns, CallsTheRecalFileDoesNotDescribeAreRefusedOrWarnedOf) {
    const std::string& d = *dir_;
    expectRun("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/../tools/make_vqsr_synthetic.py " + d +
              "/other --sites 4000 --dims 3 --seed 10 --indels 0.3 >/dev/null");
    const std::string calls = capture("gzip -dc " + d + "/calls.vcf.gz");
    expectRun("gzip -dc " + d +
              "/calls.vcf.gz | awk -F'\\t' -v OFS='\\t' '/^#/ { print; next } { $2 += 1; print }' "
              "| bgzip > " +
              d + "/moved.vcf.gz && tabix -f -p vcf " + d + "/moved.vcf.gz");
    // Every n-th single-base SNP moved on by one base, where no record
    // stands at either place: each moved SNP loses its recal record.
    auto moveSnps = [&](int every, const std::string& name) {
        std::set<std::string> sites;
        const std::vector<std::string> lines = splitLines(calls);
        for (const std::string& l : lines)
            if (l[0] != '#') {
                const std::vector<std::string> f = splitByChar(l, '\t');
                sites.insert(f[0] + ":" + f[1]);
            }
        std::string text;
        int seen = 0, moved = 0;
        for (const std::string& l : lines) {
            std::vector<std::string> f = splitByChar(l, '\t');
            // The order of the conditions matters. Header lines have no fourth or fifth column, so
            // they must be sorted out first, and the counter grows only for SNPs that may move.
            // With every set to 3, the third, sixth and ninth of those are moved.
            if (l[0] != '#' && f[3].size() == 1 && f[4].size() == 1 &&
                !sites.count(f[0] + ":" + std::to_string(std::stoi(f[1]) + 1)) && ++seen % every == 0) {
                f[1] = std::to_string(std::stoi(f[1]) + 1);
                ++moved;
            }
            text += join(f, '\t') + "\n";
        }
        writeFile(d + "/" + name, text);
        expectRun("bgzip -f " + d + "/" + name + " && tabix -f -p vcf " + d + "/" + name + ".gz");
        return moved;
    };
    const int third = moveSnps(3, "third.vcf");
    const int few = moveSnps(30, "few.vcf");
    const int scored = std::stoi(capture("bcftools view -H " + d + "/SNP.recal.vcf.gz | wc -l"));
    // These pin the shares the cases rely on. A third must lie above 10% and below half of the
    // scored calls, so that it is warned of and not refused, and the few must stay below 10% and
    // pass silently. If the generated set changes, the test stops here and not with a puzzling
    // message.
    ASSERT_GT(10 * third, scored);
    ASSERT_LT(2 * third, scored);
    ASSERT_LT(10 * few, scored);
    const std::string otherCalls = " of the " + std::to_string(scored) + " records of ";
    const std::string madeFrom =
        " that VarCal would have scored have no record in recal file " + d +
        "/SNP.recal.vcf.gz: the recal file was made from other calls. Give the recal "
        "and tranches files of a VarCal run on ";
    const struct {
        const char* what;
        std::string words, calls;
        int status;
        std::string message;
    } cases[] = {
        {"another set's calls", "", d + "/other/calls.vcf.gz", 255, madeFrom + d + "/other/calls.vcf.gz."},
        {"the calls moved by one base", "", d + "/moved.vcf.gz", 255,
         otherCalls + d + "/moved.vcf.gz" + madeFrom + d + "/moved.vcf.gz."},
        {"the calls moved by one base, over an interval list", "--interval chr1", d + "/moved.vcf.gz", 255,
         "the recal file was made from other calls"},
        {"a third of the SNPs moved", "", d + "/third.vcf.gz", 0,
         "Warning: ApplyVarCal: " + std::to_string(third) + otherCalls + d +
             "/third.vcf.gz that VarCal would have scored have no record in recal file " + d +
             "/SNP.recal.vcf.gz: they are written without a score from it.\n"},
        {"a few SNPs moved", "", d + "/few.vcf.gz", 0, ""},
        {"the calls VarCal scored", "", d + "/calls.vcf.gz", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(driver("-t 4 " + c.words + " -r " + d + "/ref.fa --algo ApplyVarCal --vcf " + c.calls +
                             " --recal " + d + "/SNP.recal.vcf.gz --tranches_file " + d +
                             "/SNP.tranches --sensitivity 99 " + d + "/foreign.vcf.gz",
                         &err),
                  c.status)
            << err;
        if (c.message.empty())
            EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
        else
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The output must exist exactly when the run succeeded. It is removed afterwards with its
        // index, so the next case starts from nothing.
        EXPECT_EQ(exists(d + "/foreign.vcf.gz"), c.status == 0);
        expectRun("rm -f " + d + "/foreign.vcf.gz*");
    }
}

// The two models cover different variant types, so one run with both must give the same records as
// an SNP run whose output goes through an INDEL run. The combined run also uses eight threads and
// a --traverse_param of its own, so its records must not depend on how the work is divided.
TEST_F(ApplyVarCalRuns, TwoModelsEqualTwoRunsAndShardHalvesEqualTheWhole) {
    const std::string& d = *dir_;
    const std::string common = "-r " + d + "/ref.fa --algo ApplyVarCal";
    std::string err;
    ASSERT_EQ(driver("-t 8 --traverse_param 3000 " + common + " --vcf " + d + "/calls.vcf.gz --vqsr_model " +
                         model("SNP", "sensitivity=99") + " --vqsr_model " +
                         model("INDEL", "sensitivity=90") + " " + d + "/both.vcf.gz",
                     &err),
              0)
        << err;
    ASSERT_EQ(driver(common + " --vcf " + d + "/calls.vcf.gz --vqsr_model " + model("SNP", "sensitivity=99") +
                         " " + d + "/first.vcf.gz",
                     &err),
              0)
        << err;
    ASSERT_EQ(driver(common + " --vcf " + d + "/first.vcf.gz --vqsr_model " +
                         model("INDEL", "sensitivity=90") + " " + d + "/second.vcf.gz",
                     &err),
              0)
        << err;
    EXPECT_EQ(body(d + "/both.vcf.gz"), body(d + "/second.vcf.gz"));
    // Without a filter from the INDEL model the equality above could hold even if that model were
    // ignored in both ways of running.
    EXPECT_NE(body(d + "/both.vcf.gz").find("VQSRTrancheINDEL"), std::string::npos);

    const std::string whole =
        " --vcf " + d + "/calls.vcf.gz --vqsr_model " + model("SNP", "sensitivity=99") + " ";
    // The pieces meet at 10000 and 10001 without overlap, so a record lost or written twice at the
    // border would show in the comparison. The merge takes its output first and then the parts in
    // genome order.
    ASSERT_EQ(driver("-t 2 --shard chr1:1-10000 " + common + whole + d + "/h1.vcf.gz", &err), 0) << err;
    ASSERT_EQ(driver("-t 2 --shard chr1:10001-50000 --shard chr2 " + common + whole + d + "/h2.vcf.gz", &err),
              0)
        << err;
    ASSERT_EQ(
        driver("--algo GVCFtyper --merge " + d + "/m.vcf.gz " + d + "/h1.vcf.gz " + d + "/h2.vcf.gz", &err),
        0)
        << err;
    ASSERT_EQ(driver("-t 2 " + common + whole + d + "/w.vcf.gz", &err), 0) << err;
    EXPECT_EQ(body(d + "/m.vcf.gz"), body(d + "/w.vcf.gz"));
    // Two empty bodies would be equal as well, so the whole run must have written records for the
    // comparison to mean anything.
    EXPECT_FALSE(body(d + "/w.vcf.gz").empty());
}

} // namespace
} // namespace quiravel
