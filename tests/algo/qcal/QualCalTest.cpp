// QualCal end to end through the driver: a small table worked out by hand,
// the round trip count -> write -> read -> apply on a pysam fixture with
// planted errors (checked by an independent count in Python), equality over
// thread counts and over merged halves, the plot, and bad input.

// test-processors: 3 QualCal.RoundTripRecoversPlantedErrors
// test-processors: 8 QualCal.ThreadCountsAndMergedHalvesGiveTheSameBytes
// test-processors: 3 QualCal.PlotRowsSumToTheReadGroupRows
// test-processors: 3 QualCal.CalibratesSimulatedReads
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::exists;
using testutil::readFile;
using testutil::run;
using testutil::splitLines;
using testutil::splitTabs;
using testutil::writeFile;

namespace {

using drivertest::kData;
using drivertest::kPython;

const std::vector<std::string> kPeers = {"python3-pysam", "samtools"};

// The rows of one table of a table file, split at tabs.
std::vector<std::vector<std::string>> tableRows(const std::string& text, const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("#:GATKTable:" + table + ":", 0) != 0) continue;
        for (size_t j = i + 2; j < lines.size() && !lines[j].empty(); ++j)
            rows.push_back(splitTabs(lines[j]));
        break;
    }
    return rows;
}

// The rows without the EmpiricalQuality column (index `skip`), joined.
std::vector<std::string> countColumns(const std::vector<std::vector<std::string>>& rows, size_t skip) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        std::string s;
        for (size_t i = 0; i < r.size(); ++i)
            if (i != skip) s += (s.empty() ? "" : " ") + r[i];
        out.push_back(s);
    }
    return out;
}

struct HandFixture {
    std::string dir, ref, bam, known;
};

// Reference ACGTTGCA x 5. Counted reads: r1 (forward, first base of
// quality 2, a mismatch at offset 3, offset 5 a known site), r2 (reverse
// second read, mismatch at its last base = first in sequencing order), r3
// (two soft-clipped bases), r4 (an inserted T after offset 2). The others
// carry mismatches but must not be counted.
const HandFixture& hand() {
    static const HandFixture f = [] {
        HandFixture f;
        f.dir = testutil::makeTempDir("qualcal_hand");
        f.ref = f.dir + "/ref.fa";
        std::string seq;
        for (int i = 0; i < 5; ++i) seq += "ACGTTGCA";
        writeFile(f.ref, ">chr1\n" + seq + "\n");
        EXPECT_EQ(run("samtools faidx " + f.ref), 0);
        const std::string rg = "\tRG:Z:rg1";
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:40\n@RG\tID:rg1\tSM:s\tPL:ILLUMINA\n";
        sam += "r1\t0\tchr1\t1\t60\t6M\t*\t0\t0\tACGATG\t#?????" + rg + "\n";
        sam += "dup\t1024\tchr1\t1\t60\t6M\t*\t0\t0\tTTTTTT\t??????" + rg + "\n";
        sam += "mq0\t0\tchr1\t1\t0\t6M\t*\t0\t0\tTTTTTT\t??????" + rg + "\n";
        sam += "sec\t256\tchr1\t1\t60\t6M\t*\t0\t0\tTTTTTT\t??????" + rg + "\n";
        sam += "qcf\t512\tchr1\t1\t60\t6M\t*\t0\t0\tTTTTTT\t??????" + rg + "\n";
        sam += "r2\t153\tchr1\t11\t60\t5M\t=\t11\t0\tGTTGA\t?????" + rg + "\n";
        sam += "r3\t0\tchr1\t21\t60\t2S4M\t*\t0\t0\tGGTGCA\t??????" + rg + "\n";
        sam += "r4\t0\tchr1\t31\t60\t3M1I2M\t*\t0\t0\tCAATCG\t??????" + rg + "\n";
        writeFile(f.dir + "/in.sam", sam);
        f.bam = f.dir + "/in.bam";
        EXPECT_EQ(
            run("samtools sort -o " + f.bam + " " + f.dir + "/in.sam 2>/dev/null && samtools index " + f.bam),
            0);
        f.known = f.dir + "/known.vcf.gz";
        writeFile(f.dir + "/known.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=40>\n"
                                        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                        "chr1\t6\t.\tG\tA\t50\tPASS\t.\n");
        EXPECT_EQ(run("bgzip -f " + f.dir + "/known.vcf && tabix -p vcf " + f.known), 0);
        return f;
    }();
    return f;
}

DriverRun qualCal(const std::string& ref, const std::string& bam, const std::vector<std::string>& driverWords,
                  const std::vector<std::string>& algoWords) {
    return drivertest::runAlgo({"", ref, bam}, "QualCal", driverWords, algoWords);
}

TEST(QualCal, HandComputedTable) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const HandFixture& f = hand();
    const std::string out = f.dir + "/hand.txt";
    const DriverRun r = qualCal(f.ref, f.bam, {}, {"-k", f.known, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(out);
    EXPECT_EQ(countColumns(tableRows(text, "Arguments"), 99),
              (std::vector<std::string>{
                  "covariate ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate",
                  "indels_context_size 3", "low_quality_tail 2", "maximum_cycle_value 500",
                  "mismatches_context_size 2"}));
    const auto quantized = tableRows(text, "Quantized");
    ASSERT_EQ(quantized.size(), 94u);
    EXPECT_EQ(quantized[30], (std::vector<std::string>{"30", "18", "30"}));
    EXPECT_EQ(quantized[2], (std::vector<std::string>{"2", "0", "2"}));
    // RecalTable0 keeps EstimatedQReported (30: every counted base reports 30).
    EXPECT_EQ(countColumns(tableRows(text, "RecalTable0"), 2),
              (std::vector<std::string>{"rg1 M 30.0000 18 2.00"}));
    EXPECT_EQ(countColumns(tableRows(text, "RecalTable1"), 3),
              (std::vector<std::string>{"rg1 30 M 18 2.00"}));
    EXPECT_EQ(countColumns(tableRows(text, "RecalTable2"), 5),
              (std::vector<std::string>{
                  "rg1 30 AA Context M 2 0.00", "rg1 30 AC Context M 1 0.00", "rg1 30 AT Context M 1 0.00",
                  "rg1 30 CA Context M 3 0.00", "rg1 30 CG Context M 2 0.00", "rg1 30 GA Context M 1 1.00",
                  "rg1 30 GC Context M 1 0.00", "rg1 30 GT Context M 1 0.00", "rg1 30 TC Context M 2 0.00",
                  "rg1 30 TG Context M 1 0.00", "rg1 30 -5 Cycle M 1 0.00",   "rg1 30 -4 Cycle M 1 0.00",
                  "rg1 30 -3 Cycle M 1 0.00",   "rg1 30 -2 Cycle M 1 0.00",   "rg1 30 -1 Cycle M 1 1.00",
                  "rg1 30 1 Cycle M 1 0.00",    "rg1 30 2 Cycle M 2 0.00",    "rg1 30 3 Cycle M 3 0.00",
                  "rg1 30 4 Cycle M 2 1.00",    "rg1 30 5 Cycle M 3 0.00",    "rg1 30 6 Cycle M 2 0.00"}));

    // With --indel: every counted base of a known quality is also an I and
    // a D observation at 45 (no BI/BD), r1's first base too (its base
    // quality does not matter there); the base before r4's insertion is the
    // one I error, in context CAA. No read reaches an indel cycle (bases 4
    // to length - 5).
    const std::string outIndel = f.dir + "/hand_indel.txt";
    const DriverRun ri = qualCal(f.ref, f.bam, {}, {"-k", f.known, "--indel", outIndel});
    ASSERT_EQ(ri.status, 0) << ri.err;
    const std::string ti = readFile(outIndel);
    EXPECT_EQ(countColumns(tableRows(ti, "RecalTable1"), 3),
              (std::vector<std::string>{"rg1 30 M 18 2.00", "rg1 45 I 19 1.00", "rg1 45 D 19 0.00"}));
    bool caa = false;
    for (const auto& row : tableRows(ti, "RecalTable2")) {
        EXPECT_FALSE(row[3] == "Cycle" && row[4] != "M") << row[2];
        if (row[2] == "CAA" && row[4] == "I") {
            caa = true;
            EXPECT_EQ(row[7], "1.00");
        } else if (row[4] != "M") {
            EXPECT_EQ(row[7], "0.00") << row[2];
        }
    }
    EXPECT_TRUE(caa);
    // The reader takes the table it wrote.
    const std::string applied = f.dir + "/applied.bam";
    const DriverRun ra =
        runDriver({"-r", f.ref, "-i", f.bam, "--qual_cal", outIndel, "--algo", "ReadWriter", applied});
    EXPECT_EQ(ra.status, 0) << ra.err;
}

// A read group without a known platform is counted, with a warning that
// --qual_cal will not recalibrate it; two read groups get rows sorted by ID.
TEST(QualCal, ReadGroupsWithoutPlatformAreCountedWithAWarning) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const HandFixture& f = hand();
    const std::string sam = f.dir + "/groups.sam", bam = f.dir + "/groups.bam", out = f.dir + "/groups.txt";
    writeFile(sam, "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:40\n@RG\tID:zz\tSM:s\tPL:ILLUMINA\n"
                   "@RG\tID:aa\tSM:s\tPL:unknown_machine\n"
                   "a\t0\tchr1\t1\t60\t6M\t*\t0\t0\tACGTTG\t??????\tRG:Z:zz\n"
                   "b\t0\tchr1\t2\t60\t6M\t*\t0\t0\tCGTTGA\t555555\tRG:Z:aa\n");
    ASSERT_EQ(run("samtools sort -o " + bam + " " + sam + " 2>/dev/null && samtools index " + bam), 0);
    const DriverRun r = qualCal(f.ref, bam, {}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("read group aa has no known platform"), std::string::npos) << r.err;
    EXPECT_EQ(countColumns(tableRows(readFile(out), "RecalTable1"), 3),
              (std::vector<std::string>{"aa 20 M 6 1.00", "zz 30 M 6 0.00"}));
}

using SimFixture = drivertest::ScriptFixture;

const SimFixture& sim() {
    static const SimFixture f = drivertest::makeScriptFixture(
        "qualcal_sim", drivertest::dataScript("qcal/qualcal_fixture.py") + " make", "", "reads.bam");
    return f;
}

TEST(QualCal, RoundTripRecoversPlantedErrors) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const SimFixture& f = sim();
    const std::string table = f.dir + "/round.txt", recal = f.dir + "/recal.bam";
    DriverRun r = qualCal(f.ref, f.bam, {"-t", "3"}, {table});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver({"-t", "3", "-r", f.ref, "-i", f.bam, "--qual_cal", table, "--algo", "ReadWriter", recal});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out;
    EXPECT_EQ(run(kPython + " " + kData + "/qcal/qualcal_fixture.py check " + f.bam + " " + recal, &out), 0)
        << out;
}

TEST(QualCal, ThreadCountsAndMergedHalvesGiveTheSameBytes) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const SimFixture& f = sim();
    const std::string one = f.dir + "/t1.txt", eight = f.dir + "/t8.txt";
    DriverRun r = qualCal(f.ref, f.bam, {"-t", "1"}, {"--indel", one});
    ASSERT_EQ(r.status, 0) << r.err;
    r = qualCal(f.ref, f.bam, {"-t", "8", "--traverse_param", "3000"}, {"--indel", eight});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(one), readFile(eight));

    // Halves by start position, each read in exactly one.
    const std::string a = f.dir + "/half_a.bam", b = f.dir + "/half_b.bam";
    ASSERT_EQ(run("samtools view -b -e 'pos <= 30000' -o " + a + " " + f.bam + " && samtools index " + a +
                  " && samtools view -b -e 'pos > 30000' -o " + b + " " + f.bam + " && samtools index " + b),
              0);
    const std::string ta = f.dir + "/half_a.txt", tb = f.dir + "/half_b.txt", merged = f.dir + "/merged.txt";
    ASSERT_EQ(qualCal(f.ref, a, {"-t", "2"}, {"--indel", ta}).status, 0);
    ASSERT_EQ(qualCal(f.ref, b, {"-t", "2"}, {"--indel", tb}).status, 0);
    r = runDriver({"--algo", "QualCal", "--merge", merged, ta, tb});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(merged), readFile(one));
    // A merge of one table rewrites it unchanged.
    const std::string again = f.dir + "/again.txt";
    ASSERT_EQ(runDriver({"--algo", "QualCal", "--merge", again, one}).status, 0);
    EXPECT_EQ(readFile(again), readFile(one));
}

TEST(QualCal, PlotRowsSumToTheReadGroupRows) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const SimFixture& f = sim();
    const std::string before = f.dir + "/plot_before.txt", after = f.dir + "/plot_after.txt",
                      csv = f.dir + "/plot.csv";
    ASSERT_EQ(qualCal(f.ref, f.bam, {"-t", "3"}, {"--indel", before}).status, 0);
    ASSERT_EQ(qualCal(f.ref, f.bam, {"-t", "3", "--qual_cal", before}, {"--indel", after}).status, 0);
    const DriverRun r = runDriver({"--algo", "QualCal", "--plot", "--before", before, "--after", after, csv});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(readFile(csv));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "ReadGroup,CovariateName,CovariateValue,EventType,Observations,Errors,ReportedQuality,"
              "EmpiricalQuality,Recalibration");
    // (table, event) -> summed observations and errors of QualityScore rows.
    std::map<std::string, std::pair<long long, double>> sums;
    std::map<std::string, int> kinds;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> c;
        size_t at = 0;
        for (;;) {
            const size_t comma = lines[i].find(',', at);
            c.push_back(lines[i].substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        ASSERT_EQ(c.size(), 9u) << lines[i];
        ++kinds[c[8] + c[1]];
        if (c[1] != "QualityScore") continue;
        auto& s = sums[c[8] + c[3]];
        s.first += std::stoll(c[4]);
        s.second += std::stod(c[5]);
    }
    for (const char* t : {"BEFORE", "AFTER"})
        for (const char* k : {"QualityScore", "Context", "Cycle"})
            EXPECT_GT(kinds[std::string(t) + k], 0) << t << k;
    for (const auto& [tag, path] : std::map<std::string, std::string>{{"BEFORE", before}, {"AFTER", after}}) {
        const auto rows0 = tableRows(readFile(path), "RecalTable0");
        ASSERT_EQ(rows0.size(), 3u);
        for (const auto& row : rows0) {
            const auto& s = sums[tag + row[1]];
            EXPECT_EQ(std::to_string(s.first), row[4]) << tag << row[1];
            EXPECT_NEAR(s.second, std::stod(row[5]), 1e-6) << tag << row[1];
        }
    }
}

// Reads simulated with uniform errors whose reported qualities are spread
// around the true rate: after QualCal (truth as known sites) and
// --qual_cal, every quality with at least 100,000 bases matches its
// empirical quality within 2; before, some do not.
TEST(QualCal, CalibratesSimulatedReads) {
    QUIRAVEL_SKIP_WITHOUT("python3-pysam", "samtools", "bwa", "dwgsim", "bcftools", "tabix");
    const std::string dir = testutil::makeTempDir("qualcal_calibration");
    ASSERT_EQ(run("sh " + kData + "/realign/make_realign_fixture.sh " + dir + " 6000"), 0);
    const std::string ref = dir + "/ref.fa", bam = dir + "/reads.bam", truth = dir + "/truth.vcf.gz";
    const std::string check = kPython + " " + kData + "/qcal/calibration.py ";
    std::string before, after;
    EXPECT_NE(run(check + bam + " " + ref + " " + truth + " 100000 2", &before), 0) << before;
    const std::string table = dir + "/table.txt", recal = dir + "/recal.bam";
    ASSERT_EQ(qualCal(ref, bam, {"-t", "3"}, {"-k", truth, "--indel", table}).status, 0);
    const DriverRun r =
        runDriver({"-t", "3", "-r", ref, "-i", bam, "--qual_cal", table, "--algo", "ReadWriter", recal});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run(check + recal + " " + ref + " " + truth + " 100000 2", &after), 0) << after;
}

TEST(QualCal, BadInputFailsCleanly) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const HandFixture& f = hand();
    const std::string good = f.dir + "/bad_good.txt", other = f.dir + "/bad_other.txt";
    ASSERT_EQ(qualCal(f.ref, f.bam, {}, {good}).status, 0);
    ASSERT_EQ(qualCal(f.ref, f.bam, {}, {"--mismatches_context_size", "3", other}).status, 0);
    writeFile(f.dir + "/plain.vcf",
              readFile(f.dir + "/known.vcf.gz").empty() ? std::string() : capture("bgzip -dc " + f.known));
    writeFile(f.dir + "/broken.txt", "#:GATKReport.v1.1:5\n#:GATKTable:2:1:%s:%s:;\n");
    const std::string out = f.dir + "/bad_out.txt";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-r", f.ref, "-i", f.bam, "--algo", "QualCal", "-k", f.dir + "/plain.vcf", out}, "by region"},
        {{"--algo", "QualCal", "--merge", out, good, other}, "different settings"},
        {{"--algo", "QualCal", "--plot", "--before", f.dir + "/broken.txt", out}, "broken.txt:"},
        {{"--algo", "QualCal", "--merge", good, good}, "also an input"},
        {{"-r", f.ref, "-i", f.bam, "--algo", "QualCal", f.dir + "/no/such/dir/t.txt"}, "no/such/dir"},
        {{"-r", f.ref, "-i", f.bam, "--algo", "QualCal", "--mismatches_context_size", "9", out},
         "mismatches_context_size"},
    };
    const std::string goodBefore = readFile(good);
    for (const Case& c : cases) {
        const DriverRun r = runDriver(c.args);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out)) << c.message;
    }
    EXPECT_EQ(readFile(good), goodBefore);
    // A read longer than the largest cycle fails the traversal (the driver's
    // status for a failed traversal), naming the read and the option.
    const DriverRun r =
        runDriver({"-r", f.ref, "-i", f.bam, "--algo", "QualCal", "--maximum_cycle_value", "5", out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("read r1 has 6 bases, more than --maximum_cycle_value 5"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(out));
}

} // namespace

} // namespace quiravel
