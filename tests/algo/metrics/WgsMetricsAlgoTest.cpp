// WgsMetricsAlgo through the driver: territory and the depth histogram
// against samtools depth on generated data, thread counts, the base-10 and
// range checks of the integer options, and the set-up failures.
// test-processors: 8 WgsMetricsTest.DepthHistogramFollowsSamtoolsDepth
#include "algo/metrics/WgsMetricsAlgo.h"
#include "algo/metrics/MetricsTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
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

std::vector<std::string> linesOf(const std::string& path) {
    return splitLines(readFile(path));
}

class WgsMetricsTest : public SamtoolsSuite<WgsMetricsTest> {
public:
    static void prepare(const std::string& d) {
        // Without N bases and deletions, where the two tools' overlap rules
        // agree most closely.
        expectRun(
            "cd " + d + " && /usr/bin/python3 " + kData +
            "/make_pairs.py gen.fa gen.sam && samtools faidx gen.fa && "
            "awk 'BEGIN{OFS=\"\\t\"} /^@/{print;next} $6 ~ /D/ {next} {gsub(/N/,\"A\",$10); print}' gen.sam "
            "> nod.sam && samtools sort -o gen.bam nod.sam 2>/dev/null && samtools index gen.bam");
    }

protected:
    static DriverRun wgs(const std::vector<std::string>& options, const std::string& out,
                         const std::vector<std::string>& driverArgs = {}) {
        return runAlgo(dir->path("gen.fa"), dir->path("gen.bam"), driverArgs, "WgsMetricsAlgo",
                       withOutput(options, out));
    }
};

TEST_F(WgsMetricsTest, DepthHistogramFollowsSamtoolsDepth) {
    const std::string one = dir->path("w1.txt"), eight = dir->path("w8.txt");
    const std::vector<std::string> options = {"--include_unpaired", "true", "--min_base_qual", "0"};
    DriverRun r = wgs(options, one, {"-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = wgs(options, eight, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> a = linesOf(one), b = linesOf(eight);
    ASSERT_GT(a.size(), 5u);
    a.erase(a.begin());
    b.erase(b.begin());
    EXPECT_EQ(a, b);

    // Layout: the title and row end with a tab, then an empty line and the
    // histogram of coverage 0 to 250.
    EXPECT_EQ(a[0].back(), '\t');
    EXPECT_EQ(a[1].back(), '\t');
    EXPECT_EQ(a[2], "");
    EXPECT_EQ(a[3], "coverage\thigh_quality_coverage_count\t");
    ASSERT_EQ(a.size(), 4u + 251u);
    EXPECT_EQ(splitTabs(a[1])[0], "32000");

    std::map<long, long> ours, theirs;
    long positions = 0;
    for (size_t i = 4; i < a.size(); ++i) {
        const std::vector<std::string> f = splitTabs(a[i]);
        if (std::stol(f[1])) ours[std::stol(f[0])] = std::stol(f[1]);
        positions += std::stol(f[1]);
    }
    EXPECT_EQ(positions, 32000);
    for (const std::string& line :
         splitLines(capture("samtools depth -a -Q 20 -q 3 -s " + dir->path("gen.bam") + " | cut -f3"))) {
        const long d = std::min(std::stol(line), 250L);
        ++theirs[d];
    }
    // samtools drops some overlapping bases where the mates disagree, which
    // this system keeps: a small share of positions may move one bin.
    long moved = 0;
    for (const auto& e : theirs) moved += std::labs(e.second - (ours.count(e.first) ? ours[e.first] : 0));
    EXPECT_LT(moved, 320) << "of 32000 positions";
    EXPECT_EQ(ours.rbegin()->first, theirs.rbegin()->first);
}

// One overlapping pair (one base of low quality inside the overlap), a
// duplicate, a read of low mapping quality and an unpaired read on the
// 150-base fixture reference: every exclusion and the depth columns by hand.
TEST_F(WgsMetricsTest, FixtureByHand) {
    const std::string bam = dir->path("wgs.bam"), ref = dir->path("fix.fa");
    expectRun("cp " + kData + "/ref.fa " + ref + " && samtools faidx " + ref + " && samtools sort -o " + bam +
              " " + kData + "/wgs.sam 2>/dev/null && samtools index " + bam);
    const std::string out = dir->path("fix.txt");
    const DriverRun r = runDriver({"-r", ref, "-i", bam, "--algo", "WgsMetricsAlgo", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 5u + 251u);
    std::vector<std::string> row = splitTabs(lines[2]);
    ASSERT_EQ(row.size(), 29u); // 28 columns and the trailing tab
    EXPECT_EQ(row[28], "");
    row.resize(26); // the sensitivity is checked against the simulation below
    const std::vector<std::string> want = {"150",  "0.1", "0.30101", "0",   "0", "0.2", "0.2", "0.2", "0.02",
                                           "0.08", "0",   "0.7",     "0.1", "0", "0",   "0",   "0",   "0",
                                           "0",    "0",   "0",       "0",   "0", "0",   "0",   "0"};
    EXPECT_EQ(row, want);
    EXPECT_EQ(lines[5], "0\t135");
    EXPECT_EQ(lines[6], "1\t15");
    EXPECT_EQ(lines[7], "2\t0");
}

TEST_F(WgsMetricsTest, IntegerOptionsAreDecimalAndBounded) {
    // "010" is ten, not eight: eleven histogram lines.
    const std::string out = dir->path("cap.txt");
    DriverRun r = wgs({"--coverage_cap", "010", "--base_qual_histogram", "true", "--sample_size", "0"}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), 5u + 11u);
    EXPECT_EQ(lines[4], "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t");
    EXPECT_EQ(splitTabs(lines[2])[26], "0"); // no samples: no sensitivity

    // The cap is taken by its exact name, as a separate word or after '=',
    // and the help names it so.
    for (const std::vector<std::string>& cap :
         {std::vector<std::string>{"--coverage_cap", "3"}, std::vector<std::string>{"--coverage_cap=3"}}) {
        const TempDir run;
        r = wgs(cap, run.path("out.txt"));
        ASSERT_EQ(r.status, 0) << cap[0] << "\n" << r.err;
        EXPECT_EQ(linesOf(run.path("out.txt")).size(), 5u + 4u) << cap[0];
    }
    const DriverRun help = runDriver({"--help", "algo", "WgsMetricsAlgo"});
    EXPECT_NE(help.err.find("\n      --coverage_cap    Maximum coverage limit for histogram\n"),
              std::string::npos)
        << help.err;

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--coverage_cap", "0"}, "WgsMetricsAlgo: coverage_cap should be a positive number"},
        {{"--coverage_cap", "2000000"},
         "WgsMetricsAlgo: coverage_cap value 2000000 is out of range [1, 1000000]"},
        {{"--coverage_cap", "0x10"}, "WgsMetricsAlgo: coverage_cap should be a positive number"},
        {{"--sample_size", "100001"}, "WgsMetricsAlgo: sample_size value 100001 is out of range [0, 100000]"},
        {{"--min_map_qual", "abc"}, "WgsMetricsAlgo: Invalid min_map_qual value abc"},
        {{"--min_base_qual", "-1"}, "WgsMetricsAlgo: min_base_qual value -1 is"},
        {{"--include_unpaired", "yes"}, "WgsMetricsAlgo: set true or false for argument include_unpaired"},
    };
    for (const auto& c : cases) {
        const TempDir run;
        r = wgs(c.first, run.path("out.txt"));
        EXPECT_EQ(r.status, 1) << c.second;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
    }
    const TempDir run;
    r = wgs({}, run.path("no/out.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WgsMetricsAlgo: failed to create output file " + run.path("no/out.txt")),
              std::string::npos)
        << r.err;
}

// The sensitivity simulation against a short Python version of it, with a
// port of the generator.
const char kSimulation[] = R"(import sys
M, A, MASK = 0x5DEECE66D, 0xB, (1 << 48) - 1
class R:
    def __init__(s, seed): s.s = (seed ^ M) & MASK
    def next(s, bits):
        s.s = (s.s * M + A) & MASK
        return s.s >> (48 - bits)
    def nextDouble(s): return ((s.next(26) << 27) + s.next(27)) * 2.0 ** -53
q = [float(x) for x in sys.argv[1].split(',')]
p = [float(x) for x in sys.argv[2].split(',')]
S = int(sys.argv[3])
D = min(len(p), 1001)
top = max([0.0] + q)
w = [x / top for x in q]
rng = R(51)
def draw():
    for _ in range(600):
        c = int(rng.nextDouble() * len(w))
        if w[c] > rng.nextDouble(): return c
    return 0
sums = [[] for _ in range(D)]
for _ in range(S):
    t = 0
    for i in range(D):
        sums[i].append(t); t += draw()
th = [(k * 0.3010299956639812 + 3.0) * 10 for k in range(D)]
P = [[0.0] * D for _ in range(D)]
for i in range(D):
    s = sorted(sums[i]); j = k = 0
    while j < S and k < D:
        if th[k] <= s[j]: P[i][k] = (S - j) / S; k += 1
        else: j += 1
res = 0.0; row = [1.0]
for d in range(D):
    if d == 1: row = [0.5, 0.5]
    elif d >= 2: row = [0.5 ** d] + [row[j] * (0.5 * d / (j + 1)) for j in range(d - 1)] + [0.5 ** d]
    for k in range(d + 1): res += (row[k] * p[d]) * P[k][d]
print(repr(res))
)";

TEST(WgsHetSnpSensitivity, MatchesAPythonVersionOfTheSimulation) {
    const TempDir dir;
    const std::string script = dir.write("sim.py", kSimulation);
    std::vector<double> q(41, 0.0), p(60, 0.0);
    for (size_t i = 3; i < q.size(); ++i) q[i] = static_cast<double>(i % 7 + 1);
    for (size_t d = 0; d < p.size(); ++d) p[d] = 1.0 / (1.0 + std::abs(static_cast<double>(d) - 30.0));
    auto join = [](const std::vector<double>& v) {
        std::string s;
        char buf[32];
        for (double x : v) {
            snprintf(buf, sizeof buf, "%s%.17g", s.empty() ? "" : ",", x);
            s += buf;
        }
        return s;
    };
    const double want =
        std::stod(capture("/usr/bin/python3 " + script + " " + join(q) + " " + join(p) + " 300"));
    EXPECT_NEAR(hetSnpSensitivity(q, p, 300, 3.0), want, 1e-12);
    EXPECT_EQ(hetSnpSensitivity(q, p, 0, 3.0), 0.0);
}

} // namespace
} // namespace quiravel
