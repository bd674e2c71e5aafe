// Files that options read are inputs of the run, through the driver: an
// output named like one is refused at set-up with status 1, naming both, and
// the input is left as it was; a directory given as such a file is a clean
// error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::readFile;
using testutil::TempDir;

using drivertest::kExamples;
const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";

struct Case {
    const char* what;
    const char* input; // the file read, copied from the examples or made here
    std::vector<std::string> words;
};

TEST(OptionInputs, AnOutputNamedLikeAnOptionsInputIsRefused) {
    TempDir dir;
    const std::string table = dir.path("t.table"), bed = dir.path("r.bed"), pon = dir.path("pon.h5"),
                      cov = dir.path("c.tsv");
    testutil::expectRun("cp " + kExamples + "/recal.table " + table + " && cp " + kExamples +
                        "/regions.bed " + bed);
    // The panel and coverage are refused before they are read: any file will do.
    testutil::writeFile(pon, "a panel\n");
    testutil::writeFile(cov, "a coverage table\n");
    const std::vector<std::string> reads = {"-r", kRef, "-i", kBam};
    auto with = [&](std::vector<std::string> driver, std::vector<std::string> algo) {
        driver.insert(driver.end(), algo.begin(), algo.end());
        return driver;
    };
    const std::vector<Case> cases = {
        {"driver -q", "t.table",
         with({"-r", kRef, "-i", kBam, "-q", table}, {"--algo", "ReadWriter", table})},
        {"driver --interval", "r.bed",
         with({"-r", kRef, "-i", kBam, "--interval", bed}, {"--algo", "AlignmentStat", bed})},
        {"HsMetricAlgo --targets_list", "r.bed",
         with(reads, {"--algo", "HsMetricAlgo", "--targets_list", bed, "--baits_list",
                      kExamples + "/regions.bed", bed})},
        {"HsMetricAlgo --baits_list", "r.bed",
         with(reads, {"--algo", "HsMetricAlgo", "--targets_list", kExamples + "/regions.bed", "--baits_list",
                      bed, bed})},
        {"CNV --pon", "pon.h5", with(reads, {"--algo", "CNV", "--pon", pon, pon})},
        {"CNV --coverage", "c.tsv",
         with({"-r", kRef}, {"--algo", "CNV", "--coverage", cov, "--pon", pon, cov})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = dir.path(c.input);
        const std::string before = readFile(input);
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Output file " + input + " is also an input of this run (" + input + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(input), before);
    }
    // A panel's target weights belong to it: a run that would write them is
    // refused too.
    const std::string weights = pon + ".targetWeights";
    testutil::writeFile(weights, "the panel's weights\n");
    const DriverRun r = runDriver(with(reads, {"--algo", "CNV", "--pon", pon, pon}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Output file " + weights + " is also an input"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(weights), "the panel's weights\n");
}

// The parts a run merges, and their indexes, are inputs too: one case of
// each way a run reads them (the callers' --merge, Palvorn's evidence
// merge, the parts of Palvorn's --sv_solver).
TEST(OptionInputs, AnOutputOverAMergePartOrItsIndexIsRefused) {
    TempDir dir;
    const std::string p1 = dir.path("p1.vcf.gz"), p2 = dir.path("p2.vcf.gz");
    for (const auto& part : {std::make_pair(p1, "1-50000"), std::make_pair(p2, "50001-100000")}) {
        const DriverRun r =
            runDriver({"-r", kRef, "-i", kBam, "--shard", std::string("20_2000001_2100000:") + part.second,
                       "--algo", "Haplotyper", part.first});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    struct MergeCase {
        const char* what;
        std::string output, input; // the output given, the input it names
        std::vector<std::string> words;
    };
    const std::vector<MergeCase> cases = {
        {"Haplotyper --merge", p1, p1, {"--algo", "Haplotyper", "--merge", p1, p1, p2}},
        {"Palvorn --merge_sv_data",
         p1 + ".tbi",
         p1 + ".tbi",
         {"--algo", "Palvorn", "--merge_sv_data", p1 + ".tbi", p1, p2}},
        {"Palvorn --sv_solver --pre_output",
         p1 + ".tbi",
         p1 + ".tbi",
         {"-r", kRef, "-i", kBam, "--algo", "Palvorn", "--tumor_sample", "sample1", "--sv_solver",
          "--pre_output", p1, "--sv_data_tmp_output", p2, "--sv_mate_tmp_output", p2, p1 + ".tbi"}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = readFile(c.input);
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Output file " + c.output + " is also an input of this run (" + c.input + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(c.input), before);
    }
}

TEST(OptionInputs, ADirectoryGivenAsAFileIsACleanError) {
    TempDir dir;
    const std::string d = dir.path("a_directory");
    ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"MorvelanHP: --repeat_model",
         {"-r", kRef, "-i", kBam, "--algo", "MorvelanHP", "--repeat_model", d, dir.path("out.vcf.gz")}},
        {"TNModelTrain: --param", {"-r", kRef, "-i", kBam, "--algo", "TNModelTrain", "-p", d, dir.path("m")}},
        {"driver: --qual_cal", {"-r", kRef, "-i", kBam, "-q", d, "--algo", "ReadWriter", dir.path("o.bam")}},
        {"driver: --interval",
         {"-r", kRef, "-i", kBam, "--interval", d, "--algo", "ReadWriter", dir.path("o.bam")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const DriverRun r = runDriver(c.second);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.first + " " + d + ": Is a directory"), std::string::npos) << r.err;
    }
}

// Files that can be read only once are left to their readers, as before.
TEST(OptionInputs, FifosAndStandardInputStillServeAsFiles) {
    TempDir dir;
    const std::string out = dir.path("o.bam");
    const std::string cmd = std::string("bash -c '") + DRIVER_BIN + " -t 1 -r " + kRef + " -i " + kBam +
                            " --interval <(cat " + kExamples +
                            "/regions.bed) -q /dev/stdin --algo ReadWriter " + out + " < " + kExamples +
                            "/recal.table' 2>&1";
    std::string log;
    EXPECT_EQ(testutil::run(cmd, &log), 0) << log;
    EXPECT_TRUE(testutil::exists(out)) << log;
}

} // namespace
} // namespace quiravel
