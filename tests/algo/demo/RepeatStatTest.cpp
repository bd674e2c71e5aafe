// RepeatStat: repeat classes, the first estimate against a numpy
// transcription, the fit's local optimum; end to end through the driver on
// reads with unit indels planted at known rates
// (tests/data/demo/make_repeat_fixture.py): higher rates give lower caps,
// the detail table alone gives the same model, thread counts agree; repeat
// detection and read classification on a hand-made reference.

// test-processors: 8 RepeatStat.DetailTableAloneAndThreadCountsGiveTheSameModel
#include "algo/demo/RepeatStat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/RepeatSimulation.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::exists;
using testutil::readFile;
using testutil::run;
using testutil::splitLines;
using testutil::writeFile;

namespace {

using drivertest::kPython;
const std::string kAlgo = "RepeatStat";

TEST(RepeatUnitClass, RotationsAndReverseComplements) {
    struct Case {
        const char* unit;
        std::set<std::string> members;
    };
    const std::vector<Case> cases = {
        {"A", {"A", "T"}},
        {"T", {"A", "T"}},
        {"AG", {"AG", "CT", "GA", "TC"}},
        {"CT", {"AG", "CT", "GA", "TC"}},
        {"AC", {"AC", "CA", "GT", "TG"}},
        {"AGT", {"ACT", "AGT", "CTA", "GTA", "TAC", "TAG"}},
        // Letters other than ACGT stay as they are.
        {"AN", {"AN", "NA", "NT", "TN"}},
    };
    for (const Case& c : cases) EXPECT_EQ(repeatUnitClass(c.unit), c.members) << c.unit;
}

TEST(RepeatCapEstimate, MatchesANumpyTranscription) {
    if (run(kPython + " -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "numpy missing";
    struct Row {
        int L, n;
        long long T, I1, D1;
    };
    const std::vector<Row> rows = {
        {1, 3, 20000, 150, 300}, {1, 10, 50000, 2000, 900},    {2, 5, 12000, 40, 60},  {3, 4, 15000, 12, 11},
        {2, 12, 9000, 700, 650}, {1, 20, 100000, 9000, 12000}, {1, 2, 1000000, 10, 10}};
    std::string script = "import numpy as np\n"
                         "def est(L, n, T, I1, D1):\n"
                         "    c = np.float64(0.1) ** L\n"
                         "    N = np.float64(L * n * T)\n"
                         "    p = q = np.float64(0)\n"
                         "    for _ in range(100):\n"
                         "        s = 1 - p - q\n"
                         "        p1 = I1 / (N * (s - c * p) ** (n - 1))\n"
                         "        q1 = D1 / (N * (s - c * q) ** (n - 1))\n"
                         "        if abs(p1 - p) < 0.001 * p1 and abs(q1 - q) < 0.001 * q1:\n"
                         "            break\n"
                         "        p, q = p1, q1\n"
                         "    cap = lambda x: int(min(254, max(10, np.sign(x) * np.floor(abs(x) + 0.5))))\n"
                         "    return cap(-10 * np.log10(p1 / (9 * c))), cap(-10 * np.log10(q1 / (9 * c)))\n";
    for (const Row& r : rows)
        script += "print(*est(" + std::to_string(r.L) + ", " + std::to_string(r.n) + ", " +
                  std::to_string(r.T) + ", " + std::to_string(r.I1) + ", " + std::to_string(r.D1) + "))\n";
    const std::string path = testutil::tempPath("estimate.py");
    writeFile(path, script);
    std::istringstream want(capture(kPython + " " + path));
    for (const Row& r : rows) {
        int ins = 0, del = 0, wantIns = -1, wantDel = -1;
        repeatCapEstimate(r.L, r.n, r.T, r.I1, r.D1, ins, del);
        want >> wantIns >> wantDel;
        EXPECT_EQ(ins, wantIns) << r.L << " " << r.n;
        EXPECT_EQ(del, wantDel) << r.L << " " << r.n;
        EXPECT_GE(ins, 10);
        EXPECT_LE(ins, 254);
    }
}

TEST(RepeatStat, FittedCapsAreALocalOptimumInRange) {
    // The simulation RepeatStat fits by: 7 units more and fewer than n.
    // Observed: 3% one unit more, 2% one unit fewer, the rest unchanged.
    std::vector<double> observed(15, 0.0);
    observed[6] = 0.02;
    observed[7] = 0.95;
    observed[8] = 0.03;
    for (int n : {3, 8}) {
        RepeatSimulation sim("A", n, n - 7, n + 7);
        int ins = 30, del = 30;
        sim.refine(ins, del, observed);
        EXPECT_GE(ins, 10);
        EXPECT_LE(ins, 254);
        EXPECT_GE(del, 10);
        EXPECT_LE(del, 254);
        std::vector<double> dist;
        ASSERT_TRUE(sim.predict(ins, del, dist));
        ASSERT_EQ(dist.size(), 15u);
        const double best = sim.score(dist, observed);
        for (const auto& m : std::vector<std::pair<int, int>>{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            if (!sim.predict(ins + m.first, del + m.second, dist)) continue;
            EXPECT_GE(sim.score(dist, observed), best) << n << ": " << ins << " " << del;
        }
        // Alleles with fewer than no units are impossible.
        ASSERT_TRUE(sim.predict(ins, del, dist));
        if (n == 3) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(dist[static_cast<size_t>(k)], 0.0);
        }
    }
    std::vector<double> dist;
    RepeatSimulation sim("AC", 5, 0, 12);
    EXPECT_FALSE(sim.predict(9, 30, dist));
    EXPECT_FALSE(sim.predict(30, 255, dist));
    EXPECT_TRUE(sim.predict(10, 254, dist));
}

const std::vector<std::string> kPeers = {"python3-pysam"};

using drivertest::ScriptFixture;

// Reads with unit indels planted at a low and at a high rate.
struct Fixture {
    ScriptFixture low, high;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        const std::string maker = drivertest::dataScript("demo/make_repeat_fixture.py");
        return Fixture{drivertest::makeScriptFixture("repeatlow", maker, "0.01 0.01", "repeats.bam"),
                       drivertest::makeScriptFixture("repeathigh", maker, "0.04 0.04", "repeats.bam")};
    }();
    return f;
}

DriverRun repeatStat(const ScriptFixture& in, const std::string& model, const std::vector<std::string>& words,
                     const std::vector<std::string>& driverWords = {}) {
    return drivertest::runAlgo(in, kAlgo, driverWords, words, model);
}

std::map<std::string, std::pair<int, int>> modelLines(const std::string& path) {
    std::map<std::string, std::pair<int, int>> out;
    for (const std::string& line : splitLines(readFile(path))) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        if (f.size() != 4) continue;
        out[f[0] + "/" + f[1]] = std::make_pair(std::stoi(f[2]), std::stoi(f[3]));
    }
    return out;
}

TEST(RepeatStat, HigherPlantedRatesGiveLowerCaps) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string lo = f.low.dir, hi = f.high.dir;
    ASSERT_EQ(repeatStat(f.low, lo + "/model.txt", {"--detail", lo + "/detail.txt"}).status, 0);
    ASSERT_EQ(repeatStat(f.high, hi + "/model.txt", {"--detail", hi + "/detail.txt"}).status, 0);
    const auto low = modelLines(lo + "/model.txt"), high = modelLines(hi + "/model.txt");
    ASSERT_FALSE(low.empty());
    int compared = 0;
    for (const auto& e : low) {
        EXPECT_GE(e.second.first, 10);
        EXPECT_LE(e.second.first, 254);
        const auto h = high.find(e.first);
        if (h == high.end()) continue;
        ++compared;
        EXPECT_LE(h->second.first, e.second.first) << e.first;
        EXPECT_LE(h->second.second, e.second.second) << e.first;
    }
    EXPECT_GT(compared, 0);
    // Both strands of every class: A with T, AC with GT.
    EXPECT_EQ(low.count("A/3"), low.count("T/3"));
    EXPECT_TRUE(low.count("AC/3") && low.count("GT/3") && low.count("CA/3") && low.count("TG/3"));
    // No detail row without spanning reads.
    for (const std::string& line : splitLines(readFile(lo + "/detail.txt")))
        EXPECT_NE(testutil::splitTabs(line).at(10), "0") << line;
}

TEST(RepeatStat, DetailTableAloneAndThreadCountsGiveTheSameModel) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const ScriptFixture& in = fixture().high;
    const std::string d = in.dir;
    ASSERT_EQ(repeatStat(in, d + "/m1.txt", {"--detail", d + "/d1.txt"}, {"-t", "1"}).status, 0);
    ASSERT_EQ(repeatStat(in, d + "/m8.txt", {"--detail", d + "/d8.txt"},
                         {"-t", "8", "--traverse_param", "5000/700"})
                  .status,
              0);
    EXPECT_EQ(readFile(d + "/d1.txt"), readFile(d + "/d8.txt"));
    EXPECT_EQ(readFile(d + "/m1.txt"), readFile(d + "/m8.txt"));
    const DriverRun r =
        runDriver({"-r", d + "/ref.fa", "--algo", kAlgo, "--detail", d + "/d1.txt", d + "/again.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(d + "/m1.txt"), readFile(d + "/again.txt"));
    EXPECT_FALSE(readFile(d + "/again.txt").empty());
}

// Hand-made repeats: the sites found and the reads counted at them.
TEST(RepeatStat, FindsRepeatsAndClassifiesReads) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    testutil::TempDir dir("repeathand");
    const std::string d = dir.path();
    // Flanks without repeats of three; ACACAC (3 copies of AC) at 100, a
    // run of 6 A at 200, a dinucleotide of 2 copies at 300 (no site), CA x 8
    // at 400 with reads carrying a 4-base deletion (2 units), a 3-base
    // deletion (not a multiple: ignored) and an insertion of 9 units.
    const std::string script = R"(
import pysam, random, sys
d = sys.argv[1]
rng = random.Random(4)
def spacer(n):
    # No base twice in a row, no period-2 or period-3 run of three copies.
    s = []
    while len(s) < n:
        b = rng.choice("ACGT")
        t = s + [b]
        if len(t) >= 2 and t[-1] == t[-2]: continue
        if len(t) >= 6 and t[-6:-4] == t[-4:-2] == t[-2:]: continue
        if len(t) >= 9 and t[-9:-6] == t[-6:-3] == t[-3:]: continue
        s.append(b)
    return "".join(s)
ref = spacer(100) + "ACACAC" + "G" + spacer(93) + "G" + "AAAAAA" + "C" + spacer(93) + "AGAG" + "T" + spacer(95) + "CA" * 8 + "T" + spacer(200) + "G" + "TC" * 6 + "G" + spacer(200) + "C" + "AG" * 7 + "C" + spacer(200)
with open(d + "/ref.fa", "w") as f:
    f.write(">h\n" + ref + "\n")
pysam.faidx(d + "/ref.fa")
h = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "h", "LN": len(ref)}], "RG": [{"ID": "g", "SM": "s"}]}
recs = []
def read(name, pos, cig, seq):
    a = pysam.AlignedSegment(); a.query_name = name; a.flag = 0; a.reference_id = 0; a.reference_start = pos
    a.cigarstring = cig; a.mapping_quality = 60; a.query_sequence = seq
    a.query_qualities = pysam.qualitystring_to_array("I" * len(seq)); a.set_tag("RG", "g"); recs.append(a)
rs = ref.index("CA" * 8)
p0 = rs - 30
for i in range(25):
    read("s%d" % i, p0, "100M", ref[p0:p0 + 100])
read("del4", p0, "30M4D70M", ref[p0:rs] + ref[rs + 4:p0 + 104])
read("del3", p0, "30M3D70M", ref[p0:rs] + ref[rs + 3:p0 + 103])
read("ins9", p0, "30M18I52M", ref[p0:rs] + "CA" * 9 + ref[rs:rs + 52])
# Ends on the repeat's last base: not spanning.
read("edge", rs + 16 - 100, "100M", ref[rs + 16 - 100:rs + 16])
for i in range(5):
    read("a%d" % i, 150, "100M", ref[150:250])
    read("c%d" % i, 60, "100M", ref[60:160])
# 10 spanning reads and one with a unit more: 11 is not below 10 x 1.1.
ts = ref.index("TC" * 6)
for i in range(10):
    read("t%d" % i, ts - 30, "100M", ref[ts - 30:ts + 70])
read("tins", ts - 30, "30M2I68M", ref[ts - 30:ts] + "TC" + ref[ts:ts + 68])
# 20 and one: 21 is below 22.
gs = ref.index("AG" * 7)
for i in range(20):
    read("g%d" % i, gs - 30, "100M", ref[gs - 30:gs + 70])
read("gins", gs - 30, "30M2I68M", ref[gs - 30:gs] + "AG" + ref[gs:gs + 68])
with pysam.AlignmentFile(d + "/u.bam", "wb", header=h) as f:
    for a in recs: f.write(a)
pysam.sort("-o", d + "/h.bam", d + "/u.bam"); pysam.index(d + "/h.bam")
)";
    writeFile(d + "/make.py", script);
    ASSERT_EQ(run(kPython + " " + d + "/make.py " + d), 0);
    const DriverRun r = runDriver({"-r", d + "/ref.fa", "-i", d + "/h.bam", "--algo", kAlgo, "--detail",
                                   d + "/detail.txt", d + "/model.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> rows;
    for (const std::string& line : splitLines(readFile(d + "/detail.txt"))) {
        const size_t tab = line.find('\t');
        const size_t tab2 = line.find('\t', tab + 1);
        rows[line.substr(0, tab2)] = line.substr(tab2 + 1);
    }
    // CA x 8: 25 spanning, one 2-unit deletion (column 6 of the 15), one
    // 9-unit insertion (the last column); net change 9 - 2.
    ASSERT_TRUE(rows.count("CA\t8")) << readFile(d + "/detail.txt");
    EXPECT_EQ(rows["CA\t8"], "7\t0\t0\t0\t0\t0\t1\t0\t25\t0\t0\t0\t0\t0\t0\t1");
    // The run of A: 5 spanning reads.
    ASSERT_TRUE(rows.count("A\t6")) << readFile(d + "/detail.txt");
    EXPECT_EQ(rows["A\t6"], "0\t0\t0\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\t0\t0\t0");
    EXPECT_FALSE(rows.count("AG\t2"));
    // ACACACG: unit AC, 3 copies (unit length 1 reaches one copy only).
    EXPECT_EQ(rows["AC\t3"], "0\t0\t0\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\t0\t0\t0");
    EXPECT_FALSE(rows.count("TC\t6")) << readFile(d + "/detail.txt");
    EXPECT_EQ(rows["AG\t7"], "1\t0\t0\t0\t0\t0\t0\t0\t20\t1\t0\t0\t0\t0\t0\t0");
}

TEST(RepeatStat, RefusesBadInput) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const ScriptFixture& in = fixture().low;
    const std::string d = in.dir;
    const std::string out = d + "/bad.txt";
    writeFile(d + "/short.txt", "A\t3\t0\t0\t0\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\t0\t0\n");
    writeFile(d + "/word.txt", "A\t3\t0\t0\t0\t0\t0\t0\t0\t0\t5\t0\tx\t0\t0\t0\t0\t0\n");
    writeFile(d + "/zero.txt", "A\t0\t0\t0\t0\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\t0\t0\t0\n");
    writeFile(d + "/big.txt", "A\t3\t0\t0\t0\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0\t0\t0\t0\nA\t101\t0\t0\t0\t0\t0\t0"
                              "\t0\t0\t5\t0\t0\t0\t0\t0\t0\t0\n");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--detail", d + "/short.txt", out}, "line 1 of detail file " + d + "/short.txt"},
        {{"--detail", d + "/word.txt", out}, "line 1 of detail file " + d + "/word.txt"},
        {{"--detail", d + "/zero.txt", out}, "line 1 of detail file " + d + "/zero.txt"},
        {{"--detail", d + "/big.txt", out}, "line 2 of detail file " + d + "/big.txt"},
        {{"--detail", d + "/missing.txt", out}, ": Failed open detail file " + d + "/missing.txt: "},
        {{out}, ": missing bam input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-r", d + "/ref.fa", "--algo", kAlgo};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const DriverRun r = runDriver(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    const std::vector<Case> withReads = {
        {{"--max_repeat_unit_size", "0", out}, "max_repeat_unit_size"},
        {{"--min_repeat_count", "-1", out}, "min_repeat_count"},
        {{"--max_repeat_count", "0", out}, "max_repeat_count"},
        {{"--min_depth", "2x", out}, "Invalid min_depth value 2x"},
        {{"--no_such_option", out}, kAlgo + ": invalid option"},
        {{}, kAlgo + ": missing output file"},
        {{d + "/no/such/dir/m.txt"}, ": Failed open output file " + d + "/no/such/dir/m.txt: "},
    };
    for (const Case& c : withReads) {
        SCOPED_TRACE(c.message);
        const DriverRun r = drivertest::runAlgo(in, kAlgo, {}, c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
}

} // namespace

} // namespace quiravel
