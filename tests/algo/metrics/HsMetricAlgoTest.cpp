// HsMetricAlgo end to end through the driver: a hand-written fixture whose
// every counter and histogram line was worked out by hand (overlapping and
// same-start mates, near-bait, duplicate, low-quality, secondary,
// supplementary and unmapped reads, indels at a target's edge), depth
// saturation across a shard merge and the debugDump lines, a pysam
// recomputation of the whole summary and histogram on a data set made from
// the bundled example, samtools cross-checks of territories, read counters,
// bait and target bases, and the option and input errors.
// test-processors: 2 HsSuite.DebugDumpAndSaturationAcrossShards
// test-processors: 2 HsSuite.FailedRunLeavesNothing
// test-processors: 3 HsSuite.AgainstPysam
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MetricsTestUtil.h"
#include "TestUtil.h"
#include "algo/metrics/HsMetric.h"
#include "algo/metrics/HsMetricAlgo.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using metricstest::runAlgo;
using metricstest::withOutput;

const std::string kHs = std::string(TEST_DATA_DIR) + "/hsmetric";
const std::string& kExample = drivertest::kExamples;

// The summary row by column name, and the histogram rows, of a metric file.
struct HsFile {
    std::map<std::string, std::string> summary;
    std::vector<std::string> histogram;
    std::vector<std::string> lines;
};

HsFile readHs(const std::string& path) {
    HsFile f;
    const std::string text = testutil::readFile(path);
    f.lines = testutil::splitLines(text);
    if (f.lines.size() < 5) return f;
    const std::vector<std::string> h = testutil::splitTabs(f.lines[1]), r = testutil::splitTabs(f.lines[2]);
    for (size_t i = 0; i < h.size() && i < r.size(); ++i) f.summary[h[i]] = r[i];
    for (size_t i = 5; i < f.lines.size() && !f.lines[i].empty(); ++i) f.histogram.push_back(f.lines[i]);
    return f;
}

struct HsSuite : metricstest::MetricsSuite<HsSuite> {
    static std::string lack() { return testutil::skipReason({"samtools", "bedtools", "python3-pysam"}); }
    static void prepare(const std::string& d) {
        testutil::expectRun("cd " + d + " && cp " + kHs + "/ref.fa " + kHs + "/targets.bed " + kHs +
                            "/baits.bed . && samtools faidx ref.fa && samtools sort -o reads.bam " + kHs +
                            "/reads.sam 2>/dev/null && samtools index reads.bam");
        testutil::expectRun("mkdir -p " + d + "/ex && cd " + d + "/ex && cp " + kExample +
                            "/ref.fa ex.fa && samtools faidx ex.fa && /usr/bin/python3 " + kHs +
                            "/make_data.py " + kExample + "/sample.bam ex.fa.fai .");
    }
    std::string path(const std::string& name) const { return dir->path(name); }
    drivertest::DriverRun run(const std::string& out, const std::vector<std::string>& options,
                              const std::vector<std::string>& driverArgs = {},
                              const std::string& bam = "reads.bam") {
        return runAlgo(path("ref.fa"), path(bam), driverArgs, "HsMetricAlgo", withOutput(options, path(out)));
    }
};

TEST_F(HsSuite, HandFixture) {
    const auto r =
        run("hand.txt", {"--targets_list", path("targets.bed"), "--baits_list", path("baits.bed")});
    ASSERT_EQ(r.status, 0) << r.err;
    const HsFile f = readHs(path("hand.txt"));
    // Reads: 12 primary (no secondary, no supplementary), one failed, one
    // duplicate. Aligned: 10 mapped reads of 20 bases, the indel read's 19
    // and the supplementary's 20. On target: the first mate clipped to 10
    // bases, the second and both same-start mates whole, the supplementary,
    // 10 high-quality bases of the low-quality read, 8 of the indel read.
    const std::map<std::string, std::string> expected = {
        {"BAIT_SET", "baits"},
        {"GENOME_SIZE", "1500"},
        {"BAIT_TERRITORY", "240"},
        {"TARGET_TERRITORY", "200"},
        {"BAIT_DESIGN_EFFICIENCY", "0.833333"},
        {"TOTAL_READS", "12"},
        {"PF_READS", "11"},
        {"PF_UNIQUE_READS", "10"},
        {"PCT_PF_READS", "0.916667"},
        {"PCT_PF_UQ_READS", "0.833333"},
        {"PF_UQ_READS_ALIGNED", "9"},
        {"PCT_PF_UQ_READS_ALIGNED", "0.9"},
        {"PF_BASES_ALIGNED", "219"},
        {"PF_UQ_BASES_ALIGNED", "199"},
        {"ON_BAIT_BASES", "178"},
        {"NEAR_BAIT_BASES", "21"}, // the near-bait read and the indel read's base past the bait
        {"OFF_BAIT_BASES", "20"},
        {"ON_TARGET_BASES", "108"},
        {"PCT_SELECTED_BASES", "0.908676"},
        {"PCT_OFF_BAIT", "0.0913242"},
        {"ON_BAIT_VS_SELECTED", "0.894472"},
        {"MEAN_BAIT_COVERAGE", "0.741667"},
        {"MEAN_TARGET_COVERAGE", "0.54"},
        {"PCT_USABLE_BASES_ON_BAIT", "0.809091"},
        {"PCT_USABLE_BASES_ON_TARGET", "0.490909"},
        {"FOLD_ENRICHMENT", "5.07991"},
        {"ZERO_CVG_TARGETS_PCT", "0"},
        {"PCT_EXC_DUPE", "0.0913242"},
        {"PCT_EXC_MAPQ", "0.0913242"},
        {"PCT_EXC_BASEQ", "0.0456621"},     // 5 of quality 2, 5 of quality 10
        {"PCT_EXC_OVERLAP", "0.136986"},    // 10 clipped + 20 of the second same-start mate
        {"PCT_EXC_OFF_TARGET", "0.232877"}, // near-bait 20, off-bait 20, indel read 11
        {"FOLD_80_BASE_PENALTY", "0"},      // 112 of 200 positions at depth 0
        {"PCT_TARGET_BASES_1X", "0.44"},
        {"PCT_TARGET_BASES_2X", "0.1"},
        {"PCT_TARGET_BASES_10X", "0"},
        {"HS_LIBRARY_SIZE", "0"},
        {"HS_PENALTY_10X", "0"},
        {"HS_PENALTY_100X", "0"},
        {"AT_DROPOUT", "15.7407"}, // the all-AT target holds 10 of 108 bases, a quarter of the territory
        {"GC_DROPOUT", "0"},
    };
    for (const auto& e : expected) EXPECT_EQ(f.summary.at(e.first), e.second) << e.first;
    EXPECT_EQ(f.summary.size(), 51u); // 50 columns and the empty cell after the trailing tab
    EXPECT_EQ(f.lines[1].back(), '\t');
    EXPECT_EQ(f.lines[2].back(), '\t');
    EXPECT_EQ(f.lines[3], "");
    EXPECT_EQ(f.lines[4], "coverage\tcount\tbaseq_count");
    ASSERT_EQ(f.histogram.size(), 201u);
    for (size_t i = 0; i < f.histogram.size(); ++i) {
        std::string want = std::to_string(i) + "\t" +
                           (i == 0   ? "112"
                            : i == 1 ? "68"
                            : i == 2 ? "20"
                                     : "0") +
                           "\t" +
                           (i == 10   ? "5"
                            : i == 40 ? "108"
                                      : "0");
        EXPECT_EQ(f.histogram[i], want);
    }
    EXPECT_EQ(f.lines.back(), "");
    EXPECT_EQ(r.err.find("c1:101-250:"), std::string::npos); // no debugDump

    // A cap of 1: depths and qualities above it land in the last bin.
    const auto c = run("cap1.txt", {"--targets_list", path("targets.bed"), "--baits_list", path("baits.bed"),
                                    "--coverage_cap", "1"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(readHs(path("cap1.txt")).histogram, (std::vector<std::string>{"0\t112\t0", "1\t88\t113"}));

    // A cap of 0: one line holding every position and every counted base.
    const auto c0 = run("cap0.txt", {"--targets_list", path("targets.bed"), "--baits_list", path("baits.bed"),
                                     "--coverage_cap", "0"});
    ASSERT_EQ(c0.status, 0) << c0.err;
    EXPECT_EQ(readHs(path("cap0.txt")).histogram, (std::vector<std::string>{"0\t200\t113"}));

    // Without clipping the first mate counts whole and nothing is excluded as
    // overlap; a mapping-quality bound of 0 admits the low-quality read.
    const auto n =
        run("noclip.txt", {"--targets_list", path("targets.bed"), "--baits_list", path("baits.bed"),
                           "--clip_overlapping_reads", "False", "--min_map_qual", "0"});
    ASSERT_EQ(n.status, 0) << n.err;
    const HsFile nf = readHs(path("noclip.txt"));
    EXPECT_EQ(nf.summary.at("ON_TARGET_BASES"), "138");
    EXPECT_EQ(nf.summary.at("PCT_EXC_OVERLAP"), "0");
    EXPECT_EQ(nf.summary.at("PCT_EXC_MAPQ"), "0");
}

TEST_F(HsSuite, DebugDumpAndSaturationAcrossShards) {
    // 20000 reads start in the first shard and 20000 in the second; both
    // cover target bases 100-114, which saturate only once merged.
    std::string sam =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:500\n@RG\tID:g1\tSM:s1\n";
    const std::string tail =
        "\t0\tc1\t%d\t60\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\tRG:Z:g1\n";
    for (int pos : {96, 101})
        for (int i = 0; i < 20000; ++i) {
            char line[200];
            snprintf(line, sizeof line, tail.c_str(), pos);
            sam += "d" + std::to_string(pos) + "_" + std::to_string(i) + line;
        }
    testutil::writeFile(path("deep.sam"), sam);
    testutil::writeFile(path("deep.bed"), "c1\t100\t120\n");
    testutil::expectRun("cd " + dir->path() +
                        " && samtools view -b -o deep.bam deep.sam && samtools index deep.bam");
    const auto r = runAlgo(path("ref.fa"), path("deep.bam"), {"--traverse_param", "100", "-t", "2"},
                           "HsMetricAlgo", {"--targets_list", path("deep.bed"), path("deep.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("c1:101-120:"), std::string::npos);
    const auto d = drivertest::runDriver({"-r", path("ref.fa"), "-i", path("deep.bam"), "--traverse_param",
                                          "100", "--algo", "HsMetricAlgo", "--targets_list", path("deep.bed"),
                                          path("deep2.txt")},
                                         {{"debugDump", ""}});
    ASSERT_EQ(d.status, 0) << d.err;
    std::string want = "c1:101-120:591505:";
    for (int i = 0; i < 20; ++i) want += (i ? ", " : "") + std::string(i < 15 ? "32767" : "20000");
    EXPECT_NE(d.err.find(want + "\n"), std::string::npos) << d.err.substr(0, 2000);
    const HsFile f = readHs(path("deep.txt"));
    EXPECT_EQ(f.summary.at("MEAN_TARGET_COVERAGE"), "29575.2");
    EXPECT_EQ(f.summary.at("ON_TARGET_BASES"), "700000"); // counted before saturation
    EXPECT_EQ(f.histogram.back(), "200\t20\t0");
    EXPECT_EQ(testutil::readFile(path("deep.txt")).substr(testutil::readFile(path("deep.txt")).find('\n')),
              testutil::readFile(path("deep2.txt")).substr(testutil::readFile(path("deep2.txt")).find('\n')));
}

// The pysam recomputation of every column and histogram line, for several
// option sets, several shards and threads; identical bodies at 1 and 3
// threads.
TEST_F(HsSuite, AgainstPysam) {
    struct Case {
        std::vector<std::string> options;
        std::string targets, baits, mapq, baseq, clip, cap;
    };
    const std::string ex = path("ex");
    const std::vector<Case> cases = {
        {{"--targets_list", ex + "/targets.bed", "--baits_list", ex + "/baits.bed"},
         "targets.bed",
         "baits.bed",
         "20",
         "20",
         "true",
         "200"},
        {{"--targets_list", ex + "/targets.interval_list", "--baits_list", ex + "/baits.bed",
          "--clip_overlapping_reads", "FALSE", "--min_base_qual", "0", "--min_map_qual", "0",
          "--coverage_cap", "25"},
         "targets.interval_list",
         "baits.bed",
         "0",
         "0",
         "false",
         "25"},
        {{"--baits_list", ex + "/targets.bed", "--min_base_qual", "30", "--coverage_cap", "35"},
         "targets.bed",
         "targets.bed",
         "20",
         "30",
         "true",
         "35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targets + " " + c.baits + " " + c.mapq + " " + c.baseq + " " + c.clip);
        std::string bodies[2];
        for (int t = 0; t < 2; ++t) {
            const std::string out = ex + "/hs" + std::to_string(t) + ".txt";
            const auto r =
                runAlgo(ex + "/ex.fa", ex + "/reads.bam", {"-t", t ? "3" : "1", "--traverse_param", "7000"},
                        "HsMetricAlgo", withOutput(c.options, out));
            ASSERT_EQ(r.status, 0) << r.err;
            bodies[t] = metricstest::body(out);
        }
        EXPECT_EQ(bodies[0], bodies[1]);
        const HsFile ours = readHs(ex + "/hs0.txt");
        const std::string py = testutil::capture("cd " + ex + " && /usr/bin/python3 " + kHs +
                                                 "/hs_check.py ex.fa reads.bam " + c.targets + " " + c.baits +
                                                 " " + c.mapq + " " + c.baseq + " " + c.clip + " " + c.cap);
        std::vector<std::string> pyHist;
        size_t compared = 0;
        for (const std::string& l : testutil::splitLines(py)) {
            const std::vector<std::string> f = testutil::splitTabs(l);
            if (f[0] == "HIST") {
                pyHist.push_back(f[1] + "\t" + f[2] + "\t" + f[3]);
                continue;
            }
            ASSERT_TRUE(ours.summary.count(f[0])) << f[0];
            const std::string& v = ours.summary.at(f[0]);
            ++compared;
            if (v == f[1]) continue;
            // Doubles are printed to six significant digits.
            const double a = std::atof(v.c_str()), b = std::atof(f[1].c_str());
            EXPECT_NEAR(a, b, 1e-5 * std::max(1.0, std::fabs(b))) << f[0] << ": " << v << " vs " << f[1];
        }
        EXPECT_EQ(compared, 50u);
        EXPECT_EQ(ours.histogram, pyHist);
        // The data exercise what the columns measure.
        for (const char* k :
             {"ON_BAIT_BASES", "NEAR_BAIT_BASES", "OFF_BAIT_BASES", "ON_TARGET_BASES", "HS_LIBRARY_SIZE"})
            EXPECT_GT(std::atof(ours.summary.at(k).c_str()), 0) << k;
    }
}

// Territories, genome size, read counters and bait and target bases against
// samtools and bedtools.
TEST_F(HsSuite, AgainstSamtools) {
    const std::string ex = path("ex");
    testutil::expectRun("cd " + ex + " && sort -k1,1 -k2,2n targets.bed | bedtools merge > t.merged.bed" +
                        " && sort -k1,1 -k2,2n baits.bed | bedtools merge > b.merged.bed");
    auto number = [](const std::string& cmd) { return std::stoll(testutil::capture(cmd)); };
    const std::string sum = " | awk '{s+=$NF} END {print s+0}'";
    // The generated reads, default options.
    {
        const auto r = runAlgo(
            ex + "/ex.fa", ex + "/reads.bam", {}, "HsMetricAlgo",
            {"--targets_list", ex + "/targets.bed", "--baits_list", ex + "/baits.bed", ex + "/st.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        const HsFile f = readHs(ex + "/st.txt");
        auto col = [&](const char* k) { return std::stoll(f.summary.at(k)); };
        EXPECT_EQ(col("TARGET_TERRITORY"), number("awk '{s+=$3-$2} END {print s}' " + ex + "/t.merged.bed"));
        EXPECT_EQ(col("BAIT_TERRITORY"), number("awk '{s+=$3-$2} END {print s}' " + ex + "/b.merged.bed"));
        EXPECT_EQ(col("GENOME_SIZE"), number("awk '{s+=$2} END {print s}' " + ex + "/ex.fa.fai"));
        const std::string view = "samtools view -c " + ex + "/reads.bam";
        EXPECT_EQ(col("TOTAL_READS"), number(view + " -F 0x900"));
        EXPECT_EQ(col("PF_READS"), number(view + " -F 0xB00"));
        EXPECT_EQ(col("PF_UNIQUE_READS"), number(view + " -F 0xF00"));
        EXPECT_EQ(col("PF_UQ_READS_ALIGNED"), number(view + " -F 0xF04"));
        EXPECT_EQ(col("ON_BAIT_BASES"),
                  number("samtools depth -a -g DUP -b " + ex + "/b.merged.bed " + ex + "/reads.bam" + sum));
    }
    // The example itself (no base of quality 2 or less, no duplicates):
    // without clipping and base-quality bound, the target bases and depths
    // are those of reads of mapping quality 20 and more.
    {
        const std::string bam = kExample + "/sample.bam";
        const auto r =
            runAlgo(ex + "/ex.fa", bam, {}, "HsMetricAlgo",
                    {"--targets_list", ex + "/targets.bed", "--baits_list", ex + "/baits.bed",
                     "--clip_overlapping_reads", "false", "--min_base_qual", "0", ex + "/st2.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        const HsFile f = readHs(ex + "/st2.txt");
        EXPECT_EQ(std::stoll(f.summary.at("ON_TARGET_BASES")),
                  number("samtools bedcov -Q 20 -j " + ex + "/t.merged.bed " + bam + sum));
        const std::vector<std::string> depth = testutil::splitLines(
            testutil::capture("samtools depth -a -Q 20 -b " + ex + "/t.merged.bed " + bam + " | cut -f 3"));
        ASSERT_FALSE(depth.empty());
        int64_t total = 0, at20 = 0;
        std::map<int, int64_t> hist;
        for (const std::string& l : depth) {
            const int d = std::stoi(l);
            total += d;
            if (d >= 20) ++at20;
            ++hist[std::min(d, 200)];
        }
        const double n = static_cast<double>(depth.size());
        EXPECT_EQ(std::stoll(f.summary.at("TARGET_TERRITORY")), static_cast<int64_t>(depth.size()));
        EXPECT_NEAR(std::atof(f.summary.at("MEAN_TARGET_COVERAGE").c_str()), total / n, 1e-5 * (total / n));
        EXPECT_NEAR(std::atof(f.summary.at("PCT_TARGET_BASES_20X").c_str()), at20 / n, 1e-5);
        // Every target is covered here, so the "count" column is the depth
        // histogram.
        EXPECT_EQ(f.summary.at("ZERO_CVG_TARGETS_PCT"), "0");
        for (const std::string& l : f.histogram) {
            const std::vector<std::string> c = testutil::splitTabs(l);
            EXPECT_EQ(std::stoll(c[1]), hist[std::stoi(c[0])]) << l;
        }
    }
}

// A mate on another contig shares no bases with the read, whatever its
// position: nothing is clipped.
TEST_F(HsSuite, MateOnAnotherContigIsNotOverlap) {
    testutil::writeFile(path("xc.sam"),
                        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:500\n"
                        "@RG\tID:g1\tSM:s1\n"
                        "x\t97\tc1\t101\t60\t20M\tc2\t111\t0\tACGTACGTACGTACGTACGT\t"
                        "IIIIIIIIIIIIIIIIIIII\tRG:Z:g1\n");
    testutil::expectRun("cd " + dir->path() +
                        " && samtools view -b -o xc.bam xc.sam && samtools index xc.bam");
    const auto r = run("xc.txt", {"--targets_list", path("targets.bed")}, {}, "xc.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    const HsFile f = readHs(path("xc.txt"));
    EXPECT_EQ(f.summary.at("ON_TARGET_BASES"), "20");
    EXPECT_EQ(f.summary.at("PCT_EXC_OVERLAP"), "0");
}

// No reads: only the territories and the design efficiency are filled.
TEST_F(HsSuite, NoReads) {
    testutil::expectRun("cd " + dir->path() +
                        " && samtools view -H reads.bam | samtools view -b -o empty.bam - " +
                        "&& samtools index empty.bam");
    const auto r =
        run("empty.txt", {"--targets_list", path("targets.bed"), "--baits_list", path("baits.bed")}, {},
            "empty.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    const HsFile f = readHs(path("empty.txt"));
    EXPECT_EQ(f.summary.at("BAIT_DESIGN_EFFICIENCY"), "0.833333");
    const std::set<std::string> filled = {
        "BAIT_SET", "GENOME_SIZE", "BAIT_TERRITORY", "TARGET_TERRITORY", "BAIT_DESIGN_EFFICIENCY", ""};
    for (const auto& e : f.summary) {
        if (!filled.count(e.first)) {
            EXPECT_EQ(e.second, "0") << e.first;
        }
    }
    ASSERT_EQ(f.histogram.size(), 201u);
    for (const std::string& l : f.histogram) EXPECT_EQ(l.substr(l.find('\t')), "\t0\t0");
}

// A reference that cannot be read past its first bases: the targets' GC is
// read at set-up, the reads' bases fail later, after the run has started;
// no metric file and no temporary file is left.
TEST_F(HsSuite, FailedRunLeavesNothing) {
    const std::string d = path("fail");
    testutil::expectRun("rm -rf " + d + " && mkdir -p " + d + "/tmp && cd " + d + " && cp " + path("ref.fa") +
                        " ref.fa && cp " + path("ref.fa.fai") + " ref.fa.fai && head -c 120 ref.fa > cut.fa" +
                        " && mv cut.fa ref.fa && printf 'c1\\t0\\t50\\n' > small.bed");
    const auto r = runAlgo(d + "/ref.fa", path("reads.bam"), {"--temp_dir", d + "/tmp", "-t", "2"},
                           "HsMetricAlgo", {"--targets_list", d + "/small.bed", d + "/hs.txt"});
    EXPECT_NE(r.status, 0);
    // Either contig's worker may fail first.
    EXPECT_NE(r.err.find("cannot fetch ref in contig c"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::exists(d + "/hs.txt"));
    EXPECT_EQ(testutil::listDir(d), (std::vector<std::string>{"ref.fa", "ref.fa.fai", "small.bed", "tmp"}));
    EXPECT_TRUE(testutil::listDir(d + "/tmp").empty());
    // A target on the unreadable part fails at set-up, with status 1.
    testutil::writeFile(d + "/far.bed", "c1\t600\t650\n");
    const auto s = runAlgo(d + "/ref.fa", path("reads.bam"), {}, "HsMetricAlgo",
                           {"--targets_list", d + "/far.bed", d + "/hs.txt"});
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.err.find("cannot fetch ref in contig c1"), std::string::npos) << s.err;
    EXPECT_FALSE(testutil::exists(d + "/hs.txt"));
}

TEST_F(HsSuite, BadInput) {
    testutil::writeFile(path("calls.vcf"),
                        "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                        "c1\t10\t.\tA\tC\t50\tPASS\t.\n");
    testutil::writeFile(path("strings.list"), "c1:10-20\n");
    testutil::writeFile(path("other.bed"), "c1\t10\t20\nchrX\t5\t50\n");
    const std::string t = path("targets.bed"), b = path("baits.bed");
    struct Case {
        std::vector<std::string> args; // before the output
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--targets_list", t, "--bogus", "1"}, "HsMetricAlgo: invalid option ?"},
        {{"--targets_list", t, "--clip_overlapping_reads", "yes"},
         "HsMetricAlgo: clip_overlapping_reads possible values: {true, false} "},
        {{}, "HsMetricAlgo: missing options --targets_list and --baits_list"},
        {{"--targets_list", path("missing.bed")},
         "HsMetricAlgo: cannot open interval list file " + path("missing.bed")},
        {{"--targets_list", path("calls.vcf")},
         "HsMetricAlgo: invalid interval list file " + path("calls.vcf")},
        {{"--baits_list", path("strings.list")},
         "HsMetricAlgo: invalid interval list file " + path("strings.list")},
        {{"--targets_list", path("other.bed"), "--baits_list", b},
         "HsMetricAlgo: the contigs in target list don't match the reference"},
        {{"--targets_list", t, "--baits_list", path("other.bed")},
         "HsMetricAlgo: the contigs in baits list don't match the reference"},
        {{"--targets_list", t, "--min_map_qual", "high"}, "HsMetricAlgo: Invalid min_map_qual value high"},
        {{"--targets_list", t, "--min_base_qual", "-1"}, "min_base_qual value -1 is not an integer >= 0"},
        {{"--targets_list", t, "--coverage_cap", "32768"},
         "coverage_cap value 32768 is out of range [0, 32767]"},
        {{"--targets_list", t, "--coverage_cap", "99999999999999999999"},
         "coverage_cap value 99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testutil::expectRun("rm -rf " + path("bad") + " && mkdir -p " + path("bad"));
        const auto r = runAlgo(path("ref.fa"), path("reads.bam"), {"--temp_dir", path("bad")}, "HsMetricAlgo",
                               withOutput(c.args, path("bad") + "/hs.txt"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(testutil::listDir(path("bad")).empty());
    }
    // No output argument.
    const auto none = runAlgo(path("ref.fa"), path("reads.bam"), {}, "HsMetricAlgo", {"--targets_list", t});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("HsMetricAlgo: missing output file"), std::string::npos) << none.err;
    // Listed, with its usage.
    const auto list = drivertest::runDriver({"--help", "algo"});
    EXPECT_NE(list.err.find("HsMetricAlgo"), std::string::npos);
    const auto help = drivertest::runDriver({"--help", "algo", "HsMetricAlgo"});
    EXPECT_NE(help.err.find("--algo HsMetricAlgo --targets_list targets --baits_list baits"),
              std::string::npos);
    EXPECT_NE(help.err.find("--coverage_cap    Maximum coverage limit for histogram"), std::string::npos);
}

TEST(HsMetricAlgoNames, BaitSetName) {
    EXPECT_EQ(HsMetricAlgo::baitSetName("/data/run.a/baits"), "baits");
    EXPECT_EQ(HsMetricAlgo::baitSetName("exome.targets.bed"), "exome.targets");
    EXPECT_EQ(HsMetricAlgo::baitSetName("/x/y/panel.interval_list"), "panel");
    EXPECT_EQ(HsMetricAlgo::baitSetName("baits"), "baits");
}

TEST(HsMetricLibrarySize, Estimates) {
    EXPECT_EQ(HsMetric::estimateLibrarySize(100, 100), 0);
    EXPECT_EQ(HsMetric::estimateLibrarySize(0, 0), 0);
    // U = L (1 - exp(-P / L)) holds for the estimate.
    for (auto pu : {std::pair<int64_t, int64_t>{1000, 900}, {100000, 40000}, {50, 10}}) {
        const double L = static_cast<double>(HsMetric::estimateLibrarySize(pu.first, pu.second));
        EXPECT_NEAR(L * (1 - std::exp(-pu.first / L)), static_cast<double>(pu.second), 1.0) << pu.first;
    }
}

TEST(HsMetricPenalty, NoPairBasesOnTarget) {
    HsMetricBuilder b(HsMetricOptions(), HsBaitSet(), {}, {}, 0, 0);
    HsMetric m(b);
    m.selectedPairs = 1000;
    m.selectedUniquePairs = 900;
    m.hsLibrarySize = HsMetric::estimateLibrarySize(1000, 900);
    ASSERT_GT(m.hsLibrarySize, 0);
    EXPECT_EQ(m.coveragePenalty(10), -1);
    m.hsLibrarySize = 0;
    EXPECT_EQ(m.coveragePenalty(10), 0);
}

} // namespace
} // namespace quiravel
