// MorvelanHP: the repeat-model table, the Poisson fallback and the genotype
// likelihoods (against scipy and numpy), and the caller end to end on reads
// with planted repeat length changes: calls, stat lines, thread counts and
// cuts, bundles, and refused input.
// test-processors: 3 MorvelanHP.CallsRepeatLengthChanges
// test-processors: 2 RepeatData.ErrorFreeReadsShowTheTruthLengths
// test-processors: 8 RepeatData.TrainOnOneSampleCallAnother
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DamagedText.h"
#include "TestUtil.h"
#include "algo/ModelFile.h"
#include "algo/vcall/MorvelanHP.h"
#include "algo/vcall/RepeatReadsTestUtil.h"
#include "base/Exception.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

// A missing key yields a reference to one static empty vector, so the returned reference stays
// valid and callers can test the size without first testing whether the key exists.
const std::vector<double>& entryOf(const RepeatModelTable& t, const std::string& unit, int n) {
    static const std::vector<double> none;
    const auto it = t.find(makeRepeatKey(unit, n));
    return it == t.end() ? none : it->second;
}

// A record holds unit, copies n, a change in copies and a value. The value lands at index n +
// change as value / -10, so change 1 with 20.0 gives v[11] = -2 and change -1 with 30 gives v[9] =
// -3. The vector has 3n slots, 30 for n = 10, which leaves room for 0 up to 3n - 1 copies.
TEST(MorvelanHPModel, ThreeNumberRecords) {
    RepeatModelTable t;
    readRepeatModelTable("A 10 1 20.0\nA 10 -1 30\n", "three.txt", t);
    const std::vector<double>& v = entryOf(t, "A", 10);
    ASSERT_EQ(v.size(), 30u);
    EXPECT_DOUBLE_EQ(v[11], -2.0);
    EXPECT_DOUBLE_EQ(v[9], -3.0);
}

// Each case gives the reader one text and states either the error it must raise or the resulting
// table. The reader scales as it does for three-number records: an entry "3:10" of a line at 4
// copies becomes v[3] = -1.0 in a vector of 12.
TEST(MorvelanHPModel, ModelLines) {
    struct Case {
        std::string text;
        std::string error;                        // "" when the text is a model
        std::vector<std::pair<int, double>> want; // entries of (A, 4)
        size_t keys;                              // table size, extension included
    };
    // Every entry 200 characters wide, each the value 1.
    std::string wide = "A\t4\t20\t20\t";
    // Twelve entries of about 200 characters make a line of more than 2400, with the deciding
    // entry 5:7 at its very end. If the line were cut short, v[5] would not come out as -0.7. The
    // repeated index 0 is accepted.
    for (int i = 0; i < 12; ++i) wide += "0:1." + std::string(198, '0') + ",";
    wide += "5:7";
    // What RepeatModel fits on tests/data/repeat/A.lr.bam: the two members
    // of each class carry the same numbers.
    const std::string fitted = "A\t4\t25\t25\t3:19.635180,4:0.105872,5:18.791971\n"
                               "T\t4\t25\t25\t3:19.635180,4:0.105872,5:18.791971\n"
                               "A\t5\t25\t25\t4:18.440908,5:0.145263,6:17.310513\n"
                               "T\t5\t25\t25\t4:18.440908,5:0.145263,6:17.310513\n"
                               "A\t6\t26\t24\t5:16.539013,6:0.168407,7:18.000294\n"
                               "T\t6\t26\t24\t5:16.539013,6:0.168407,7:18.000294\n"
                               "C\t4\t25\t26\t3:20.126029,4:0.101968,5:18.699354\n"
                               "G\t4\t25\t26\t3:20.126029,4:0.101968,5:18.699354\n";
    // Replaces the first occurrence only, so "5:16.539013" changes the A line at 6 copies and
    // leaves its T partner as it was. The searched text must occur in the model: replace throws
    // std::out_of_range when find returns npos.
    const auto fittedWith = [&fitted](const std::string& from, const std::string& to) {
        std::string t = fitted;
        return t.replace(t.find(from), from.size(), to);
    };
    std::string aLines;
    // Steps from line start to line start. The loop ends because the text closes with a newline,
    // which puts the last start at fitted.size(). Without that newline, find would return npos,
    // npos + 1 would wrap to 0, and the walk would begin again.
    for (size_t at = 0; at < fitted.size(); at = fitted.find('\n', at) + 1)
        if (fitted[at] == 'A') aLines += fitted.substr(at, fitted.find('\n', at) + 1 - at);
    // The values of the first fitted line divided by -10, for instance 19.635180 becoming
    // -1.9635180.
    const std::vector<std::pair<int, double>> fittedA4 = {{3, -1.9635180}, {4, -0.0105872}, {5, -1.8791971}};
    // A table size of 47 comes from the extension: a unit whose smallest line is at 4 copies ends
    // up with a key for each count 4..50, which is 50 - 4 + 1 keys. The full fitted text has four
    // such units, hence 4 * 47, and its A lines alone give 47.
    const std::vector<Case> cases = {
        {"A\t4\t20\t20\t3:10,4:1,5:20\n", "", {{3, -1.0}, {4, -0.1}, {5, -2.0}}, 47},
        // An index past 3n is a count the vector has no room for.
        {"A\t4\t20\t20\t4:1,12:50,5:20,3:10\n", "", {{4, -0.1}, {5, -2.0}, {3, -1.0}}, 47},
        // A line wider than any buffer is read whole.
        {wide + "\n", "", {{5, -0.7}}, 47},
        {"", "", {}, 0},
        {"\n \n", "", {}, 0},
        // Missing numbers, no tab after them, a unit outside ACGT, a
        // malformed entry, a second line for a key: refused by line.
        {"A\t4\t20\t3:10\n", "m.txt line 1: 4 fields where a model line has 5", {}, 0},
        {"A\t4\t20\t20 3:10\n", "m.txt line 1: 4 fields where a model line has 5", {}, 0},
        {"A\t4\t20\t20\t4:1\nAN\t4\t20\t20\t3:10\n",
         "m.txt line 2: the unit AN is not 1 to 10 of the letters A, C, G, T",
         {},
         0},
        {"A\t4\t20\t20\t4:1,x:3,3:10\n",
         "m.txt line 1: the entry \"x:3\" is not a copy count and a value",
         {},
         0},
        {"A\t4\t20\t20\t4:1,5:0.1.\n", "m.txt line 1: the value 0.1. is not a number of 0 or more", {}, 0},
        {"A\t4\t20\t20\t4:1,\n", "m.txt line 1: the entry \"\" is not a copy count and a value", {}, 0},
        {"A\t4\t20\t20\t4:-1\n", "m.txt line 1: the value -1 is not a number of 0 or more", {}, 0},
        {"A\t4\t20\t20\t4:1\nA\t4\t20\t20\t4:2\n", "m.txt line 2: a second line for A at 4 copies", {}, 0},
        {"A\t0\t20\t20\t4:1\n", "m.txt line 1: the copy count 0 is not a whole number in 1..255", {}, 0},
        {"A\t4\t20\t20\t4:1\nC\t4\t25\t26\t3:20.126029,4:0.",
         "m.txt line 2: the model ends inside this line",
         {},
         0},
        {"not: a model\n", "m.txt line 1: 1 fields where a model line has 5", {}, 0},
        // Three-number records: whole numbers, four words each.
        {"A 4 1 2.5\nA 4 -1\n", "m.txt line 2: a record of 3 words where a record has 4", {}, 0},
        {"A 4 1x 2.5\n", "m.txt line 1: the copy change 1x is not a whole number", {}, 0},
        {"A 4 1 nan\n", "m.txt line 1: the value nan is not a number of 0 or more", {}, 0},
        // RepeatModel's file, and its A lines without their T partners.
        {fitted, "", fittedA4, 4 * 47},
        {aLines, "", fittedA4, 47},
        // Counts and qualities are digits alone; a frequency no share of
        // counted reads gives; one member of a class changed alone.
        {fittedWith("5:16.539013", "-0:16.539013"),
         "m.txt line 5: the entry \"-0:16.539013\" is not a copy count and a value",
         {},
         0},
        {fittedWith("A\t4\t", "A\t+4\t"),
         "m.txt line 1: the copy count +4 is not a whole number in 1..255",
         {},
         0},
        {fittedWith("T\t4\t25\t", "T\t4\t+25\t"),
         "m.txt line 2: the quality +25 is not a whole number",
         {},
         0},
        {fittedWith("5:16.539013", "5:1e300"), "m.txt line 5: the value 1e300 is above 200", {}, 0},
        {fittedWith("5:16.539013", "5:99999999999999999999"),
         "m.txt line 5: the value 99999999999999999999 is above 200",
         {},
         0},
        {fittedWith("5:16.539013", "5:1.500000"),
         "m.txt line 6: the qualities and entries of T at 6 copies differ from those of A at 6 copies on "
         "line 5",
         {},
         0},
        {fittedWith("T\t4\t25\t25", "T\t4\t24\t25"),
         "m.txt line 2: the qualities and entries of T at 4 copies differ from those of A at 4 copies on "
         "line 1",
         {},
         0},
    };
    for (const Case& c : cases) {
        // A fresh table for each case, because a key left over from an earlier one would change
        // the size checked below and could collide with a key of the next text.
        RepeatModelTable t;
        try {
            readRepeatModelTable(c.text, "m.txt", t);
            // Reached only when the reader did not throw, so a case that names an error fails
            // here.
            EXPECT_EQ(c.error, "") << c.text;
        } catch (const InvalidArgument& e) {
            // The expected text has to be a prefix of the message, not all of it, since the reader
            // may add detail after it, as in "has 5 (unit, copies, two qualities, entries)".
            EXPECT_EQ(std::string(e.what()).find(c.error), 0u) << c.text << ": " << e.what();
            // Needed beside the prefix check: an empty string is found at position 0 of any
            // message, so a valid model that was wrongly refused would otherwise pass.
            EXPECT_NE(c.error, "") << c.text << ": " << e.what();
            continue;
        }
        EXPECT_EQ(t.size(), c.keys) << c.text;
        for (const auto& w : c.want) {
            const std::vector<double>& v = entryOf(t, "A", 4);
            ASSERT_EQ(v.size(), 12u) << c.text;
            EXPECT_NEAR(v[static_cast<size_t>(w.first)], w.second, 1e-12) << c.text << " entry " << w.first;
        }
    }
}

// Lines exist for 5..12 copies and the table must reach 50, so it holds 50 - 5 + 1 = 46 keys.
// Counts above 12 reuse the vector of 12, moved so that its centre sits at the new count.
TEST(MorvelanHPModel, CountsUpTo50TakeTheLargestCountShifted) {
    std::string text;
    for (int n = 5; n <= 12; ++n)
        text += "A\t" + std::to_string(n) + "\t30\t30\t" + std::to_string(n - 1) + ":12," +
                std::to_string(n) + ":0.5," + std::to_string(n + 1) + ":10\n";
    RepeatModelTable t;
    readRepeatModelTable(text, "m.txt", t);
    EXPECT_EQ(t.size(), 46u);
    const std::vector<double>& v12 = entryOf(t, "A", 12);
    // The shift is M - 12. For M = 20 the three known values of 12 copies, at indices 11, 12 and
    // 13, have to appear at 19, 20 and 21, in a vector of 60. They are -1.2, -0.05 and -1.0.
    for (int M = 13; M <= 50; ++M) {
        const std::vector<double>& v = entryOf(t, "A", M);
        ASSERT_EQ(v.size(), 3u * static_cast<size_t>(M)) << M;
        for (int c = 11; c <= 13; ++c)
            EXPECT_DOUBLE_EQ(v[static_cast<size_t>(c + M - 12)], v12[static_cast<size_t>(c)]) << M;
    }
    // The extension stops at 50, so 51 copies has no entry at all, not an entry of zeros.
    EXPECT_TRUE(entryOf(t, "A", 51).empty());
}

// A zero in the input marks an unknown value, and n is the index of the true copy count. Gaps
// between two known values are interpolated, while the ends beyond the last known value are
// extrapolated downward.
TEST(MorvelanHPModel, GapFilling) {
    struct Case {
        std::vector<double> v;
        int n;
        std::vector<double> want;
    };
    // In the first case v[0] = -3 and v[3] = -1.5 give steps of 0.5, and v[6] is the midpoint of
    // -0.1 and -1.0. In the second the step is 0.9, from -0.1 to -1.0, and is used on both ends,
    // so v[0] = -0.1 - 3 * 0.9 = -2.8. In the third the last known step rises by 0.5 but is
    // applied as a fall, so -0.5 becomes -1.0 and not 0.
    const std::vector<Case> cases = {
        // Straight lines across the gaps on both sides.
        {{-3, 0, 0, -1.5, -0.2, -0.1, 0, -1.0}, 5, {-3, -2.5, -2, -1.5, -0.2, -0.1, -0.55, -1.0}},
        // Only n known below: the tail falls from v[n] by the step to v[n + 1].
        {{0, 0, 0, -0.1, -1.0, 0}, 3, {-2.8, -1.9, -1.0, -0.1, -1.0, -1.9}},
        // Known values rising toward a tail: the tail still falls.
        {{0, -2.0, -0.1, -1.0, -0.5, 0}, 2, {-3.9, -2.0, -0.1, -1.0, -0.5, -1.0}},
    };
    for (const Case& c : cases) {
        // The filler works in place, so it gets a copy and the input of the case stays as written.
        std::vector<double> v = c.v;
        fillRepeatModelGaps(v, c.n);
        ASSERT_EQ(v.size(), c.want.size());
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], c.want[i], 1e-12) << "n " << c.n << " index " << i;
    }
}

// The term scores reading o copies where the allele has a: a Poisson probability of the distance
// |o - a| with mean a * lambda, mixed by base quality with the probability of the opposite event,
// in log10.
TEST(MorvelanHPModel, PoissonTermEdges) {
    // Quality 0 and a missing quality give numbers; a huge distance does
    // not underflow to -infinity.
    EXPECT_TRUE(std::isfinite(repeatPoissonLog10(10, 9, 0.01, 0)));
    // Qualities are capped at 127, so 255, the missing value, has to give exactly the result of
    // 127.
    EXPECT_DOUBLE_EQ(repeatPoissonLog10(10, 9, 0.01, 255), repeatPoissonLog10(10, 9, 0.01, 127));
    EXPECT_TRUE(std::isfinite(repeatPoissonLog10(300, 1, 0.01, 30)));
    // Here the distance is 299 and the mean 3, which gives about -470. A probability that small is
    // below what a double can hold, so the term must be computed in logarithms from the start:
    // taking the log of a finished probability would give -infinity.
    EXPECT_LT(repeatPoissonLog10(300, 1, 0.01, 30), -300);
    // The worked case: 10 copies, one copy off, quality 40.
    const double p = std::exp(-0.1) * 0.1;
    const double want = (0.9999 * std::log(p) + 0.0001 * std::log(1 - p)) / std::log(10.0);
    EXPECT_NEAR(repeatPoissonLog10(10, 11, 0.01, 40), want, 1e-12);
    // One copy fewer scores the same as one copy more, because only the distance enters.
    EXPECT_NEAR(repeatPoissonLog10(10, 9, 0.01, 40), want, 1e-12);
}

// A Python that has `module`, or "" when none has.
std::string pythonWith(const std::string& module) {
    // Trying the import is the test: exit status 0 means this interpreter can load the module. The
    // name goes into a shell command inside single quotes, so it has to be a plain module name.
    // The system path comes second for machines whose first python3 lacks the package.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (run(std::string(py) + " -c 'import " + module + "' 2>/dev/null") == 0) return py;
    return "";
}

TEST(MorvelanHPModel, GenotypeCapKeepsTheBestSupportedLengths) {
    // Nine lengths at ploidy 20 make over a million genotypes: the reference
    // and the seven best-supported stay; the shorter wins a tie.
    std::map<int64_t, int64_t> hist = {{12, 0}, {4, 3},  {5, 20},  {6, 20}, {7, 20},
                                       {8, 20}, {9, 20}, {10, 20}, {11, 2}, {13, 20}};
    // The reference length 12 stays although no read supports it. Lengths 4 and 11, with 3 and 2
    // reads, are the ones dropped. Eight lengths at ploidy 20 make C(27, 7) = 888,030 genotypes,
    // where a ninth would make C(28, 8) = 3,108,105. At ploidy 2 all ten lengths make just 55, so
    // the call below keeps the whole histogram.
    const std::map<int64_t, int64_t> kept = repeatLengthsToKeep(hist, 12, 20);
    const std::map<int64_t, int64_t> want = {{12, 0}, {5, 20}, {6, 20},  {7, 20},
                                             {8, 20}, {9, 20}, {10, 20}, {13, 20}};
    EXPECT_EQ(kept, want);
    // Few alleles or a small ploidy keep everything.
    EXPECT_EQ(repeatLengthsToKeep(hist, 12, 2), hist);
}

// Recomputes the term from scipy's Poisson log mass and prints the worst relative difference. Each
// input line carries the arguments and the C++ result last. It repeats the quality cap of 127, and
// log1p keeps precision where the Poisson probability is tiny. The floor of 1e-300 avoids dividing
// by zero when the expected value is 0.
const char* kPoissonPeer = R"(
import sys, math
from scipy.stats import poisson
worst = 0.0
for line in sys.stdin:
    a, o, lam, q, mine = line.split()
    a, o, lam, q, mine = int(a), int(o), float(lam), int(q), float(mine)
    mu = a * lam
    d = abs(o - a)
    lnp = poisson.logpmf(d, mu)
    e = 10 ** (-min(q, 127) / 10)
    val = ((1 - e) * lnp + e * math.log1p(-math.exp(lnp))) / math.log(10)
    worst = max(worst, abs(val - mine) / max(abs(val), 1e-300))
print("%.3e" % worst)
)";

// Feeds a grid of arguments and our results to the peer script in one run, and lets the script do
// the comparing, so no expected numbers are stored here.
TEST(MorvelanHPPeer, PoissonTermMatchesScipy) {
    const std::string py = pythonWith("scipy");
    if (py.empty()) GTEST_SKIP() << "scipy not found";
    TempDir dir;
    const std::string script = dir.write("peer.py", kPoissonPeer);
    std::string in;
    char buf[128];
    // The grid has 7 * 9 * 4 * 6 = 1512 cases. The observed counts are taken relative to a, so the
    // exact match, the one-copy slips and far distances occur for each a. For small a some of them
    // coincide, such as a / 2 and a - 1 at a = 1, which merely repeats a case.
    for (int a : {1, 4, 10, 40, 100, 255, 300})
        for (int o : {0, 1, a / 2, a - 1, a, a + 1, a + 3, 2 * a, a + 200})
            for (double lam : {0.001, 0.01, 0.3, 2.0})
                for (int q : {0, 10, 30, 40, 60, 255}) {
                    // 17 significant digits bring a double back unchanged, so the text form adds
                    // no error to the comparison.
                    std::snprintf(buf, sizeof buf, "%d %d %.17g %d %.17g\n", a, o, lam, q,
                                  repeatPoissonLog10(a, o, lam, q));
                    in += buf;
                }
    const std::string data = dir.write("cases.txt", in);
    // std::stod throws when the output holds no number, so a script that dies before printing
    // fails the test instead of passing unnoticed.
    const double worst = std::stod(capture(py + " '" + script + "' < '" + data + "'"));
    EXPECT_LT(worst, 1e-9);
}

// Works through blocks of one header (ploidy, alleles, reads, beta), one row of log10 likelihoods
// per read, and one row of our results, which is why the index moves on by R + 2. A read's
// likelihood under a genotype is the mean over its allele copies, beta is added to homozygous
// genotypes, and the result is taken relative to the best and rounded to steps of 0.1. For three
// alleles at ploidy 2 the order is 0/0, 0/1, 1/1, 0/2, 1/2, 2/2.
const char* kGenotypePeer = R"(
import sys, itertools
import numpy as np
worst = 0.0
lines = sys.stdin.read().split("\n")
i = 0
while i < len(lines) and lines[i]:
    P, A, R, beta = lines[i].split()
    P, A, R, beta = int(P), int(A), int(R), float(beta)
    rows = np.array([[float(x) for x in lines[i + 1 + r].split()] for r in range(R)])
    mine = [float(x) for x in lines[i + 1 + R].split()]
    i += R + 2
    # VCF order: sorted allele tuples ordered by their last, then earlier entries.
    gts = sorted(itertools.combinations_with_replacement(range(A), P), key=lambda g: g[::-1])
    gl = []
    for g in gts:
        c = np.bincount(g, minlength=A)
        v = beta if c.max() == P else 0.0
        for row in rows:
            k = c > 0
            v += np.log10(np.sum(c[k] * 10.0 ** row[k])) - np.log10(P)
        gl.append(v)
    gl = np.array(gl)
    want = np.round((gl - gl.max()) * -10) * -0.1
    worst = max(worst, float(np.max(np.abs(want - np.array(mine)))))
print("%.3e" % worst)
)";

TEST(MorvelanHPPeer, GenotypeLikelihoodsMatchNumpy) {
    const std::string py = pythonWith("numpy");
    if (py.empty()) GTEST_SKIP() << "numpy not found";
    TempDir dir;
    const std::string script = dir.write("peer.py", kGenotypePeer);
    // The fixed seed gives the same matrices on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ll(-6.0, 0.0);
    std::string in;
    char buf[64];
    for (int P = 1; P <= 4; ++P)
        for (int A = 2; A <= 5; ++A) {
            // The number of reads grows with ploidy and alleles and differs from both, so a mix-up
            // of the matrix dimensions would show.
            const int R = 3 + P * A;
            // Beta is tried at ploidy 2 alone. The header writes it with std::to_string, which
            // keeps six decimals: enough for 0.5 and 0, though a value needing more digits would
            // reach the peer rounded.
            const double beta = P == 2 ? 0.5 : 0.0;
            std::vector<std::vector<double>> rows(static_cast<size_t>(R),
                                                  std::vector<double>(static_cast<size_t>(A)));
            // Holds pointers into the rows, so the rows must keep their size and outlive the call.
            // They are allocated in full above, and the loop only overwrites their values.
            std::vector<const double*> ptrs;
            in += std::to_string(P) + " " + std::to_string(A) + " " + std::to_string(R) + " " +
                  std::to_string(beta) + "\n";
            for (auto& row : rows) {
                for (double& v : row) {
                    v = ll(rng);
                    std::snprintf(buf, sizeof buf, "%.17g ", v);
                    in += buf;
                }
                in += "\n";
                ptrs.push_back(row.data());
            }
            for (double v : repeatGenotypeLikelihoods(ptrs, static_cast<size_t>(A), P, beta)) {
                std::snprintf(buf, sizeof buf, "%.17g ", v);
                in += buf;
            }
            in += "\n";
        }
    const std::string data = dir.write("cases.txt", in);
    // Both sides round to steps of 0.1, so the tolerance of 1e-9 lets floating-point noise through
    // but not a difference of a single step.
    const double worst = std::stod(capture(py + " '" + script + "' < '" + data + "'"));
    EXPECT_LT(worst, 1e-9);
}

// The fixture, built once: chr1 with an A x12 repeat that half the reads
// show one shorter, an AC x8 repeat every read shows one unit longer, and a
// G x4 nobody changes.
struct Fixture {
    std::string dir, ref, bam;
    // The anchor is the base just before the first copy, as in a VCF indel record. Its 1-based
    // position is anchor + 1, which is why the tests add 1 before comparing with POS.
    int64_t homopolymer = 0, dinucleotide = 0; // 0-based anchors
};

// Built on the first call and shared by the tests that ask for it. The files belong to no single
// test, so a test must treat them as read-only and write its output to a directory of its own.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x;
        x.dir = tempPath("morvelanhp");
        run("mkdir -p '" + x.dir + "'");
        int64_t h = 0, d = 0;
        // twoRepeats returns the sequence and sets h and d to the 0-based starts of the A run and
        // the AC run. Both must be read after this line, since they are 0 before it.
        RepeatReads reads(RepeatReads::twoRepeats(4243, h, d));
        x.homopolymer = h - 1;
        x.dinucleotide = d - 1;
        for (int i = 0; i < 60; ++i) {
            // Starts spread over 40 bases, so that reads begin in many intervals.
            const int64_t s = h - 50 + i % 40, e = h + 12 + 50;
            // Odd reads match the reference and even reads lack the first A, 30 of each. For i = 0
            // the read starts at h - 50 and has the CIGAR 50M1D61M. The flag 16 goes to half of
            // each group, so both lengths are seen on both strands.
            if (i % 2)
                reads.add(s, reads.part(s, e), std::to_string(e - s) + "M", i % 4 == 1 ? 16 : 0);
            else
                reads.add(s, reads.part(s, h) + reads.part(h + 1, e),
                          std::to_string(h - s) + "M1D" + std::to_string(e - h - 1) + "M",
                          i % 4 == 0 ? 16 : 0);
        }
        // The extra AC goes in before the first copy, so the insertion is left-aligned and follows
        // the anchor directly. These 30 reads then show 16 + 2 = 18 bases.
        for (int i = 0; i < 30; ++i) {
            const int64_t s = d - 50 + i % 30, e = d + 16 + 50;
            reads.add(s, reads.part(s, d) + "AC" + reads.part(d, e),
                      std::to_string(d - s) + "M2I" + std::to_string(e - d) + "M");
        }
        reads.write(x.dir, x.ref, x.bam);
        return x;
    }();
    return f;
}

const std::vector<std::string> kHtsTools = {"samtools", "bcftools", "tabix", "bgzip"};

// One line per record, with the genotype and the likelihoods last. PL follows the final space, so
// callers can cut it off there to compare calls, or keep it to notice a change in the scores.
std::string records(const std::string& vcf) {
    return capture("bcftools query -f '%CHROM %POS %REF %ALT [%GT %PL]\\n' '" + vcf + "'");
}

TEST(MorvelanHP, CallsRepeatLengthChanges) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    const Fixture& f = fixture();
    TempDir out;
    const std::string vcf = out.path("calls.vcf.gz");
    const DriverRun r = runDriver({"-t", "2", "-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP",
                                   "--repeat_stat", out.path("stat.txt"), vcf});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(records(vcf));
    ASSERT_EQ(lines.size(), 2u) << records(vcf);
    // The text is cut at its last space, which drops the PL values: this test pins the position,
    // the alleles and the genotype but not the exact likelihoods.
    EXPECT_EQ(lines[0].substr(0, lines[0].rfind(' ')),
              "chr1 " + std::to_string(f.homopolymer + 1) + " CA C 0/1");
    EXPECT_EQ(lines[1].substr(0, lines[1].rfind(' ')),
              "chr1 " + std::to_string(f.dinucleotide + 1) + " T TAC 1/1");
    // Every evaluated repeat has its line, those without a change included.
    const std::string stat = readFile(out.path("stat.txt"));
    // A stat line has the chromosome, the 1-based anchor, the unit, and then the reference length
    // followed by length:reads pairs. Lengths are in bases, not copies, so the AC x8 repeat reads
    // 16 and its longer form 18.
    EXPECT_NE(stat.find("chr1\t" + std::to_string(f.homopolymer + 1) + "\tA\t12 11:30 12:30\n"),
              std::string::npos)
        << stat;
    EXPECT_NE(stat.find("chr1\t" + std::to_string(f.dinucleotide + 1) + "\tAC\t16 18:30\n"),
              std::string::npos)
        << stat;
    const std::vector<std::string> statLines = splitLines(stat);
    EXPECT_GT(statLines.size(), 2u);
    for (const std::string& line : statLines) {
        const std::vector<std::string> fields = splitTabs(line);
        ASSERT_EQ(fields.size(), 4u) << line;
        const std::string planted = fields[1];
        if (planted == std::to_string(f.homopolymer + 1) || planted == std::to_string(f.dinucleotide + 1))
            continue;
        // Unchanged repeats show their reference length only.
        const std::string length = fields[3].substr(0, fields[3].find(' '));
        // For a field such as "4 4:60" the length is "4". The pair " 4:" must begin right behind
        // it, at index 1, and no further space may follow, which means a single pair, and that one
        // at the reference length.
        EXPECT_EQ(fields[3].find(' ' + length + ':'), length.size()) << line;
        EXPECT_EQ(fields[3].find(' ', length.size() + 1), std::string::npos) << line;
    }

    // Independent readers accept the file.
    EXPECT_EQ(run("bcftools view '" + vcf + "' > /dev/null 2> '" + out.path("view.err") + "'"), 0);
    EXPECT_EQ(readFile(out.path("view.err")), "");
    // With -c e bcftools norm stops with an error when a REF allele differs from the reference, so
    // status 0 shows that the REF bases are right.
    EXPECT_EQ(run("bcftools norm -c e -f '" + f.ref + "' '" + vcf + "' > /dev/null 2>&1"), 0);
    // Asks for the record through the index, so the .tbi has to exist and point at the right
    // place, not just the compressed file.
    EXPECT_EQ(capture("tabix '" + vcf + "' chr1:" + std::to_string(f.dinucleotide + 1) + " | cut -f2"),
              std::to_string(f.dinucleotide + 1) + "\n");

    // Threads and cuts change nothing.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"-t", "1"},
          std::vector<std::string>{"-t", "3", "--traverse_param", "40/7"}}) {
        TempDir other;
        std::vector<std::string> args = how;
        args.insert(args.end(), {"-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP", "--repeat_stat",
                                 other.path("stat.txt"), other.path("calls.vcf.gz")});
        const DriverRun o = runDriver(args);
        ASSERT_EQ(o.status, 0) << o.err;
        // -H leaves the header out of the comparison. The records must agree byte for byte, as
        // must the stat file below, so their order may not depend on which thread finishes first.
        EXPECT_EQ(capture("bcftools view -H '" + other.path("calls.vcf.gz") + "'"),
                  capture("bcftools view -H '" + vcf + "'"))
            << how.back();
        EXPECT_EQ(readFile(other.path("stat.txt")), stat) << how.back();
    }
}

// Which repeats are evaluated and how their lengths become alleles: 20
// accepted and 3 rejected reads pass at ploidy 1 only; a read one base
// longer than a dinucleotide repeat counts as the reference; a known site at
// the anchor drops the repeat.
TEST(MorvelanHP, SiteRules) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    TempDir out;
    const std::string flank = lcgText(600, 991, "ACGT");
    // The bases around each run differ from the copies at its ends, C and G around the A run and T
    // on both sides of the AC run. The random flanks therefore cannot lengthen a repeat, and the
    // lengths stay at exactly 12 and 16.
    RepeatReads reads(flank.substr(0, 200) + "C" + std::string(12, 'A') + "G" + flank.substr(200, 200) + "T" +
                      "ACACACACACACACAC" + "T" + flank.substr(400));
    // Index 200 holds the C, so the run starts at 201 counted from 0, which is also the 1-based
    // position of its anchor. f2 has the same double meaning, since the search finds the T before
    // the run. Both are used as POS below without adding 1.
    const int64_t f1 = 201, f2 = static_cast<int64_t>(reads.seq.find("TACACACACACACACACT")) + 1;
    auto part = [&](int64_t a, int64_t b) { return reads.part(a, b); };
    // A x12 at f1: 20 reads one A shorter (at the first copy), 3 with a
    // deletion inside the run (rejected).
    for (int i = 0; i < 20; ++i) reads.add(f1 - 40, part(f1 - 40, f1) + part(f1 + 1, f1 + 52), "40M1D51M");
    // The CIGAR puts the deletion after five copies instead of directly behind the anchor. These
    // reads do not enter the histogram, and the expected line shows 11:20 and no more.
    for (int i = 0; i < 3; ++i) reads.add(f1 - 40, part(f1 - 40, f1 + 5) + part(f1 + 6, f1 + 52), "45M1D46M");
    // AC x8 at f2: 20 plain reads and one with an extra A inside.
    for (int i = 0; i < 20; ++i) reads.add(f2 - 40, part(f2 - 40, f2 + 56), "96M");
    // 17 bases are one more than the reference and not a whole AC unit. The stat line still
    // reports 17:1, but no allele comes of it and no case expects a call at f2.
    reads.add(f2 - 40, part(f2 - 40, f2 + 4) + "A" + part(f2 + 4, f2 + 56), "44M1I52M");
    std::string ref, bam;
    reads.write(out.path(""), ref, bam);
    const std::string known = out.write(
        "known.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\t"
                     "INFO\nchr1\t" +
                         std::to_string(f1) + "\t.\tCA\tC\t.\t.\t.\n");
    expectRun("bgzip -f '" + known + "' && tabix -f -p vcf '" + known + ".gz'");
    const std::string homLine = "chr1\t" + std::to_string(f1) + "\tA\t12 11:20\n";
    const std::string dinucLine = "chr1\t" + std::to_string(f2) + "\tAC\t16 16:20 17:1\n";
    // homEvaluated says whether the stat file must have the line of the A run. The AC line is
    // expected in all three cases, which shows that what drops one repeat leaves the other alone.
    struct Case {
        std::vector<std::string> options;
        bool homEvaluated;
        std::string calls;
    };
    const std::vector<Case> cases = {
        {{"--ploidy", "1"}, true, "chr1 " + std::to_string(f1) + " CA C 1"},
        {{}, false, ""},
        {{"--ploidy", "1", "-k", known + ".gz"}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-r", ref, "-i", bam, "--algo", "MorvelanHP"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--repeat_stat", out.path("stat.txt"), out.path("calls.vcf.gz")});
        const DriverRun r = runDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string stat = readFile(out.path("stat.txt"));
        EXPECT_EQ(stat.find(homLine) != std::string::npos, c.homEvaluated) << stat;
        EXPECT_NE(stat.find(dinucLine), std::string::npos) << stat;
        std::string calls =
            capture("bcftools query -f '%CHROM %POS %REF %ALT [%GT]\\n' '" + out.path("calls.vcf.gz") + "'");
        // Removes the final newline, because the expected text has none. The comparison covers the
        // whole output, so an additional record fails as well.
        if (!calls.empty()) calls.pop_back();
        // The number of options, 2, 0 or 4, is printed to tell the cases apart.
        EXPECT_EQ(calls, c.calls) << c.options.size();
    }
}

// Twelve A at a diploid sample, 14 reads showing 12 and 12 showing 11: the
// reference (anchor and one A) against the deletion (the anchor), a
// heterozygous call with a model that makes one-copy slips rare.
TEST(MorvelanHP, HomopolymerHeterozygousDeletion) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    TempDir out;
    int64_t h = 0, d = 0;
    RepeatReads reads(RepeatReads::twoRepeats(31, h, d));
    for (int i = 0; i < 14; ++i) reads.add(h - 30, reads.part(h - 30, h + 40), "70M");
    for (int i = 0; i < 12; ++i)
        reads.add(h - 30, reads.part(h - 30, h) + reads.part(h + 1, h + 40), "30M1D39M");
    std::string ref, bam;
    reads.write(out.path(""), ref, bam);
    // The model has a line for both lengths in question. An entry of 30 becomes -3, one slip in a
    // thousand, and 0.01 becomes -0.001, so a read of 11 or 12 counts almost wholly for its own
    // length and 14 against 12 reads gives a clear 0/1.
    std::string model;
    for (int n : {11, 12})
        model += "A\t" + std::to_string(n) + "\t40\t40\t" + std::to_string(n - 1) + ":30," +
                 std::to_string(n) + ":0.01," + std::to_string(n + 1) + ":30\n";
    const DriverRun r = runDriver({"-r", ref, "-i", bam, "--algo", "MorvelanHP", "--repeat_model",
                                   out.write("model.txt", model), out.path("calls.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("bcftools query -f '%POS %REF %ALT [%GT %AD]\\n' '" + out.path("calls.vcf.gz") + "'"),
              std::to_string(h) + " CA C 0/1 14,12\n");
}

TEST(MorvelanHP, RepeatModelFileAndBundle) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    const Fixture& f = fixture();
    TempDir out;
    // A model where a one-copy slip is common for A: the half of the reads
    // at 11 no longer make a confident deletion.
    std::string model;
    // 3.5 becomes -0.35 where the slip-free length has -0.15, so a read of 11 copies is nearly as
    // likely from an allele of 12 as a read of 12 is.
    for (int n : {11, 12})
        model += "A\t" + std::to_string(n) + "\t20\t20\t" + std::to_string(n - 1) + ":3.5," +
                 std::to_string(n) + ":1.5," + std::to_string(n + 1) + ":5\n";
    const std::string modelPath = out.write("model.txt", model);
    const DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP", "--repeat_model",
                                   modelPath, out.path("model.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    const DriverRun fb =
        runDriver({"-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP", out.path("fallback.vcf.gz")});
    ASSERT_EQ(fb.status, 0) << fb.err;
    // records() includes PL, so the two runs count as different even if only the likelihoods moved
    // and the genotypes stayed. It shows that the model file was really used.
    EXPECT_NE(records(out.path("model.vcf.gz")), records(out.path("fallback.vcf.gz")));
    // An empty file is the model RepeatModel writes when it fits nothing:
    // the fallback model.
    const DriverRun none = runDriver({"-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP", "--repeat_model",
                                      out.write("none.txt", ""), out.path("none.vcf.gz")});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(records(out.path("none.vcf.gz")), records(out.path("fallback.vcf.gz")));

    // Packed into a bundle and read back: the same calls.
    const std::string param =
        out.write("p.json", "{\"algo_name\": \"MorvelanHP\", \"algo_param\": null, \"model_ID\": \"m1\"}\n");
    // Naming --model_param turns the run into packing: it takes no reads and no reference, and its
    // output is the bundle.
    const DriverRun pack = runDriver(
        {"--algo", "MorvelanHP", "--model_param", param, "--repeat_model", modelPath, out.path("m.bundle")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    std::string header, payload;
    ASSERT_TRUE(readModelFile(out.path("m.bundle"), header, payload));
    EXPECT_EQ(header.compare(0, 13, "##Created on "), 0) << header;
    const DriverRun viaBundle = runDriver({"-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP", "--model",
                                           out.path("m.bundle"), out.path("bundle.vcf.gz")});
    ASSERT_EQ(viaBundle.status, 0) << viaBundle.err;
    // Only records are compared, because the header of the bundle run carries the model ID, which
    // the run with a plain model file does not get.
    EXPECT_EQ(capture("bcftools view -H '" + out.path("bundle.vcf.gz") + "'"),
              capture("bcftools view -H '" + out.path("model.vcf.gz") + "'"));
    EXPECT_NE(capture("bcftools view -h '" + out.path("bundle.vcf.gz") + "'").find("##QuiravelModelID=m1\n"),
              std::string::npos);
}

// Runs the driver once per bad option set. Each run has to exit with 1, print the expected text
// somewhere in its error output, and leave no output file behind.
TEST(MorvelanHP, RefusesBadInput) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    const Fixture& f = fixture();
    TempDir out;
    const std::string vcf = out.path("out.vcf.gz");
    const std::string garbage = out.write("garbage.txt", "this: is no model\n");
    const std::string empty = out.write("empty.txt", "");
    const std::string other = out.write(
        "other.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chrX,length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\t"
                     "FILTER\tINFO\nchrX\t10\t.\tA\tG\t.\t.\t.\n");
    expectRun("bgzip -f '" + other + "' && tabix -f -p vcf '" + other + ".gz'");
    ASSERT_TRUE(writeModelFile(out.path("norepeat.bundle"), "##test\n", "{\"algo_name\":\"MorvelanHP\"}"));
    // This bundle tries to set --repeat_model through its own algo_param while also having a
    // repeat_model key. It is refused as incompatible, before the garbage file it names matters.
    ASSERT_TRUE(
        writeModelFile(out.path("setsmodel.bundle"), "##test\n",
                       "{\"algo_name\":\"MorvelanHP\",\"repeat_model\":\"\",\"algo_param\":[\"--repeat_"
                       "model\",\"" +
                           garbage + "\"]}"));
    ASSERT_TRUE(writeModelFile(out.path("number.bundle"), "##test\n",
                               "{\"algo_name\":\"MorvelanHP\",\"repeat_model\":12}"));
    // Packing refuses an empty model, so a bundle holding one was damaged.
    for (const char* blank : {"empty", "blank"})
        ASSERT_TRUE(writeModelFile(out.path(std::string(blank) + ".bundle"), "##test\n",
                                   std::string("{\"algo_name\":\"MorvelanHP\",\"repeat_model\":\"") +
                                       (blank[0] == 'e' ? "" : "\\n") + "\"}"));
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // Not const, because the damaged models are appended further down. The message of each case is
    // searched for anywhere in the error output.
    std::vector<Case> traversal = {
        {{"--model", out.path("number.bundle")}, "MorvelanHP: type must be string, but is number"},
        {{"--model", out.path("empty.bundle")},
         "the repeat_model of model file " + out.path("empty.bundle") +
             " line 1: missing model data, which every packed bundle holds\nMorvelanHP: failed to parse "
             "model data"},
        {{"--model", out.path("blank.bundle")},
         "the repeat_model of model file " + out.path("blank.bundle") + " line 1: missing model data"},
        {{"--max_repeat_unit_size", "11"}, "MorvelanHP: invalid max_repeat_unit_size 11"},
        {{"--ploidy", "65"}, "MorvelanHP: invalid ploidy 65"},
        {{"--lambda", "0"}, "MorvelanHP: invalid lambda 0"},
        {{"--lambda", "inf"}, "MorvelanHP: invalid lambda inf"},
        {{"--beta", "nan"}, "MorvelanHP: invalid beta nan"},
        {{"--emit_mode", "gvcf"}, "MorvelanHP: unknown emit mode gvcf"},
        {{"--max_repeat_count", "5", "--min_repeat_count", "6"},
         "MorvelanHP: max_repeat_count smaller than min_repeat_count (5 < 6)"},
        {{"--repeat_stat", vcf}, "same file"},
        {{"--repeat_stat", out.path("no/such/dir/stat.txt")},
         "MorvelanHP: failed to create output file " + out.path("no/such/dir/stat.txt")},
        {{"--repeat_model", out.path("missing.txt")},
         "MorvelanHP: failed to open model file " + out.path("missing.txt")},
        {{"--repeat_model", garbage},
         garbage + " line 1: 1 fields where a model line has 5 (unit, copies, two qualities, entries)\n"
                   "MorvelanHP: failed to parse model data"},
        {{"-k", other + ".gz"}, "contigs in vcf " + other + ".gz"},
        {{"--model", out.path("norepeat.bundle")}, "MorvelanHP: Error loading model file"},
        {{"--model", out.path("setsmodel.bundle")}, "MorvelanHP: Incompatible model file"},
        {{"--model_param", out.write("p0.json", "{\"algo_name\": \"MorvelanHP\"}\n"), "--repeat_model",
          garbage},
         "MorvelanHP: invalid --model_param usage"},
    };
    // The damage table of a model: every damaged copy refused, naming the
    // file and the line.
    std::string good;
    // At a given count the four units carry the same numbers, since units of one class that differ
    // are refused. The undamaged text is thus a valid model, and a refusal can be put down to the
    // damage.
    for (const char* unit : {"A", "T", "AC", "CA"})
        for (int n : {11, 12})
            good += std::string(unit) + "\t" + std::to_string(n) + "\t20\t20\t" + std::to_string(n - 1) +
                    ":3.520000," + std::to_string(n) + ":1.500000," + std::to_string(n + 1) + ":5.126029\n";
    std::vector<DamagedText> damaged = damagedCopies(good);
    damaged.push_back({"another kind of file",
                       "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                       "chrX\t10\t.\tA\tG\t.\t.\tDP=3\n"});
    // Index 40 lies in the first line, inside the last value: 5.126029 becomes 5.x26029, which is
    // no number.
    damaged.push_back({"a flipped digit", good.substr(0, 40) + "x" + good.substr(41)});
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = out.write("damaged" + std::to_string(i) + ".txt", damaged[i].text);
        // A case holds one message, so each damaged file is entered twice: once for the path and
        // line, once for the closing line of the caller.
        traversal.push_back({{"--repeat_model", path}, path + " line "});
        traversal.push_back({{"--repeat_model", path}, "MorvelanHP: failed to parse model data"});
    }
    for (const Case& c : traversal) {
        std::vector<std::string> args = {"-r", f.ref, "-i", f.bam, "--algo", "MorvelanHP"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(vcf);
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All cases write to the same path, so a file left by one run would also make the
        // following cases fail. The first reported failure is the one to look at.
        EXPECT_FALSE(exists(vcf)) << c.message;
    }
    const std::string model = out.write("model.txt", "A\t12\t20\t20\t11:10,12:1,13:10\n");
    // damaged1.txt was written by the loop over the damaged copies, so these cases have to stay
    // after it. The two copies appended by hand make sure that an index 1 exists.
    const std::vector<Case> packing = {
        {{"--model_param", out.write("p4.json", "{\"algo_name\": \"MorvelanHP\"}\n"), "--repeat_model",
          out.path("damaged1.txt")},
         out.path("damaged1.txt") + " line "},
        {{"--model_param", out.write("p1.json", "{\"algo_name\": \"MorvelanHP\"}\n"), "--repeat_model",
          empty},
         "MorvelanHP: missing model data"},
        {{"--model_param", out.write("p2.json", "{\"algo_name\":\n \"MorvelanHP\"}\n"), "--repeat_model",
          model},
         "MorvelanHP: failed to parse param file " + out.path("p2.json")},
        {{"--model_param", out.write("p3.json", "{\"algo_param\": null}\n"), "--repeat_model", model},
         "param file " + out.path("p3.json") + " does not name the algorithm"},
        {{"--model_param", out.path("absent.json"), "--repeat_model", model},
         "MorvelanHP: failed to open param file " + out.path("absent.json")},
        // A key the bundle's reader does not take, a misspelt one above all.
        {{"--model_param",
          out.write("p5.json", "{\"algo_name\": \"MorvelanHP\", \"algo_params\": [\"--call_conf=50\"]}\n"),
          "--repeat_model", model},
         "MorvelanHP: Unknown key algo_params in param file " + out.path("p5.json") +
             ": packing reads algo_name, algo_param, model_ID\n"},
        {{"--model_param", out.write("p6.json", "{\"algo_name\": \"MorvelanHP\", \"model_id\": \"m1\"}\n"),
          "--repeat_model", model},
         "MorvelanHP: Unknown key model_id in param file " + out.path("p6.json") + ": packing reads "},
    };
    for (const Case& c : packing) {
        std::vector<std::string> args = {"--algo", "MorvelanHP"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(out.path("m.bundle"));
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out.path("m.bundle"))) << c.message;
    }
}

// ---- the repeat fixture made by bench/make-str-data.sh ----------------------

const std::string kRepeatData = std::string(TEST_DATA_DIR) + "/repeat/";

// Per truth record (by 1-based POS): REF and the genotype's alleles.
struct TruthSite {
    // The alleles are the sequences named by the genotype, sorted and with repeats kept: a
    // homozygous call has the same sequence twice. Phase is lost, so 0|1 and 1|0 compare as equal.
    std::string ref;
    std::vector<std::string> alleles;
};

// Reads a VCF into a map keyed by position alone, which suits files with a single contig. Records
// whose genotype has no allele other than REF are left out, so they count neither as truth nor as
// calls.
std::map<int64_t, TruthSite> readSites(const std::string& vcf) {
    std::map<int64_t, TruthSite> out;
    for (const std::string& line :
         splitLines(capture("bcftools query -f '%POS\\t%REF\\t%ALT\\t[%GT]\\n' '" + vcf + "'"))) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() != 4) continue;
        // REF goes in first, so that the digits of the genotype index this list directly.
        std::vector<std::string> alleles = {f[1]};
        // Splits ALT at commas. With no comma left, the end of the text takes its place and the
        // next start lies past the end. For "C,CAA" the pieces start at 0 and 2, and 6 ends the
        // loop.
        for (size_t at = 0; at <= f[2].size();) {
            const size_t comma = std::min(f[2].find(',', at), f[2].size());
            alleles.push_back(f[2].substr(at, comma - at));
            at = comma + 1;
        }
        TruthSite t;
        t.ref = f[1];
        // Steps over the separator, reading "0/1" at indices 0 and 2. This holds for single-digit
        // allele numbers, which covers a site with up to nine ALT alleles. A missing allele is
        // skipped.
        for (size_t at = 0; at < f[3].size(); at += 2) {
            if (f[3][at] == '.') continue;
            t.alleles.push_back(alleles[static_cast<size_t>(f[3][at] - '0')]);
        }
        std::sort(t.alleles.begin(), t.alleles.end());
        bool variant = false;
        for (const std::string& a : t.alleles) variant = variant || a != t.ref;
        if (variant) out[std::stoll(f[0])] = t;
    }
    return out;
}

// GT-correct F1 of the calls against the truth.
double gtF1(const std::string& truth, const std::string& calls) {
    const std::map<int64_t, TruthSite> t = readSites(truth), c = readSites(calls);
    int64_t good = 0;
    for (const auto& e : c) {
        const auto it = t.find(e.first);
        if (it != t.end() && it->second.ref == e.second.ref && it->second.alleles == e.second.alleles) ++good;
    }
    // Returns early because both ratios would be 0 and the last line would divide 0 by 0. It also
    // covers an empty call set. As an example, 8 right out of 10 calls and 16 truth sites give 0.8
    // and 0.5, so F1 = 0.8 / 1.3, about 0.615.
    if (good == 0) return 0;
    const double precision = static_cast<double>(good) / c.size(),
                 recall = static_cast<double>(good) / t.size();
    return 2 * precision * recall / (precision + recall);
}

TEST(RepeatData, ErrorFreeReadsShowTheTruthLengths) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    TempDir out;
    const DriverRun r =
        runDriver({"-t", "2", "-r", kRepeatData + "ref.fa", "-i", kRepeatData + "A.sr0.bam", "--algo",
                   "MorvelanHP", "--repeat_stat", out.path("stat.txt"), out.path("calls.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<int64_t, std::string> stat; // 1-based anchor -> lengths
    for (const std::string& line : splitLines(readFile(out.path("stat.txt")))) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 4u) << line;
        // Keeps the part from the first space on, so "12 11:30 12:30" is stored as " 11:30 12:30",
        // without the reference length.
        stat[std::stoll(f[1])] = f[3].substr(f[3].find(' '));
    }
    const std::map<int64_t, TruthSite> truth = readSites(kRepeatData + "A.truth.vcf.gz");
    const std::vector<std::string> planted = splitLines(readFile(kRepeatData + "repeats.bed"));
    ASSERT_EQ(planted.size(), 30u);
    for (const std::string& line : planted) {
        const std::vector<std::string> f = splitTabs(line);
        // A BED start counts from 0, so the same number is the 1-based position of the base before
        // the repeat. That is the anchor, and it serves unchanged as the key into both maps. R is
        // the reference length in bases.
        const int64_t first = std::stoll(f[1]), R = std::stoll(f[2]) - first;
        const auto t = truth.find(first);
        ASSERT_NE(t, truth.end()) << line;
        // The set merges equal alleles and sorts them. With R = 12, REF CA and the alleles C and
        // CA, it holds 11 and 12, and the expected text is " 11: 12:".
        std::set<int64_t> lengths;
        for (const std::string& a : t->second.alleles)
            lengths.insert(R + static_cast<int64_t>(a.size()) - static_cast<int64_t>(t->second.ref.size()));
        ASSERT_TRUE(stat.count(first)) << line;
        std::string want;
        for (int64_t len : lengths) want += " " + std::to_string(len) + ":";
        std::string got;
        // Drops the read counts and keeps " length:" for each pair. The comparison is exact, so
        // error-free reads may show no length beyond the truth, and the stat file has to list them
        // in ascending order.
        for (const std::string& item : splitLines(std::regex_replace(stat[first], std::regex(" "), "\n")))
            if (!item.empty()) got += " " + item.substr(0, item.find(':') + 1);
        EXPECT_EQ(got, want) << line << " shows" << stat[first];
    }
}

TEST(RepeatData, TrainOnOneSampleCallAnother) {
    QUIRAVEL_SKIP_WITHOUT(kHtsTools);
    TempDir out;
    const std::string ref = kRepeatData + "ref.fa";
    // Fits a model on sample A with its truth as the known sites. The tag names the two output
    // files, so a later run does not overwrite the files of an earlier one.
    auto fit = [&](const std::vector<std::string>& how, const std::string& tag) {
        std::vector<std::string> args = how;
        args.insert(args.end(), {"-r", ref, "-i", kRepeatData + "A.lr.bam", "--algo", "RepeatModel", "-k",
                                 kRepeatData + "A.truth.vcf.gz", "--detail", out.path(tag + ".detail"),
                                 out.path(tag + ".model")});
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    fit({"-t", "8"}, "t8");
    fit({"-t", "1"}, "t1");
    fit({"-t", "3", "--traverse_param", "10000/1000"}, "cut");
    const std::string model = readFile(out.path("t8.model")), detail = readFile(out.path("t8.detail"));
    // Without this check an empty model would pass, since the loops below would have nothing to
    // look at.
    ASSERT_FALSE(model.empty());
    for (const char* tag : {"t1", "cut"}) {
        EXPECT_EQ(readFile(out.path(std::string(tag) + ".model")), model) << tag;
        EXPECT_EQ(readFile(out.path(std::string(tag) + ".detail")), detail) << tag;
    }
    // Detail counts by key.
    std::map<std::pair<std::string, int>, std::map<int, double>> counts;
    for (const std::string& line : splitLines(detail)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 3u) << line;
        std::map<int, double>& m = counts[{f[0], std::stoi(f[1])}];
        // std::stoi stops at the colon, so it reads the copy count from the whole "count:reads"
        // item.
        for (const std::string& e : splitLines(std::regex_replace(f[2], std::regex(","), "\n")))
            m[std::stoi(e)] = std::stod(e.substr(e.find(':') + 1));
    }
    std::map<std::pair<std::string, int>, std::string> classFields;
    for (const std::string& line : splitLines(model)) {
        const std::vector<std::string> f = splitTabs(line);
        ASSERT_EQ(f.size(), 5u) << line;
        const int n = std::stoi(f[1]);
        for (int k : {2, 3}) {
            // Both quality columns have to be averages of real qualities, so 255, the missing
            // value, is out of range.
            EXPECT_GE(std::stoi(f[static_cast<size_t>(k)]), 10) << line;
            EXPECT_LE(std::stoi(f[static_cast<size_t>(k)]), 254) << line;
        }
        const std::set<std::string> members = repeatUnitMembers(f[0]);
        // Members of a class carry identical fields 2 to 5.
        const std::string fields = line.substr(line.find('\t'));
        // The smallest member stands for the class. emplace keeps an existing value, so the first
        // member stores its fields and the later ones are compared with them.
        const auto seen = classFields.emplace(std::make_pair(*members.begin(), n), fields);
        EXPECT_EQ(seen.first->second, fields) << line;
        // Each entry is -10 log10(m[c] / t) over the class's summed counts.
        std::vector<std::pair<int, double>> entries;
        for (const std::string& e : splitLines(std::regex_replace(f[4], std::regex(","), "\n")))
            entries.emplace_back(std::stoi(e), std::stod(e.substr(e.find(':') + 1)));
        std::map<int, double> sums;
        double t = 0;
        for (const std::string& u : members) {
            const auto it = counts.find({u, n});
            if (it == counts.end()) continue;
            for (const auto& e : entries) {
                const auto c = it->second.find(e.first);
                if (c == it->second.end()) continue;
                sums[e.first] += c->second;
                // The total covers only the copy counts listed in the model line, so the shares of
                // a line add up to 1. A count seen in 90 of 100 such reads has the entry -10 *
                // log10(0.9), about 0.458. Counts in the detail file that the model leaves out
                // must not enter, or the values would not match.
                t += c->second;
            }
        }
        // The model prints six decimals, so rounding can move an entry by up to 5e-7, which the
        // tolerance of 1e-6 allows for.
        for (const auto& e : entries)
            EXPECT_NEAR(e.second, -10 * std::log10(sums[e.first] / t), 1e-6) << line << " entry " << e.first;
    }

    // Calls on B, with the model and with the fallback only.
    auto call = [&](const std::vector<std::string>& how, const std::vector<std::string>& options,
                    const std::string& tag) {
        std::vector<std::string> args = how;
        args.insert(args.end(), {"-r", ref, "-i", kRepeatData + "B.lr.bam", "--algo", "MorvelanHP"});
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--repeat_stat", out.path(tag + ".stat"), out.path(tag + ".vcf.gz")});
        const DriverRun r = runDriver(args);
        // EXPECT and not ASSERT, because ASSERT leaves the function without a value and this
        // lambda has to return the path.
        EXPECT_EQ(r.status, 0) << r.err;
        return out.path(tag + ".vcf.gz");
    };
    const std::vector<std::string> withModel = {"--repeat_model", out.path("t8.model")};
    const std::string modelCalls = call({"-t", "8"}, withModel, "b8");
    const std::string fallbackCalls = call({"-t", "8"}, {}, "fallback");
    const double modelF1 = gtF1(kRepeatData + "B.truth.vcf.gz", modelCalls);
    const double fallbackF1 = gtF1(kRepeatData + "B.truth.vcf.gz", fallbackCalls);
    // The fitted model may not do worse than the fallback on a sample it was not fitted on. The
    // fixed floor below keeps two equally poor results from passing.
    EXPECT_GE(modelF1, fallbackF1);
    EXPECT_GT(modelF1, 0.6);
    for (const auto& how : {std::vector<std::string>{"-t", "1"},
                            std::vector<std::string>{"-t", "3", "--traverse_param", "10000/1000"}}) {
        // The number of options gives the tags b2 and b4, which differ from b8, so the results
        // compared against are not overwritten.
        const std::string tag = "b" + std::to_string(how.size());
        const std::string again = call(how, withModel, tag);
        EXPECT_EQ(capture("bcftools view -H '" + again + "'"),
                  capture("bcftools view -H '" + modelCalls + "'"));
        EXPECT_EQ(readFile(out.path(tag + ".stat")), readFile(out.path("b8.stat")));
    }
    EXPECT_EQ(run("bcftools norm -c e -f '" + ref + "' '" + modelCalls + "' > /dev/null 2>&1"), 0);
}

} // namespace
} // namespace quiravel
