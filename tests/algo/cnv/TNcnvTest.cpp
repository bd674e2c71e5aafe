// test-processors: 2 TNcnvTest.MergingScheduleSetsTheNumberOfFits
// test-processors: 4 TNcnvTest.TwoGroupsInOneRunMatchSeparateRuns
#include "algo/cnv/TNcnv.h"
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace quiravel {
namespace {

const std::string kData = drivertest::kData + "/cnv";

struct Truth {
    std::string contig;
    long start, end;
    int copiesA, copiesB;
    double log2, maf;
};

// A seeded tumor/normal pair with planted copy-number and allelic segments,
// a panel of normals made from it, the tumor called against the panel, and
// TNcnv at 1 and at 8 threads: made once per build tree (the driver is one of
// the fixture's inputs) and copied for each test program.
class TNcnvTest : public ::testing::Test {
protected:
    // The data maker's modules and its index of the reference.
    inline static const std::vector<std::string> kPeers = {"python3-numpy", "python3-pysam", "samtools"};
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        std::string err;
        const std::string made =
            testutil::sharedFixture("tncnv", drivertest::kPython + " " + kData + "/make_tncnv_data.py",
                                    {kData + "/make_tncnv_data.py"}, &err);
        ASSERT_FALSE(made.empty()) << err;
        const std::string script = kData + "/run_tncnv_fixture.sh";
        const std::string runs =
            testutil::sharedFixture("tncnv-runs", "bash " + script + " " + drivertest::kDriver + " " + made,
                                    {script, drivertest::kDriver}, &err);
        ASSERT_FALSE(runs.empty()) << err;
        dir_ = new testutil::TempDir();
        testutil::expectRun("cp -r " + runs + "/* " + dir_->path());
    }
    // The TNcnv run at `threads` threads, in t<threads>/ (1 and 8 come with
    // the fixture).
    static void ran(int threads) {
        const std::string d = "t" + std::to_string(threads);
        if (testutil::exists(path(d + "/out.seg"))) return;
        std::string log;
        testutil::expectRun("mkdir -p " + path(d));
        ASSERT_EQ(driver("-t " + std::to_string(threads) + " " + reads() + tn() + " " + d + "/out", &log), 0)
            << log;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string reads() { return "-i tumor.bam -i normal.bam --interval t.bed "; }
    static std::string tn(const std::string& extra = "") {
        return "--algo TNcnv --tumor_sample T --normal_sample N --tan_normal tumor.seg.tn.tsv --cnv "
               "tumor.seg " +
               extra;
    }
    static int driver(const std::string& args, std::string* out = nullptr) {
        return testutil::run(
            "cd " + dir_->path() + " && " + drivertest::driverCommand("-r ref.fa " + args) + " 2>&1", out);
    }
    static std::string path(const std::string& name) { return dir_->path(name); }
    static std::vector<std::vector<std::string>> table(const std::string& file) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& l : testutil::splitLines(testutil::readFile(path(file))))
            rows.push_back(testutil::splitTabs(l));
        return rows;
    }
    static std::vector<Truth> truth() {
        std::vector<Truth> out;
        auto rows = table("truth.tsv");
        for (size_t i = 1; i < rows.size(); ++i) {
            const auto& r = rows[i];
            out.push_back({r[0], std::stol(r[3]), std::stol(r[4]), std::stoi(r[5]), std::stoi(r[6]),
                           std::stod(r[7]), std::stod(r[8])});
        }
        return out;
    }

    static testutil::TempDir* dir_;
};

testutil::TempDir* TNcnvTest::dir_ = nullptr;

TEST_F(TNcnvTest, SameBytesAtAnyThreadCount) {
    ran(1);
    ran(8);
    for (const char* f : {"out.seg", "out.af.param", "out.cr.param", "out_normal.het", "out_tumor.het"}) {
        const std::string a = testutil::readFile(path(std::string("t1/") + f));
        EXPECT_FALSE(a.empty()) << f;
        EXPECT_EQ(a, testutil::readFile(path(std::string("t8/") + f))) << f;
    }
}

TEST_F(TNcnvTest, TablesHaveTheirColumns) {
    ran(1);
    const auto seg = table("t1/out.seg");
    ASSERT_GE(seg.size(), 2u);
    EXPECT_EQ(seg[0][0], "Sample");
    EXPECT_EQ(seg[0][29], "MAF_Post_90");
    for (const auto& row : seg) EXPECT_EQ(row.size(), 30u);
    for (const char* f : {"t1/out.af.param", "t1/out.cr.param"}) {
        const auto rows = table(f);
        for (const auto& row : rows) EXPECT_EQ(row.size(), 13u) << f;
    }
    EXPECT_EQ(table("t1/out.af.param").size(), 4u);
    EXPECT_EQ(table("t1/out.cr.param").size(), 3u);
    EXPECT_EQ(table("t1/out.af.param")[1][0], "MEAN_BIAS");
    EXPECT_EQ(table("t1/out.cr.param")[1][0], "VARIANCE");
}

// Each planted segment is found: the output segment overlapping it most has
// its log2 ratio within 0.15 and a minor allele fraction that tells a loss of
// heterozygosity (copy-neutral or not) from a balanced segment.
TEST_F(TNcnvTest, SegmentsMatchThePlantedTruth) {
    ran(1);
    const auto seg = table("t1/out.seg");
    const std::vector<Truth> planted = truth();
    ASSERT_EQ(planted.size(), 7u);
    for (const Truth& t : planted) {
        long best = -1;
        size_t at = 0;
        for (size_t i = 1; i < seg.size(); ++i) {
            if (seg[i][1] != t.contig) continue;
            const long overlap =
                std::min(t.end, std::stol(seg[i][3])) - std::max(t.start, std::stol(seg[i][2]));
            if (overlap > best) best = overlap, at = i;
        }
        ASSERT_GT(best, 0) << t.contig << ":" << t.start;
        const double mean = std::stod(seg[at][6]), maf = std::stod(seg[at][18]);
        SCOPED_TRACE(t.contig + ":" + std::to_string(t.start) + " copies " + std::to_string(t.copiesA) + "+" +
                     std::to_string(t.copiesB));
        EXPECT_NEAR(mean, t.log2, 0.15);
        if (t.maf == 0)
            EXPECT_LT(maf, 0.1);
        else if (t.maf < 0.4)
            EXPECT_TRUE(maf >= 0.28 && maf <= 0.38) << maf;
        else
            EXPECT_GT(maf, 0.4);
    }
    // Boundaries within 3 targets (1650 bases apart) of the truth, and no
    // boundary where there is none.
    std::vector<std::pair<std::string, long>> bounds;
    for (size_t i = 2; i < seg.size(); ++i)
        if (seg[i][1] == seg[i - 1][1]) bounds.emplace_back(seg[i][1], std::stol(seg[i][2]));
    std::vector<std::pair<std::string, long>> truthBounds;
    for (size_t i = 1; i < planted.size(); ++i)
        if (planted[i].contig == planted[i - 1].contig)
            truthBounds.emplace_back(planted[i].contig, planted[i].start);
    ASSERT_EQ(bounds.size(), truthBounds.size()) << testutil::readFile(path("t1/out.seg"));
    for (size_t i = 0; i < bounds.size(); ++i) {
        EXPECT_EQ(bounds[i].first, truthBounds[i].first);
        EXPECT_LE(std::labs(bounds[i].second - truthBounds[i].second), 3 * 1650) << bounds[i].second;
    }
}

// The site files equal an independent pysam transcription of the counting,
// and hold at least 90% of the planted heterozygous SNPs (the balance test
// drops about 5% of true ones by design).
TEST_F(TNcnvTest, SiteFilesEqualAnIndependentCount) {
    ran(1);
    const std::string ours =
        testutil::readFile(path("t1/out_normal.het")) + "--\n" + testutil::readFile(path("t1/out_tumor.het"));
    const std::string peer =
        testutil::capture("cd " + dir_->path() + " && " + drivertest::kPython + " " + kData +
                          "/tncnv_sites_reference.py ref.fa t.bed T N tumor.bam normal.bam");
    EXPECT_EQ(ours, peer);
    std::set<std::string> found;
    for (const auto& row : table("t1/out_normal.het"))
        if (row[0] != "CONTIG") found.insert(row[0] + ":" + std::to_string(std::stol(row[1]) - 1));
    size_t planted = 0, hit = 0;
    for (const auto& row : table("hets.tsv")) {
        ++planted;
        hit += found.count(row[0] + ":" + row[1]);
    }
    ASSERT_GT(planted, 500u);
    EXPECT_GE(static_cast<double>(hit) / planted, 0.9) << hit << " of " << planted;
}

TEST_F(TNcnvTest, SiteFileRerunGivesTheSameTables) {
    ran(1);
    testutil::expectRun("mkdir -p " + path("het"));
    std::string log;
    ASSERT_EQ(driver("--interval t.bed " + tn("--tumor_het t1/out_tumor.het") + " het/out", &log), 0) << log;
    for (const char* f : {"out.seg", "out.af.param", "out.cr.param"})
        EXPECT_EQ(testutil::readFile(path(std::string("het/") + f)),
                  testutil::readFile(path(std::string("t1/") + f)))
            << f;
    // Without reads no site files are written.
    EXPECT_FALSE(testutil::exists(path("het/out_tumor.het")));
    EXPECT_FALSE(testutil::exists(path("het/out_normal.het")));
}

// The number of model fits under the merging schedule: one after building
// the modeller, then one per merge that changed the segments when
// resampling after every iteration, and one on convergence or at the last
// iteration.
TEST_F(TNcnvTest, MergingScheduleSetsTheNumberOfFits) {
    ran(1);
    struct Case {
        const char* options;
        const char* fits;
    } cases[] = {
        {"--segment_merging_iter 0", "Model fits: 1."},
        {"--segment_merging_iter 1", "Model fits: 2."},
        {"--segment_merging_iter 3 --resample_after_iterations 0", nullptr},
    };
    for (const Case& c : cases) {
        std::string log;
        ASSERT_EQ(driver("-t 2 --interval t.bed " +
                             tn(std::string("--debug 1 --tumor_het t1/out_tumor.het ") + c.options) +
                             " sched",
                         &log),
                  0)
            << log;
        if (c.fits) {
            EXPECT_NE(log.find(c.fits), std::string::npos) << c.options << "\n" << log;
        } else {
            // Without resampling the models are fitted once at the start and
            // once at the end, whether the merging converges or not.
            EXPECT_NE(log.find("Model fits: 2."), std::string::npos) << log;
        }
        EXPECT_NE(log.find("Performing SNP segmentation."), std::string::npos);
        EXPECT_NE(log.find("Merged segments:"), std::string::npos);
        // Debug listings land beside the output.
        EXPECT_FALSE(
            testutil::outputOf("ls " + dir_->path() + " | grep '^sched_segmentation_signal_'").empty());
    }
}

// Two groups in one run keep their generators and settings apart: each
// writes what a run of its own writes.
TEST_F(TNcnvTest, TwoGroupsInOneRunMatchSeparateRuns) {
    ran(1);
    testutil::expectRun("mkdir -p " + path("g1") + " " + path("g2"));
    std::string log;
    ASSERT_EQ(driver("-t 4 " + reads() + tn() + " g1/out " + tn() + " g2/out", &log), 0) << log;
    for (const char* f : {"out.seg", "out.af.param", "out.cr.param", "out_tumor.het"})
        for (const char* g : {"g1/", "g2/"})
            EXPECT_EQ(testutil::readFile(path(std::string(g) + f)),
                      testutil::readFile(path(std::string("t1/") + f)))
                << g << f;
}

TEST_F(TNcnvTest, HiddenFromTheAlgorithmList) {
    const drivertest::DriverRun l = drivertest::runDriver({"--help", "algo"});
    const std::string list = l.out + l.err;
    EXPECT_EQ(list.find("TNcnv"), std::string::npos) << list;
    EXPECT_NE(list.find("CNV"), std::string::npos) << list;
    const drivertest::DriverRun h = drivertest::runDriver({"--help", "algo", "TNcnv"});
    const std::string help = h.out + h.err;
    EXPECT_NE(help.find("Usage for TNcnv:"), std::string::npos) << help;
    EXPECT_NE(help.find("Number of allele fraction burn-ins to discard."), std::string::npos) << help;
    EXPECT_EQ(help.find("read_flag_mask"), std::string::npos) << help;
}

// Bad input: a message naming the option or file, status 1, and nothing
// under any output name.
TEST_F(TNcnvTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    dir_->write("bad_sites.het", "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t1001\t3\n");
    dir_->write("zero_sites.het", "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t1001\t0\t0\n");
    dir_->write("empty.seg", "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n");
    dir_->write("bad.tn.tsv", "contig\tstart\tstop\tname\tT\nchr1\t751\tx\tT0\t0.1\n");
    // Numbers of the data files are base-10 digits (values decimal and
    // finite): each file below breaks that rule once.
    const struct {
        const char *name, *row, *message;
    } numbers[] = {
        {"hex_sites.het", "chr1\t0x3E9\t3\t4",
         "hex_sites.het: line 2: POSITION \"0x3E9\" is not base-10 digits"},
        {"text_sites.het", "chr1\t1001abc\t3\t4", "line 2: POSITION \"1001abc\" is not base-10 digits"},
        {"sign_sites.het", "chr1\t1001\t+3\t4", "line 2: REF_COUNT \"+3\" is not base-10 digits"},
        {"hex.tn.tsv", "chr1\t0x2EF\t800\tT0\t0.1", "line 2: \"0x2EF\" is not a position (base-10 digits)"},
        {"inf.tn.tsv", "chr1\t751\t800\tT0\tinf",
         "line 2: \"inf\" is not a log2 value (a finite decimal number)"},
        {"nan.tn.tsv", "chr1\t751\t800\tT0\tnan",
         "line 2: \"nan\" is not a log2 value (a finite decimal number)"},
    };
    std::vector<std::pair<std::string, std::string>> numberCases;
    for (const auto& n : numbers) {
        const bool sites = std::string(n.name).find(".het") != std::string::npos;
        dir_->write(n.name, std::string(sites ? "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n"
                                              : "contig\tstart\tstop\tname\tT\n") +
                                n.row + "\n");
        numberCases.emplace_back(sites ? std::string("--interval t.bed --algo TNcnv --tumor_sample T "
                                                     "--normal_sample N --tan_normal tumor.seg.tn.tsv "
                                                     "--cnv tumor.seg --tumor_het ") +
                                             n.name
                                       : reads() +
                                             "--algo TNcnv --tumor_sample T --normal_sample N "
                                             "--tan_normal " +
                                             n.name + " --cnv tumor.seg",
                                 n.message);
    }
    testutil::expectRun("cd " + dir_->path() + " && sed 's/^T\\t/X\\t/' tumor.seg > other.seg");
    // The first segment removed (below the run tag, the digest and the
    // column line).
    testutil::expectRun("cd " + dir_->path() + " && sed '4d' tumor.seg > short.seg");
    const std::string base = "--algo TNcnv --tumor_sample T --normal_sample N ";
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {reads() + "--algo TNcnv --normal_sample N --tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "required to specify tumor and normal sample name"},
        {reads() + base + "--cnv tumor.seg", "missing tangent normal input file"},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv", "missing CNV variant call input file"},
        {"-i tumor.bam -i normal.bam " + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "missing interval list"},
        {"-i tumor.bam -i normal.bam --interval chr1:1000-50000 " + base +
             "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "BED or Picard"},
        {reads() +
             "--algo TNcnv --tumor_sample X --normal_sample N --tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "Tumor sample is not found in the tangent norm input file."},
        {reads() +
             "--algo TNcnv --tumor_sample T --normal_sample X --tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "Normal sample not found in the input BAM file."},
        {reads() +
             "--algo TNcnv --tumor_sample T --normal_sample T --tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "--tumor_sample"},
        {reads() + base + "--tan_normal bad.tn.tsv --cnv tumor.seg", "bad.tn.tsv"},
        {reads() + base + "--tan_normal absent.tsv --cnv tumor.seg",
         "Failed to load tangent normal input file."},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv empty.seg", "empty.seg"},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv other.seg",
         "Sample name of the CNV result file does not match."},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv short.seg", "short.seg"},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv absent.seg",
         "Failed to load CNV variant call input file."},
        {"--interval t.bed " + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg",
         "Failed to specify input tumor HET pileup file"},
        {"--interval t.bed " + base +
             "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --tumor_het bad_sites.het",
         "Ill-formed tumor pileup file."},
        {"--interval t.bed " + base +
             "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --tumor_het zero_sites.het",
         "zero_sites.het: line 2"},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --num_copyratio_samples 1",
         "--num_copyratio_samples"},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --num_allelefraction_burnin 200",
         "--num_allelefraction_burnin"},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --max_snp_iter 0",
         "Maximum SNP segmentation iteration has to be positive."},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --min_snp_width 6",
         "Minimum SNP segmentation width has to be between 2 and 5."},
        {reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg --pThresh 2",
         "pThresh should be between 0 and 1."},
    };
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(driver(c.args + " bad_out", &log), 1) << c.args << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.args << "\n" << log;
    }
    for (const auto& c : numberCases) {
        std::string log;
        EXPECT_EQ(driver(c.first + " bad_out", &log), 1) << c.first << "\n" << log;
        EXPECT_NE(log.find(c.second), std::string::npos) << c.first << "\n" << log;
    }
    std::string log;
    EXPECT_EQ(driver(reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg missing/out", &log), 1)
        << log;
    EXPECT_NE(log.find("missing/out"), std::string::npos) << log;
    // A file of the prefix that is a folder is refused as a missing folder
    // is, before any read.
    testutil::expectRun("mkdir -p " + path("fold.af.param"));
    EXPECT_EQ(driver(reads() + base + "--tan_normal tumor.seg.tn.tsv --cnv tumor.seg fold", &log), 1) << log;
    EXPECT_NE(log.find("TNcnv: Failed to open file fold.af.param: Is a directory"), std::string::npos) << log;
    EXPECT_EQ(log.find("progress"), std::string::npos) << log;
    EXPECT_TRUE(testutil::outputOf("ls -a " + dir_->path() + " | grep -e bad_out -e '^\\.bad_out'").empty());
}

// The segments and the tangent-normalised table of a CNV call are one
// group: a kill -9 between their renames leaves one run's table beside
// another run's segments. Both carry their run's tag, and TNcnv refuses the
// pair naming both files; a pair where only one has a tag is a mix too.
TEST_F(TNcnvTest, CallFilesOfTwoRunsAreRefused) {
    std::string log;
    // More segments over the same table.
    ASSERT_EQ(driver("-i tumor.bam --algo CNV --pon pon.h5 --alpha 0.5 torn.seg", &log), 0) << log;
    ASSERT_NE(testutil::readFile(path("torn.seg")), testutil::readFile(path("tumor.seg")));
    const std::vector<std::string> call = {"-r",  path("ref.fa"), "-i",           path("tumor.bam"), "--algo",
                                           "CNV", "--pon",        path("pon.h5"), path("torn.seg")};
    // The table is renamed first: the kill leaves the new table beside the
    // old segments.
    drivertest::PausedRun p = drivertest::startPaused(call, "publish_group", path("paused.err"));
    ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << testutil::readFile(p.errPath);
    kill(p.pid, SIGKILL);
    int st = 0;
    waitpid(p.pid, &st, 0);
    EXPECT_EQ(testutil::readFile(path("torn.seg.tn.tsv")), testutil::readFile(path("tumor.seg.tn.tsv")));
    testutil::expectRun("cd " + dir_->path() + " && grep -v '^#runTag=' tumor.seg > untagged.seg");
    const struct {
        std::string cnv, tn, message;
    } cases[] = {
        {"torn.seg", "torn.seg.tn.tsv", "different runs"},
        {"untagged.seg", "tumor.seg.tn.tsv",
         "tumor.seg.tn.tsv carries a run tag and untagged.seg carries none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(driver(reads() + "--algo TNcnv --tumor_sample T --normal_sample N --tan_normal " + c.tn +
                             " --cnv " + c.cnv + " torn_out",
                         &log),
                  1)
            << log;
        for (const std::string& word : {c.cnv, c.tn, c.message})
            EXPECT_NE(log.find(word), std::string::npos) << word << " in " << log;
        EXPECT_FALSE(testutil::exists(path("torn_out.seg"))) << log;
    }
}

// Each call file is read without the coverage its group's tag covers too:
// each carries a digest of its own rows. A file cut after whole lines, or a
// value edited, still reads as a table and is refused as damaged data
// (255), naming it, before anything is written; files of before the digest
// read with a warning.
TEST_F(TNcnvTest, CallFilesAreCheckedAgainstTheDigestOfTheirRows) {
    const std::string d = "cd " + dir_->path() + " && ";
    // The run tag, the digest, the column line and two of the segments.
    testutil::expectRun(d + "head -n 5 tumor.seg > cut.seg");
    testutil::expectRun(d + "awk -F'\t' -v OFS='\t' 'NR == 6 { $5 = $5 + 0.5 } { print }' tumor.seg.tn.tsv > "
                            "edited.tn.tsv");
    const struct {
        std::string cnv, tn, damaged;
    } cases[] = {
        {"cut.seg", "tumor.seg.tn.tsv", "CNV variant call input file cut.seg"},
        {"tumor.seg", "edited.tn.tsv", "tangent normal input file edited.tn.tsv"},
    };
    std::string log;
    for (const auto& c : cases) {
        EXPECT_EQ(driver(reads() + "--algo TNcnv --tumor_sample T --normal_sample N --tan_normal " + c.tn +
                             " --cnv " + c.cnv + " cut_out",
                         &log),
                  255)
            << log;
        EXPECT_NE(
            log.find("TNcnv: " + c.damaged + " is damaged: its rows do not match the digest it carries."),
            std::string::npos)
            << log;
        EXPECT_TRUE(testutil::outputOf("ls -a " + dir_->path() + " | grep cut_out").empty()) << log;
    }
    // Without the digest lines (as written before them): read, with a warning
    // for each, and the same tables.
    testutil::expectRun(d + "grep -v '^#rowsDigest=' tumor.seg > old.seg && grep -v '^##rowsDigest=' "
                            "tumor.seg.tn.tsv > old.tn.tsv");
    ran(1);
    ASSERT_EQ(driver(reads() +
                         "--algo TNcnv --tumor_sample T --normal_sample N --tan_normal old.tn.tsv --cnv "
                         "old.seg old_out",
                     &log),
              0)
        << log;
    for (const char* f : {"CNV variant call input file old.seg", "tangent normal input file old.tn.tsv"})
        EXPECT_NE(log.find(std::string("Warning: TNcnv: ") + f + " carries no digest of its rows"),
                  std::string::npos)
            << f << "\n"
            << log;
    EXPECT_EQ(testutil::readFile(path("old_out.seg")), testutil::readFile(path("t1/out.seg")));
}

// For k <= depth / 2 the balance p-value is scipy's two-sided binomial test
// (above that it exceeds 1); 10/10 is a site, 19/1 is not.
TEST(TNcnvBalanceTest, PValueEqualsTheBinomialTest) {
    QUIRAVEL_SKIP_WITHOUT("python3-numpy", "python3-scipy");
    std::istringstream in(
        testutil::capture(drivertest::kPython + " " + kData + "/tncnv_reference.py | grep '^binom'"));
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = testutil::splitTabs(line);
        const int k = std::stoi(f[1]), depth = std::stoi(f[2]);
        const double want = std::stod(f[3]);
        EXPECT_NEAR(std::min(1.0, hetBalancePValue(k, depth)), want, 1e-12 * std::max(want, 1e-300))
            << k << "/" << depth;
        ++cases;
    }
    EXPECT_GT(cases, 30);
    EXPECT_GT(hetBalancePValue(10, 20), 1.0);
    EXPECT_GT(hetBalancePValue(10, 20), 0.05);
    EXPECT_LT(hetBalancePValue(1, 20), 0.05);
}

TEST(TNcnvBalanceTest, SiteCounts) {
    struct Case {
        int32_t c[5];
        char ref;
        bool normal;
        int32_t wantRef, wantAlt;
    } cases[] = {
        {{10, 10, 0, 0, 0}, 'A', true, 10, 10}, // balanced: a site
        {{19, 1, 0, 0, 0}, 'A', true, 0, 0},    // unbalanced
        {{0, 20, 0, 0, 0}, 'A', true, 0, 0},    // one base only, whatever the depth
        {{7, 7, 0, 0, 0}, 'A', true, 0, 0},     // fewer than 15 reads
        {{7, 7, 0, 0, 1}, 'C', true, 7, 7},     // N counts towards the 15
        {{3, 3, 0, 0, 20}, 'A', true, 0, 0},    // more N than bases
        {{10, 10, 0, 0, 0}, 'N', true, 0, 0},   // no counter for the reference
        {{0, 10, 10, 0, 0}, 'A', true, 0, 20},  // neither allele is the reference
        {{19, 1, 0, 0, 0}, 'A', false, 19, 1},  // the tumor is not tested
        {{0, 0, 0, 0, 16}, 'A', false, 0, 0},   // only N: no tumor counts
        {{14, 0, 0, 1, 0}, 'T', false, 1, 14},
    };
    for (const Case& c : cases) {
        const auto got = hetSiteCounts(c.c, c.ref, c.normal, 15, 0.05);
        EXPECT_EQ(got.first, c.wantRef) << c.c[0] << "," << c.c[1] << "," << c.c[4] << " " << c.ref;
        EXPECT_EQ(got.second, c.wantAlt) << c.c[0] << "," << c.c[1] << "," << c.c[4] << " " << c.ref;
    }
}

} // namespace
} // namespace quiravel
