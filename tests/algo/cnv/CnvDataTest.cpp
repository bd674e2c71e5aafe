// Accuracy on the CI copy-number set (tests/data/cnv/make-cnv-ci.sh): ten
// normals make the panel, then a held-out normal, a case with gains and
// losses and a tumor are called against it, and the calls are scored per
// target against the set's truth by tests/data/cnv/score_cnv.py.
// test-processors: 2
// test-processors: 4 CnvDataTest.SparseTargetsCountAsSamtoolsDoes
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

const std::string kData = drivertest::kData + "/cnv";

class CnvDataTest : public ::testing::Test {
protected:
    // What the set's maker simulates, aligns and indexes with.
    inline static const std::vector<std::string> kPeers = {"samtools", "bwa",   "dwgsim",
                                                           "bgzip",    "tabix", "python3-pysam"};
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        const std::string maker = kData + "/make-cnv-ci.sh";
        std::string err;
        set_ = new std::string(testutil::sharedFixture(
            "cnv-ci", maker, {maker, kData + "/ci-events.tsv", drivertest::kRepo + "/bench/make-cnv-data.sh"},
            &err));
        if (set_->empty()) {
            fprintf(stderr, "the copy-number set could not be made:\n%s", err.c_str());
            return;
        }
        dir_ = new testutil::TempDir();
    }
    // The panel of the ten normals, then the held-out normal, the case and
    // the tumor called against it; once per test program, by the tests that
    // read the calls.
    static bool called() {
        if (tried_) return ok_;
        tried_ = true;
        std::string normals;
        for (int i = 1; i <= 10; ++i)
            normals +=
                " -i " + in(i < 10 ? "normal0" + std::to_string(i) + ".bam" : std::string("normal10.bam"));
        // The set's targets are 100 bases apart or more: counted unpadded,
        // each is a row of its own. Calling runs take the panel's targets.
        ok_ = driver(normals + " --algo CNV --target " + in("targets.bed") +
                         " --target_padding 0 --create_pon pon.h5",
                     &log_) == 0;
        for (const char* s : {"heldout", "case", "tumor"})
            ok_ =
                ok_ && driver("-i " + in(std::string(s) + ".bam") + " --algo CNV --pon pon.h5 " + s + ".seg",
                              &log_) == 0;
        return ok_;
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete set_;
        dir_ = nullptr;
        set_ = nullptr;
    }
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT(kPeers);
        ASSERT_FALSE(set_->empty());
    }

    static std::string in(const std::string& name) { return *set_ + "/" + name; }
    // A run on `threads` threads in the scratch directory; its messages in
    // *out.
    static int driver(const std::string& args, std::string* out, int threads = 2) {
        return testutil::run("cd " + dir_->path() + " && " + drivertest::kDriver + " -t " +
                                 std::to_string(threads) + " -r " + in("ref.fa") + " " + args + " 2>&1",
                             out);
    }
    // The scorer's "key value" lines.
    static std::map<std::string, double> score(const std::string& args) {
        const std::string text = testutil::capture("cd " + dir_->path() + " && " + drivertest::kPython + " " +
                                                   kData + "/score_cnv.py " + args);
        std::map<std::string, double> out;
        std::istringstream lines(text);
        std::string key;
        double value;
        while (lines >> key >> value) out[key] = value;
        return out;
    }
    static std::map<std::string, double> calls(const std::string& sample) {
        return score("calls " + in("truth.tsv") + " " + sample + " " + sample + ".seg " + sample +
                     ".seg.tn.tsv");
    }

    static std::string* set_;
    static testutil::TempDir* dir_;
    static bool tried_, ok_;
    static std::string log_;
};

std::string* CnvDataTest::set_ = nullptr;
testutil::TempDir* CnvDataTest::dir_ = nullptr;
bool CnvDataTest::tried_ = false;
bool CnvDataTest::ok_ = false;
std::string CnvDataTest::log_;

TEST_F(CnvDataTest, SparseTargetsCountAsSamtoolsDoes) {
    // Targets far apart (over 10 kb) on two of the three contigs: the
    // walker reads only near them and skips chr1 whole; the counts must not
    // change for it, at any thread count.
    testutil::expectRun("cd " + dir_->path() + " && awk '$4 ~ /^T(54|80|107|108|140|179)$/' " +
                        in("targets.bed") + " > sparse.bed");
    std::string log, first;
    for (const char* t : {"1", "4"}) {
        ASSERT_EQ(driver("-i " + in("normal01.bam") + " -i " + in("case.bam") +
                             " --algo CNV --target sparse.bed --create_coverage sparse" + t + ".tsv",
                         &log, std::stoi(t)),
                  0)
            << log;
        const std::string cov = testutil::readFile(dir_->path(std::string("sparse") + t + ".tsv"));
        if (first.empty())
            first = cov;
        else
            EXPECT_EQ(cov, first);
    }
    testutil::expectRun("cd " + dir_->path() +
                        " && grep -v '^#' sparse1.tsv | tail -n +2 | cut -f1-4 > padded.bed");
    const std::string peer =
        testutil::capture("cd " + dir_->path() + " && samtools bedcov -c -G 0x604 padded.bed " +
                          in("case.bam") + " " + in("normal01.bam") + " | cut -f4-");
    // Ours: name, case, normal01 (columns in byte order of the samples).
    const std::string ours =
        testutil::capture("cd " + dir_->path() + " && grep -v '^#' sparse1.tsv | tail -n +2 | cut -f4-");
    EXPECT_EQ(testutil::capture("cd " + dir_->path() + " && grep -v '^#' sparse1.tsv | sed -n 1p"),
              "contig\tstart\tstop\tname\tcase\tnormal01\n");
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 6) << ours;
    // bedcov: name, then per BAM its base sum and its read count.
    std::string peerCounts;
    for (const std::string& line : testutil::splitLines(peer)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        ASSERT_EQ(f.size(), 5u) << line;
        peerCounts += f[0] + "\t" + f[3] + "\t" + f[4] + "\n";
    }
    EXPECT_EQ(ours, peerCounts);
}

TEST_F(CnvDataTest, HeldOutNormalIsFlattenedAndNotCalled) {
    ASSERT_TRUE(called()) << log_;
    // The panel takes out the capture factors every normal shares: the
    // normalised log2 ratios vary far less than the raw ones.
    auto sd = score("sd heldout.seg.tn.tsv heldout.seg.targetWeights");
    ASSERT_EQ(sd.count("ratio"), 1u);
    EXPECT_LE(sd["ratio"], 0.6) << "tn " << sd["tn_sd"] << " raw " << sd["raw_sd"];
    auto c = calls("heldout");
    EXPECT_EQ(c["called_targets"], 0);
    // One neutral segment per contig, in reference order (chr2 before chr10).
    const std::string seg = testutil::readFile(dir_->path("heldout.seg"));
    EXPECT_LT(seg.find("\tchr1\t"), seg.find("\tchr2\t"));
    EXPECT_LT(seg.find("\tchr2\t"), seg.find("\tchr10\t"));
    // The run tag, the column line and three segments.
    EXPECT_EQ(std::count(seg.begin(), seg.end(), '\n'), 5) << seg;
}

TEST_F(CnvDataTest, CaseGainsAndLossesMatchTheTruth) {
    ASSERT_TRUE(called()) << log_;
    auto c = calls("case");
    EXPECT_GE(c["recall_10+"], 0.9);
    EXPECT_GE(c["precision"], 0.95);
    EXPECT_GT(c["changed_targets"], 40);
}

TEST_F(CnvDataTest, TumorGainAndLossAreCalledLossOfHeterozygosityIsNot) {
    ASSERT_TRUE(called()) << log_;
    // Loss of heterozygosity keeps two copies: no change of depth to call.
    auto c = calls("tumor");
    EXPECT_GE(c["recall_10+"], 0.9);
    EXPECT_GE(c["precision"], 0.95);
}

// The call of every row of a .tn.tsv from the segment file written beside
// it: the segments tile the rows in order.
std::vector<std::string> callPerRow(const std::string& seg) {
    std::vector<std::string> out;
    for (const std::string& line : testutil::splitLines(seg)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        if (f.size() != 7 || f[0] == "Sample") continue;
        out.insert(out.end(), std::stoul(f[4]), f[6]);
    }
    return out;
}

TEST_F(CnvDataTest, TargetsWithoutReadsMoveNoCallAroundThem) {
    ASSERT_TRUE(called()) << log_;
    // No sample of the set has a target without reads, and no segment of
    // any spreads beyond its noise.
    EXPECT_EQ(log_.find("Warning: CNV"), std::string::npos) << log_;
    std::string log;
    ASSERT_EQ(driver("-i " + in("case.bam") + " --algo CNV --target " + in("targets.bed") +
                         " --target_padding 0 --create_coverage case.cov",
                     &log),
              0)
        << log;
    // The panel's rows (after its filters), by name, in order.
    std::vector<std::string> rows;
    for (const std::string& line : testutil::splitLines(testutil::readFile(dir_->path("case.seg.tn.tsv"))))
        if (!line.empty() && line[0] != '#' && line.compare(0, 7, "contig\t") != 0)
            rows.push_back(testutil::splitTabs(line).at(3));
    ASSERT_GT(rows.size(), 100u);
    // Without reads: a run of three rows, a close pair and a lone row.
    const std::vector<size_t> run = {25, 26, 27}, lone = {60, 62, 95};
    std::string names;
    for (const std::vector<size_t>* v : {&run, &lone})
        for (size_t r : *v) names += " " + rows[r];
    testutil::expectRun("cd " + dir_->path() + " && awk -F'\t' -v OFS='\t' -v z='" + names +
                        "' 'BEGIN { n = split(z, a, \" \"); for (i = 1; i <= n; i++) zero[a[i]] = 1 } "
                        "!/^#/ && ($4 in zero) { $5 = 0 } { print }' case.cov > zeroed.cov");
    ASSERT_EQ(driver("--algo CNV --coverage case.cov --pon pon.h5 same.seg", &log), 0) << log;
    ASSERT_EQ(driver("--algo CNV --coverage zeroed.cov --pon pon.h5 zeroed.seg", &log), 0) << log;
    EXPECT_EQ(log.find("Warning: CNV"), std::string::npos) << log;
    // Called from its coverage file the case is called as from its reads.
    EXPECT_EQ(testutil::readFile(dir_->path("same.seg")), testutil::readFile(dir_->path("case.seg")));
    const std::vector<std::string> before = callPerRow(testutil::readFile(dir_->path("case.seg")));
    const std::vector<std::string> after = callPerRow(testutil::readFile(dir_->path("zeroed.seg")));
    ASSERT_EQ(before.size(), rows.size());
    ASSERT_EQ(after.size(), rows.size());
    const std::string seg = testutil::readFile(dir_->path("zeroed.seg"));
    size_t at = 0;
    for (const std::string& line : testutil::splitLines(seg)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        if (f.size() != 7 || f[0] == "Sample") continue;
        const size_t n = std::stoul(f[4]);
        if (at == run.front()) {
            EXPECT_EQ(n, run.size()) << line;
            EXPECT_EQ(f[5], "0.000000") << line;
            EXPECT_EQ(f[6], "-") << line;
        }
        // A lone row without reads is never a segment of its own.
        for (size_t r : lone) EXPECT_FALSE(at == r && n == 1) << line;
        at += n;
    }
    // The events are found as from the reads. The zeroed rows change the
    // normalisation a little (the sample's mean, the projection), not the
    // segmentation of the rest: scored over the other rows, the calls are as
    // good as those of the unchanged case (F1 0.90 there; 0.62 when the rows
    // without reads are segmented with the rest).
    std::string pattern = names.substr(1);
    std::replace(pattern.begin(), pattern.end(), ' ', '|');
    testutil::expectRun("cd " + dir_->path() + " && grep -vwE '" + pattern +
                        "' zeroed.seg.tn.tsv > others.tn.tsv");
    auto c = score("calls " + in("truth.tsv") + " case zeroed.seg others.tn.tsv");
    EXPECT_GE(c["recall_10+"], 0.9);
    EXPECT_GE(c["f1"], 0.85);
}

} // namespace
} // namespace quiravel
