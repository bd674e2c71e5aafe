// CoverageMetrics against mosdepth on the bundled example: Total_Depth per
// locus with deletions (mosdepth's fast mode) and with mate overlaps counted
// once (its default), the depth of each read group (mosdepth -R), and the
// interval summary's average coverage and share above 15 (mosdepth --by
// --thresholds). mosdepth finds htslib through a private libhts.so link, so
// no htslib development package is needed.
// test-processors: 3 MosdepthSuite.IntervalSummaryAgainstMosdepthBy
// test-processors: 3 MosdepthSuite.TotalDepthPerLocus
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "MetricsTestUtil.h"
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using metricstest::runAlgo;
using metricstest::withOutput;

const std::string& kExample = drivertest::kExamples;
// The contig name as the BAM and reference spell it. It holds no colon, so a region string splits
// cleanly at the one that follows it.
const std::string kContig = "20_2000001_2100000";
using metricstest::kLinkHts;

struct MosdepthSuite : metricstest::MetricsSuite<MosdepthSuite> {
    static std::string lack() { return metricstest::mosdepthLack({"samtools", "bedtools"}); }
    // kLinkHts runs from inside d after lib exists; mosdepth() later puts that same lib directory
    // on the loader's search path.
    static void prepare(const std::string& d) {
        testutil::expectRun("cd " + d + " && mkdir lib && " + kLinkHts);
    }

    // Runs mosdepth in the suite's directory.
    void mosdepth(const std::string& args) {
        // Running from the suite's directory makes output prefixes such as "md" and relative
        // inputs such as rg3.bam resolve there. The LD_LIBRARY_PATH setting applies to this one
        // command.
        testutil::expectRun("cd " + dir->path() + " && LD_LIBRARY_PATH=" + dir->path("lib") + " mosdepth " +
                            args + " 2>/dev/null");
    }
    // 1-based position -> depth over [lo, hi) (0-based) from a per-base file.
    std::map<int64_t, int64_t> perBase(const std::string& file, int64_t lo, int64_t hi) {
        std::map<int64_t, int64_t> m;
        for (const std::string& l : testutil::splitLines(testutil::capture("zcat " + dir->path(file)))) {
            const std::vector<std::string> f = testutil::splitTabs(l);
            const int64_t s = std::stoll(f[1]), e = std::stoll(f[2]), v = std::stoll(f[3]);
            // A row is a 0-based half-open run of equal depth, clipped to [lo, hi) and spread over
            // 1-based keys. With lo = 20000, a row 19990 20010 5 gives depth 5 to keys 20001 to
            // 20010.
            for (int64_t p = std::max(s, lo); p < std::min(e, hi); ++p) m[p + 1] = v;
        }
        return m;
    }
    // The reference letters of [lo, hi) (0-based).
    static std::string refText(int64_t lo, int64_t hi) {
        // A samtools region is 1-based and inclusive, so only the start moves: [20000, 60000)
        // becomes 20001-60000. The FASTA header line is dropped and the wrapped lines are joined,
        // so index i of the result is the base at lo + i.
        return testutil::capture("samtools faidx " + kExample + "/ref.fa " + kContig + ":" +
                                 std::to_string(lo + 1) + "-" + std::to_string(hi) +
                                 " | tail -n +2 | tr -d '\\n'");
    }
};

// Column `col` of the per-locus table by 1-based position.
std::map<int64_t, std::string> locusColumn(const std::string& path, size_t col) {
    // Values stay as text, so the callers compare the printed form and not just the number.
    std::map<int64_t, std::string> m;
    for (const std::string& l : testutil::splitLines(testutil::readFile(path))) {
        const std::vector<std::string> f = testutil::splitTabs(l);
        // The header row has no position to parse, and std::stoll would throw on it.
        if (f[0] == "Locus") continue;
        m[std::stoll(f[0].substr(f[0].rfind(':') + 1))] = f[col];
    }
    return m;
}

TEST_F(MosdepthSuite, TotalDepthPerLocus) {
    const int64_t lo = 20000, hi = 60000;
    const std::string region = kContig + ":" + std::to_string(lo + 1) + "-" + std::to_string(hi);
    const std::string ref = refText(lo, hi);
    // The loop below indexes ref by locus, so a short or empty samtools result has to stop the
    // test here.
    ASSERT_EQ(ref.size(), static_cast<size_t>(hi - lo));
    // Deletions counted and overlaps twice: the fast mode; deletions not
    // counted and overlapping mates once: the default.
    const std::vector<std::pair<std::vector<std::string>, std::string>> modes = {
        {{"--include_del"}, "--fast-mode"}, {{"--count_type", "1"}, ""}};
    // Each pair holds the CoverageMetrics options and the mosdepth flag meant to count the same
    // way. Both passes write to the same file names, so a pass must read its results before the
    // next one starts.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.first[0]);
        mosdepth("-c " + kContig + " " + m.second + " md " + kExample + "/sample.bam");
        const std::map<int64_t, int64_t> want = perBase("md.per-base.bed.gz", lo, hi);
        std::vector<std::string> opts = m.first;
        opts.push_back("--omit_locus_stat");
        const auto r = runAlgo(kExample + "/ref.fa", kExample + "/sample.bam",
                               {"--interval", region, "-t", "3", "--traverse_param", "7000"},
                               "CoverageMetrics", withOutput(opts, dir->path("depth.txt")));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<int64_t, std::string> ours = locusColumn(dir->path("depth.txt"), 1);
        size_t compared = 0;
        // Keeps the positions so that a failure can name the first one. gtest evaluates the
        // failure message only when the check fails, so front() is not called on an empty list.
        std::vector<int64_t> differ;
        for (int64_t p = lo + 1; p <= hi; ++p) {
            // Loci where the reference is N are neither compared nor counted. The index turns a
            // 1-based locus into an offset: 20001 gives 0 and 60000 gives 39999.
            if (ref[static_cast<size_t>(p - 1 - lo)] == 'N') continue;
            ++compared;
            auto o = ours.find(p);
            auto w = want.find(p);
            // A locus absent from either output counts as a difference, and testing for that first
            // keeps the end iterators from being dereferenced.
            if (o == ours.end() || w == want.end() || o->second != std::to_string(w->second))
                differ.push_back(p);
        }
        // Guards against an empty pass: of the 40000 loci in the range, more than 30000 must
        // really have been compared.
        EXPECT_GT(compared, 30000u);
        // The tools agree everywhere on this example: no mate overlap holds a
        // deletion, and every overlapping pair is a proper pair.
        EXPECT_TRUE(differ.empty()) << differ.size() << " loci differ, first " << differ.front();
    }
}

// Three read groups over two samples, made from the example by read name.
TEST_F(MosdepthSuite, ReadGroupsAgainstMosdepthR) {
    const std::string d = dir->path();
    // Old @RG lines are dropped and the other header lines go to all three files. A read goes by
    // the last character of its name: "4" is at index 5, and 5 % 3 sends it to p2.sam; a character
    // outside the list has index 0 and goes to p0.sam. Mates share a name, so they stay together
    // and their overlaps remain inside one read group.
    testutil::writeFile(d + "/split.awk",
                        "/^@RG/ { next }\n"
                        "/^@/ { print > \"p0.sam\"; print > \"p1.sam\"; print > \"p2.sam\"; next }\n"
                        "{ h = index(\"0123456789abcdef\", substr($1, length($1), 1)) % 3;"
                        " print > (\"p\" h \".sam\") }\n");
    // overwrite_all replaces the RG tags the reads already carry. rgA and rgB share a sample while
    // rgA and rgC share a library, so neither field alone tells the three groups apart. The split
    // keeps the read order, which the merge and the index rely on.
    testutil::expectRun(
        "cd " + d + " && samtools view -h " + kExample + "/sample.bam | awk -f split.awk" +
        " && samtools addreplacerg -m overwrite_all -r '@RG\\tID:rgA\\tSM:s1\\tLB:la' -o a.bam p0.sam" +
        " && samtools addreplacerg -m overwrite_all -r '@RG\\tID:rgB\\tSM:s1\\tLB:lb' -o b.bam p1.sam" +
        " && samtools addreplacerg -m overwrite_all -r '@RG\\tID:rgC\\tSM:s2\\tLB:la' -o c.bam p2.sam" +
        " && samtools merge -f rg3.bam a.bam b.bam c.bam && samtools index rg3.bam");
    const int64_t lo = 30000, hi = 45000;
    const std::string ref = refText(lo, hi);
    // One run yields the columns for all three groups. Its quality limit of 20 and count type 1
    // pair with -Q 20 and mosdepth's default overlap handling below.
    const auto r = runAlgo(kExample + "/ref.fa", d + "/rg3.bam",
                           {"--interval", kContig + ":" + std::to_string(lo + 1) + "-" + std::to_string(hi)},
                           "CoverageMetrics",
                           {"--partition", "readgroup", "--count_type", "1", "--min_map_qual", "20",
                            "--omit_locus_stat", d + "/rg.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> header =
        testutil::splitTabs(testutil::splitLines(testutil::readFile(d + "/rg.txt"))[0]);
    for (const char* g : {"rgA", "rgB", "rgC"}) {
        SCOPED_TRACE(g);
        // Column 0 holds the locus, so 0 can stand for "not found", which the assertion after the
        // search rejects.
        size_t col = 0;
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i].find(std::string("_rg_") + g + "_Depth") != std::string::npos) col = i;
        ASSERT_GT(col, 0u);
        mosdepth("-c " + kContig + " -Q 20 -R " + g + " md_" + g + " rg3.bam");
        const std::map<int64_t, int64_t> want = perBase("md_" + std::string(g) + ".per-base.bed.gz", lo, hi);
        const std::map<int64_t, std::string> ours = locusColumn(d + "/rg.txt", col);
        size_t compared = 0, mismatched = 0;
        for (int64_t p = lo + 1; p <= hi; ++p) {
            if (ref[static_cast<size_t>(p - 1 - lo)] == 'N') continue;
            ++compared;
            auto o = ours.find(p);
            auto w = want.find(p);
            if (o == ours.end() || w == want.end() || o->second != std::to_string(w->second)) ++mismatched;
        }
        EXPECT_GT(compared, 10000u);
        EXPECT_EQ(mismatched, 0u);
    }
}

// Adjacent, gapped and multi-shard intervals; the run merges the adjacent
// ones, so mosdepth is given the merged list.
TEST_F(MosdepthSuite, IntervalSummaryAgainstMosdepthBy) {
    const std::string d = dir->path();
    // The first two intervals touch at 1500 and merge into 1000-1800, so five rows become four.
    testutil::writeFile(d + "/iv.bed", kContig + "\t1000\t1500\n" + kContig + "\t1500\t1800\n" + kContig +
                                           "\t2500\t9000\n" + kContig + "\t30000\t52000\n" + kContig +
                                           "\t99900\t100000\n");
    testutil::expectRun("cd " + d + " && bedtools merge -i iv.bed > iv.merged.bed");
    mosdepth("-n --by iv.merged.bed --thresholds 15 by " + kExample + "/sample.bam");
    std::vector<std::string> want;
    const std::vector<std::string> means =
        testutil::splitLines(testutil::capture("zcat " + d + "/by.regions.bed.gz"));
    // The thresholds file starts with a header line, unlike the regions file, so it is removed to
    // let row i of both describe the same interval.
    const std::vector<std::string> above =
        testutil::splitLines(testutil::capture("zcat " + d + "/by.thresholds.bed.gz | tail -n +2"));
    ASSERT_EQ(means.size(), 4u);
    ASSERT_EQ(above.size(), 4u);
    for (size_t i = 0; i < means.size(); ++i) {
        const std::vector<std::string> m = testutil::splitTabs(means[i]), a = testutil::splitTabs(above[i]);
        const int64_t s = std::stoll(m[1]), e = std::stoll(m[2]);
        char pct[32];
        // a[4] is the number of bases that reach the threshold, turned into a percentage of the
        // interval length. For 1000-1800, 600 such bases out of 800 would print as 75.0.
        snprintf(pct, sizeof pct, "%.1f", 100.0 * std::stod(a[4]) / static_cast<double>(e - s));
        // The BED start moves up by one to match the tool's interval names, so 1000-1800 becomes
        // 1001-1800. The mean is kept as mosdepth printed it.
        want.push_back(m[0] + ":" + std::to_string(s + 1) + "-" + std::to_string(e) + "\t" + m[3] + "\t" +
                       pct);
    }
    // The same expected rows serve both thread counts, so the result must not depend on how the
    // work is divided.
    for (const char* threads : {"1", "3"}) {
        const auto r = runAlgo(kExample + "/ref.fa", kExample + "/sample.bam",
                               {"--interval", d + "/iv.bed", "--traverse_param", "5000", "-t", threads},
                               "CoverageMetrics", {"--omit_base_output", "--count_type", "1", d + "/iv.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got;
        const std::vector<std::string> rows =
            testutil::splitLines(testutil::readFile(d + "/iv.txt.sample_interval_summary"));
        for (size_t i = 1; i < rows.size(); ++i) {
            const std::vector<std::string> f = testutil::splitTabs(rows[i]);
            // The name, the third column and the last column are joined in the layout of want.
            // Comparing the vectors also checks row order and row count.
            got.push_back(f[0] + "\t" + f[2] + "\t" + f.back());
        }
        EXPECT_EQ(got, want);
    }
}

} // namespace
} // namespace quiravel
