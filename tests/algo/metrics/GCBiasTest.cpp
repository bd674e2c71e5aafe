// GCBias through the driver: windows per GC bin against bedtools, read
// starts per bin against a pysam lookup of every read, per-level rows that
// add up to the "All Reads" rows, thread counts, and the set-up failures.
// test-processors: 8 GCBiasTest.WindowsAndReadStartsAgreeWithIndependentCounts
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

// Read starts per GC bin: each mapped read with bases looked up one base
// after its start (forward) or at the window ending at its end (reverse).
const char kReadStarts[] = R"(import sys, pysam
fa = pysam.FastaFile(sys.argv[1])
bins = [0] * 101
for r in pysam.AlignmentFile(sys.argv[2]):
    if r.is_unmapped or not r.query_length: continue
    pos = r.reference_end - 100 if r.is_reverse else r.reference_start + 1
    if pos < 1 or pos + 100 >= fa.get_reference_length(r.reference_name): continue
    w = fa.fetch(r.reference_name, pos, pos + 100).upper()
    if w.count('N') > 4: continue
    bins[(w.count('C') + w.count('G')) * 100 // 100] += 1
for g in range(101): print(g, bins[g])
)";

// Detail rows by (level label, reads used, value) and GC: windows, starts.
using Detail = std::map<std::string, std::vector<std::pair<long, long>>>;
Detail detailOf(const std::string& path) {
    Detail d;
    for (const std::string& line : splitLines(body(path))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() != 11 || f[0] == "ACCUMULATION_LEVEL") continue;
        d[f[0] + "/" + f[1] + "/" + f[8] + f[9] + f[10]].push_back({std::stol(f[3]), std::stol(f[4])});
    }
    return d;
}

class GCBiasTest : public MetricsSuite<GCBiasTest> {
public:
    static std::string lack() { return testutil::skipReason({"samtools", "bedtools", "python3-pysam"}); }
    static void prepare(const std::string& d) {
        generatePairs(d);
        // Two samples, three read groups, duplicates marked.
        expectRun("cd " + d +
                  " && samtools view -h gen.sam | awk 'BEGIN{OFS=\"\\t\"} /^@RG/{print "
                  "\"@RG\\tID:a\\tSM:s1\\tLB:l1\"; "
                  "print \"@RG\\tID:b\\tSM:s1\\tLB:l2\\tPU:u2\"; print \"@RG\\tID:c\\tSM:s2\\tLB:l3\"; next} "
                  "/^@/{print; next} {n=split(\"a b c\",g,\" \"); "
                  "sub(/RG:Z:g/, \"RG:Z:\" g[(NR%3)+1]); print}' > rg.sam && samtools sort -o rg.bam rg.sam "
                  "2>/dev/null "
                  "&& samtools index rg.bam");
    }

protected:
    static DriverRun gc(const std::vector<std::string>& options, const std::string& out,
                        const std::string& bam, const std::vector<std::string>& driverArgs = {}) {
        return runAlgo(dir->path("gen.fa"), dir->path(bam), driverArgs, "GCBias", withOutput(options, out));
    }
};

TEST_F(GCBiasTest, WindowsAndReadStartsAgreeWithIndependentCounts) {
    const std::string out = dir->path("g.txt"), summary = dir->path("gs.txt");
    DriverRun r = gc({"--summary", summary}, out, "gen.bam", {"-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Detail d = detailOf(out);
    ASSERT_EQ(d.size(), 1u);
    const std::vector<std::pair<long, long>>& rows = d.begin()->second;
    ASSERT_EQ(rows.size(), 101u);

    // Windows: every full 100-base window except the one at position 0 and
    // the one ending at the contig's end.
    const std::string nuc = capture("cd " + dir->path() +
                                    " && bedtools makewindows -g gen.fa.fai -w 100 -s 1 | "
                                    "bedtools nuc -fi gen.fa -bed - | awk 'NR>1'");
    std::map<std::string, long> lengths = {{"c1", 20000}, {"c2", 12000}};
    std::vector<long> windows(101, 0);
    for (const std::string& line : splitLines(nuc)) {
        const std::vector<std::string> f = splitTabs(line);
        const long start = std::stol(f[1]), end = std::stol(f[2]);
        if (end - start != 100 || start == 0 || end >= lengths[f[0]]) continue;
        // Columns after the interval: %AT %GC A C G T N other length.
        if (std::stol(f[9]) > 4) continue;
        ++windows[static_cast<size_t>((std::stol(f[6]) + std::stol(f[7])) * 100 / 100)];
    }
    std::vector<long> starts(101, 0);
    for (const std::string& line :
         splitLines(capture("/usr/bin/python3 " + dir->write("starts.py", kReadStarts) + " " +
                            dir->path("gen.fa") + " " + dir->path("gen.bam")))) {
        const std::vector<std::string> f =
            splitTabs(line.substr(0, line.find(' ')) + "\t" + line.substr(line.find(' ') + 1));
        starts[static_cast<size_t>(std::stol(f[0]))] = std::stol(f[1]);
    }
    for (size_t g = 0; g <= 100; ++g) {
        EXPECT_EQ(rows[g].first, windows[g]) << "GC " << g;
        EXPECT_EQ(rows[g].second, starts[g]) << "GC " << g;
    }

    // The same tables at 8 threads.
    const std::string out8 = dir->path("g8.txt"), summary8 = dir->path("gs8.txt");
    r = gc({"--summary", summary8}, out8, "gen.bam", {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(out), body(out8));
    EXPECT_EQ(body(summary), body(summary8));
}

// Per sample, library and read group, each with and without duplicates: the
// groups of one level add up to the "All Reads" rows of the same kind.
TEST_F(GCBiasTest, LevelsAddUpToAllReads) {
    const std::string out = dir->path("lv.txt"), summary = dir->path("lvs.txt");
    const DriverRun r =
        gc({"--summary", summary, "--accum_level", "SAMPLE,LIBRARY,READ_GROUP", "--also_ignore_duplicates"},
           out, "rg.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    const Detail d = detailOf(out);
    // All Reads x2, samples s1 and s2 x2, libraries l1-l3 x2, units a, u2, c x2.
    EXPECT_EQ(d.size(), 18u);
    for (const std::string used : {"ALL", "UNIQUE"}) {
        const auto& all = d.at("All Reads/" + used + "/");
        for (const std::string level : {"Sample", "Library", "Read Group"}) {
            std::vector<long> sum(101, 0);
            for (const auto& e : d)
                if (e.first.rfind(level + "/" + used + "/", 0) == 0)
                    for (size_t g = 0; g <= 100; ++g) sum[g] += e.second[g].second;
            for (size_t g = 0; g <= 100; ++g)
                EXPECT_EQ(sum[g], all[g].second) << level << " " << used << " " << g;
        }
    }
    const std::vector<std::string> lines = splitLines(readFile(summary));
    ASSERT_EQ(lines.size(), 21u); // command line, title, 18 rows, empty line
    EXPECT_EQ(lines[2].substr(0, 14), "All Reads\tALL\t");
    EXPECT_EQ(lines[3].substr(0, 17), "All Reads\tUNIQUE\t");
    EXPECT_EQ(lines.back(), "");
}

TEST_F(GCBiasTest, BadSetUp) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "GCBias: missing option --summary"},
        {{"--bogus", "--summary", "S"}, "GCBias: invalid option ?"},
        {{"--summary", "NODIR"}, "cannot open file"},
    };
    for (const auto& c : cases) {
        const TempDir run;
        std::vector<std::string> options = c.first;
        for (std::string& w : options) {
            if (w == "S") w = run.path("s.txt");
            if (w == "NODIR") w = run.path("no/s.txt");
        }
        const DriverRun r = gc(options, run.path("out.txt"), "gen.bam");
        EXPECT_EQ(r.status, 1) << c.second;
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{}) << c.second;
    }
}

} // namespace
} // namespace quiravel
