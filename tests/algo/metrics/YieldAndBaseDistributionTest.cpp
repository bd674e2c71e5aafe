// QualityYield and BaseDistributionByCycle through the driver: the hand
// fixture's tables, sums over samtools' records and samtools' per-cycle base
// content on generated data, and the boolean option checks.
// test-processors: 8 YieldAndBaseDistributionTest.BaseDistributionEqualsSamtoolsContentPerCycle
#include "algo/metrics/MetricsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using namespace metricstest;
using namespace testutil;

class YieldAndBaseDistributionTest : public SamtoolsSuite<YieldAndBaseDistributionTest> {
public:
    static void prepare(const std::string& d) { fixtureAndPairs(d, "alignment.sam", "a.bam"); }

protected:
    static DriverRun run(const std::string& algo, const std::vector<std::string>& options,
                         const std::string& out, const std::string& ref = "ref.fa",
                         const std::string& bam = "a.bam", const std::vector<std::string>& driverArgs = {}) {
        return runAlgo(dir->path(ref), dir->path(bam), driverArgs, algo, withOutput(options, out));
    }
};

TEST_F(YieldAndBaseDistributionTest, FixtureTables) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QualityYield", "quality_yield.expected"},
        {"BaseDistributionByCycle", "base_distribution.expected"}};
    for (const auto& c : cases) {
        const std::string out = dir->path(c.first + ".txt");
        const DriverRun r = run(c.first, {}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(out), readFile(kData + "/" + c.second)) << c.first;
    }
    // The secondary read counts when asked for.
    const std::string out = dir->path("qy2.txt");
    ASSERT_EQ(run("QualityYield", {"--include_secondary", "true"}, out).status, 0);
    EXPECT_EQ(splitTabs(splitLines(body(out))[1])[0], "9");
}

TEST_F(YieldAndBaseDistributionTest, QualityYieldEqualsSumsOverTheRecords) {
    const std::string out = dir->path("gen_qy.txt");
    ASSERT_EQ(run("QualityYield", {}, out, "gen.fa", "gen.bam").status, 0);
    const std::string awk =
        "awk -F'\\t' 'BEGIN{for(i=33;i<127;i++) o[sprintf(\"%c\",i)]=i-33} "
        "{pf=(int($2/512)%2==0); n++; b+=length($10); if(pf){p++; pb+=length($10)} "
        "for(i=1;i<=length($11);i++){q=o[substr($11,i,1)]; s+=q; if(q>19) q20++; if(q>29) q30++; "
        "if(pf){ps+=q; if(q>19) pq20++; if(q>29) pq30++}}} "
        "END{printf \"%d\\t%d\\t%d\\t%d\\t%d\\t%d\\t%d\\t%d\\t%d\\t%d\\t%d\\n\", n, p, int(b/n), b, pb, q20, "
        "pq20, q30, "
        "pq30, int(s/20), int(ps/20)}'";
    const std::string want = capture("samtools view -F 0x900 " + dir->path("gen.bam") + " | " + awk);
    EXPECT_EQ(splitLines(body(out))[1] + "\n", want);
}

// samtools prints A, C, G and T as shares of the four and N beside them, to
// two decimals.
TEST_F(YieldAndBaseDistributionTest, BaseDistributionEqualsSamtoolsContentPerCycle) {
    const std::string one = dir->path("bd1.txt"), eight = dir->path("bd8.txt");
    ASSERT_EQ(run("BaseDistributionByCycle", {}, one, "gen.fa", "gen.bam", {"-t", "1"}).status, 0);
    ASSERT_EQ(run("BaseDistributionByCycle", {}, eight, "gen.fa", "gen.bam", {"-t", "8"}).status, 0);
    EXPECT_EQ(body(one), body(eight));
    std::vector<std::vector<std::string>> ours;
    for (const std::string& line : splitLines(body(one)))
        if (!line.empty() && line[0] != 'R') ours.push_back(splitTabs(line));
    const std::vector<std::string> theirs =
        splitLines(capture("samtools stats -F 0x900 " + dir->path("gen.bam") + " | grep -E '^(FBC|LBC)'"));
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::vector<std::string> t = splitTabs(theirs[i]);
        const double n = std::stod(ours[i][6]), acgt = 100 - n;
        for (int b = 0; b < 5; ++b) {
            const double v = std::stod(ours[i][static_cast<size_t>(2 + b)]) * 100 / acgt;
            EXPECT_NEAR(v, std::stod(t[static_cast<size_t>(2 + b)]), 0.0051) << theirs[i] << " base " << b;
        }
    }
}

TEST_F(YieldAndBaseDistributionTest, BooleanOptionsAreExact) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QualityYield", "include_secondary"},
        {"QualityYield", "include_supplementary"},
        {"BaseDistributionByCycle", "aligned_reads_only"},
        {"BaseDistributionByCycle", "pf_reads_only"}};
    for (const auto& c : cases) {
        const TempDir scratch;
        const DriverRun r = run(c.first, {"--" + c.second, "TRUE"}, scratch.path("out.txt"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.first + ": set true or false for argument " + c.second), std::string::npos)
            << r.err;
        EXPECT_EQ(listDir(scratch.path()), std::vector<std::string>{});
    }
}

} // namespace
} // namespace quiravel
