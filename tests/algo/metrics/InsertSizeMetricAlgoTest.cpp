// InsertSizeMetricAlgo through the driver: the hand fixture's tables (with
// and without a fixed cut), pair counts and histogram rows against samtools
// stats on generated data, and the option checks.
// test-processors: 8 InsertSizeTest.AgreesWithSamtoolsStats
#include "algo/metrics/MetricsTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using namespace metricstest;
using namespace testutil;

class InsertSizeTest : public SamtoolsSuite<InsertSizeTest> {
public:
    static void prepare(const std::string& d) { fixtureAndPairs(d, "insert.sam", "i.bam"); }

protected:
    static DriverRun run(const std::vector<std::string>& options, const std::string& out,
                         const std::string& ref = "ref.fa", const std::string& bam = "i.bam",
                         const std::vector<std::string>& driverArgs = {}) {
        return runAlgo(dir->path(ref), dir->path(bam), driverArgs, "InsertSizeMetricAlgo",
                       withOutput(options, out));
    }
};

// Four inward pairs of 100, 100, 200 and 300, one pair on one strand, one
// outward pair; a duplicate, first-of-pair reads and mates on two contigs
// never count. With a cut at 250 the mean drops the 300, and a ratio of 0.2
// leaves out the orientations holding exactly the threshold.
TEST_F(InsertSizeTest, FixtureTables) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "insert.expected"}, {{"--hist_width", "250", "--min_read_ratio", "0.2"}, "insert_cut.expected"}};
    for (const auto& c : cases) {
        const std::string out = dir->path("fixture.txt");
        const DriverRun r = run(c.first, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(out), readFile(kData + "/" + c.second)) << c.second;
    }
}

TEST_F(InsertSizeTest, AgreesWithSamtoolsStats) {
    const std::string one = dir->path("gen1.txt"), eight = dir->path("gen8.txt");
    ASSERT_EQ(run({}, one, "gen.fa", "gen.bam", {"-t", "1"}).status, 0);
    ASSERT_EQ(run({}, eight, "gen.fa", "gen.bam", {"-t", "8"}).status, 0);
    EXPECT_EQ(body(one), body(eight));

    std::map<std::string, long> pairs;
    std::map<long, std::vector<long>> hist; // size -> FR, TANDEM, RF
    bool inHist = false;
    for (const std::string& line : splitLines(body(one))) {
        const std::vector<std::string> f = splitTabs(line);
        if (line.rfind("insert_size", 0) == 0) {
            ASSERT_EQ(line, "insert_size\tAll_Reads.fr_count\tAll_Reads.tandem_count\tAll_Reads.rf_count");
            inHist = true;
        } else if (!inHist && f.size() == 18 && f[0] != "MEDIAN_INSERT_SIZE") {
            pairs[f[7]] = std::stol(f[6]);
        } else if (inHist && f.size() == 4) {
            hist[std::stol(f[0])] = {std::stol(f[1]), std::stol(f[2]), std::stol(f[3])};
        }
    }
    const std::string stats = capture("samtools stats -d " + dir->path("gen.bam") + " | grep -E '^(SN|IS)'");
    int isLines = 0;
    for (const std::string& line : splitLines(stats)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f[0] == "SN") {
            const std::map<std::string, std::string> names = {{"inward oriented pairs:", "FR"},
                                                              {"outward oriented pairs:", "RF"},
                                                              {"pairs with other orientation:", "TANDEM"}};
            const auto n = names.find(f[1]);
            if (n != names.end()) {
                EXPECT_EQ(pairs[n->second], std::stol(f[2])) << n->second;
            }
        }
        if (f[0] != "IS") continue;
        ++isLines;
        const long size = std::stol(f[1]);
        const std::vector<long> want = {std::stol(f[3]), std::stol(f[5]), std::stol(f[4])};
        const std::vector<long> got = hist.count(size) ? hist[size] : std::vector<long>{0, 0, 0};
        EXPECT_EQ(got, want) << "size " << size;
    }
    EXPECT_GT(isLines, 100);
}

TEST_F(InsertSizeTest, BadOptions) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "InsertSizeMetricAlgo: unknown option"},
        {{"--deviation", "x"}, "InsertSizeMetricAlgo: Invalid deviation value x."},
        {{"--deviation", "-1"}, "InsertSizeMetricAlgo: deviation value -1 is not a double >= 0.000000."},
        {{"--min_read_ratio", "0.6"},
         "InsertSizeMetricAlgo: min_read_ratio value 0.6 is out of range [0.000000, 0.500000]."},
        {{"--hist_width", "abc"}, "InsertSizeMetricAlgo: Invalid hist_width value abc."},
        {{"--hist_width", "-5"}, "InsertSizeMetricAlgo: hist_width value -5 is not an integer >= 0."},
    };
    for (const auto& c : cases) {
        const TempDir run;
        const DriverRun r = InsertSizeTest::run(c.first, run.path("out.txt"));
        EXPECT_EQ(r.status, 1) << c.second;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
    }
}

} // namespace
} // namespace quiravel
