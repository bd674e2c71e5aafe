// The duplication metrics: the library-size estimate against its defining
// equation (and scipy where installed), the full and partial forms, the
// merge of partial files, and the run report.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/dedup/DedupMetrics.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using namespace testutil;

// Each table row gives pairs, duplicate pairs and optical pairs. The equation uses c = pairs -
// duped, the distinct pairs, and n = pairs - optical, the pairs drawn: 1000, 100, 10 gives c = 900
// and n = 990, so L = 5110. With c = n no finite L solves it, and with c or n at zero or below
// there is nothing to solve; these cases return 0.
TEST(EstimateLibrarySize, SolvesTheEquation) {
    const struct {
        int64_t pairs, duped, optical, expect;
    } cases[] = {
        {1000, 100, 0, 4661}, {1000, 100, 10, 5110}, {1000, 0, 0, 0}, // no duplicate pairs
        {1000, 1000, 0, 0},   {0, 0, 0, 0},          {10, 12, 0, 0},  // every pair, or more, duplicated
        {1000, 100, 1000, 0},                                         // nothing left after optical
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimateLibrarySize(c.pairs, c.duped, c.optical), c.expect)
            << c.pairs << " " << c.duped << " " << c.optical;
    // The estimate L solves c / L - 1 + exp(-n / L) = 0 within rounding.
    for (int64_t d : {1, 7, 250, 990}) {
        // The estimate is rounded to a whole number, so the left side is only near zero. Since c
        // never exceeds L, an error of one in L moves it by less than 1 / L, which is the
        // tolerance. The values of d run from 1, where L is far above n, to 990, where L is close
        // to c = 10.
        const double c = 1000 - d, n = 1000, l = (double)estimateLibrarySize(1000, d, 0);
        EXPECT_NEAR(c / l - 1 + std::exp(-n / l), 0.0, 1.0 / l) << d;
    }
}

TEST(EstimateLibrarySize, AgreesWithScipy) {
    if (run("/usr/bin/python3 -c 'import scipy' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-scipy";
    // The root is bracketed: at L = c the left side is exp(-n / c), above zero, and at L = -n /
    // log(c / n) it is already negative. This needs 0 < c < n, which holds for all five inputs.
    // The text must stay free of single quotes, because the shell gets it inside a pair of them.
    const std::string script =
        "import math\n"
        "from scipy.optimize import brentq\n"
        "for p, d, o in [(1000,100,0),(1000,100,10),(123456,2345,17),(50,49,0),(10**9,10**6,10)]:\n"
        "    c, n = p - d, p - o\n"
        "    x = brentq(lambda L: c / L - 1 + math.exp(-n / L), c, -n / math.log(c / n) + 1, xtol=1e-9, "
        "rtol=1e-15)\n"
        "    print(round(x))\n";
    const std::string got = capture("/usr/bin/python3 -c '" + script + "'");
    // Same inputs in the same order as the script's list, as the results are compared by position.
    // The last one gives about 5e11, beyond 32 bits.
    const int64_t ours[] = {estimateLibrarySize(1000, 100, 0), estimateLibrarySize(1000, 100, 10),
                            estimateLibrarySize(123456, 2345, 17), estimateLibrarySize(50, 49, 0),
                            estimateLibrarySize(1000000000, 1000000, 10)};
    std::vector<std::string> lines = splitLines(got);
    // Stops the test if the script printed something else, since the loop below indexes five
    // lines.
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR((double)ours[i], std::stod(lines[i]), 1.0) << i << " " << ours[i] << " " << lines[i];
}

// Sets the named counters and leaves the others at zero. The int of each pair is a DupCounters
// enumerator.
DupCounters counters(std::initializer_list<std::pair<int, uint64_t>> values) {
    DupCounters c;
    for (const auto& v : values) c[v.first] = v.second;
    return c;
}

TEST(DedupMetrics, FullFormWithHistogram) {
    TempDir dir;
    const std::string path = dir.path("m.txt");
    const DupCounters c = counters({{DupCounters::paired, 2000},
                                    {DupCounters::unpaired, 10},
                                    {DupCounters::duped_paired, 200},
                                    {DupCounters::duped, 205},
                                    {DupCounters::duped_unpaired, 5},
                                    {DupCounters::unmapped, 3},
                                    {DupCounters::secondary_supplementary, 4}});
    DedupMetrics::write(path, false, "driver --algo Dedup", {""}, {c});
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 3u + 3u + 100u);
    EXPECT_EQ(lines[0], "#QuiravelCommandLine: driver --algo Dedup");
    EXPECT_EQ(lines[1],
              "LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\t"
              "UNMAPPED_READS\tUNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\t"
              "READ_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\tESTIMATED_LIBRARY_SIZE");
    // The paired counters hold reads and the columns hold pairs, so 2000 becomes 1000 and 200
    // becomes 100. The duplicated share stays in reads: 205 of 10 + 2000 is 0.101990.
    EXPECT_EQ(lines[2], "Unknown Library\t10\t1000\t4\t3\t5\t100\t0\t0.101990\t4661");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "#HISTOGRAM");
    EXPECT_EQ(lines[5], "BIN\tVALUE");
    // Bin k is the expected gain in distinct pairs from k times the sequencing, L * (1 - exp(-k *
    // n / L)) / c with L = 4661, n = 1000 and c = 900. Bin 1 misses 1 slightly because L is
    // rounded; bin 100 has reached the ceiling 4661 / 900.
    EXPECT_EQ(lines[6], "1.0\t1.000005");
    EXPECT_EQ(lines[7], "2.0\t1.806916");
    EXPECT_EQ(lines[105], "100.0\t5.178889");

    // A QC-failed read adds the column to every row; two libraries, no
    // histogram.
    DupCounters q = c;
    q[DupCounters::qcfail] = 1;
    // Writes over the first file. Library "a" has no QC-failed read and shows 0 in the added
    // column, so both rows keep the header's layout.
    DedupMetrics::write(path, false, "x", {"a", "b"}, {c, q});
    const std::vector<std::string> two = splitLines(readFile(path));
    ASSERT_EQ(two.size(), 4u);
    EXPECT_NE(two[1].find("\tQCFAIL_READS\t"), std::string::npos);
    EXPECT_EQ(two[2], "a\t10\t1000\t0\t4\t3\t5\t100\t0\t0.101990\t4661");
    EXPECT_EQ(two[3], "b\t10\t1000\t1\t4\t3\t5\t100\t0\t0.101990\t4661");
    EXPECT_THROW(DedupMetrics::write(dir.path("no/such/dir"), false, "x", {"a"}, {c}), RuntimeError);
}

TEST(DedupMetrics, PartialFilesMergeIntoTheWholeRun) {
    TempDir dir;
    const DupCounters a = counters({{DupCounters::paired, 10}, {DupCounters::duped, 2}}),
                      b = counters({{DupCounters::paired, 10}, {DupCounters::qcfail, 1}});
    DedupMetrics::write(dir.path("p1"), true, "x", {"lib one", ""}, {a, DupCounters()});
    DedupMetrics::write(dir.path("p2"), true, "x", {"lib one", ""}, {b, a});
    // Counter lines refer to a library by its place among the #LIBRARY lines, so a space in a name
    // cannot upset their fields. Zero counters are left out, and the order is not the one in which
    // the values were set.
    EXPECT_EQ(readFile(dir.path("p1")),
              "#QuiravelCommandLine: x\n#LIBRARY lib one\n#LIBRARY \n0 duped 2\n0 paired 10\n");
    std::vector<std::string> names;
    std::vector<DupCounters> totals;
    // The first merge fills the empty vectors, the second adds to them.
    DedupMetrics::mergePartial(dir.path("p1"), names, totals);
    DedupMetrics::mergePartial(dir.path("p2"), names, totals);
    EXPECT_EQ(names, (std::vector<std::string>{"lib one", ""}));
    ASSERT_EQ(totals.size(), 2u);
    DupCounters sum = a;
    sum += b;
    EXPECT_TRUE(totals[0] == sum);
    EXPECT_TRUE(totals[1] == a);
    EXPECT_EQ(totals[0][DupCounters::paired], 20u);

    // A line that does not parse as number, name and count, or whose count overflows, is a read
    // error. One that parses but names an unknown counter or a library outside the list is a merge
    // error; with one library only index 0 is valid, so -1 and 1 both fail.
    const struct {
        const char* text;
        const char* message;
    } bad[] = {{"#LIBRARY a\n0 paired\n", "Dedup: cannot read file "},
               {"#LIBRARY a\n0 paired x\n", "Dedup: cannot read file "},
               {"#LIBRARY a\n0 paired 99999999999999999999999\n", "Dedup: cannot read file "},
               {"#LIBRARY a\n0 pairs 3\n", "Dedup: cannot merge file "},
               {"#LIBRARY a\n-1 paired 3\n", "Dedup: cannot merge file "},
               {"#LIBRARY a\n1 paired 3\n", "Dedup: cannot merge file "}};
    for (const auto& c : bad) {
        const std::string p = dir.write("bad", c.text);
        std::vector<std::string> n;
        std::vector<DupCounters> t;
        try {
            DedupMetrics::mergePartial(p, n, t);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << c.text;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), c.message + p) << c.text;
        }
    }
    std::vector<std::string> n;
    std::vector<DupCounters> t;
    EXPECT_THROW(DedupMetrics::mergePartial(dir.path("missing"), n, t), InvalidArgument);
}

// A partial file names its run's shards, so that one shard's file made again
// under another name is known from the file of another shard with equal
// counts; a file without a read examined matches none.
TEST(DedupMetrics, APartialFileIsKnownByItsShardsAndCounts) {
    TempDir dir;
    const DupCounters a = counters({{DupCounters::paired, 10}, {DupCounters::duped, 2}});
    DedupMetrics::write(dir.path("p1"), true, "x", {"lib"}, {a}, {"c:1-10", "d"});
    EXPECT_EQ(readFile(dir.path("p1")), "#QuiravelCommandLine: x\n#SHARD c:1-10\n#SHARD d\n#LIBRARY lib\n"
                                        "0 duped 2\n0 paired 10\n");
    DedupMetrics::write(dir.path("again"), true, "y", {"lib"}, {a}, {"c:1-10", "d"});
    DedupMetrics::write(dir.path("other"), true, "x", {"lib"}, {a}, {"c:11-20"});
    DedupMetrics::write(dir.path("none1"), true, "x", {"lib"}, {a});
    DedupMetrics::write(dir.path("none2"), true, "y", {"lib"}, {a});
    DedupMetrics::write(dir.path("unread"), true, "x", {"lib"},
                        {counters({{DupCounters::unmapped, 3}, {DupCounters::reads, 3}})}, {"c:1-10"});
    // The key ignores the command line: "again" was written with "y" and still matches. Unmapped
    // reads do not count as examined, so "unread" has an empty key, as does a file that does not
    // exist. Equal keys therefore identify a part only when they are not empty.
    const std::string key = DedupMetrics::partialKey(dir.path("p1"));
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(DedupMetrics::partialKey(dir.path("again")), key);
    EXPECT_NE(DedupMetrics::partialKey(dir.path("other")), key);
    EXPECT_NE(DedupMetrics::partialKey(dir.path("none1")), key);
    EXPECT_EQ(DedupMetrics::partialKey(dir.path("none1")), DedupMetrics::partialKey(dir.path("none2")));
    EXPECT_EQ(DedupMetrics::partialKey(dir.path("unread")), "");
    EXPECT_EQ(DedupMetrics::partialKey(dir.path("missing")), "");
    // The merge reads a part with shard lines as before.
    std::vector<std::string> names;
    std::vector<DupCounters> totals;
    DedupMetrics::mergePartial(dir.path("p1"), names, totals);
    EXPECT_EQ(names, (std::vector<std::string>{"lib"}));
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_TRUE(totals[0] == a);
}

TEST(DupCounters, ReportLines) {
    TempDir dir;
    Histogram h = makeOpticalHistogram();
    // Two clusters of 1 and one of 3: 3 clusters, largest 3, 5 pairs in all, in step with
    // optical_dup below. The empty bin 2 is still printed.
    for (double v : {1.0, 1.0, 3.0}) h.add(v);
    const std::vector<Histogram> hs = {h, makeOpticalHistogram()};
    const std::vector<DupCounters> totals = {
        counters({{DupCounters::optical_dup, 5}, {DupCounters::reads, 9}}), DupCounters()};
    FILE* f = fopen(dir.path("r").c_str(), "w");
    printDupReport(f, {"L1", ""}, totals, &hs, true);
    // One name for two totals: only the named library is reported.
    printDupReport(f, {"L1"}, totals, nullptr, false);
    // Closing flushes the buffered text, which must happen before the file is read back.
    fclose(f);
    EXPECT_EQ(readFile(dir.path("r")),
              "library L1:\noptical_dup 5\nreads 9\n"
              "optical dup clusters 3, maxdup 3, total optical dup pairs 5\n"
              "optical duplicates histogram:\n1.000000 2\n2.000000 0\n3.000000 1\n"
              "library :\noptical dup clusters 0, maxdup 0, total optical dup pairs 0\n"
              "optical duplicates histogram:\n"
              "library L1:\noptical_dup 5\nreads 9\n");
    // Pins the position of qcfail among the counters; an unknown name gives -1.
    EXPECT_EQ(DupCounters::indexOf("qcfail"), 14);
    EXPECT_EQ(DupCounters::indexOf("nope"), -1);
}

} // namespace
} // namespace quiravel
