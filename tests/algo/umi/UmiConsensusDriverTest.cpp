// End-to-end runs of the UMI consensus through the test build of the driver
// (TestUmiConsensus) on a simulated fixture of 300 reads written by pysam.
// test-processors: 8 UmiConsensusDriverTest.FamiliesByMolecule
// test-processors: 8 UmiConsensusDriverTest.FamiliesByBarcode
// test-processors: 3 UmiConsensusDriverTest.TrainWithTooLittleData
// test-processors: 8 UmiConsensusDriverTest.ConsensusWithModelFiles
// test-processors: 3 UmiConsensusDriverTest.TrainOnPlantedFamilies
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "TestUtil.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using namespace testutil;

class UmiConsensusDriverTest : public ::testing::Test {
protected:
    static std::string dir;
    static bool ready;
    inline static const std::vector<std::string> kPeers = {"python3-pysam", "python3-numpy", "samtools"};

    static void SetUpTestSuite() {
        if (!skipReason(kPeers).empty()) return;
        dir = sharedTempDir() + "/umi_fixture";
        const std::string sim = drivertest::kRepo + "/tests/tools/simulate_umi.py";
        ready = run(kPython + " " + sim + " fixture --out " + dir + " --umi-error 0.01 --seed 57") == 0;
    }

    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        if (!ready) GTEST_SKIP() << "the simulated UMI families could not be made";
    }

    // A run of the test build of the driver with the words of `line`; the
    // exit status, with the run's output and messages in *log.
    static int testDriver(const std::string& line, std::string* log) {
        const drivertest::DriverRun r = drivertest::runTestDriverLine(line);
        *log = r.out + r.err;
        return r.status;
    }

    // Runs TestUmiConsensus; the exit status, with the run's messages in *log.
    static int consensus(const std::string& out, const std::string& opts, int threads, std::string* log) {
        return testDriver("-t " + std::to_string(threads) + " -r " + dir + "/ref.fa -i " + dir +
                              "/reads.bam --algo TestUmiConsensus --member_tag XM " + opts + " " + out,
                          log);
    }

    static std::string check(const std::string& mode, const std::string& out) {
        std::string res;
        run(kPython + " " + drivertest::kData + "/umi/check_consensus.py " + mode + " " + dir +
                "/reads.bam " + out + " " + dir + "/ref.fa " + dir + "/variants.bed " + dir + "/truth.tsv",
            &res);
        return res;
    }
};

std::string UmiConsensusDriverTest::dir;
bool UmiConsensusDriverTest::ready = false;

TEST_F(UmiConsensusDriverTest, FamiliesByMolecule) {
    const std::string o1 = dir + "/mi1.bam", o8 = dir + "/mi8.bam";
    std::string log;
    ASSERT_EQ(consensus(o1, "", 1, &log), 0) << log;
    ASSERT_EQ(consensus(o8, "", 8, &log), 0) << log;
    EXPECT_EQ(run("samtools quickcheck " + o1), 0);
    std::string err;
    EXPECT_EQ(run("samtools view " + o1 + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(capture("samtools view " + o1), capture("samtools view " + o8));
    EXPECT_TRUE(exists(o1 + ".bai"));
    const std::string res = check("mi", o1);
    EXPECT_NE(res.find("\nok"), std::string::npos) << res;
    // Every family became one read: the members add up to the input.
    const std::string sizes = capture(
        "samtools view " + o1 + " | grep -o 'XZ:i:[0-9]*' | cut -d: -f3 | awk '{s += $1} END {print s}'");
    EXPECT_EQ(sizes, "300\n");
}

TEST_F(UmiConsensusDriverTest, FamiliesByBarcode) {
    const std::string o1 = dir + "/rx1.bam", o8 = dir + "/rx8.bam";
    std::string log;
    ASSERT_EQ(consensus(o1, "--umi_tag RX", 1, &log), 0) << log;
    ASSERT_EQ(consensus(o8, "--umi_tag RX", 8, &log), 0) << log;
    EXPECT_EQ(capture("samtools view " + o1), capture("samtools view " + o8));
    const std::string res = check("umi", o1);
    EXPECT_NE(res.find("\nok"), std::string::npos) << res;
}

TEST_F(UmiConsensusDriverTest, BadTagsEndTheRun) {
    struct Case {
        const char* what;
        const char* sed; // applied to the first record of the SAM text
        const char* opts;
        const char* message;
    } cases[] = {
        {"missing UMI", "s/\\tRX:Z:[^\\t]*//", "--umi_tag RX", "invalid RX tag"},
        {"non-text UMI", "s/\\tRX:Z:[^\\t]*/\\tRX:i:5/", "--umi_tag RX", "invalid RX tag"},
        {"duplex digit 3", "s/\\tRX:Z:[^\\t]*/\\tRX:Z:ACGT-3/", "--umi_tag RX",
         "Invalid RX tag value ACGT-3"},
        {"duplex without UMI", "s/\\tRX:Z:[^\\t]*/\\tRX:Z:-1/", "--umi_tag RX", "Invalid RX tag value -1"},
        {"missing MI", "s/\\tMI:Z:[^\\t]*//", "", "invalid MI tag"},
    };
    // The sed edits change the first record, whose name the message gives.
    std::string first = capture("samtools view " + dir + "/reads.bam | head -1 | cut -f1");
    while (!first.empty() && first.back() == '\n') first.pop_back();
    int i = 0;
    for (const Case& c : cases) {
        const std::string bad = dir + "/bad" + std::to_string(i) + ".bam",
                          out = dir + "/bad_out" + std::to_string(i) + ".bam";
        ++i;
        expectRun("(samtools view -H " + dir + "/reads.bam; samtools view " + dir + "/reads.bam | sed '1" +
                  c.sed + "') | samtools view -b -o " + bad + " - && samtools index " + bad);
        std::string log;
        const int rc = testDriver(
            "-r " + dir + "/ref.fa -i " + bad + " --algo TestUmiConsensus " + c.opts + " " + out, &log);
        EXPECT_NE(rc, 0) << c.what;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find(first), std::string::npos) << c.what << "\n" << log;
        EXPECT_FALSE(exists(out)) << c.what;
    }
}

// Training on the small fixture: the run ends well, but no site is deep
// enough for a fit, so no model file is written (and a stale one from an
// earlier run is gone); the output holds no reads.
TEST_F(UmiConsensusDriverTest, TrainWithTooLittleData) {
    const std::string prefix = dir + "/small", out = dir + "/train_out.bam";
    std::ofstream(prefix + ".base") << "stale";
    std::string log;
    for (int t : {1, 3}) {
        ASSERT_EQ(consensus(out, "--train " + dir + "/targets.bed " + prefix, t, &log), 0) << log;
        EXPECT_NE(log.find("total nObs "), std::string::npos) << log;
        EXPECT_NE(log.find("umi pick table:"), std::string::npos) << log;
        EXPECT_FALSE(exists(prefix + ".base"));
        EXPECT_FALSE(exists(prefix + ".indel"));
        EXPECT_EQ(capture("samtools view -c " + out), "0\n");
    }
}

// Bad training regions and bad model files stop the run with their
// message; the output is not written.
TEST_F(UmiConsensusDriverTest, BadTrainingInputs) {
    const std::string unknown = dir + "/unknown.bed", empty = dir + "/empty.bed";
    std::ofstream(unknown) << "chrU\t10\t20\nchrZ\t1\t5\n";
    std::ofstream(empty) << "";
    const std::string trunc = dir + "/trunc";
    {
        UMIModelParam p;
        UMI_MODEL::UMIBaseErrorModelByBigData m(p);
        const double mu[3] = {1e-4, 1e-5, 1e-6};
        m.mu.assign(mu, mu + 3);
        m.branch_model.reset(
            static_cast<UMI_MODEL::PCRAsBranchTreeBaseErrorModel*>(m.createErrorModel(mu, 3)));
        std::ostringstream bytes(std::ios::binary);
        ASSERT_TRUE(m.save(bytes));
        std::ofstream(trunc + ".base", std::ios::binary) << bytes.str().substr(0, bytes.str().size() - 3);
    }
    const struct {
        std::string opts, message;
    } cases[] = {
        {"--train " + unknown + " " + dir + "/p1",
         "Invalid interval " + unknown + ": chrZ not found in input header"},
        {"--train " + empty + " " + dir + "/p2", "Empty interval " + empty},
        {"--models " + trunc, "Failed to load model file " + trunc + ".base"},
        {"--models " + dir + "/absent", "Cannot open file " + dir + "/absent.base"},
        {"--train " + unknown, "--train needs TARGETS.bed and PREFIX"},
    };
    for (const auto& c : cases) {
        const std::string out = dir + "/bad_train.bam";
        std::string log;
        // A run failing in set-up ends with the driver's failure status.
        EXPECT_NE(consensus(out, c.opts, 1, &log), 0) << c.opts << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.opts << "\n" << log;
        EXPECT_FALSE(exists(out)) << c.opts;
    }
}

// Branch-tree models from files serve the consensus: the same reads at
// any thread count, and consensus as clean as with the fixed rates.
TEST_F(UmiConsensusDriverTest, ConsensusWithModelFiles) {
    const std::string prefix = dir + "/branch";
    UMIModelParam p;
    UMI_MODEL::UMIBaseErrorModelByBigData base(p);
    const double mu[4] = {2e-4, 3e-5, 5e-6, 1e-6};
    base.mu.assign(mu, mu + 4);
    base.branch_model.reset(
        static_cast<UMI_MODEL::PCRAsBranchTreeBaseErrorModel*>(base.createErrorModel(mu, 4)));
    ASSERT_TRUE(base.save((prefix + ".base").c_str()));
    UMI_MODEL::UMIIndelErrorModelByBigData indel(p);
    const double v[6] = {1e-5, 2e-6, 0.1, 8e-6, 1e-6, 0.1};
    indel.branch_model.reset(
        static_cast<UMI_MODEL::PCRAsBranchTreeIndelErrorModel*>(indel.createErrorModel(v, 6)));
    ASSERT_TRUE(indel.save((prefix + ".indel").c_str()));
    const std::string o1 = dir + "/models1.bam", o8 = dir + "/models8.bam";
    std::string log;
    ASSERT_EQ(consensus(o1, "--models " + prefix, 1, &log), 0) << log;
    ASSERT_EQ(consensus(o8, "--models " + prefix, 8, &log), 0) << log;
    EXPECT_EQ(capture("samtools view " + o1), capture("samtools view " + o8));
    const std::string res = check("mi", o1);
    EXPECT_NE(res.find("\nok"), std::string::npos) << res;
    // The branch-tree model rates the families otherwise than the fixed one.
    ASSERT_EQ(consensus(dir + "/fixed.bam", "", 1, &log), 0) << log;
    EXPECT_NE(capture("samtools view " + o1 + " | cut -f 11"),
              capture("samtools view " + dir + "/fixed.bam | cut -f 11"));
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Families with planted PCR errors (an error carried by c reads of a family
// of k at rate (k - c + 1) u_c) and quality-40 bases: the trained rates come
// back near the planted ones, the same bytes at any thread count and with a
// window end inside the target, and the models serve a consensus run.
TEST_F(UmiConsensusDriverTest, TrainOnPlantedFamilies) {
    const std::string d = dir + "/planted";
    std::string log;
    ASSERT_EQ(run(kPython + " " + drivertest::kData + "/umi/train_families.py " + d, &log), 0) << log;
    auto train = [&](int t, const std::string& prefix, const std::string& traverse = "") {
        return testDriver("-t " + std::to_string(t) + traverse + " -r " + d + "/ref.fa -i " + d +
                              "/reads.bam --algo TestUmiConsensus --train " + d + "/targets.bed " + prefix +
                              " " + d + "/train.bam",
                          &log);
    };
    // Windows of 517 bases cut the target (at 500-540) at 517.
    ASSERT_EQ(train(2, d + "/cut", " --traverse_param 100000/517"), 0) << log;
    EXPECT_NE(log.find("total nObs 936000 nIndel 0 0.000000"), std::string::npos) << log;
    ASSERT_EQ(train(1, d + "/m1"), 0) << log;
    ASSERT_EQ(train(3, d + "/m3"), 0) << log;
    // No indel anywhere: the indel model is not built, the totals say why.
    EXPECT_NE(log.find("total nObs 936000 nIndel 0 0.000000"), std::string::npos) << log;
    EXPECT_FALSE(exists(d + "/m1.indel"));
    const std::string bytes = fileBytes(d + "/m1.base");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, fileBytes(d + "/m3.base"));
    EXPECT_EQ(bytes, fileBytes(d + "/cut.base"));
    UMIModelParam p;
    std::unique_ptr<UMI_MODEL::UMIErrorModel> m(UMI_MODEL::loadErrorModel(p, (d + "/m1.base").c_str()));
    auto* base = dynamic_cast<UMI_MODEL::UMIBaseErrorModelByBigData*>(m.get());
    ASSERT_NE(base, nullptr);
    ASSERT_GE(base->mu.size(), 3u);
    // Planted 2e-3, 2e-4, 5e-5 (u_1 is then raised by the ratio step by
    // 1 + 1/(r + 1), about 9% here).
    EXPECT_NEAR(base->mu[0], 2e-3 * 1.09, 0.25 * 2e-3);
    EXPECT_NEAR(base->mu[1], 2e-4, 0.3 * 2e-4);
    EXPECT_NEAR(base->mu[2], 5e-5, 0.6 * 5e-5);
    for (size_t i = 1; i < base->mu.size(); ++i) EXPECT_LT(base->mu[i], base->mu[i - 1]) << i;
    const std::string out = d + "/cons.bam";
    ASSERT_EQ(testDriver("-t 2 -r " + d + "/ref.fa -i " + d + "/reads.bam --algo TestUmiConsensus --models " +
                             d + "/m1 " + out,
                         &log),
              0)
        << log;
    EXPECT_EQ(capture("samtools view -c " + out), "7800\n");
}

} // namespace
} // namespace quiravel
