// test-processors: 8 CNVTest.CountsEqualSamtoolsAtAnyThreadCount
// test-processors: 8 CNVTest.PanelOfNormals
#include "TestUtil.h"
#include "algo/cnv/PanelOfNormals.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quiravel {
namespace {

using drivertest::kExamples;
const char kContig[] = "20_2000001_2100000";

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Shared inputs, built once: 40 targets with gaps, the example BAM, a copy of
// it as a second sample, and one whose read group names no sample.
class CNVTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir();
        std::ostringstream bed;
        int pos = 1000;
        for (int i = 0; i < 40; ++i) {
            const int len = 120 + (i * 37) % 280;
            bed << kContig << "\t" << pos << "\t" << pos + len << "\tT" << i << "\n";
            pos += len + 600 + (i * 53) % 1400;
        }
        dir_->write("t.bed", bed.str());
        const std::string d = dir_->path();
        testutil::expectRun("cp " + kExamples + "/ref.fa " + kExamples + "/ref.fa.fai " + kExamples +
                            "/sample.bam " + kExamples + "/sample.bam.bai " + d);
        testutil::expectRun("cd " + d +
                            " && samtools view -h sample.bam | sed 's/SM:sample1/SM:other/; s/rg1/rg2/g' | "
                            "samtools view -b -o "
                            "other.bam - && samtools index other.bam");
        testutil::expectRun(
            "cd " + d +
            " && samtools view -h sample.bam | sed 's/\\tSM:sample1//' | samtools view -b -o nosm.bam - && "
            "samtools index nosm.bam");
        // A sample with no reads at all.
        testutil::expectRun(
            "cd " + d +
            " && samtools view -H sample.bam | sed 's/SM:sample1/SM:empty/; s/rg1/rge/g' | samtools "
            "view -b -o empty.bam - && samtools index empty.bam");
        // Six normals: random shares of the example, each its own sample.
        for (int i = 1; i <= 6; ++i) {
            const std::string n = std::to_string(i);
            testutil::expectRun("cd " + d + " && samtools view -h -s " + std::to_string(10 + i) + "." +
                                std::to_string(5 + i) + " sample.bam | sed 's/SM:sample1/SM:n" + n +
                                "/; s/rg1/rgn" + n + "/g' | samtools view -b -o n" + n +
                                ".bam - && samtools index n" + n + ".bam");
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static int driver(const std::string& args, std::string* out = nullptr) {
        return testutil::run(
            "cd " + dir_->path() + " && " + drivertest::driverCommand("-r ref.fa " + args) + " 2>&1", out);
    }
    static std::string path(const std::string& name) { return dir_->path(name); }

    static testutil::TempDir* dir_;
};

testutil::TempDir* CNVTest::dir_ = nullptr;

TEST_F(CNVTest, CountsEqualSamtoolsAtAnyThreadCount) {
    std::string log;
    ASSERT_EQ(driver("-t 1 -i sample.bam --algo CNV --target t.bed --create_coverage c1.tsv", &log), 0)
        << log;
    EXPECT_NE(log.find("Target list (total 40)."), std::string::npos) << log;
    ASSERT_EQ(driver("-t 8 -i sample.bam --algo CNV --target t.bed --create_coverage c8.tsv", &log), 0)
        << log;
    const std::string c1 = testutil::readFile(path("c1.tsv"));
    EXPECT_EQ(c1, testutil::readFile(path("c8.tsv")));
    EXPECT_EQ(c1.substr(0, c1.find("\n", c1.find("contig"))),
              "##fileFormat  = tsv\n##title= Read counts per target and "
              "sample\ncontig\tstart\tstop\tname\tsample1");

    // The padded targets as written, counted by samtools: the reads
    // overlapping each, leaving out the default mask's unmapped, QC-failed
    // and duplicate reads (secondary and supplementary reads count).
    testutil::expectRun("cd " + dir_->path() +
                        " && grep -v '^#' c1.tsv | tail -n +2 | cut -f1-4 > padded.bed");
    const std::string peer = testutil::capture(
        "cd " + dir_->path() + " && samtools bedcov -c -G 0x604 padded.bed sample.bam | cut -f4,6");
    const std::string ours =
        testutil::capture("cd " + dir_->path() + " && grep -v '^#' c1.tsv | tail -n +2 | cut -f4,5");
    EXPECT_EQ(ours, peer);
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 40);
    // Padding 250 on both sides: the first target [1000, 1120) becomes [750, 1370).
    EXPECT_NE(c1.find(std::string(kContig) + "\t750\t1370\tT0\t"), std::string::npos) << c1;
}

TEST_F(CNVTest, RecordsWithoutBasesAreNotCounted) {
    // Every seventh record loses its SEQ and QUAL ("*"): samtools counts
    // such records, the counting here does not, so ours equal samtools' on
    // the BAM without them and fall short on the BAM with them.
    const std::string d = "cd " + dir_->path() + " && ";
    testutil::expectRun(
        d + "samtools view -h sample.bam | awk 'BEGIN { OFS = \"\\t\" } /^@/ { print; next } "
            "{ if (++n % 7 == 0) { $10 = \"*\"; $11 = \"*\" } print }' | samtools view -b -o "
            "noseq.bam - && samtools index noseq.bam && samtools view -h noseq.bam | awk '/^@/ || "
            "$10 != \"*\"' | samtools view -b -o withseq.bam - && samtools index withseq.bam");
    std::string log;
    ASSERT_EQ(driver("-i noseq.bam --algo CNV --target t.bed --create_coverage noseq.tsv", &log), 0) << log;
    testutil::expectRun(d + "grep -v '^#' noseq.tsv | tail -n +2 | cut -f1-4 > noseq.bed");
    const std::string ours = testutil::capture(d + "grep -v '^#' noseq.tsv | tail -n +2 | cut -f4,5");
    EXPECT_EQ(ours, testutil::capture(d + "samtools bedcov -c -G 0x604 noseq.bed withseq.bam | cut -f4,6"));
    EXPECT_NE(ours, testutil::capture(d + "samtools bedcov -c -G 0x604 noseq.bed noseq.bam | cut -f4,6"));
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 40);
}

TEST_F(CNVTest, SamplesColumnsAndCoverageRoundTrip) {
    std::string log;
    ASSERT_EQ(driver("-i sample.bam -i other.bam --algo CNV --target t.bed --create_coverage two.tsv", &log),
              0)
        << log;
    const std::string two = testutil::readFile(path("two.tsv"));
    // Columns in byte order of the sample names; the copy counts the same.
    EXPECT_NE(two.find("name\tother\tsample1\n"), std::string::npos);
    std::istringstream in(two);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.compare(0, 6, "contig") == 0) continue;
        std::vector<std::string> f;
        std::istringstream fs(line);
        std::string x;
        while (std::getline(fs, x, '\t')) f.push_back(x);
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_EQ(f[4], f[5]) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 40);

    // The coverage file alone gives the same file back; with a BAM its
    // columns follow the BAM's.
    ASSERT_EQ(driver("--algo CNV --coverage two.tsv --create_coverage back.tsv", &log), 0) << log;
    EXPECT_EQ(testutil::readFile(path("back.tsv")), two);
    testutil::expectRun("cd " + dir_->path() + " && cut -f1-5 two.tsv > other.tsv");
    ASSERT_EQ(driver("-i sample.bam --algo CNV --coverage other.tsv --create_coverage joined.tsv", &log), 0)
        << log;
    EXPECT_NE(testutil::readFile(path("joined.tsv")).find("name\tsample1\tother\n"), std::string::npos);
    // sample1 would go in twice, once from each: refused at set-up, naming
    // it and the file; other, given only in the file, is not named.
    EXPECT_EQ(driver("-i sample.bam --algo CNV --coverage two.tsv --create_coverage twice.tsv", &log), 1)
        << log;
    EXPECT_NE(log.find("CNV: sample sample1 of the coverage file two.tsv is also a sample of the input BAM "
                       "files; it would be taken twice, once from each"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("sample other of the coverage file"), std::string::npos) << log;
    EXPECT_FALSE(testutil::exists(path("twice.tsv")));
}

TEST_F(CNVTest, Splitting) {
    // One long interval (2,000 bases padded to 2,500) split into pieces of
    // 2500 / (2500 / 1000) = 1250; -1 keeps overlapping targets apart.
    dir_->write("long.bed", std::string(kContig) + "\t10000\t12000\tL\n" + kContig + "\t20000\t20100\ta\n" +
                                kContig + "\t20200\t20300\tb\n" + kContig + "\t30000\t30100\tc\n" + kContig +
                                "\t40000\t40100\td\n");
    std::string log;
    ASSERT_EQ(
        driver("-i sample.bam --algo CNV --target long.bed --target_min_split 1000 --create_coverage s.tsv",
               &log),
        0)
        << log;
    const std::string s = testutil::readFile(path("s.tsv"));
    EXPECT_NE(s.find(std::string(kContig) + "\t9750\t11000\tL_0\t"), std::string::npos) << s;
    EXPECT_NE(s.find(std::string(kContig) + "\t11000\t12250\tL_1\t"), std::string::npos) << s;
    EXPECT_NE(s.find(std::string(kContig) + "\t19750\t20550\ta|b\t"), std::string::npos) << s;
    ASSERT_EQ(
        driver("-i sample.bam --algo CNV --target long.bed --target_min_split -1 --create_coverage o.tsv",
               &log),
        0)
        << log;
    const std::string o = testutil::readFile(path("o.tsv"));
    // [19750, 20350) and [19950, 20550) are cut at (20350 + 19950 + 1) / 2.
    EXPECT_NE(o.find(std::string(kContig) + "\t19750\t20150\ta\t"), std::string::npos) << o;
    EXPECT_NE(o.find(std::string(kContig) + "\t20150\t20550\tb\t"), std::string::npos) << o;
}

// A lone target without reads is judged by the count the case's own
// corrections expect there. Ten normals read a tenth of the targets (the
// low end of a GC slope) at 2^-2.5 to 2^-4.5 of the others' 300 reads, and
// the case at 2^-6.1 (4 or 5 reads): before its corrections its depth gives
// such a target about 29 reads, after them about 5. At 0 reads, a count
// that chance gives somewhere among the targets in most samples, it joins
// its neighbours; a target of the others at 0 where about 300 are expected
// is a deletion of both copies, a segment of its own.
TEST_F(CNVTest, ALoneTargetWithoutReadsIsJudgedByTheCountItsCorrectionsExpect) {
    const int n = 120;
    auto low = [](int i) { return i % 10 == 5; };
    // A fixed jitter of up to 5% per target and sample.
    auto jitter = [](int i, int j) {
        const uint64_t h = (static_cast<uint64_t>(i) * 7919 + static_cast<uint64_t>(j) * 104729 + 12345) *
                           2654435761ull % (1ull << 32);
        return 1 + 0.05 * (static_cast<double>(h) / (1ull << 31) - 1);
    };
    auto coverage = [&](const std::vector<std::string>& names,
                        const std::vector<std::vector<long>>& columns) {
        std::ostringstream out;
        out << "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname";
        for (const std::string& s : names) out << "\t" << s;
        out << "\n";
        for (int i = 0; i < n; ++i) {
            out << kContig << "\t" << 1000 + 800 * i << "\t" << 1200 + 800 * i << "\tT" << i;
            for (const std::vector<long>& c : columns) out << "\t" << c[i];
            out << "\n";
        }
        return out.str();
    };
    std::vector<std::string> names;
    std::vector<std::vector<long>> normals;
    for (int j = 0; j < 10; ++j) {
        const double slope = 2.5 + 2.0 * j / 9;
        names.push_back("gc" + std::to_string(j));
        normals.emplace_back();
        for (int i = 0; i < n; ++i)
            normals.back().push_back(std::lround(300 * std::exp2(low(i) ? -slope : 0) * jitter(i, j)));
    }
    dir_->write("gc-normals.cov", coverage(names, normals));
    std::string log;
    // Every target kept: the low end is a tenth of them.
    ASSERT_EQ(
        driver("--algo CNV --coverage gc-normals.cov --min_median_target_percentile 0 --create_pon gc.h5",
               &log),
        0)
        << log;
    const struct {
        const char* name;
        int zero; // the target at 0 reads
        bool own; // a segment of its own
    } cases[] = {{"low end", 45, false}, {"elsewhere", 80, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<long> reads;
        for (int i = 0; i < n; ++i)
            reads.push_back(std::lround(300 * std::exp2(low(i) ? -6.1 : 0) * jitter(i, 99)));
        reads[c.zero] = 0;
        dir_->write("gc-case.cov", coverage({"case"}, {reads}));
        ASSERT_EQ(driver("--algo CNV --coverage gc-case.cov --pon gc.h5 gc.seg", &log), 0) << log;
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        std::vector<std::string> rows;
        for (const std::string& line : testutil::splitLines(testutil::readFile(path("gc.seg"))))
            if (!line.empty() && line[0] != '#' && line.compare(0, 7, "Sample\t") != 0) {
                const std::vector<std::string> f = testutil::splitTabs(line);
                rows.push_back(f.at(4) + " " + f.at(5) + " " + f.at(6));
            }
        if (c.own) {
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[0].substr(0, rows[0].find(' ')), std::to_string(c.zero));
            EXPECT_EQ(rows[1], "1 0.000000 -");
            EXPECT_EQ(rows[2].substr(0, rows[2].find(' ')), std::to_string(n - c.zero - 1));
        } else {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].substr(0, rows[0].find(' ')), std::to_string(n));
            EXPECT_EQ(rows[0].substr(rows[0].size() - 2), " 0");
        }
    }
}

TEST_F(CNVTest, PanelOfNormals) {
    std::string normals;
    for (int i = 1; i <= 6; ++i) normals += "-i n" + std::to_string(i) + ".bam ";
    std::string log;
    ASSERT_EQ(driver("-t 1 " + normals + "--algo CNV --target t.bed --create_pon p1.h5", &log), 0) << log;
    EXPECT_NE(log.find("Starting QC with 6 eigen-samples."), std::string::npos) << log;
    EXPECT_NE(log.find("Saving panel of normals to p1.h5."), std::string::npos) << log;
    ASSERT_EQ(driver("-t 8 " + normals + "--algo CNV --target t.bed --create_pon p8.h5", &log), 0) << log;
    const std::string dump = " | tail -n +2";
    const std::string d = "cd " + dir_->path() + " && ";
    EXPECT_EQ(testutil::capture(d + "h5dump p1.h5" + dump), testutil::capture(d + "h5dump p8.h5" + dump));
    EXPECT_EQ(testutil::readFile(path("p1.h5.targetWeights")),
              testutil::readFile(path("p8.h5.targetWeights")));
    EXPECT_NE(testutil::readFile(path("p1.h5.targetWeights")).find("name\tn1\tn2\tn3\tn4\tn5\tn6\n"),
              std::string::npos);
    // The panel and its coverage name one run tag (read with h5py).
    const std::string panelTag = testutil::capture(
        d +
        "/usr/bin/python3 -c \"import h5py; print(h5py.File('p1.h5', 'r')['/run_tag/values'][0].decode())\"");
    ASSERT_EQ(panelTag.size(), 33u) << panelTag;
    EXPECT_NE(testutil::readFile(path("p1.h5.targetWeights"))
                  .find("##title= Read counts per target and sample\n##runTag=" + panelTag),
              std::string::npos);

    auto pon = PanelOfNormals::load(path("p1.h5"));
    EXPECT_EQ(pon->rawTargets.size(), 40u) << "every target of the run";
    EXPECT_EQ(pon->fntControlMatrix->nRows, static_cast<int>(pon->targetFactors.size()));
    EXPECT_EQ(pon->logNormals->nRows, pon->nTargets);
    EXPECT_EQ(pon->nSamples, 6);
    EXPECT_GE(pon->nEigen, 1);
    for (double v : pon->targetVariances) EXPECT_TRUE(std::isfinite(v) && v >= 0);
    // The stored reduced pseudo-inverse is numpy's pinv of the (T x k) reduced matrix.
    const std::string check = testutil::capture(
        d + "/usr/bin/python3 -c \"import h5py, numpy as np; f = h5py.File('p1.h5', 'r'); "
            "r = f['/reduced_pon/block0_values'][()].T; p = f['/reduced_pon_pinv/block0_values'][()]; "
            "print(float(np.max(np.abs(np.linalg.pinv(r) - p)) / np.max(np.abs(p))))\"");
    EXPECT_LT(std::stod(check), 1e-9) << check;

    // A normal without reads on the targets is left out with a warning
    // naming it (its fractions would be NaN).
    ASSERT_EQ(driver(normals + "-i empty.bam --algo CNV --target t.bed --create_pon pe.h5", &log), 0) << log;
    EXPECT_NE(log.find("Warning: sample empty has no reads on the targets"), std::string::npos) << log;
    auto pe = PanelOfNormals::load(path("pe.h5"));
    EXPECT_EQ(pe->nSamples, 6);
    EXPECT_EQ(pe->fntControlMatrix->nCols, 6);

    // A fixed eigen-sample count, no QC pass.
    ASSERT_EQ(
        driver(normals + "--algo CNV --target t.bed --create_pon --no_qc --num_eigen_samples 3 p3.h5", &log),
        0)
        << log;
    EXPECT_EQ(log.find("Starting QC"), std::string::npos);
    EXPECT_EQ(PanelOfNormals::load(path("p3.h5"))->nEigen, 3);

    // Calling one case against the panel: the tangent-normalised table has
    // one line per panel target in the panel's order with 1-based starts,
    // the segments cover those targets, and any thread count gives the same.
    ASSERT_EQ(driver("-t 1 -i sample.bam --algo CNV --pon p1.h5 c1.seg", &log), 0) << log;
    ASSERT_EQ(driver("-t 8 -i sample.bam --algo CNV --pon p1.h5 c8.seg", &log), 0) << log;
    EXPECT_EQ(testutil::readFile(path("c1.seg")), testutil::readFile(path("c8.seg")));
    EXPECT_EQ(testutil::readFile(path("c1.seg.tn.tsv")), testutil::readFile(path("c8.seg.tn.tsv")));
    // Each file of the call first names the run's tag, the same in all.
    std::istringstream tn(testutil::readFile(path("c1.seg.tn.tsv")));
    std::string line, tag;
    std::getline(tn, tag);
    ASSERT_EQ(tag.rfind("##runTag=", 0), 0u) << tag;
    tag = tag.substr(9);
    EXPECT_EQ(tag.size(), 32u);
    // Then the digest of its rows (every line below).
    std::string digest;
    std::getline(tn, digest);
    ASSERT_EQ(digest.rfind("##rowsDigest=", 0), 0u) << digest;
    const std::string tnText = testutil::readFile(path("c1.seg.tn.tsv"));
    EXPECT_EQ(digest.substr(13), testutil::capture("tail -n +3 " + path("c1.seg.tn.tsv") +
                                                   " | sha256sum | cut -c1-64 | tr -d '\\n'"))
        << tnText.substr(0, 200);
    std::getline(tn, line);
    EXPECT_EQ(line, "contig\tstart\tstop\tname\tsample1");
    int rows = 0;
    while (std::getline(tn, line)) {
        std::istringstream f(line);
        std::string contig, name;
        unsigned start, end;
        double v;
        f >> contig >> start >> end >> name >> v;
        ASSERT_LT(rows, static_cast<int>(pon->logNormals->targets.size()));
        const auto& t = pon->logNormals->targets[rows];
        EXPECT_EQ(name, t.name);
        EXPECT_EQ(start, t.start + 1);
        EXPECT_EQ(end, t.end);
        EXPECT_TRUE(std::isfinite(v)) << line;
        ++rows;
    }
    EXPECT_EQ(rows, pon->nTargets);
    std::istringstream seg(testutil::readFile(path("c1.seg")));
    std::getline(seg, line);
    EXPECT_EQ(line, "#runTag=" + tag);
    std::getline(seg, line);
    EXPECT_EQ(line, "#rowsDigest=" + testutil::capture("tail -n +3 " + path("c1.seg") +
                                                       " | sha256sum | cut -c1-64 | tr -d '\\n'"));
    std::getline(seg, line);
    EXPECT_EQ(line, "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call");
    int probes = 0;
    while (std::getline(seg, line)) {
        std::istringstream f(line);
        std::string sample, contig, call;
        int start, end, n;
        double mean;
        f >> sample >> contig >> start >> end >> n >> mean >> call;
        EXPECT_EQ(sample, "sample1");
        EXPECT_TRUE(call == "+" || call == "-" || call == "0") << line;
        EXPECT_GT(mean, 0);
        probes += n;
    }
    EXPECT_EQ(probes, pon->nTargets);
    EXPECT_NE(testutil::readFile(path("c1.seg.targetWeights")).find("\n##runTag=" + tag + "\n"),
              std::string::npos);
    // A gain: the reads of targets T10..T21 once more (renamed), so about
    // twice the copies there; the one gained segment covers those targets.
    const int gainStart = std::stoi(testutil::capture("sed -n 11p " + path("t.bed") + " | cut -f2"));
    const int gainEnd = std::stoi(testutil::capture("sed -n 22p " + path("t.bed") + " | cut -f3"));
    testutil::expectRun(
        d + "samtools view -h sample.bam " + kContig + ":" + std::to_string(gainStart) + "-" +
        std::to_string(gainEnd) +
        " | awk 'BEGIN{OFS=\"\\t\"} /^@/{print;next}{$1=$1\"_again\"; print}' | samtools "
        "view -b -o again.bam - && samtools merge -f gain.bam sample.bam again.bam && samtools "
        "index gain.bam");
    ASSERT_EQ(driver("-i gain.bam --algo CNV --pon p1.h5 gain.seg", &log), 0) << log;
    std::istringstream gained(testutil::readFile(path("gain.seg")));
    std::getline(gained, line); // the run tag
    std::getline(gained, line); // the digest of the rows
    std::getline(gained, line);
    int plus = 0, minus = 0;
    while (std::getline(gained, line)) {
        std::istringstream f(line);
        std::string sample, contig, call;
        int start, end, n;
        double mean;
        f >> sample >> contig >> start >> end >> n >> mean >> call;
        if (call == "-") ++minus;
        if (call != "+") continue;
        ++plus;
        EXPECT_NEAR(start, gainStart, 1500) << line;
        EXPECT_NEAR(end, gainEnd, 1500) << line;
        EXPECT_GT(mean, 1.5) << line;
    }
    EXPECT_EQ(plus, 1);
    EXPECT_EQ(minus, 0);

    // With debug set, the scaled case counts and the two debug tables too.
    ASSERT_EQ(driver("-i sample.bam --algo CNV --pon p1.h5 --debug 1 cd.seg", &log), 0) << log;
    EXPECT_TRUE(exists(path("cd.segfnt.txt")));
    EXPECT_TRUE(exists(path("cd.seg.betaHats.txt")));
    const std::string pre = testutil::readFile(path("cd.seg.preTangent.txt"));
    EXPECT_EQ(pre.rfind("contig\tstart\tstop\tname\tsample1\n", 0), 0u) << pre.substr(0, 80);
    EXPECT_EQ(testutil::readFile(path("cd.seg")), testutil::readFile(path("c1.seg")));

    // A calling run takes exactly one case sample and leaves nothing behind
    // when refused.
    EXPECT_NE(driver("-i sample.bam -i other.bam --algo CNV --pon p1.h5 c2.seg", &log), 0);
    EXPECT_NE(log.find("Only a single-sample BAM file"), std::string::npos) << log;
    EXPECT_FALSE(exists(path("c2.seg")));
    EXPECT_FALSE(exists(path("c2.seg.tn.tsv")));
}

// A panel and its coverage file, and a call's segments, table and coverage,
// are each one group: a SIGTERM while it is renamed leaves all new or all old.
TEST_F(CNVTest, ASigtermWhileOutputsArePublishedLeavesThemWhole) {
    const std::string d = path("group");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    auto panel = [&](int normals) {
        std::vector<std::string> args = {"-r", path("ref.fa")};
        for (int i = 1; i <= normals; ++i)
            args.insert(args.end(), {"-i", path("n" + std::to_string(i) + ".bam")});
        args.insert(args.end(), {"--algo", "CNV", "--target", path("t.bed"), "--create_pon", d + "/pon.h5"});
        return args;
    };
    drivertest::expectGroupWholeAfterSigterm(panel(5), panel(6), {d + "/pon.h5", d + "/pon.h5.targetWeights"},
                                             d);
    auto call = [&](const std::string& bam) {
        return std::vector<std::string>{"-r",  path("ref.fa"), "-i",          path(bam),   "--algo",
                                        "CNV", "--pon",        d + "/pon.h5", d + "/c.seg"};
    };
    drivertest::expectGroupWholeAfterSigterm(call("sample.bam"), call("n1.bam"),
                                             {d + "/c.seg", d + "/c.seg.tn.tsv", d + "/c.seg.targetWeights"},
                                             d);
}

// A panel is called only beside its own counts: a panel put beside the
// counts of another panel (by a copy, or by a kill -9 between the renames
// of the run that makes it) is refused, naming both files.
TEST_F(CNVTest, APanelBesideTheCountsOfAnotherIsRefused) {
    std::string normals, log;
    for (int i = 1; i <= 6; ++i) normals += "-i n" + std::to_string(i) + ".bam ";
    testutil::expectRun("mkdir -p " + path("six") + " " + path("five") + " " + path("mix") + " " +
                        path("killed"));
    ASSERT_EQ(driver(normals + "--algo CNV --target t.bed --create_pon six/pon.h5", &log), 0) << log;
    ASSERT_EQ(driver(normals.substr(10) + "--algo CNV --target t.bed --create_pon five/pon.h5", &log), 0)
        << log;
    ASSERT_EQ(driver("-i sample.bam --algo CNV --pon six/pon.h5 six/c.seg", &log), 0) << log;
    EXPECT_EQ(log.find("run tag"), std::string::npos) << log;

    testutil::expectRun(
        "cd " + path("") +
        " && cp six/pon.h5 mix/ && cp five/pon.h5.targetWeights mix/ && cp five/pon.h5* killed/");
    std::vector<std::string> args = {"-r", path("ref.fa")};
    for (int i = 1; i <= 6; ++i) args.insert(args.end(), {"-i", path("n" + std::to_string(i) + ".bam")});
    args.insert(args.end(),
                {"--algo", "CNV", "--target", path("t.bed"), "--create_pon", path("killed/pon.h5")});
    drivertest::PausedRun p = drivertest::startPaused(args, "publish_group", path("paused.err"));
    ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << testutil::readFile(p.errPath);
    kill(p.pid, SIGKILL);
    int st = 0;
    waitpid(p.pid, &st, 0);
    for (const char* dir : {"mix", "killed"}) {
        SCOPED_TRACE(dir);
        const std::string d = dir;
        const int status = driver("-i sample.bam --algo CNV --pon " + d + "/pon.h5 " + d + "/c.seg", &log);
        EXPECT_EQ(status, 255) << log;
        for (const std::string& word : {d + "/pon.h5 (run tag ", d + "/pon.h5.targetWeights (run tag ",
                                        std::string("written by different runs")})
            EXPECT_NE(log.find(word), std::string::npos) << word << " in " << log;
        EXPECT_FALSE(exists(path(d + "/c.seg")));
    }
}

// A damaged panel is refused with the file named, and the calling run
// publishes none of its outputs; a full disk under a new panel is reported
// as such and leaves nothing.
TEST_F(CNVTest, DamagedPanelAndFullDisk) {
    std::string normals;
    for (int i = 1; i <= 6; ++i) normals += "-i n" + std::to_string(i) + ".bam ";
    std::string log;
    ASSERT_EQ(driver(normals + "--algo CNV --target t.bed --create_pon dp.h5", &log), 0) << log;
    const std::string tool = "/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cnv/pon_tool.py ";
    // The library's own metadata sized past the file (a local heap of 2^49
    // bytes) is refused before the library would try to allocate it.
    const std::pair<std::string, std::string> cases[] = {
        {"heap bad.h5 /target_factors/index object-size",
         "Panel of Normals input file bad.h5 is damaged: string"},
        {"heap bad.h5 /target_factors/index collection-size",
         "Panel of Normals input file bad.h5 is damaged: string"},
        {"heap bad.h5 /target_factors/index ref-index",
         "Panel of Normals input file bad.h5 is damaged: string"},
        {"heap bad.h5 /target_factors/index ref-length",
         "Panel of Normals input file bad.h5 is damaged: string"},
        {"localheap bad.h5", "Panel of Normals input file bad.h5 is damaged: a heap of names."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        testutil::expectRun("cd " + dir_->path() + " && cp dp.h5 bad.h5 && " + tool + c.first);
        const int status = driver("-i sample.bam --algo CNV --pon bad.h5 bad.seg", &log);
        EXPECT_TRUE(status == 1 || status == 255) << status << "\n" << log;
        EXPECT_NE(log.find(c.second), std::string::npos) << log;
        for (const char* out : {"bad.seg", "bad.seg.tn.tsv", "bad.seg.targetWeights"})
            EXPECT_FALSE(exists(path(out))) << out;
    }

    const std::string full = path("full");
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (testutil::run("mount -t tmpfs -o size=64k tmpfs " + full + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a file system here";
    // Room for the coverage file, not for the panel.
    testutil::expectRun("head -c 40000 /dev/zero > " + full + "/filler");
    const int status = driver(normals + "--algo CNV --target t.bed --create_pon full/pon.h5", &log);
    EXPECT_TRUE(status == 1 || status == 255) << status << "\n" << log;
    EXPECT_NE(log.find("CNV: Failed to write to file full/pon.h5: No space left on device"),
              std::string::npos)
        << log;
    EXPECT_EQ(testutil::listDir(full), std::vector<std::string>{"filler"});
    EXPECT_EQ(testutil::run("umount " + full), 0);
}

TEST_F(CNVTest, Help) {
    std::string out;
    ASSERT_EQ(testutil::run(std::string(DRIVER_BIN) + " --help algo CNV 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("Usage for CNV: Two algo modes: \n"), 0u) << out;
    // Calling takes the targets from the panel: the usage gives no --target.
    EXPECT_NE(out.find("  2. Call Copy Number Variant (the panel holds the targets):\n      driver -r "
                       "reference.fasta -i BAM_file1 [driver_options] \\\n         --algo CNV [algo_options] "
                       "\\\n         --pon input_pon.h5 output_vcall\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Target minimum split size."), std::string::npos);
    // A panel is made from three normals or more.
    EXPECT_NE(out.find("-i BAM_file1 -i BAM_file2 -i BAM_file3 \\\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      --create_coverage "), std::string::npos) << out;
    EXPECT_EQ(out.find("--min_target_per_segment"), std::string::npos) << "unlisted options stay out";
    ASSERT_EQ(testutil::run(std::string(DRIVER_BIN) + " --help algo 2>&1", &out), 0);
    EXPECT_NE(out.find("  CNV\n"), std::string::npos) << out;
}

TEST_F(CNVTest, BadInput) {
    dir_->write("dup.bed", std::string(kContig) + "\t100\t200\tx\n" + kContig + "\t5000\t5100\tx\n");
    dir_->write("noname.bed", std::string(kContig) + "\t100\t200\n" + kContig + "\t5000\t5100\n");
    dir_->write("few.bed", std::string(kContig) + "\t100\t200\ta\n" + kContig + "\t5000\t5100\tb\n");
    dir_->write("bad.tsv", "contig\tstart\tstop\tname\ts\n" + std::string(kContig) + "\t1\t2\tt\tNaNx\n");
    struct Case {
        std::string args, message;
    };
    const std::string base = "-i sample.bam --algo CNV ";
    const std::vector<Case> cases = {
        {base + "--create_coverage out.tsv", "CNV: missing target file."},
        {base + "--target t.bed --create_coverage", "CNV: missing output file"},
        {base + "--target t.bed --create_coverage out.tsv extra", "CNV: extra argument after output"},
        {base + "--target t.bed --kmax 0 --create_coverage out.tsv", "CNV: kmax should be at least 1."},
        {base + "--target t.bed --kmax 60 --create_coverage out.tsv",
         "CNV: nmin should be larger than 4 * kmax."},
        {base + "--target t.bed --alpha 1 --create_coverage out.tsv",
         "CNV: alpha should lie between 0 and 1."},
        {base + "--target t.bed --trim 0.5 --create_coverage out.tsv",
         "CNV: trim should lie between 0 and 0.5."},
        {base + "--target t.bed --target_min_split 9 --create_coverage out.tsv",
         "CNV: Split size is too small to be feasible for CNV."},
        {base + "--target t.bed --nperm 5 --create_coverage out.tsv", "nperm"},
        {base + "--target t.bed --undo_splits maybe --create_coverage out.tsv", "undo_splits"},
        {base + "--target t.bed --create_pon --create_coverage out.tsv", "cannot be used together"},
        {base + "--target t.bed out.tsv", "CNV: You need to define the file of Panel of Normals"},
        {base + "--pon x.h5 out.tsv", "x.h5"},
        {base + "--pon x.h5 no/such/dir/out.tsv", "no/such/dir/out.tsv"},
        {base + "--target t.bed --create_pon --pon x.h5 out.tsv", "CNV: No need to specify --target"},
        {base + "--create_pon --pon x.h5 out.tsv",
         "You should not define input Panel of Normals(PoN) file to create PoN."},
        {"-i sample.bam -i other.bam --algo CNV --target t.bed --create_pon out.tsv",
         "Need more than two samples to create a Panel of Normals."},
        {base + "--target t.bed --coverage x.tsv --create_coverage out.tsv",
         "CNV: No need to specify --target when coverage file is specified."},
        {"--algo CNV --target t.bed --create_coverage out.tsv",
         "You need to specify either the input BAM file(s) or input target weight file"},
        {base + "--target dup.bed --create_coverage out.tsv", "Target name x is not unique."},
        {base + "--target noname.bed --create_coverage out.tsv", "Target name cannot be empty"},
        {base + "--target few.bed --create_coverage out.tsv", "Need more target probes for CNV calling."},
        {"-i nosm.bam --algo CNV --target t.bed --create_coverage out.tsv", "has no SM tag"},
        {"--algo CNV --coverage bad.tsv --create_coverage out.tsv", "bad.tsv: line 2"},
        {base + "--target t.bed --create_coverage no/such/dir/out.tsv", "no/such/dir/out.tsv"},
    };
    for (const Case& c : cases) {
        std::string log;
        // Option errors end with status 1; errors found once the run has
        // started end as every failed run does.
        const int status = driver(c.args, &log);
        EXPECT_TRUE(status == 1 || status == 255) << status << " " << c.args << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.args << "\n" << log;
        EXPECT_FALSE(exists(path("out.tsv"))) << c.args;
    }
}

// The numbers of a coverage file are read as written: positions in base-10
// digits (a 0 before the others is decimal), read counts decimal, finite,
// not negative and at most 10^9 (more than any target holds). A refusal
// names the file, the line and the value.
TEST_F(CNVTest, CoverageNumbersAreReadAsWritten) {
    std::string log;
    ASSERT_EQ(driver("-i sample.bam --algo CNV --target t.bed --create_coverage plain.tsv", &log), 0) << log;
    // The first data row's field `column` set to `value` (`value` with "@"
    // for what it held).
    auto edited = [&](const std::string& name, int column, const std::string& value) {
        testutil::expectRun("cd " + dir_->path() + " && awk -F'\t' -v OFS='\t' -v v='" + value +
                            "' '!/^#/ && $1 != \"contig\" && !done { sub(/@/, $" + std::to_string(column) +
                            ", v); $" + std::to_string(column) + " = v; done = 1 } { print }' plain.tsv > " +
                            name);
    };
    edited("padded.tsv", 2, "00@");
    ASSERT_EQ(driver("--algo CNV --coverage padded.tsv --create_coverage back.tsv", &log), 0) << log;
    EXPECT_EQ(testutil::readFile(path("back.tsv")), testutil::readFile(path("plain.tsv")));
    // 10^9 reads on a target are still taken.
    edited("most.tsv", 5, "1000000000");
    ASSERT_EQ(driver("--algo CNV --coverage most.tsv --create_coverage most.out.tsv", &log), 0) << log;
    EXPECT_NE(testutil::readFile(path("most.out.tsv")).find("\t1e+09\n"), std::string::npos);
    const std::string firstRow = testutil::capture("cd " + dir_->path() + " && grep -n -m1 '^" + kContig +
                                                   "' plain.tsv | cut -d: -f1");
    const std::string line = firstRow.substr(0, firstRow.find('\n'));
    const std::string position = "\" is not a position (base-10 digits)";
    const std::string count = "\" is not a read count (a finite decimal number, 0 or more)";
    const std::string most = "\" is more reads than any one target holds (1000000000 at most)";
    const struct {
        int column;
        const char *value, *rule;
    } cases[] = {
        {2, "0x10", position.c_str()},
        {2, "@abc", position.c_str()},
        {2, "+@", position.c_str()},
        {3, "@x", position.c_str()},
        {5, "inf", count.c_str()},
        {5, "nan", count.c_str()},
        {5, "-5", count.c_str()},
        {5, "-1e9", count.c_str()},
        {5, "0x10", count.c_str()},
        {5, "12abc", count.c_str()},
        {5, "1e20", most.c_str()},
        {5, "1000000001", most.c_str()},
        {5, "99999999999999999999", most.c_str()},
    };
    for (const auto& c : cases) {
        edited("bad.cov.tsv", c.column, c.value);
        const std::string row =
            testutil::capture("cd " + dir_->path() + " && sed -n " + line + "p bad.cov.tsv");
        const std::string shown = testutil::splitTabs(row.substr(0, row.find('\n'))).at(c.column - 1);
        EXPECT_EQ(driver("--algo CNV --coverage bad.cov.tsv --create_coverage out.tsv", &log), 255) << log;
        EXPECT_NE(log.find("in target weights file bad.cov.tsv: line " + line + ": \"" + shown + c.rule),
                  std::string::npos)
            << c.value << "\n"
            << log;
        EXPECT_FALSE(exists(path("out.tsv"))) << c.value;
    }
}

} // namespace
} // namespace quiravel
