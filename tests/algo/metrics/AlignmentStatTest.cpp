// AlignmentStat through the driver: the hand-written fixture against its
// hand-computed table, thread counts, interval lists against samtools'
// region selection, counts against samtools on generated data, and the
// set-up failures, none of which may leave a file behind.
// test-processors: 8 AlignmentStatTest.ThreadCountsWriteTheSameTable
#include "algo/metrics/MetricsTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace metricstest;
using namespace testutil;

class AlignmentStatTest : public SamtoolsSuite<AlignmentStatTest> {
public:
    static void prepare(const std::string& d) {
        copyReference(d);
        sortFixture(d, "alignment.sam", "a.bam");
    }

protected:
    static DriverRun stat(const std::vector<std::string>& driverArgs,
                          const std::vector<std::string>& algoArgs, const std::string& input = "") {
        return runAlgo(dir->path("ref.fa"), input.empty() ? dir->path("a.bam") : input, driverArgs,
                       "AlignmentStat", algoArgs);
    }
};

TEST_F(AlignmentStatTest, FixtureGivesTheHandComputedTable) {
    const std::string out = dir->path("fixture.txt");
    const DriverRun r = stat({"-t", "1"}, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(body(out), readFile(kData + "/alignment.expected"));
    const std::vector<std::string> lines = splitLines(readFile(out));
    ASSERT_FALSE(lines.empty());
    const std::string tail = " --algo AlignmentStat " + out;
    EXPECT_EQ(lines[0].rfind("#QuiravelCommandLine: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

TEST_F(AlignmentStatTest, ThreadCountsWriteTheSameTable) {
    const std::string one = dir->path("t1.txt"), eight = dir->path("t8.txt");
    ASSERT_EQ(stat({"-t", "1"}, {one}).status, 0);
    ASSERT_EQ(stat({"-t", "8"}, {eight}).status, 0);
    EXPECT_EQ(body(one), body(eight));
}

// An empty word is shown as '' and an empty adapter list finds no adapter.
TEST_F(AlignmentStatTest, EmptyAdapterListAndEmptyWordInHeader) {
    const std::string out = dir->path("noadapter.txt");
    const DriverRun r = stat({}, {"--adapter_seq", "", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(readFile(out));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" --algo AlignmentStat --adapter_seq '' " + out), std::string::npos) << lines[0];
    const std::vector<std::string> last = splitTabs(lines[lines.size() - 2]);
    EXPECT_EQ(last.front(), "UNPAIRED");
    EXPECT_EQ(last.back(), "0.000000");
}

// Adjacent and gapped intervals: each read overlapping them counts once,
// as samtools' multi-region selection takes it once.
TEST_F(AlignmentStatTest, IntervalsCountEveryOverlappingReadOnce) {
    const std::string bed = dir->write("iv.bed", "chr1\t0\t24\nchr1\t24\t55\nchr1\t63\t70\nchr2\t0\t50\n");
    const std::string sub = dir->path("sub.bam");
    expectRun("samtools view -b -M -L " + bed + " -o " + sub + " " + dir->path("a.bam") +
              " && samtools index " + sub);
    const std::string got = dir->path("iv.txt"), want = dir->path("sub.txt");
    const DriverRun r = stat({"--interval", bed}, {got});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat({}, {want}, sub).status, 0);
    EXPECT_EQ(body(got), body(want));
}

struct BadCase {
    const char* label;
    std::vector<std::string> driverArgs; // "REF", "BAM" and "OUT" are replaced
    std::vector<std::string> algoArgs;
    const char* message;
    int status; // the driver ends a run that fails once its workers run with 255
};

TEST_F(AlignmentStatTest, BadSetUpFailsAndLeavesNoFile) {
    const std::vector<BadCase> cases = {
        {"unknown option",
         {"-r", "REF", "-i", "BAM"},
         {"--bogus", "OUT"},
         "AlignmentStat: invalid option ?",
         1},
        {"missing output", {"-r", "REF", "-i", "BAM"}, {}, "AlignmentStat: missing output file", 1},
        {"extra output",
         {"-r", "REF", "-i", "BAM"},
         {"OUT", "OUT2"},
         "AlignmentStat: extra argument after output",
         1},
        {"no reference", {"-i", "BAM"}, {"OUT"}, "Missing reference", 1},
        {"no input", {"-r", "REF"}, {"OUT"}, "Missing bam input", 1},
        {"sharded run",
         {"-r", "REF", "-i", "BAM", "--shard", "chr1:1-100"},
         {"OUT"},
         "does not support",
         255},
        {"missing directory", {"-r", "REF", "-i", "BAM"}, {"NODIR/x.txt"}, "cannot open file", 1},
        {"output is an input", {"-r", "REF", "-i", "BAM"}, {"BAM"}, "", 1},
    };
    for (const BadCase& c : cases) {
        const TempDir run;
        const std::string out = run.path("out.txt");
        auto fill = [&](std::vector<std::string> words) {
            for (std::string& w : words) {
                if (w == "REF") w = dir->path("ref.fa");
                if (w == "BAM") w = dir->path("a.bam");
                if (w == "OUT") w = out;
                if (w == "OUT2") w = run.path("out2.txt");
                if (w == "NODIR/x.txt") w = run.path("nodir/x.txt");
            }
            return words;
        };
        std::vector<std::string> args = fill(c.driverArgs);
        args.push_back("--algo");
        args.push_back("AlignmentStat");
        for (const std::string& w : fill(c.algoArgs)) args.push_back(w);
        const std::string before = readFile(dir->path("a.bam"));
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << "\n" << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{}) << c.label;
        EXPECT_EQ(readFile(dir->path("a.bam")), before) << c.label;
    }
}

TEST_F(AlignmentStatTest, HelpCreatesNoFile) {
    const TempDir run;
    const DriverRun r = runDriver({"--help", "algo", "AlignmentStat"});
    EXPECT_NE(r.err.find("--algo AlignmentStat [algo_options] aln_metrics.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--adapter_seq"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
}

// A damaged record in mid-file ends the run, and no table appears.
TEST_F(AlignmentStatTest, DamagedInputPublishesNothing) {
    const TempDir run;
    // Enough records for several BGZF blocks, so that the cut falls mid-file.
    std::string sam =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100\n@SQ\tSN:chr2\tLN:50\n@RG\tID:rg1\tSM:s1\n";
    for (int i = 0; i < 40000; ++i)
        sam += "q" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i % 90) +
               "\t60\t8M\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:rg1\n";
    const std::string full = run.path("full.bam"), cut = run.path("cut.bam");
    expectRun("samtools sort -o " + full + " " + run.write("big.sam", sam) + " 2>/dev/null");
    const std::string bytes = readFile(full);
    writeFile(cut, bytes.substr(0, bytes.size() / 2));
    const std::string out = run.path("out.txt");
    const DriverRun r = stat({}, {out}, cut);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(exists(out));
    for (const std::string& name : listDir(run.path()))
        EXPECT_EQ(name.find("out.txt"), std::string::npos) << name;
}

// Independent counts on generated paired data: samtools view -c per
// category and column.
TEST_F(AlignmentStatTest, CountsAgreeWithSamtools) {
    const TempDir run;
    const std::string bam = run.path("gen.bam");
    expectRun("cd " + run.path() + " && /usr/bin/python3 " + kData +
              "/make_pairs.py ref.fa gen.sam && samtools faidx ref.fa && " +
              "samtools sort -o gen.bam gen.sam 2>/dev/null && samtools index gen.bam");
    const std::string out = run.path("gen.txt");
    const DriverRun r = runDriver({"-r", run.path("ref.fa"), "-i", bam, "--algo", "AlignmentStat", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : splitLines(body(out)))
        if (!line.empty() && line.rfind("CATEGORY", 0) != 0) rows[splitTabs(line)[0]] = splitTabs(line);
    auto count = [&](const std::string& filter) {
        return std::stol(capture("samtools view -c " + filter + " " + bam));
    };
    const std::vector<std::pair<std::string, std::string>> categories = {{"FIRST_OF_PAIR", "-f 0x41"},
                                                                         {"SECOND_OF_PAIR", "-f 0x1 -F 0x40"},
                                                                         {"PAIR", "-f 0x1"},
                                                                         {"UNPAIRED", "-F 0x1"}};
    for (const auto& c : categories) {
        ASSERT_TRUE(rows.count(c.first)) << c.first;
        const std::vector<std::string>& row = rows[c.first];
        // Columns: 1 TOTAL_READS, 2 PF_READS, 5 PF_READS_ALIGNED, 8
        // PF_HQ_ALIGNED_READS, 16 READS_ALIGNED_IN_PAIRS.
        const std::string f = c.second;
        EXPECT_EQ(std::stol(row[1]), count(f + " -F 0x900")) << c.first;
        EXPECT_EQ(std::stol(row[2]), count(f + " -F 0xB00")) << c.first;
        EXPECT_EQ(std::stol(row[5]), count(f + " -F 0xB04")) << c.first;
        EXPECT_EQ(std::stol(row[8]), count(f + " -q 20 -F 0xB04")) << c.first;
        if (c.first != "UNPAIRED") {
            EXPECT_EQ(std::stol(row[16]), count("-f 0x1 -F 0xB0C " + f)) << c.first;
        }
    }
    // MEAN_READ_LENGTH of PAIR: samtools stats total length / raw total sequences.
    const std::string stats =
        capture("samtools view -u -f 0x1 -F 0x900 " + bam + " | samtools stats - | grep ^SN");
    auto sn = [&](const std::string& key) {
        const size_t at = stats.find(key);
        return std::stod(stats.substr(at + key.size()));
    };
    EXPECT_NEAR(std::stod(rows["PAIR"][15]), sn("total length:\t") / sn("raw total sequences:\t"), 1e-6);
}

} // namespace
} // namespace quiravel
