// UMI-aware duplicate marking through the driver (LocusCollector --umi_tag,
// then Dedup) on the simulated UMI fixture of tests/tools/simulate_umi.py:
// the flags against samtools markdup --barcode-tag, families against the
// simulator's truth, MI and group-size tags, thread counts, --rmdup,
// --umi_min_reads, the family statistics, and bad UMI settings.
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

const char kPython[] = "/usr/bin/python3";

// One line per record: name, flag, MI and the group-size tag (XZ) or "-".
const char kTags[] = "import sys, pysam\n"
                     "for r in pysam.AlignmentFile(sys.argv[1]):\n"
                     "    mi = r.get_tag('MI') if r.has_tag('MI') else '-'\n"
                     "    xz = r.get_tag('XZ') if r.has_tag('XZ') else '-'\n"
                     "    print(r.query_name, r.flag, mi, xz)\n";

struct Record {
    std::string name, mi, size;
    int flag = 0;
};

class DedupUmi : public ::testing::Test {
protected:
    static TempDir* dir;

    static void SetUpTestSuite() {
        if (!haveTool("samtools") || run(std::string(kPython) + " -c 'import pysam, numpy' 2>/dev/null") != 0)
            return;
        dir = new TempDir();
        const std::string sim = std::string(TEST_DATA_DIR) + "/../tools/simulate_umi.py";
        expectRun(std::string(kPython) + " " + sim + " fixture --out " + dir->path("fx") +
                  " --umi-error 0.01 --seed 57");
        writeFile(dir->path("tags.py"), kTags);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << "needs samtools, python3-pysam and python3-numpy";
    }

    static std::string input() { return dir->path("fx/reads.bam"); }

    static DriverRun collect(const std::string& out, std::vector<std::string> algoArgs,
                             std::vector<std::string> driverArgs = {}) {
        std::vector<std::string> a = {"-i", input()};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("LocusCollector");
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        a.push_back(out);
        return runDriver(a);
    }
    static DriverRun dedup(const std::string& score, const std::string& out,
                           std::vector<std::string> algoArgs = {}, std::vector<std::string> driverArgs = {}) {
        std::vector<std::string> a = {"-i", input()};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.insert(a.end(), {"--algo", "Dedup", "--score_info", score});
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        a.push_back(out);
        return runDriver(a);
    }
    // Both passes; the output path.
    static std::string both(const std::string& stem, std::vector<std::string> umiArgs,
                            std::vector<std::string> dedupArgs = {}, std::vector<std::string> driverArgs = {},
                            std::string* log = nullptr) {
        const std::string score = dir->path(stem + ".score.gz"), out = dir->path(stem + ".bam");
        const DriverRun lc = collect(score, umiArgs, driverArgs);
        EXPECT_EQ(lc.status, 0) << lc.err;
        const DriverRun dd = dedup(score, out, dedupArgs, driverArgs);
        EXPECT_EQ(dd.status, 0) << dd.err;
        if (log) *log = dd.err;
        return out;
    }
    static std::vector<Record> records(const std::string& bam) {
        std::vector<Record> out;
        std::istringstream in(capture(std::string(kPython) + " " + dir->path("tags.py") + " " + bam));
        Record r;
        while (in >> r.name >> r.flag >> r.mi >> r.size) out.push_back(r);
        return out;
    }
    // "name flag" of every record flagged 0x400.
    static std::string dupList(const std::string& bam) {
        return capture("samtools view -f 0x400 " + bam + " | cut -f1,2 | sort");
    }
};

TempDir* DedupUmi::dir = nullptr;

// samtools markdup --barcode-tag groups by the exact UMI text, as
// --umi_ecc_dist 0 does; both keep the pair with the best base-quality sum.
TEST_F(DedupUmi, ExactUmisAgreeWithSamtoolsBarcodeMarkdup) {
    const std::string out = both("exact", {"--umi_tag", "RX", "--umi_ecc_dist", "0"}, {}, {"-t", "2"});
    const std::string peer = dir->path("peer.bam");
    expectRun("samtools sort -n -o - " + input() + " | samtools fixmate -m - - | samtools sort -o - - | " +
              "samtools markdup --mode s --barcode-tag RX - " + peer + " 2>/dev/null");
    const std::string ours = dupList(out), theirs = dupList(peer);
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 100);
    EXPECT_EQ(capture("samtools view -c " + out), "300\n");
}

// Every family is one molecule; its best pair carries the family size, and
// every read of the family its MI.
TEST_F(DedupUmi, FamiliesFollowTheMolecules) {
    const std::string out = both("families", {"--umi_tag", "RX"}, {}, {"-t", "2"});
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_TRUE(exists(out + ".bai"));
    std::string err;
    EXPECT_EQ(run("samtools view " + out + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    std::map<std::string, std::set<std::string>> molecules; // MI -> molecules
    std::map<std::string, int> reads, kept;
    std::map<std::string, std::string> size;
    for (const Record& r : records(out)) {
        ASSERT_NE(r.mi, "-") << r.name;
        molecules[r.mi].insert(r.name.substr(0, r.name.find('_')));
        ++reads[r.mi];
        if (!(r.flag & 0x400)) {
            ++kept[r.mi];
            size[r.mi] = r.size;
        } else {
            EXPECT_EQ(r.size, "-") << r.name;
        }
    }
    // Single substitutions in a UMI are corrected, so every molecule is one
    // family, except for pairs whose UMI carries two errors (the truth's
    // fourth column), which stand alone.
    const std::string twoErrors =
        capture("awk 'NR > 1 && $4 >= 2' " + dir->path("fx/truth.tsv") + " | wc -l | tr -d ' '");
    EXPECT_EQ(reads.size(), 24u + std::stoul(twoErrors));
    for (const auto& m : molecules) {
        EXPECT_EQ(m.second.size(), 1u) << m.first;
        EXPECT_EQ(kept[m.first], 2) << m.first;
        EXPECT_EQ(size[m.first], std::to_string(reads[m.first] / 2)) << m.first;
    }
}

TEST_F(DedupUmi, ThreadCountsAndRmdup) {
    const std::string one = both("t1", {"--umi_tag", "RX"}, {}, {"-t", "1"});
    const std::string eight = both("t8", {"--umi_tag", "RX"}, {}, {"-t", "8"});
    EXPECT_EQ(capture("samtools view " + one), capture("samtools view " + eight));
    const std::string rm = dir->path("rm.bam");
    const DriverRun r = dedup(dir->path("t1.score.gz"), rm, {"--rmdup"}, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("samtools view " + rm), capture("samtools view -F 0x400 " + one));
}

// Families below the minimum size have no representative: all their reads
// are flagged. The statistics count every family once.
TEST_F(DedupUmi, MinimumFamilySizeAndStatistics) {
    std::string log;
    const std::string all = both("all", {"--umi_tag", "RX"}, {"--debug", "1"}, {"-t", "2"}, &log);
    std::map<std::string, int> reads;
    for (const Record& r : records(all)) ++reads[r.mi];
    int big = 0;
    for (const auto& f : reads) big += f.second >= 2 * 3;
    // The histogram: family size, number of families; all pairs counted once.
    const size_t at = log.find("group size histogram:\n");
    ASSERT_NE(at, std::string::npos) << log;
    std::istringstream h(log.substr(at + 22));
    int k;
    long n, pairs = 0, families = 0;
    while (h >> k >> n) {
        pairs += k * n;
        families += n;
    }
    EXPECT_EQ(pairs, 150);
    EXPECT_EQ(families, (long)reads.size());

    const std::string min3 = both("min3", {"--umi_tag", "RX", "--umi_min_reads", "3"}, {}, {"-t", "2"});
    int keptReads = 0;
    for (const Record& r : records(min3)) keptReads += !(r.flag & 0x400);
    EXPECT_EQ(keptReads, 2 * big);
    EXPECT_LT(big, (int)reads.size());
}

TEST_F(DedupUmi, BadUmiSettings) {
    const std::string score = dir->path("bad.score.gz");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } collectorCases[] = {
        {{"--umi_tag", "RX", "--umi_min_reads", "0"}, "umi_min_reads value 0"},
        {{"--umi_tag", "RX", "--umi_min_base_qual", "256"}, "umi_min_base_qual value 256"},
        {{"--umi_tag", "RX", "--umi_polish_sc", "-1"}, "umi_polish_sc value -1"},
        {{"--umi_tag", "RX", "--umi_err_model_mode", "4"}, "umi_err_model_mode value 4"},
        {{"--umi_tag", "RX", "--umi_ecc_dist", "x"}, "Invalid umi_ecc_dist value x"},
        {{"--umi_tag", "RXX"}, "Invalid umi_tag value RXX"},
        {{"--umi_tag", "RX", "--umi_group_size_tag", "X"}, "Invalid umi_group_size_tag value X"},
    };
    for (const auto& c : collectorCases) {
        const DriverRun r = collect(score, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find("LocusCollector"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(score)) << c.message;
    }

    // A score file edited by hand: Dedup checks again, naming file and key.
    const std::string good = dir->path("good.score.gz");
    ASSERT_EQ(collect(good, {"--umi_tag", "RX"}).status, 0);
    const std::string edited = dir->path("edited.score.gz");
    expectRun("gzip -cd " + good +
              " | sed 's/^##umi_options=.*/##umi_options=umi_min_reads=zero,umi_tag=RX/' | "
              "bgzip > " +
              edited + " && tabix -f -p vcf " + edited);
    const std::string out = dir->path("bad.bam");
    DriverRun r = dedup(edited, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("edited.score.gz: umi_options: Invalid umi_min_reads value zero"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(out));

    r = dedup(good, dir->path("names.txt"), {"--output_dup_read_name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dup by read name and consensus mode are exclusive"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir->path("names.txt")));

    r = dedup(good, out, {"--umi_min_reads", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Dedup: unknown option umi_min_reads"), std::string::npos) << r.err;
}

// A read without the tag ends the run once the threads work (the driver's
// status for failures then is 255), naming the read on the line before.
TEST_F(DedupUmi, ReadWithoutUmi) {
    const std::string score = dir->path("ok.score.gz");
    ASSERT_EQ(collect(score, {"--umi_tag", "RX"}).status, 0);
    std::string first = capture("samtools view " + input() + " | head -1 | cut -f1");
    first.pop_back();
    const std::string bad = dir->path("noumi.bam");
    expectRun("(samtools view -H " + input() + "; samtools view " + input() +
              " | sed '1s/\\tRX:Z:[^\\t]*//') | samtools view -b -o " + bad + " - && samtools index " + bad);
    const std::string out = dir->path("noumi.out.bam");
    std::vector<std::string> a = {"-i", bad, "--algo", "Dedup", "--score_info", score, out};
    const DriverRun r = runDriver(a);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read " + first + ": no usable RX tag\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("invalid RX tag"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".bai"));
}

} // namespace
} // namespace quiravel
