// Independent checks of three per-read metrics on generated pairs:
// AlignmentStat's PF_ALIGNED_BASES against the CIGARs samtools prints and
// its mismatch and error rates against a pysam count,
// InsertSizeMetricAlgo's median, deviation, widths, mean and standard
// deviation against a Python computation over its own histogram, and
// WgsMetricsAlgo's depth histogram and statistics against the per-base
// depths of mosdepth and samtools depth.
// test-processors: 4 WgsDepthTest.DepthsAndStatisticsAgreeWithMosdepthAndSamtools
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

// The rows of the table titled `title`, by their first cell.
std::map<std::string, std::vector<std::string>> rowsOf(const std::string& path, const std::string& title) {
    std::map<std::string, std::vector<std::string>> rows;
    bool in = false;
    for (const std::string& line : splitLines(body(path))) {
        if (line.rfind(title, 0) == 0) {
            in = true;
            continue;
        }
        if (line.empty()) in = false;
        if (in) rows[splitTabs(line)[0]] = splitTabs(line);
    }
    return rows;
}

class CrossCheckTest : public MetricsSuite<CrossCheckTest> {
public:
    static std::string lack() { return testutil::skipReason({"samtools", "python3-statistics"}); }
    static void prepare(const std::string& d) { generatePairs(d); }
};

// The aligned bases of a category are the M, = and X lengths of its
// primary, PF, mapped records.
TEST_F(CrossCheckTest, AlignedBasesAreTheCigarMatchLengths) {
    const std::string out = dir->path("aln.txt"), bam = dir->path("gen.bam");
    const DriverRun r = runAlgo(dir->path("gen.fa"), bam, {}, "AlignmentStat", {out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = rowsOf(out, "CATEGORY");
    const std::vector<std::pair<std::string, std::string>> categories = {{"FIRST_OF_PAIR", "-f 0x41"},
                                                                         {"SECOND_OF_PAIR", "-f 0x1 -F 0x40"},
                                                                         {"PAIR", "-f 0x1"},
                                                                         {"UNPAIRED", "-F 0x1"}};
    for (const auto& c : categories) {
        ASSERT_TRUE(rows.count(c.first)) << c.first;
        const std::string sum =
            capture("samtools view -F 0xB04 " + c.second + " " + bam +
                    " | awk '{ s = $6; while (match(s, /[0-9]+[MIDNSHP=X]/)) { op = "
                    "substr(s, RSTART + RLENGTH - 1, 1); if (op ~ /[M=X]/) n += substr(s, "
                    "RSTART, RLENGTH - 1); s = substr(s, RSTART + RLENGTH) } } END { print n + 0 }'");
        EXPECT_EQ(std::stol(rows[c.first][7]), std::stol(sum)) << c.first;
        EXPECT_GT(std::stol(sum), 0) << c.first;
    }
}

// Per category, from each primary, PF, mapped read's aligned bases against
// the reference: the mismatch rate and the high-quality (mapping quality
// above 19) error rate, where a C read as T on a forward read is a
// conversion, neither a mismatch nor counted; the high-quality aligned and
// Q20 bases; the median of the high-quality reads' mismatch counts (0 for
// the other reads).
const char kAlignedErrors[] = R"(import statistics, sys, pysam
fa = pysam.FastaFile(sys.argv[1])
cats = {'FIRST_OF_PAIR': lambda r: r.is_paired and r.is_read1, 'SECOND_OF_PAIR': lambda r: r.is_paired and not r.is_read1,
        'PAIR': lambda r: r.is_paired, 'UNPAIRED': lambda r: not r.is_paired}
out = {c: [0, 0, 0, 0, 0, 0, []] for c in cats}
refs = {n: fa.fetch(n) for n in fa.references}
for r in pysam.AlignmentFile(sys.argv[2]):
    if r.is_secondary or r.is_supplementary or r.is_qcfail or r.is_unmapped: continue
    hq = r.mapping_quality > 19
    seq, quals, ref = r.query_sequence, r.query_qualities, refs[r.reference_name]
    mism = unconv = hqbases = q20 = hqmism = hqunconv = 0
    for q, p in r.get_aligned_pairs(matches_only=True):
        b, x = seq[q], ref[p]
        hqbases += hq
        q20 += hq and quals[q] > 19
        if b.upper() == x.upper():
            unconv += 1; hqunconv += hq
        elif not r.is_reverse and x in 'Cc' and b in 'Tt':
            pass
        else:
            mism += 1; unconv += 1; hqunconv += hq; hqmism += hq
    for c, test in cats.items():
        if not test(r): continue
        o = out[c]
        o[0] += mism; o[1] += unconv; o[2] += hqmism; o[3] += hqunconv; o[4] += hqbases; o[5] += q20
        o[6].append(hqmism if hq else 0)
for c, o in out.items():
    med = statistics.median(o[6]) if o[6] else 0
    print('%s\t%d\t%d\t%f\t%f\t%f' % (c, o[4], o[5], med, o[0] / o[1] if o[1] else 0, o[2] / o[3] if o[3] else 0))
)";

TEST_F(CrossCheckTest, MismatchAndErrorRatesAgreeWithPysam) {
    if (run("/usr/bin/python3 -c 'import pysam' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-pysam";
    const std::string out = dir->path("aln_err.txt"), bam = dir->path("gen.bam");
    const DriverRun r = runAlgo(dir->path("gen.fa"), bam, {}, "AlignmentStat", {out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = rowsOf(out, "CATEGORY");
    const std::string script = dir->write("aln.py", kAlignedErrors);
    const std::vector<std::string> want =
        splitLines(capture("/usr/bin/python3 " + script + " " + dir->path("gen.fa") + " " + bam));
    ASSERT_EQ(want.size(), 4u);
    for (const std::string& line : want) {
        const std::vector<std::string> w = splitTabs(line);
        ASSERT_TRUE(rows.count(w[0])) << w[0];
        // PF_HQ_ALIGNED_BASES, PF_HQ_ALIGNED_Q20_BASES, PF_HQ_MEDIAN_MISMATCHES,
        // PF_MISMATCH_RATE, PF_HQ_ERROR_RATE.
        const std::vector<std::string>& row = rows[w[0]];
        EXPECT_EQ(std::vector<std::string>(row.begin() + 9, row.begin() + 14),
                  std::vector<std::string>(w.begin() + 1, w.end()))
            << w[0];
    }
}

// The statistics of each orientation, computed the plain way: the median
// and the median of the absolute deviations of all pairs' sizes, the
// smallest window around the truncated median holding each share of the
// pairs, and the mean and sample deviation of the sizes up to the cut.
const char kInsertStats[] = R"(import math, statistics, sys
def table(path, title):
    rows, on = [], False
    for l in open(path).read().split('\n')[1:]:
        if l.startswith(title): on = True; continue
        if not l: on = False
        if on: rows.append(l.split('\t'))
    return rows
whole, cut = sys.argv[1], sys.argv[2]
names = [r[7] for r in table(whole, 'MEDIAN_INSERT_SIZE')]
hist = {n: {} for n in names}
for r in table(whole, 'insert_size'):
    for n, v in zip(names, r[1:]):
        if int(v): hist[n][int(r[0])] = int(v)
trimmed = {n: {} for n in names}
for r in table(cut, 'insert_size'):
    for n, v in zip(names, r[1:]):
        if int(v): trimmed[n][int(r[0])] = int(v)
for n in names:
    sizes = sorted(s for s, c in hist[n].items() for _ in range(c))
    med = statistics.median(sizes)
    mad = statistics.median(abs(s - med) for s in sizes)
    c, widths = int(med), []
    for p in (10, 20, 30, 40, 50, 60, 70, 80, 90, 99):
        k = 0
        while sum(v for s, v in hist[n].items() if abs(s - c) <= k) < p / 100 * len(sizes) - 1e-9: k += 1
        widths.append(2 * k + 1)
    t = sorted(s for s, c in trimmed[n].items() for _ in range(c))
    assert max(t) <= int(med + 10 * mad)
    mean = statistics.mean(t) if t else 0
    sd = statistics.stdev(t) if len(t) > 1 else 0
    print('%f\t%f\t%d\t%d\t%f\t%f\t%d\t%s\t%s' % (med, mad, sizes[0], sizes[-1], mean, sd, len(sizes), n,
          '\t'.join(map(str, widths))))
)";

TEST_F(CrossCheckTest, InsertSizeStatisticsFollowThePlainDefinitions) {
    const std::string whole = dir->path("is_whole.txt"), cut = dir->path("is_cut.txt");
    DriverRun r = runAlgo(dir->path("gen.fa"), dir->path("gen.bam"), {}, "InsertSizeMetricAlgo",
                          {"--hist_width", "2147483647", whole});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runAlgo(dir->path("gen.fa"), dir->path("gen.bam"), {}, "InsertSizeMetricAlgo", {cut});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = dir->write("is.py", kInsertStats);
    const std::vector<std::string> want =
        splitLines(capture("/usr/bin/python3 " + script + " " + whole + " " + cut));
    ASSERT_FALSE(want.empty());
    // Columns 0-3, 6-17 of the whole run; mean and deviation (4, 5) of the
    // cut one.
    const auto wholeRows = rowsOf(whole, "MEDIAN_INSERT_SIZE");
    std::map<std::string, std::vector<std::string>> cutRows;
    for (const auto& e : rowsOf(cut, "MEDIAN_INSERT_SIZE")) cutRows[e.second[7]] = e.second;
    for (const std::string& line : want) {
        const std::vector<std::string> w = splitTabs(line);
        SCOPED_TRACE(w[7]);
        ASSERT_TRUE(cutRows.count(w[7]));
        std::vector<std::string> got = cutRows[w[7]];
        for (const auto& e : wholeRows)
            if (e.second[7] == w[7]) {
                for (size_t i : {0, 1, 2, 3, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) got[i] = e.second[i];
            }
        EXPECT_EQ(got, w);
    }
}

// Depth statistics of a histogram: mean, sample deviation, median, the
// median of the absolute deviations, and the shares at 1x to 100x, as the
// metrics table prints them.
const char kDepthStats[] = R"(import statistics, sys
depths = [int(x) for x in open(sys.argv[1]).read().split()]
med = statistics.median(depths)
values = [statistics.mean(depths), statistics.stdev(depths), med, statistics.median(abs(d - med) for d in depths)]
values += [sum(1 for d in depths if d >= k) / len(depths) for k in (1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100)]
print('\t'.join('%.5g' % v for v in values))
)";

class WgsDepthTest : public MetricsSuite<WgsDepthTest> {
public:
    static std::string lack() { return mosdepthLack({"samtools"}); }
    static void prepare(const std::string& d) {
        // Qualities above 2 and no N bases, so that every aligned base of a
        // kept read counts with --min_base_qual 0 as it does for the depth
        // tools; no deletions, whose overlap with a mate the tools resolve
        // each their own way.
        expectRun("cd " + d + " && mkdir lib && " + kLinkHts + " && /usr/bin/python3 " + kData +
                  "/make_pairs.py gen.fa gen.sam && samtools faidx gen.fa && awk 'BEGIN{OFS=\"\\t\"} "
                  "/^@/{print;next} "
                  "$6 ~ /D/ {next} {gsub(/N/,\"A\",$10); gsub(/#/,\"$\",$11); print}' gen.sam > nod.sam && "
                  "samtools "
                  "sort -o gen.bam nod.sam 2>/dev/null && samtools index gen.bam");
    }
};

TEST_F(WgsDepthTest, DepthsAndStatisticsAgreeWithMosdepthAndSamtools) {
    const std::string d = dir->path(), out = dir->path("wgs.txt");
    const DriverRun r = runAlgo(dir->path("gen.fa"), dir->path("gen.bam"), {"-t", "4"}, "WgsMetricsAlgo",
                                {"--include_unpaired", "true", "--min_base_qual", "0", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(body(out));
    ASSERT_GT(lines.size(), 5u);
    std::map<long, long> ours;
    for (size_t i = 4; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const std::vector<std::string> f = splitTabs(lines[i]);
        if (std::stol(f[1])) ours[std::stol(f[0])] = std::stol(f[1]);
    }
    ASSERT_GT(ours.size(), 20u);
    // Per-base depths, every position once, capped at 250.
    expectRun("cd " + d + " && LD_LIBRARY_PATH=" + d +
              "/lib mosdepth -Q 20 md gen.bam 2>/dev/null && zcat "
              "md.per-base.bed.gz | awk '{for (p = $2; p < $3; p++) print ($4 > 250 ? 250 : $4)}' > md.depths"
              " && samtools depth -a -Q 20 -s gen.bam | awk '{print ($3 > 250 ? 250 : $3)}' > st.depths");
    for (const char* file : {"md.depths", "st.depths"}) {
        SCOPED_TRACE(file);
        std::map<long, long> theirs;
        for (const std::string& v : splitLines(readFile(d + "/" + file))) ++theirs[std::stol(v)];
        EXPECT_EQ(ours, theirs);
    }
    const std::string script = dir->write("depth.py", kDepthStats);
    std::vector<std::string> want = splitTabs(capture("/usr/bin/python3 " + script + " " + d + "/md.depths"));
    want.back().erase(want.back().find_last_not_of('\n') + 1);
    const std::vector<std::string> row = splitTabs(lines[1]);
    ASSERT_EQ(row.size(), 29u);
    std::vector<std::string> got(row.begin() + 1, row.begin() + 5);
    got.insert(got.end(), row.begin() + 12, row.begin() + 26);
    EXPECT_EQ(got, want);
}

} // namespace
} // namespace quiravel
