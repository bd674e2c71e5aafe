// CoverageMetrics end to end through the driver: per-locus rows of a
// hand-written fixture (base counts, deletions, qualities, mate overlaps,
// partitions), the summary, statistics and cumulative tables, interval and
// gene summaries, option errors, and Total_Depth against samtools depth on
// the bundled example.
// test-processors: 3 CoverageSuite.ExampleAgainstSamtoolsDepth
// test-processors: 3 CoverageSuite.AverageDepthTiesOverEightKeys
// test-processors: 2 CoverageSuite.FailedRunLeavesNothing
// test-processors: 3 CoverageSuite.IntervalAndGeneSummaries
// test-processors: 2 CoverageSuite.KeysAgainstSamtoolsDepthByReadGroup
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MetricsTestUtil.h"
#include "TestUtil.h"
#include "algo/metrics/CoverageMetrics.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using metricstest::runAlgo;
using metricstest::withOutput;

const std::string kCov = std::string(TEST_DATA_DIR) + "/coverage";
const std::string& kExample = drivertest::kExamples;

struct CoverageSuite : metricstest::SamtoolsSuite<CoverageSuite> {
    static void prepare(const std::string& d) {
        testutil::expectRun("cp " + kCov + "/ref.fa " + d + "/ref.fa && samtools faidx " + d + "/ref.fa");
        testutil::expectRun("samtools sort -o " + d + "/reads.bam " + kCov +
                            "/reads.sam 2>/dev/null && samtools index " + d + "/reads.bam");
    }
    std::string path(const std::string& name) const { return dir->path(name); }
    // Runs the fixture with `options`; returns the run and leaves the tables
    // under out/depth.txt*.
    drivertest::DriverRun run(const std::string& out, const std::vector<std::string>& options,
                              const std::vector<std::string>& driverArgs = {}) {
        testutil::expectRun("rm -rf " + path(out) + " && mkdir -p " + path(out));
        return runAlgo(path("ref.fa"), path("reads.bam"), driverArgs, "CoverageMetrics",
                       withOutput(options, path(out) + "/depth.txt"));
    }
    // The row of `locus` in the per-locus table, or "" when it has none.
    std::string row(const std::string& out, const std::string& locus) {
        for (const std::string& l : testutil::splitLines(testutil::readFile(path(out) + "/depth.txt")))
            if (l.compare(0, locus.size() + 1, locus + "\t") == 0) return l;
        return "";
    }
};

TEST_F(CoverageSuite, PerLocusRows) {
    struct Case {
        std::vector<std::string> options;
        std::string locus, expected;
    };
    const std::string none = "A:0 C:0 G:0 T:0 N:0 ";
    const std::vector<Case> cases = {
        // Two samples; the reverse read's IUPAC letter counts as N.
        {{"--print_base_counts"}, "c1:3", "c1:3\t2\t1.00\t1\tA:0 C:0 G:1 T:0 N:0 \t1\tA:0 C:0 G:1 T:0 N:0 "},
        {{"--print_base_counts"}, "c1:4", "c1:4\t2\t1.00\t1\tA:0 C:0 G:0 T:1 N:0 \t1\tA:0 C:0 G:0 T:0 N:1 "},
        // A deletion adds to D only, to depth with include_del, to nothing
        // with ignore_del_sites.
        {{"--print_base_counts"}, "c1:9", "c1:9\t1\t0.50\t1\tA:1 C:0 G:0 T:0 N:0 \t0\t" + none},
        {{"--print_base_counts", "--include_del"},
         "c1:9",
         "c1:9\t2\t1.00\t2\tA:1 C:0 G:0 T:0 N:0 D:1\t0\t" + none + "D:0"},
        {{"--include_del", "--ignore_del_sites"}, "c1:9", "c1:9\t1\t0.50\t1\t0"},
        // Quality 0 and mapping quality 0 count under the defaults only.
        {{}, "c1:5", "c1:5\t3\t1.50\t2\t1"},
        {{"--min_base_qual", "1"}, "c1:5", "c1:5\t2\t1.00\t1\t1"},
        {{"--min_map_qual", "1"}, "c1:5", "c1:5\t2\t1.00\t2\t0"},
        {{"--max_map_qual", "0"}, "c1:5", "c1:5\t1\t0.50\t0\t1"},
        // Reference N: skipped unless asked for.
        {{}, "c1:25", ""},
        {{"--include_ref_N"}, "c1:25", "c1:25\t1\t0.50\t0\t1"},
        {{}, "c1:40", "c1:40\t0\t0.00\t0\t0"},
        // Mates overlap on 31..34 and disagree at 32.
        {{}, "c1:32", "c1:32\t2\t1.00\t2\t0"},
        {{"--count_type", "1"}, "c1:32", "c1:32\t1\t0.50\t1\t0"},
        {{"--count_type", "2"}, "c1:32", "c1:32\t0\t0.00\t0\t0"},
        {{"--count_type", "2"}, "c1:31", "c1:31\t1\t0.50\t1\t0"},
        {{"--count_type", "1"}, "c1:35", "c1:35\t1\t0.50\t1\t0"},
        // Partitions: key columns and their order.
        {{"--partition", "readgroup", "--partition", "sample,library"},
         "c1:5",
         "c1:5\t3\t1.50\t1.50\t2\t1\t2\t1"},
    };
    for (const Case& c : cases) {
        std::string trace = c.locus;
        for (const std::string& o : c.options) trace += " " + o;
        SCOPED_TRACE(trace);
        const auto r = run("rows", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(row("rows", c.locus), c.expected);
    }
}

TEST_F(CoverageSuite, HeadersAndFileNames) {
    auto r =
        run("names", {"--print_base_counts", "--partition", "sample,library", "--partition", "readgroup"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::splitLines(testutil::readFile(path("names") + "/depth.txt"))[0],
              "Locus\tTotal_Depth\treadgroup_Average_Depth\tsample_library_Average_Depth\tS1_rg_rg1_Depth\t"
              "S1_rg_rg1_base_counts\tS2_rg_rg2_Depth\tS2_rg_rg2_base_counts\tS1_lb_L1_Depth\tS1_lb_L1_base_"
              "counts\tS2_lb_null_Depth\tS2_lb_null_base_counts");
    std::vector<std::string> expected;
    for (const char* type : {"readgroup", "sample_library"})
        for (const char* word :
             {"summary", "statistics", "cumulative_coverage_counts", "cumulative_coverage_proportions",
              "interval_summary", "interval_statistics"})
            expected.push_back(std::string("depth.txt.") + type + "_" + word);
    expected.push_back("depth.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testutil::listDir(path("names")), expected);

    // Each omit flag drops exactly its tables; the per-locus file stays,
    // empty without its rows.
    r = run("omit", {"--omit_base_output", "--omit_locus_stat", "--omit_interval_stat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        testutil::listDir(path("omit")),
        (std::vector<std::string>{"depth.txt", "depth.txt.sample_statistics", "depth.txt.sample_summary"}));
    EXPECT_EQ(testutil::readFile(path("omit") + "/depth.txt"), "");
    r = run("omit2", {"--omit_sample_stat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(testutil::exists(path("omit2") + "/depth.txt.sample_summary"));
    EXPECT_FALSE(testutil::exists(path("omit2") + "/depth.txt.sample_statistics"));
    EXPECT_TRUE(testutil::exists(path("omit2") + "/depth.txt.sample_cumulative_coverage_counts"));
}

// The first `n` tab-separated fields of each line.
std::vector<std::string> firstFields(const std::string& text, size_t n) {
    std::vector<std::string> out;
    for (const std::string& l : testutil::splitLines(text)) {
        const std::vector<std::string> f = testutil::splitTabs(l);
        std::string s;
        for (size_t i = 0; i < n && i < f.size(); ++i) s += (i ? "\t" : "") + f[i];
        out.push_back(s);
    }
    return out;
}

TEST_F(CoverageSuite, SampleTables) {
    const auto r = run("tables", {"--cov_thresh", "1", "--cov_thresh", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string base = path("tables") + "/depth.txt.sample_";
    EXPECT_EQ(testutil::readFile(base + "summary"), "sample_id\ttotal\tmean\tgranular_Q1\tgranular_"
                                                    "median\tgranular_Q3\t%_bases_above_1\t%_bases_above_2\n"
                                                    "S1\t34\t0.87\t1\t2\t2\t66.7\t20.5\n"
                                                    "S2\t8\t0.21\t1\t1\t1\t20.5\t0.0\n"
                                                    "Total\t42\t1.08\tN/A\tN/A\tN/A\n");
    const std::vector<std::string> stats = testutil::splitLines(testutil::readFile(base + "statistics"));
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].substr(0, 45), "Source_of_reads\tfrom_0_to_1)\tfrom_1_to_2)\tfro");
    EXPECT_NE(stats[0].find("\tfrom_499_to_500)\tfrom_500_to_inf"), std::string::npos);
    EXPECT_EQ(testutil::splitTabs(stats[0]).size(), 502u);
    EXPECT_EQ(firstFields(testutil::readFile(base + "statistics"), 5)[1], "sample_S1\t13\t18\t8\t0");
    EXPECT_EQ(firstFields(testutil::readFile(base + "cumulative_coverage_counts"), 5),
              (std::vector<std::string>{"\tgte_0\tgte_1\tgte_2\tgte_3", "NSamples_1\t39\t29\t8\t0",
                                        "NSamples_2\t39\t5\t0\t0"}));
    EXPECT_EQ(
        firstFields(testutil::readFile(base + "cumulative_coverage_proportions"), 4),
        (std::vector<std::string>{"\tgte_0\tgte_1\tgte_2", "S1\t1.00\t0.67\t0.21", "S2\t1.00\t0.21\t0.00"}));
}

TEST_F(CoverageSuite, IntervalAndGeneSummaries) {
    const std::string bed = kCov + "/intervals.bed";
    for (const char* shard : {"100000", "4"}) {
        SCOPED_TRACE(shard);
        const auto r = run("genes", {"--gene_list", kCov + "/genes.txt"},
                           {"--interval", bed, "--traverse_param", shard, "-t", "3"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string base = path("genes") + "/depth.txt.sample_";
        EXPECT_EQ(
            testutil::readFile(base + "interval_summary"),
            "Target\ttotal_coverage\taverage_coverage\tS1_total_cvg\tS1_mean_cvg\tS1_granular_Q1\tS1_"
            "granular_"
            "median\tS1_granular_Q3\tS1_%_above_15\tS2_total_cvg\tS2_mean_cvg\tS2_granular_Q1\tS2_granular_"
            "median\tS2_granular_Q3\tS2_%_above_15\n"
            "c1:1-10\t19\t1.90\t14\t1.40\t2\t2\t3\t0.0\t5\t0.50\t1\t1\t2\t0.0\n"
            "c1:12-20\t3\t0.33\t3\t0.33\t1\t1\t2\t0.0\t0\t0.00\t1\t1\t1\t0.0\n"
            "c1:27-36\t14\t1.40\t14\t1.40\t2\t2\t3\t0.0\t0\t0.00\t1\t1\t1\t0.0\n");
        EXPECT_EQ(firstFields(testutil::readFile(base + "interval_statistics"), 4),
                  (std::vector<std::string>{"\tdepth>=0\tdepth>=1\tdepth>=2", "At_least_1_samples\t3\t2\t0",
                                            "At_least_2_samples\t3\t0\t0"}));
        const std::vector<std::string> genes =
            testutil::splitLines(testutil::readFile(base + "gene_summary"));
        EXPECT_EQ(std::vector<std::string>(genes.begin() + 1, genes.end()),
                  (std::vector<std::string>{
                      "UNKNOWN\t3\t0.33\t3\t0.33\t1\t1\t2\t0.0\t0\t0.00\t1\t1\t1\t0.0",
                      "GENEA\t33\t1.65\t28\t1.40\t2\t2\t3\t0.0\t5\t0.25\t1\t1\t1\t0.0",
                      "GENEB\t14\t1.40\t14\t1.40\t2\t2\t3\t0.0\t0\t0.00\t1\t1\t1\t0.0",
                      "GENEC\t0\t0.00\t0\t0.00\t1\t1\t1\t0.0\t0\t0.00\t1\t1\t1\t0.0",
                  }));
        EXPECT_EQ(testutil::splitLines(testutil::readFile(base + "summary")).back(),
                  "Total\t36\t1.24\tN/A\tN/A\tN/A");
    }
    // Counted once per overlapping transcript: GENEA takes the first interval
    // twice.
    const auto r =
        run("multi", {"--gene_list", kCov + "/genes.txt", "--overlapping_transcript_count_multiple"},
            {"--interval", bed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstFields(testutil::readFile(path("multi") + "/depth.txt.sample_gene_summary"), 3)[2],
              "GENEA\t52\t1.73");
}

TEST_F(CoverageSuite, BadOptionsLeaveNothing) {
    testutil::writeFile(path("bad_genes.txt"), "0\tNM_X\tc1\t+\t0\t10\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--partition", "sample,lane"}, "CoverageMetrics: unknown partition sample,lane"},
        {{"--partition", ",sample"}, "CoverageMetrics: unknown partition ,sample"},
        {{"--partition", "readgroup,sample"},
         "CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others"},
        {{"--histogram_scale", "square"}, "CoverageMetrics: unknown histogram_scale square"},
        {{"--gene_list", path("bad_genes.txt")}, "CoverageMetrics: failed to load " + path("bad_genes.txt")},
        {{"--count_type", "x"}, "CoverageMetrics: Invalid count_type value x"},
        {{"--min_map_qual", "-2"}, "CoverageMetrics: min_map_qual value -2 is"},
        {{"--histogram_high", "1"}, "CoverageMetrics: histogram_high value 1 is out of range [2, 1000000]."},
        {{"--histogram_bin_count", "0"}, "CoverageMetrics: histogram_bin_count value 0 is"},
        {{"--histogram_scale", "linear", "--histogram_low", "0", "--histogram_high", "100000",
          "--histogram_bin_count", "200000"},
         "CoverageMetrics: histogram_bin_count value 200000 is"},
        {{"--read_flag_mask", "nonsense"}, "read_flag_mask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const auto r = run("bad", c.first);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
        EXPECT_TRUE(testutil::listDir(path("bad")).empty());
    }
    // Accepted: a trailing comma.
    const auto ok = run("ok", {"--partition", "sample,"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

// Total_Depth of the bundled example against samtools depth -a, on loci
// whose reference base is not N; identical files at any thread count.
TEST_F(CoverageSuite, ExampleAgainstSamtoolsDepth) {
    const std::string ref = kExample + "/ref.fa", bam = kExample + "/sample.bam";
    const std::string contig = "20_2000001_2100000";
    const std::string region = contig + ":20001-60000";
    const std::vector<std::pair<std::string, std::string>> modes = {
        {"", ""}, {"--include_del", "-J"}, {"--count_type", "-s"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.first);
        std::map<std::string, std::string> files;
        for (const char* threads : {"1", "3"}) {
            const std::string out = path(std::string("ex") + threads);
            testutil::expectRun("rm -rf " + out + " && mkdir -p " + out);
            std::vector<std::string> opts = {"--omit_locus_stat"};
            if (!mode.first.empty()) opts.push_back(mode.first);
            if (mode.first == "--count_type") opts.push_back("1");
            const auto r =
                runAlgo(ref, bam, {"--interval", region, "-t", threads, "--traverse_param", "7000"},
                        "CoverageMetrics", withOutput(opts, out + "/depth.txt"));
            ASSERT_EQ(r.status, 0) << r.err;
            files[threads] = testutil::readFile(out + "/depth.txt");
        }
        EXPECT_EQ(files["1"], files["3"]);
        // Our rows keyed by position; samtools keeps N loci, which we skip.
        std::map<std::string, std::string> ours;
        for (const std::string& l : testutil::splitLines(files["1"])) {
            const std::vector<std::string> f = testutil::splitTabs(l);
            if (f[0] == "Locus") continue;
            ours[f[0].substr(f[0].rfind(':') + 1)] = f[1];
        }
        const std::string depth = testutil::capture("samtools depth -a " + mode.second + " -r " + region +
                                                    " " + bam + " | cut -f 2,3");
        const std::string refText =
            testutil::capture("samtools faidx " + ref + " " + region + " | tail -n +2 | tr -d '\\n'");
        size_t compared = 0, mismatched = 0;
        for (const std::string& l : testutil::splitLines(depth)) {
            const std::vector<std::string> f = testutil::splitTabs(l);
            const size_t i = std::stoul(f[0]) - 20001;
            if (i >= refText.size() || refText[i] == 'N') continue;
            ++compared;
            auto it = ours.find(f[0]);
            if (it == ours.end() || it->second != f[1]) ++mismatched;
        }
        EXPECT_EQ(compared, ours.size());
        EXPECT_GT(compared, 30000u);
        EXPECT_EQ(mismatched, 0u);
    }
}

// Three read groups over two samples, made from the example by read name:
// each key's depth column equals samtools depth of its read groups' reads.
TEST_F(CoverageSuite, KeysAgainstSamtoolsDepthByReadGroup) {
    const std::string d = dir->path(), bam = kExample + "/sample.bam", ref = kExample + "/ref.fa";
    testutil::writeFile(d + "/split.awk",
                        "/^@RG/ { next }\n"
                        "/^@/ { print > \"p0.sam\"; print > \"p1.sam\"; print > \"p2.sam\"; next }\n"
                        "{ h = index(\"0123456789abcdef\", substr($1, length($1), 1)) % 3;"
                        " print > (\"p\" h \".sam\") }\n");
    testutil::expectRun(
        "cd " + d + " && samtools view -h " + bam + " | awk -f split.awk" +
        " && samtools addreplacerg -m overwrite_all -r '@RG\\tID:rgA\\tSM:s1\\tLB:la' -o a.bam p0.sam" +
        " && samtools addreplacerg -m overwrite_all -r '@RG\\tID:rgB\\tSM:s1\\tLB:lb' -o b.bam p1.sam" +
        " && samtools addreplacerg -m overwrite_all -r '@RG\\tID:rgC\\tSM:s2\\tLB:la' -o c.bam p2.sam" +
        " && samtools merge -f rg3.bam a.bam b.bam c.bam && samtools index rg3.bam");
    const std::string region = "20_2000001_2100000:30001-45000";
    testutil::expectRun("rm -rf " + d + "/rg3 && mkdir -p " + d + "/rg3");
    const auto r = runAlgo(ref, d + "/rg3.bam", {"--interval", region, "-t", "2"}, "CoverageMetrics",
                           {"--partition", "readgroup", "--partition", "sample", "--min_map_qual", "20",
                            "--min_base_qual", "20", d + "/rg3/depth.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = testutil::splitLines(testutil::readFile(d + "/rg3/depth.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Locus\tTotal_Depth\tsample_Average_Depth\treadgroup_Average_Depth\ts1_Depth\ts2_Depth\t"
              "s1_rg_rgA_Depth\ts1_rg_rgB_Depth\ts2_rg_rgC_Depth");
    // Position -> summed depth of some read groups, from samtools.
    auto depthOf = [&](const std::string& groups) {
        std::string files;
        for (char g : groups) {
            const std::string f = d + "/only_" + g + ".bam";
            testutil::expectRun("samtools view -b -r rg" + std::string(1, g) + " -o " + f + " " + d +
                                "/rg3.bam && samtools index " + f);
            files += " " + f;
        }
        std::map<std::string, int64_t> m;
        for (const std::string& l :
             testutil::splitLines(testutil::capture("samtools depth -a -Q 20 -q 20 -r " + region + files))) {
            const std::vector<std::string> f = testutil::splitTabs(l);
            int64_t sum = 0;
            for (size_t i = 2; i < f.size(); ++i) sum += std::stoll(f[i]);
            m[f[1]] = sum;
        }
        return m;
    };
    const std::vector<std::pair<size_t, std::string>> columns = {
        {4, "AB"}, {5, "C"}, {6, "A"}, {7, "B"}, {8, "C"}};
    for (const auto& c : columns) {
        SCOPED_TRACE(c.second);
        const std::map<std::string, int64_t> want = depthOf(c.second);
        size_t compared = 0, mismatched = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = testutil::splitTabs(lines[i]);
            auto it = want.find(f[0].substr(f[0].rfind(':') + 1));
            ++compared;
            if (it == want.end() || std::to_string(it->second) != f[c.first]) ++mismatched;
        }
        EXPECT_GT(compared, 10000u);
        EXPECT_EQ(mismatched, 0u);
    } // The average columns: the locus depth over two samples and over three
    // read groups, as printf's "%.2f" prints it.
    size_t thirds = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = testutil::splitTabs(lines[i]);
        const long depth = std::stol(f[1]);
        char half[32], third[32];
        snprintf(half, sizeof half, "%.2f", static_cast<double>(depth) / 2);
        snprintf(third, sizeof third, "%.2f", static_cast<double>(depth) / 3);
        ASSERT_EQ(f[2], half) << lines[i];
        ASSERT_EQ(f[3], third) << lines[i];
        if (depth % 3 != 0) ++thirds;
    }
    EXPECT_GT(thirds, 1000u);
}

// Base counts against the letters of samtools mpileup ('.' and ',' are the
// reference letter, '*' and '#' a deletion).
TEST_F(CoverageSuite, BaseCountsAgainstMpileup) {
    const std::string ref = kExample + "/ref.fa", bam = kExample + "/sample.bam";
    const std::string region = "20_2000001_2100000:50001-53000";
    const std::string out = dir->path() + "/mp";
    testutil::expectRun("rm -rf " + out + " && mkdir -p " + out);
    const auto r = runAlgo(ref, bam, {"--interval", region}, "CoverageMetrics",
                           {"--print_base_counts", "--include_del", out + "/depth.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> ours;
    for (const std::string& l : testutil::splitLines(testutil::readFile(out + "/depth.txt"))) {
        const std::vector<std::string> f = testutil::splitTabs(l);
        if (f[0] != "Locus") ours[f[0].substr(f[0].rfind(':') + 1)] = f[4];
    }
    const std::string pileup = testutil::capture("samtools mpileup -A -B -x -Q 0 -q 0 -a -f " + ref + " -r " +
                                                 region + " " + bam + " 2>/dev/null");
    size_t compared = 0, mismatched = 0;
    for (const std::string& l : testutil::splitLines(pileup)) {
        const std::vector<std::string> f = testutil::splitTabs(l);
        const char refBase = static_cast<char>(toupper(f[2][0]));
        if (refBase == 'N') continue;
        int64_t n[6] = {0, 0, 0, 0, 0, 0};
        const std::string& s = f.size() > 4 ? f[4] : std::string();
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c == '^') {
                ++i;
                continue;
            }
            if (c == '+' || c == '-') {
                size_t j = i + 1, len = 0;
                while (j < s.size() && isdigit(static_cast<unsigned char>(s[j])))
                    len = len * 10 + (s[j++] - '0');
                i = j + len - 1;
                continue;
            }
            if (c == '.' || c == ',') c = refBase;
            switch (toupper(c)) {
                case 'A': ++n[0]; break;
                case 'C': ++n[1]; break;
                case 'G': ++n[2]; break;
                case 'T': ++n[3]; break;
                case 'N': ++n[4]; break;
                case '*':
                case '#': ++n[5]; break;
                default: break;
            }
        }
        std::string want;
        const char* labels[6] = {"A:", " C:", " G:", " T:", " N:", " D:"};
        for (int k = 0; k < 6; ++k) want += labels[k] + std::to_string(n[k]);
        ++compared;
        auto it = ours.find(f[1]);
        if (it == ours.end() || it->second != want) {
            if (mismatched++ < 3)
                ADD_FAILURE() << f[1] << ": " << want << " vs " << (it == ours.end() ? "" : it->second);
        }
    }
    EXPECT_EQ(compared, ours.size());
    EXPECT_GT(compared, 2500u);
    EXPECT_EQ(mismatched, 0u);
}

// A reference that ends early makes shards fail after others have written
// their rows: nothing is published and no shard file is left.
TEST_F(CoverageSuite, FailedRunLeavesNothing) {
    const std::string d = dir->path() + "/fail";
    testutil::expectRun("rm -rf " + d + " && mkdir -p " + d + "/out");
    std::string ref = ">c1\n", sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:200\n@RG\tID:rg1\tSM:S1\n";
    for (int i = 0; i < 20; ++i) ref += "ACGTACGTAC";
    for (int i = 0; i < 190; i += 5)
        sam += "r" + std::to_string(i) + "\t0\tc1\t" + std::to_string(i + 1) +
               "\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n";
    testutil::writeFile(d + "/ref.fa", ref + "\n");
    testutil::writeFile(d + "/r.sam", sam);
    testutil::expectRun("cd " + d +
                        " && samtools faidx ref.fa && head -c 120 ref.fa > cut.fa && mv cut.fa ref.fa" +
                        " && samtools sort -o r.bam r.sam 2>/dev/null && samtools index r.bam");
    const auto r = runAlgo(d + "/ref.fa", d + "/r.bam", {"-t", "2", "--traverse_param", "20"},
                           "CoverageMetrics", {d + "/out/depth.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot fetch ref in contig c1"), std::string::npos) << r.err;
    EXPECT_TRUE(testutil::listDir(d + "/out").empty());
}

// The average-depth columns of eight read groups: depths of 1, 3, 5 and 7
// over eight keys are exact ties at two decimals, printed rounded to even as
// printf prints them; shards of 7 loci cut the rows across shard files.
TEST_F(CoverageSuite, AverageDepthTiesOverEightKeys) {
    const std::string d = dir->path() + "/eight";
    testutil::expectRun("rm -rf " + d + " && mkdir -p " + d + "/out");
    std::string ref = ">c1\n", sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:40\n";
    for (int i = 0; i < 4; ++i) ref += "ACGTACGTAC";
    for (int g = 1; g <= 8; ++g)
        sam += "@RG\tID:rg" + std::to_string(g) + "\tSM:S" + std::to_string(g) + "\n";
    // Loci 1-10 get one read, 11-20 three, 21-30 five, 31-40 seven, each in
    // its own read group.
    for (int block = 0; block < 4; ++block)
        for (int k = 0; k < 2 * block + 1; ++k)
            sam += "b" + std::to_string(block) + "k" + std::to_string(k) + "\t0\tc1\t" +
                   std::to_string(10 * block + 1) + "\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg" +
                   std::to_string(k + 1) + "\n";
    testutil::writeFile(d + "/ref.fa", ref + "\n");
    testutil::writeFile(d + "/r.sam", sam);
    testutil::expectRun("cd " + d + " && samtools faidx ref.fa && samtools sort -o r.bam r.sam 2>/dev/null" +
                        " && samtools index r.bam");
    const auto r = runAlgo(d + "/ref.fa", d + "/r.bam", {"-t", "3", "--traverse_param", "7"},
                           "CoverageMetrics", {"--partition", "readgroup", d + "/out/depth.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = testutil::splitLines(testutil::readFile(d + "/out/depth.txt"));
    ASSERT_EQ(lines.size(), 41u);
    const std::map<int, std::string> averages = {{1, "0.12"}, {11, "0.38"}, {21, "0.62"}, {31, "0.88"}};
    for (int p = 1; p <= 40; ++p) {
        const std::vector<std::string> f = testutil::splitTabs(lines[static_cast<size_t>(p)]);
        ASSERT_EQ(f.size(), 11u) << lines[static_cast<size_t>(p)];
        EXPECT_EQ(f[0], "c1:" + std::to_string(p));
        const int depth = 2 * ((p - 1) / 10) + 1;
        EXPECT_EQ(f[1], std::to_string(depth));
        EXPECT_EQ(f[2], averages.at(10 * ((p - 1) / 10) + 1)) << p;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(f[3 + static_cast<size_t>(k)], k < depth ? "1" : "0") << p;
    }
}

// The bins of every histogram: the boundaries each scale rule builds and the
// bin of a depth.
TEST(CoverageMetricsBins, BoundariesAndLookup) {
    struct Case {
        int32_t low, high, count, scale;
        std::vector<int32_t> expected; // empty: checked below
    };
    std::vector<int32_t> byDepth;
    for (int32_t i = 0; i <= 500; ++i) byDepth.push_back(i);
    std::vector<int32_t> tens;
    for (int32_t i = 0; i <= 100; i += 10) tens.push_back(i);
    std::vector<int32_t> fine = {0};
    for (int32_t i = 10; i <= 20; ++i) fine.push_back(i);
    const std::vector<Case> cases = {
        {1, 500, 499, 1, byDepth},
        {0, 500, 499, 1, byDepth}, // log scale takes low 0 as 1
        {0, 100, 10, 0, tens},
        {10, 20, 100, 0, fine}, // step below 1: one bin per depth
        {1, 1000, 20, 1, {0,  1,  2,  3,  4,  5,   6,   7,   8,   12,  16,
                          23, 32, 45, 64, 90, 126, 178, 251, 355, 501, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " " + std::to_string(c.high) + " " + std::to_string(c.count) +
                     " " + std::to_string(c.scale));
        DepthBins b;
        b.low = c.low;
        b.high = c.high;
        b.binCount = c.count;
        b.scale = c.scale;
        b.build();
        EXPECT_EQ(b.boundaries, c.expected);
        // Every depth falls into the bin whose bounds hold it.
        for (int64_t d = 0; d < c.high + 5; ++d) {
            const size_t j = static_cast<size_t>(b.bin(d));
            ASSERT_LT(j, b.boundaries.size());
            EXPECT_LE(b.boundaries[j], d);
            if (j + 1 < b.boundaries.size()) {
                EXPECT_LT(d, b.boundaries[j + 1]);
            }
        }
        EXPECT_EQ(b.bin(-3), 0);
        EXPECT_EQ(b.bin(5000000), static_cast<int32_t>(b.boundaries.size()) - 1);
    }
}

TEST(CoverageMetricsNames, PartitionsAndTheirNames) {
    const std::vector<std::pair<std::string, int>> parse = {
        {"sample", 0},  {"sample,", 0},   {",sample", -1},          {"sample,,library", -1},
        {"Sample", -1}, {"readgroup", 0}, {"readgroup,sample", -2}, {"library,sample,center", 0},
        {"", 0},
    };
    for (const auto& c : parse) {
        std::set<int32_t> types;
        EXPECT_EQ(CoverageMetrics::parsePartition(c.first, types), c.second) << c.first;
    }
    std::set<int32_t> types;
    CoverageMetrics::parsePartition("library,sample", types);
    CoverageMetrics::parsePartition("sample,library", types);
    CoverageMetrics::parsePartition("", types);
    EXPECT_EQ(types, (std::set<int32_t>{0, 5}));
    const std::vector<std::pair<int32_t, std::string>> names = {{0, ""},
                                                                {1, "sample"},
                                                                {2, "readgroup"},
                                                                {5, "sample_library"},
                                                                {29, "sample_library_platform_center"}};
    for (const auto& n : names) EXPECT_EQ(CoverageMetrics::partitionName(n.first), n.second);
}

} // namespace
} // namespace quiravel
