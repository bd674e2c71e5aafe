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
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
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
    // The case's coverage over the targets, as case.cov.
    static int caseCoverage(std::string* out) {
        return driver("-i " + in("case.bam") + " --algo CNV --target " + in("targets.bed") +
                          " --target_padding 0 --create_coverage case.cov",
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
    // The run tag, the digest of the rows, the column line and three
    // segments.
    EXPECT_EQ(std::count(seg.begin(), seg.end(), '\n'), 6) << seg;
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

// The ratio of every row of a .tn.tsv from the segment file written beside
// it.
std::vector<double> ratioPerRow(const std::string& seg) {
    std::vector<double> out;
    for (const std::string& line : testutil::splitLines(seg)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        if (f.size() != 7 || f[0] == "Sample") continue;
        out.insert(out.end(), std::stoul(f[4]), std::stod(f[5]));
    }
    return out;
}

// A failed capture or library leaves many targets without reads. The case
// is centred on its targets with reads, so those keep their ratios and the
// events are found among them; without that, once half the targets have no
// reads, every contig was one gained segment of ratio 20,000 or more.
TEST_F(CnvDataTest, ACaseWithManyTargetsWithoutReadsIsCentredOnTheOthers) {
    ASSERT_TRUE(called()) << log_;
    std::string log;
    ASSERT_EQ(caseCoverage(&log), 0) << log;
    const std::vector<double> before = ratioPerRow(testutil::readFile(dir_->path("case.seg")));
    const struct {
        const char* name;
        const char* zeroed; // of the n-th data row of the coverage
    } cases[] = {{"half", "n % 2 == 0"}, {"three", "n % 10 < 3"}, {"four", "n % 10 < 4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        testutil::expectRun("cd " + dir_->path() +
                            " && awk -F'\t' -v OFS='\t' '!/^#/ && $1 != \"contig\" { n++; if (" + c.zeroed +
                            ") $5 = 0 } { print }' case.cov > " + name + ".cov");
        ASSERT_EQ(driver("--algo CNV --coverage " + name + ".cov --pon pon.h5 " + name + ".seg", &log), 0)
            << log;
        // The rows with reads, and the rows without them left out.
        const std::string tn = testutil::readFile(dir_->path(name + ".seg.tn.tsv"));
        std::vector<bool> reads;
        std::string others;
        for (const std::string& line : testutil::splitLines(tn)) {
            if (line.empty() || line[0] == '#') continue;
            const std::vector<std::string> f = testutil::splitTabs(line);
            if (f[0] != "contig") {
                reads.push_back(std::stod(f.at(4)) > -20);
                if (!reads.back()) continue;
            }
            others += line + "\n";
        }
        const int without = static_cast<int>(std::count(reads.begin(), reads.end(), false));
        // The warning names the sample, the count and the share.
        char share[32];
        snprintf(share, sizeof share, "(%.1f%%)", 100.0 * without / reads.size());
        EXPECT_NE(log.find("Warning: CNV: sample case has failed on " + std::to_string(without) + " of the " +
                           std::to_string(reads.size()) + " targets of the Panel of Normals " + share),
                  std::string::npos)
            << log;
        // Scored over the rows with reads, the events are found as from the
        // whole case (recall 1.0, F1 0.90 there), with few calls outside
        // them, all at an event's ends.
        dir_->write(name + ".others.tn.tsv", others);
        auto score = CnvDataTest::score("calls " + in("truth.tsv") + " case " + name + ".seg " + name +
                                        ".others.tn.tsv");
        EXPECT_GE(score["recall_10+"], 0.9);
        EXPECT_GE(score["f1"], 0.85);
        EXPECT_GE(score["precision"], 0.85);
        // The rows with reads keep their ratios: the middle one of them
        // within 0.05 of the whole case's, and none far off.
        const std::vector<double> after = ratioPerRow(testutil::readFile(dir_->path(name + ".seg")));
        ASSERT_EQ(after.size(), reads.size());
        ASSERT_EQ(before.size(), reads.size());
        std::vector<double> change;
        for (size_t i = 0; i < reads.size(); ++i)
            if (reads[i]) change.push_back(std::fabs(after[i] - before[i]));
        std::sort(change.begin(), change.end());
        EXPECT_LE(change[change.size() / 2], 0.05);
        EXPECT_LE(change.back(), 1.0);
        fprintf(stderr,
                "%s: %d of %zu rows without reads; ratio change median %.3f, largest %.3f; recall_10+ %.3f "
                "f1 %.3f precision %.3f\n",
                c.name, without, reads.size(), change[change.size() / 2], change.back(), score["recall_10+"],
                score["f1"], score["precision"]);
    }
    // A case without any read is refused, naming it, and nothing is written.
    testutil::expectRun("cd " + dir_->path() +
                        " && awk -F'\t' -v OFS='\t' '!/^#/ && $1 != \"contig\" { $5 = 0 } { print }' "
                        "case.cov > none.cov");
    EXPECT_EQ(driver("--algo CNV --coverage none.cov --pon pon.h5 none.seg", &log), 255) << log;
    EXPECT_NE(log.find("CNV: sample case has no reads on any of the"), std::string::npos) << log;
    for (const char* out : {"none.seg", "none.seg.tn.tsv", "none.seg.targetWeights"})
        EXPECT_FALSE(testutil::exists(dir_->path(out))) << out;
}

TEST_F(CnvDataTest, TargetsWithoutReadsMoveNoCallAroundThem) {
    ASSERT_TRUE(called()) << log_;
    // No sample of the set has a target without reads, and no segment of
    // any spreads beyond its noise.
    EXPECT_EQ(log_.find("Warning: CNV"), std::string::npos) << log_;
    std::string log;
    ASSERT_EQ(caseCoverage(&log), 0) << log;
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
    size_t at = 0, lonesFound = 0;
    for (const std::string& line : testutil::splitLines(seg)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        if (f.size() != 7 || f[0] == "Sample") continue;
        const size_t n = std::stoul(f[4]);
        if (at == run.front()) {
            EXPECT_EQ(n, run.size()) << line;
            EXPECT_EQ(f[5], "0.000000") << line;
            EXPECT_EQ(f[6], "-") << line;
        }
        // A lone row without reads is a segment of its own too (a deletion
        // of both copies of one exon).
        for (size_t r : lone) lonesFound += at == r && n == 1 && f[5] == "0.000000" && f[6] == "-";
        at += n;
    }
    EXPECT_EQ(lonesFound, lone.size()) << seg;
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

// The data rows of a segment file (its comment lines, which carry the run's
// tag and digest, left out).
std::string dataRows(const std::string& seg) {
    std::string out;
    for (const std::string& line : testutil::splitLines(seg))
        if (line.empty() || line[0] != '#') out += line + "\n";
    return out;
}

// A failed capture seldom leaves exactly no read: off-target and
// overhanging reads leave a handful. A target far below what the case's
// depth gives it is called as one without reads; before, rows at a read or
// a few were segmented with the rest and hid every change around them
// (every second row at 1 read gave one gained segment per contig).
TEST_F(CnvDataTest, ATargetWithAFewReadsFailsAsOneWithoutReads) {
    ASSERT_TRUE(called()) << log_;
    std::string log;
    ASSERT_EQ(caseCoverage(&log), 0) << log;
    // The case's median count is 148 reads.
    const struct {
        const char* name;
        const char* rows; // an awk condition on the coverage's data rows
        int reads;
        bool warned;
    } cases[] = {
        {"half1", "n % 2 == 0", 1, true},
        {"tenth1", "n % 10 == 0", 1, true},
        {"six1", "$4 ~ /^T(35|36|37|81|84|131)$/", 1, false},
        {"six5", "$4 ~ /^T(35|36|37|81|84|131)$/", 5, false},
        {"six14", "$4 ~ /^T(35|36|37|81|84|131)$/", 14, false},
        {"run2", "$4 ~ /^T(35|36|37)$/", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        std::string seg[2];
        for (int zero = 0; zero < 2; ++zero) {
            const std::string out = name + (zero ? ".zero" : "");
            testutil::expectRun("cd " + dir_->path() +
                                " && awk -F'\t' -v OFS='\t' '!/^#/ && $1 != \"contig\" { n++; if (" + c.rows +
                                ") $5 = " + std::to_string(zero ? 0 : c.reads) + " } { print }' case.cov > " +
                                out + ".cov");
            ASSERT_EQ(driver("--algo CNV --coverage " + out + ".cov --pon pon.h5 " + out + ".seg", &log), 0)
                << log;
            EXPECT_EQ(log.find("Warning: CNV: sample case has failed on ") != std::string::npos, c.warned)
                << log;
            seg[zero] = dataRows(testutil::readFile(dir_->path(out + ".seg")));
        }
        // Called as if they had no read, whatever the few they have.
        EXPECT_EQ(seg[0], seg[1]);
        // chr2's 20-target loss stays found beside the failed rows: its
        // segments and those of the failed rows in it span its 20 targets.
        if (name.compare(0, 3, "six") == 0) {
            int loss = 0;
            for (const std::string& line : testutil::splitLines(seg[0])) {
                const std::vector<std::string> f = testutil::splitTabs(line);
                if (f.size() != 7 || f[1] != "chr2") continue;
                const bool lost = f[6] == "-" && std::stod(f[5]) > 0.4 && std::stod(f[5]) < 0.7;
                if (lost || (loss > 0 && f[5] == "0.000000"))
                    loss += std::stoi(f[4]);
                else if (loss > 0)
                    break;
            }
            EXPECT_EQ(loss, 20) << seg[0];
        }
    }
    // A loss of most of a target's reads that is not a dropout is kept: rows
    // at a quarter of their count are called on their values.
    testutil::expectRun(
        "cd " + dir_->path() +
        " && awk -F'\t' -v OFS='\t' '!/^#/ && $4 ~ /^T(35|36|37)$/ { $5 = int($5 / 4) } { print }' "
        "case.cov > quarter.cov");
    ASSERT_EQ(driver("--algo CNV --coverage quarter.cov --pon pon.h5 quarter.seg", &log), 0) << log;
    for (const std::string& line : testutil::splitLines(testutil::readFile(dir_->path("quarter.seg"))))
        EXPECT_EQ(line.find("\t0.000000\t"), std::string::npos) << line;
    int kept = 0;
    for (const std::string& line :
         testutil::splitLines(testutil::readFile(dir_->path("quarter.seg.tn.tsv")))) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        if (f.size() == 5 && (f[3] == "T35" || f[3] == "T36" || f[3] == "T37")) kept += std::stod(f[4]) > -19;
    }
    EXPECT_EQ(kept, 3);
    // A shallow case fails no target that has reads: thinned to 3% (5 reads
    // a target) the rows called as failed are its rows without any.
    testutil::expectRun("cd " + dir_->path() + " && samtools view -b -s 7.03 -o thin.bam " + in("case.bam") +
                        " && samtools index thin.bam");
    ASSERT_EQ(driver("-i thin.bam --algo CNV --pon pon.h5 thin.seg", &log), 0) << log;
    // Per file, the names of the data rows whose value (fifth column) `pick`
    // selects.
    auto rowsWhere = [&](const char* file, bool (*pick)(double)) {
        std::set<std::string> out;
        for (const std::string& line : testutil::splitLines(testutil::readFile(dir_->path(file)))) {
            const std::vector<std::string> f = testutil::splitTabs(line);
            if (line.empty() || line[0] == '#' || f[0] == "contig") continue;
            if (pick(std::stod(f.at(4)))) out.insert(f.at(3));
        }
        return out;
    };
    const std::set<std::string> panel = rowsWhere("thin.seg.tn.tsv", [](double) { return true; });
    const std::set<std::string> failed = rowsWhere("thin.seg.tn.tsv", [](double v) { return v < -19; });
    std::set<std::string> zero;
    for (const std::string& t : rowsWhere("thin.seg.targetWeights", [](double v) { return v == 0; }))
        if (panel.count(t)) zero.insert(t);
    EXPECT_FALSE(zero.empty());
    EXPECT_EQ(failed, zero);
}

// A capture failed on most of its targets, or read unevenly from one target
// to the next, a lone failed target, and a high amplicon. Before, with four
// in five rows at a read or a few, the depth was taken from the failed
// targets themselves (every contig one gained segment, no warning); with
// nineteen in twenty the same, still; an uneven capture hid the case's gain
// and loss without a word, at low depth still; a lone failed target joined
// its neighbour, and then every lone target at 0 reads of a shallow sample
// was a deletion of both copies; and a tenfold amplicon over a tenth of the
// targets was taken for a failed capture (the rest called at 0). Then the
// depth was taken again from the targets far above it when they formed many
// runs over others with a few reads: on a sample thinned to 3-6% a tenfold
// amplicon, or a tenfold amplification of every tenth row, was called a
// failed capture with the rest of the genome a deletion of both copies; a
// failed capture that kept 13 reads a target drew no warning; and a lone
// target that a pair of reads or two short of its count left at 2 reads or
// none was a deletion of both copies.
TEST_F(CnvDataTest, AMostlyFailedOrUnevenCaptureIsCalledAndWarnedOf) {
    ASSERT_TRUE(called()) << log_;
    std::string log;
    ASSERT_EQ(caseCoverage(&log), 0) << log;
    const std::string caseSeg = dataRows(testutil::readFile(dir_->path("case.seg")));
    // A neutral row in the middle of the case's longest neutral segment.
    std::vector<std::string> rows;
    for (const std::string& line : testutil::splitLines(testutil::readFile(dir_->path("case.seg.tn.tsv"))))
        if (!line.empty() && line[0] != '#' && line.compare(0, 7, "contig\t") != 0)
            rows.push_back(testutil::splitTabs(line).at(3));
    const std::vector<std::string> caseCalls = callPerRow(caseSeg);
    size_t lone = 0, longest = 0;
    for (size_t a = 0, at = 0; a < caseCalls.size(); a = at) {
        while (at < caseCalls.size() && caseCalls[at] == caseCalls[a]) ++at;
        if (caseCalls[a] == "0" && at - a > longest) longest = at - a, lone = (a + at) / 2;
    }
    ASSERT_GE(longest, 20u) << caseSeg;
    // A seeded three in ten of the coverage's data rows.
    std::mt19937 gen(7);
    std::string picked = " ";
    for (int n = 1; n <= 180; ++n)
        if (gen() % 10 < 3) picked += std::to_string(n) + " ";
    const std::string randomRows = "index(\"" + picked + "\", \" \" n \" \") > 0";
    const std::string loneRow = "$4 == \"" + rows.at(lone) + "\"";
    // Data rows 61-80 (T60-T79, 19 panel targets on chr2) copied ten times
    // over in reads: each read record over them (not its mate beyond) under
    // ten names.
    // (Each copy follows its record, so the file stays sorted.)
    testutil::expectRun("cd " + dir_->path() + " && samtools view " + in("heldout.bam") +
                        " chr2:4146-14294 > amp.sam && samtools view -h " + in("heldout.bam") +
                        " | awk -F'\t' -v OFS='\t' 'NR == FNR { a[$1 \" \" $2] = 1; next } { print } !/^@/ "
                        "&& ($1 \" \" $2) in "
                        "a { n = $1; for (c = 2; c <= 10; c++) { $1 = \"copy\" c \"_\" n; print } }' amp.sam "
                        "- | samtools view "
                        "-1 -o heldout-amp10.bam - && samtools index heldout-amp10.bam");
    // A sample's BAM thinned to `share` in 1/10000 with the seed `seed`
    // (made once), and the coverage of a BAM of the scratch directory or of
    // the set.
    auto thinned = [&](const std::string& sample, int share, int seed = 7) {
        char digits[8];
        snprintf(digits, sizeof digits, "%04d", share);
        const std::string name =
            sample + "-" + digits + (seed == 7 ? std::string() : "-s" + std::to_string(seed)) + ".bam";
        if (!testutil::exists(dir_->path(name)))
            testutil::expectRun("cd " + dir_->path() + " && samtools view -b -s " + std::to_string(seed) +
                                "." + digits + " -o " + name + " " + in(sample + ".bam") +
                                " && samtools index " + name);
        return name;
    };
    auto coverage = [&](const std::string& bam) {
        const std::string out = bam.substr(0, bam.size() - 4) + ".cov";
        if (!testutil::exists(dir_->path(out))) {
            std::string covLog;
            EXPECT_EQ(driver("-i " + (testutil::exists(dir_->path(bam)) ? bam : in(bam)) +
                                 " --algo CNV --target " + in("targets.bed") +
                                 " --target_padding 0 --create_coverage " + out,
                             &covLog),
                      0)
                << covLog;
        }
        return out;
    };
    // The case's median count is 148 reads, the held-out normal's 150.
    enum Expect { kAsCase, kAsZero, kKept, kSpread, kUneven, kLone, kGained, kGainedOrKept, kShallowGain };
    const struct {
        const char* name;
        std::string input; // a coverage file to edit, or a BAM
        std::string rows;  // an awk condition on the coverage's data rows
        std::string value; // what those rows' count is set to
        Expect expect;
    } cases[] = {
        // Four in five rows without a read: failed, called as at 0 and
        // warned of. Nineteen in twenty the same.
        {"most0", "case.cov", "n % 5 != 0", "0", kAsZero},
        {"nearly0", "case.cov", "n % 20 != 0", "0", kAsZero},
        // The same rows at 1 to 5 reads: the depth scale is theirs, and the
        // targets that keep the case's depth read far above it, each a run
        // of its own, as a failed capture leaves them and as an
        // amplification spread over the genome does: warned of, naming both,
        // and called as the counts give. So is a failed capture that kept 13
        // reads a target (9% of its depth), and a tenfold amplification of
        // every tenth row at full depth.
        {"most1", "case.cov", "n % 5 != 0", "1", kKept},
        {"most2", "case.cov", "n % 5 != 0", "2", kKept},
        {"most5", "case.cov", "n % 5 != 0", "5", kKept},
        {"nearly2", "case.cov", "n % 20 != 0", "2", kKept},
        {"held13", coverage("heldout.bam"), "n % 10 != 0 && $5 > 13", "13", kKept},
        {"every10x10", "heldout.cov", "n % 10 == 0", "$5 * 10", kKept},
        // A tenfold amplicon over a tenth of the targets of a sample thinned
        // to 3% and 5% (4 to 7 reads a target), and a tenfold amplification
        // of every tenth row at 6%: noise puts a part of their targets over
        // 8 times the depth scale, in short runs. The amplicon gained and
        // the spread one called a contig a segment, the rest as the counts
        // give, never as a failed capture.
        {"thin3s1amp10", coverage(thinned("heldout", 300, 1)), "n > 60 && n <= 80", "$5 * 10", kShallowGain},
        {"thin5s5amp10", coverage(thinned("heldout", 500, 5)), "n > 60 && n <= 80", "$5 * 10", kShallowGain},
        {"thin6s1every10", coverage(thinned("heldout", 600, 1)), "n % 10 == 0", "$5 * 10", kSpread},
        // Every second row at a quarter or a fifth of the case's depth, a
        // random three in ten at a quarter: the gain and the loss are hidden.
        // The same at 12.5% and 6.25% of the case's reads (every second row
        // at 4 and at 2 reads).
        {"half37", "case.cov", "n % 2 == 0", "37", kUneven},
        {"half30", "case.cov", "n % 2 == 0", "30", kUneven},
        {"random37", "case.cov", randomRows, "37", kUneven},
        {"thin12half4", coverage(thinned("case", 1250)), "n % 2 == 0", "4", kUneven},
        {"thin6half2", coverage(thinned("case", 625)), "n % 2 == 0", "2", kUneven},
        // One row without reads in a neutral stretch.
        {"lone0", "case.cov", loneRow, "0", kLone},
        // Good captures of any depth say nothing, and a target at 0 reads
        // that chance explains at 3% or 6.25% of the reads (5 to 8 expected)
        // joins its neighbours.
        {"case", "case.cov", "n < 0", "0", kAsCase},
        {"pairnormal", "pairnormal.bam", "", "", kAsCase},
        {"thin12", thinned("case", 1250), "", "", kAsCase},
        {"thin6", thinned("case", 625), "", "", kAsCase},
        {"thin3", thinned("case", 300), "", "", kAsCase},
        {"heldout3", thinned("heldout", 300), "", "", kAsCase},
        // A target with 2 reads of about 15 expected, and one at 0 of about
        // 10 in a one-copy loss: a pair of reads often lands in one target,
        // and as pairs chance gives such counts somewhere in one sample in
        // two.
        {"heldout6s3", thinned("heldout", 625, 3), "", "", kAsCase},
        {"case6s9", thinned("case", 625, 9), "", "", kAsCase},
        // Three amplicons of two targets each at full depth form half the
        // runs of random placement: no sign of a failed capture.
        {"three2x10", "heldout.cov", "n == 21 || n == 22 || n == 95 || n == 96 || n == 141 || n == 142",
         "$5 * 10", kAsCase},
        // A tenfold and a fortyfold amplicon over a tenth of the targets, in
        // counts and in reads, and smaller ones, at full depth and at 3%:
        // gained, every other row neutral.
        {"amp10", "heldout.cov", "n > 60 && n <= 80", "$5 * 10", kGained},
        {"amp40", "heldout.cov", "n > 60 && n <= 80", "$5 * 40", kGained},
        {"ampreads10", "heldout-amp10.bam", "", "", kGained},
        {"small20", "heldout.cov", "n <= 20", "$5 * 20", kGained},
        {"five40", "heldout.cov", "n > 140 && n <= 145", "$5 * 40", kGained},
        {"two3x40", "heldout.cov", "(n >= 21 && n <= 23) || (n >= 141 && n <= 143)", "$5 * 40", kGained},
        {"thin3ten40", coverage(thinned("heldout", 300)), "n > 130 && n <= 140", "$5 * 40", kGained},
        // A fortyfold amplicon at 3% of the reads: the others' five reads
        // are also what a capture that kept only that gene leaves; called as
        // gained, and warned of naming both.
        {"thin3amp40", "heldout-0300.cov", "n > 60 && n <= 80", "$5 * 40", kGainedOrKept},
    };
    const std::string failedWarning = " has failed on ";
    const std::string keptWarning = " times as deep on ";
    const std::string unevenWarning =
        "has log2 ratios that vary from one target to the next with a spread of ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        auto edit = [&](const std::string& out, const std::string& value) {
            testutil::expectRun("cd " + dir_->path() +
                                " && awk -F'\t' -v OFS='\t' '!/^#/ && $1 != \"contig\" { n++; if (" + c.rows +
                                ") $5 = " + value + " } { print }' " + c.input + " > " + out + ".probe.cov");
            return "--algo CNV --coverage " + out + ".probe.cov";
        };
        const bool bam = c.input.size() > 4 && c.input.compare(c.input.size() - 4, 4, ".bam") == 0;
        const std::string input =
            !bam ? edit(name, c.value)
                 : "-i " + (testutil::exists(dir_->path(c.input)) ? c.input : in(c.input)) + " --algo CNV";
        ASSERT_EQ(driver(input + " --pon pon.h5 " + name + ".seg", &log), 0) << log;
        const std::string seg = dataRows(testutil::readFile(dir_->path(name + ".seg")));
        const std::vector<std::string> calls = callPerRow(seg);
        ASSERT_EQ(calls.size(), rows.size()) << seg;
        const std::vector<double> ratios = ratioPerRow(seg);
        // The rows the probe edits (or the rows the copied reads cover),
        // and the probe's counts.
        const std::string picked =
            testutil::capture("cd " + dir_->path() + " && awk -F'\t' '!/^#/ && $1 != \"contig\" { n++; if (" +
                              (bam              ? std::string("$1 == \"chr2\" && $2 <= 14294 && $3 >= 4146")
                               : c.rows.empty() ? "0"
                                                : c.rows) +
                              ") printf \" %s \", $4 }' " + (bam ? std::string("heldout.cov") : c.input));
        auto isPicked = [&](const std::string& row) {
            return picked.find(" " + row + " ") != std::string::npos;
        };
        std::map<std::string, double> probeCounts;
        if (!bam)
            for (const std::string& line :
                 testutil::splitLines(testutil::readFile(dir_->path(name + ".probe.cov")))) {
                const std::vector<std::string> f = testutil::splitTabs(line);
                if (line.empty() || line[0] == '#' || f.size() < 5 || f[0] == "contig") continue;
                probeCounts[f[3]] = std::stod(f[4]);
            }
        const bool failed = log.find(failedWarning) != std::string::npos;
        const bool kept = log.find(keptWarning) != std::string::npos;
        const size_t uneven = log.find("Warning: CNV: sample case " + unevenWarning);
        switch (c.expect) {
            case kAsCase:
                EXPECT_EQ(log.find("Warning: CNV"), std::string::npos) << log;
                // No lone target is a deletion of both copies.
                EXPECT_EQ(seg.find("\t1\t0.000000\t-\n"), std::string::npos) << seg;
                if (name == "case") {
                    EXPECT_EQ(seg, caseSeg);
                }
                break;
            case kAsZero: {
                // Each row without a read is in a segment of ratio 0 called
                // -, every other row keeps its reads; the warning counts them.
                EXPECT_TRUE(failed) << log;
                EXPECT_EQ(uneven, std::string::npos) << log;
                int zeroed = 0;
                for (size_t i = 0; i < rows.size(); ++i) {
                    SCOPED_TRACE(rows[i]);
                    const bool z = isPicked(rows[i]);
                    zeroed += z;
                    EXPECT_EQ(ratios[i] == 0, z) << seg;
                    if (z) {
                        EXPECT_EQ(calls[i], "-");
                    }
                }
                EXPECT_NE(log.find(" has failed on " + std::to_string(zeroed) + " of the " +
                                   std::to_string(rows.size()) + " targets"),
                          std::string::npos)
                    << log;
                break;
            }
            case kKept: {
                // Warned of, naming both causes: the targets far above the
                // depth, each a run of its own, one in forty or more.
                EXPECT_TRUE(kept) << log;
                int high = 0, of = 0, runs = 0;
                double share = 0;
                const int read =
                    kept ? sscanf(log.c_str() + log.find(keptWarning) + keptWarning.size(),
                                  "%d of the %d targets of the Panel of Normals (%lf%%), which form %d run",
                                  &high, &of, &share, &runs)
                         : 0;
                if (kept) {
                    EXPECT_EQ(read, 4) << log;
                    EXPECT_EQ(runs, high) << log;
                    EXPECT_GE(high * 40, of) << log;
                    EXPECT_NE(log.find("a high amplification on a shallow sample gives this, and so does a "
                                       "failed capture that kept only those targets"),
                              std::string::npos)
                        << log;
                }
                fprintf(stderr, "%s: %d of %d targets far above the depth, in %d runs\n", c.name, high, of,
                        runs);
            }
                [[fallthrough]];
            case kSpread:
                // Called as the counts give, a contig one segment, no
                // target at ratio 0.
                EXPECT_FALSE(failed) << log;
                EXPECT_EQ(seg.find("\t0.000000\t"), std::string::npos) << seg;
                EXPECT_EQ(testutil::splitLines(seg).size(), 4u) << seg;
                break;
            case kShallowGain:
                // The amplified rows that read gained, and no other row but
                // one beside them (where the noise of a few reads a target
                // puts the change point); no row that reads at ratio 0 (a
                // row without a read may be).
                EXPECT_FALSE(failed) << log;
                for (size_t i = 0; i < rows.size(); ++i) {
                    SCOPED_TRACE(rows[i]);
                    const double count = probeCounts.at(rows[i]);
                    if (count > 0) {
                        EXPECT_NE(ratios[i], 0) << seg;
                    }
                    if (!isPicked(rows[i])) {
                        const bool beside = (i > 0 && isPicked(rows[i - 1])) ||
                                            (i + 1 < rows.size() && isPicked(rows[i + 1]));
                        if (!beside) {
                            EXPECT_NE(calls[i], "+") << seg;
                        }
                    } else if (count > 0) {
                        EXPECT_EQ(calls[i], "+") << seg;
                    }
                }
                break;
            case kUneven: {
                EXPECT_FALSE(failed) << log;
                EXPECT_NE(uneven, std::string::npos) << log;
                if (uneven == std::string::npos) break;
                // The spread, how many times the one its depth and the panel
                // give, and that one.
                double spread = 0, times = 0, expected = 0;
                ASSERT_EQ(sscanf(log.c_str() + uneven + log.substr(uneven).find(" of ") + 4,
                                 "%lf, %lf times the %lf that its depth and the Panel of Normals give",
                                 &spread, &times, &expected),
                          3)
                    << log;
                // Above five times at full depth; thinned, where the counting
                // noise is most of the bar, above 3.5 times.
                EXPECT_GT(times, c.input == "case.cov" ? 5 : 3.5) << log;
                EXPECT_GT(spread, 1) << log;
                fprintf(stderr, "%s: spread %.2f, %.1f times the %.2f of its depth and the panel\n", c.name,
                        spread, times, expected);
                EXPECT_NE(
                    log.find("give: an uneven capture gives this, and it may hide gains and losses from the "
                             "calls.\n",
                             uneven),
                    std::string::npos)
                    << log;
                break;
            }
            case kLone: {
                EXPECT_EQ(log.find("Warning: CNV"), std::string::npos) << log;
                // The row is a one-probe loss at 0 between two pieces of its
                // neutral segment; every other row keeps the case's call.
                std::vector<std::string> want = caseCalls;
                want[lone] = "-";
                EXPECT_EQ(calls, want);
                EXPECT_EQ(ratios[lone], 0) << seg;
                EXPECT_EQ(ratios[lone - 1], ratios[lone + 1]) << seg;
                EXPECT_NE(seg.find("\t1\t0.000000\t-\n"), std::string::npos) << seg;
                EXPECT_EQ(testutil::splitLines(seg).size(), testutil::splitLines(caseSeg).size() + 2) << seg;
                break;
            }
            case kGained:
            case kGainedOrKept: {
                // An uneven spread may be told beside a high amplicon; no
                // failed capture is.
                EXPECT_FALSE(failed) << log;
                EXPECT_EQ(kept, c.expect == kGainedOrKept) << log;
                if (kept) {
                    EXPECT_NE(
                        log.find("Warning: CNV: sample heldout reads more than 8 times as deep on 19 of the "
                                 "135 targets of the Panel of Normals (14.1%), which form 1 run of "
                                 "consecutive targets, as on the others, whose median count is 5 reads: a "
                                 "high amplification on a shallow sample gives this, and so does a failed "
                                 "capture that kept only those targets"),
                        std::string::npos)
                        << log;
                }
                // The amplified rows (or the rows the copied reads cover)
                // gained, every other row neutral.
                std::vector<std::string> want;
                for (const std::string& r : rows) want.push_back(isPicked(r) ? "+" : "0");
                EXPECT_EQ(calls, want) << seg;
                break;
            }
        }
    }
}

// A normal with a failed capture raises the share of failed targets at
// which cases are warned of; the panel names it when it is built.
TEST_F(CnvDataTest, APanelNamesANormalWithAFailedCapture) {
    ASSERT_TRUE(called()) << log_;
    // The panel's normals have no failed target.
    EXPECT_EQ(log_.find("Warning: CNV: normal"), std::string::npos) << log_;
    // normal03 (the seventh column) at a read, or none, on every fifth row.
    for (const char* reads : {"1", "0"}) {
        SCOPED_TRACE(reads);
        const std::string name = std::string("failed03-") + reads;
        testutil::expectRun(
            "cd " + dir_->path() +
            " && awk -F'\t' -v OFS='\t' '!/^#/ && $1 != \"contig\" { n++; if (n % 5 == 0) $7 = " + reads +
            " } { print }' pon.h5.targetWeights > " + name + ".cov");
        std::string log;
        ASSERT_EQ(driver("--algo CNV --coverage " + name + ".cov --create_pon " + name + ".h5", &log), 0)
            << log;
        EXPECT_NE(
            log.find("Warning: CNV: normal normal03 has failed on 30 of the 135 targets of the Panel of "
                     "Normals (22.2%), where the median normal has failed on 0.0%"),
            std::string::npos)
            << log;
        const size_t first = log.find("Warning: CNV: normal ");
        EXPECT_EQ(log.find("Warning: CNV: normal ", first + 1), std::string::npos) << log;
    }
}

} // namespace
} // namespace quiravel
