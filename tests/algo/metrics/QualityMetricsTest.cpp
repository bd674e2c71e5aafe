// MeanQualityByCycle and QualDistribution through the driver: the hand
// fixture's tables, the per-cycle means and the quality counts against
// samtools stats on generated data, and the set-up failures.
#include "algo/metrics/MetricsTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace metricstest;
using namespace testutil;

class QualityMetricsTest : public SamtoolsSuite<QualityMetricsTest> {
public:
    static void prepare(const std::string& d) { fixtureAndPairs(d, "alignment.sam", "a.bam"); }

protected:
    static DriverRun run(const std::string& algo, const std::string& out, const std::string& ref = "ref.fa",
                         const std::string& bam = "a.bam", const std::vector<std::string>& extra = {}) {
        return runAlgo(dir->path(ref), dir->path(bam), {}, algo, withOutput(extra, out));
    }
};

// The fixture: a cycle without bases in its block shows 0, N bases are left
// out of the distribution, and both files end with the empty second table.
TEST_F(QualityMetricsTest, FixtureTables) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MeanQualityByCycle", "mean_quality.expected"}, {"QualDistribution", "qual_distribution.expected"}};
    for (const auto& c : cases) {
        const std::string out = dir->path(c.first + ".txt");
        const DriverRun r = run(c.first, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(out), readFile(kData + "/" + c.second)) << c.first;
    }
}

// Per-cycle means of samtools' FFQ (block 1) and LFQ (block 2), and their
// quality counts summed over the reads without N.
TEST_F(QualityMetricsTest, AgreesWithSamtoolsStats) {
    const std::string out = dir->path("gen_mq.txt");
    ASSERT_EQ(run("MeanQualityByCycle", out, "gen.fa", "gen.bam").status, 0);
    std::vector<double> ours;
    for (const std::string& line : splitLines(body(out))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() == 2 && f[0] != "CYCLE") ours.push_back(std::stod(f[1]));
    }
    const std::string stats =
        capture("samtools stats -F 0x200 " + dir->path("gen.bam") + " | grep -E '^(FFQ|LFQ)'");
    std::vector<double> ffq, lfq;
    for (const std::string& line : splitLines(stats)) {
        const std::vector<std::string> f = splitTabs(line);
        double sum = 0, n = 0;
        for (size_t q = 2; q < f.size(); ++q) {
            sum += static_cast<double>(q - 2) * std::stod(f[q]);
            n += std::stod(f[q]);
        }
        (f[0] == "FFQ" ? ffq : lfq).push_back(n > 0 ? sum / n : 0);
    }
    ASSERT_EQ(ours.size(), ffq.size() + lfq.size());
    for (size_t i = 0; i < ffq.size(); ++i) EXPECT_NEAR(ours[i], ffq[i], 1e-6) << "cycle " << i + 1;
    for (size_t i = 0; i < lfq.size(); ++i)
        EXPECT_NEAR(ours[ffq.size() + i], lfq[i], 1e-6) << "cycle " << i + 1;

    // The distribution on the reads without N.
    const std::string noN = dir->path("non.bam");
    expectRun("samtools view -b -e '!(seq=~\"N\")' -o " + noN + " " + dir->path("gen.bam") +
              " && samtools index " + noN);
    const std::string qd = dir->path("gen_qd.txt");
    ASSERT_EQ(run("QualDistribution", qd, "gen.fa", "non.bam").status, 0);
    std::map<long, long> want, got;
    for (const std::string& line :
         splitLines(capture("samtools stats -F 0x200 " + noN + " | grep -E '^(FFQ|LFQ)'"))) {
        const std::vector<std::string> f = splitTabs(line);
        for (size_t q = 2; q < f.size(); ++q)
            if (std::stol(f[q])) want[static_cast<long>(q - 2)] += std::stol(f[q]);
    }
    for (const std::string& line : splitLines(body(qd))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() == 2 && f[0] != "QUALITY") got[std::stol(f[0])] = std::stol(f[1]);
    }
    EXPECT_EQ(got, want);
}

TEST_F(QualityMetricsTest, OptionsAreRefusedAndHelpWritesNothing) {
    for (const char* algo : {"MeanQualityByCycle", "QualDistribution"}) {
        const TempDir run;
        const std::string out = run.path("out.txt");
        DriverRun r =
            runDriver({"-r", dir->path("ref.fa"), "-i", dir->path("a.bam"), "--algo", algo, "--x", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string(algo) + ": unknown option"), std::string::npos) << r.err;
        r = runDriver({"--help", "algo", algo});
        EXPECT_NE(r.err.find(std::string("--algo ") + algo), std::string::npos) << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
    }
}

} // namespace
} // namespace quiravel
