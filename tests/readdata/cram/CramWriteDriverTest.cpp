// CRAM output end to end through the driver: ReadWriter writes one sorted
// CRAM file with its .crai and .bai, the same records at one thread and at
// eight as samtools' own CRAM of the input, indexes that answer regions like
// samtools' index, and the index and option settings.
// test-processors: 4 CramWriteDriverTest.FailuresLeaveNothingBehind
// test-processors: 8 CramWriteDriverTest.ReadWriterWritesIndexedCramAtAnyThreadCount
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using testutil::capture;
using testutil::run;

using testutil::kHtslibTestData;

// Gives each test a new directory holding a sorted, indexed BAM (in.bam) and samtools' own CRAM of
// it (theirs.cram), the yardstick for the driver's output. Tests start the driver through
// driver(), or through drive() when no reference is wanted, and read its messages with log(). Each
// of those runs replaces log.txt, so a test must look at the log before it starts the next run.
class CramWriteDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUIRAVEL_SKIP_WITHOUT("samtools", kHtslibTestData + "ce.fa");
        dir = testutil::makeTempDir("cramwritedriver");
        run("mkdir -p " + dir + "/noref");
        // An empty directory as REF_PATH and REF_CACHE stops samtools from finding reference bases
        // anywhere but in the file given with -T. The string starts with environment assignments,
        // which hold for a single command, so it is repeated after every && and pipe that runs
        // samtools.
        samtools = "REF_PATH=" + dir + "/noref REF_CACHE=" + dir + "/noref samtools";
        fa = kHtslibTestData + "ce.fa";
        // Sorted reads on several contigs with a read group, mates, a
        // supplementary pair and unplaced reads at the end.
        const std::string sam = dir + "/in.sam";
        // The @SQ lines come from one file and must name the contigs of the records of all four.
        // awk gives each record the tag RG:Z:g1, which matches the @RG line printed just before.
        ASSERT_EQ(0, run("(printf '@HD\\tVN:1.6\\tSO:coordinate\\n'; " + samtools + " view -H '" +
                         kHtslibTestData + "ce#5.sam' | grep '^@SQ'; printf '@RG\\tID:g1\\tSM:s1\\n'; (" +
                         samtools + " view '" + kHtslibTestData + "ce#1000.sam'; " + samtools + " view '" +
                         kHtslibTestData + "ce#5.sam'; " + samtools + " view '" + kHtslibTestData +
                         "ce#supp.sam'; " + samtools + " view '" + kHtslibTestData +
                         "ce#unmap2.sam') | awk 'BEGIN{OFS=\"\\t\"}{print $0\"\\tRG:Z:g1\"}') > " + sam));
        // The joined records are in file order although the header already says coordinate, so
        // they are sorted before samtools can index them.
        ASSERT_EQ(0, run(samtools + " sort -o " + dir + "/in.bam " + sam + " 2>/dev/null && " + samtools +
                         " index " + dir + "/in.bam"));
        ASSERT_EQ(0, run(samtools + " view --no-PG -C -T " + fa + " -o " + dir + "/theirs.cram " + dir +
                         "/in.bam && " + samtools + " index " + dir + "/theirs.cram"));
    }

    // Prints the eleven fixed SAM columns as they are and the optional tags sorted, so two files
    // whose records differ only in tag order compare equal. The -1 given to split keeps empty
    // fields at the end of a line. An empty region reads the whole file.
    std::string records(const std::string& path, const std::string& region = "") {
        return capture(samtools + " view -T " + fa + " " + path + " " + region +
                       " | perl -lne '@f = split /\\t/, $_, -1; print join(\"\\t\", @f[0..10], sort "
                       "@f[11..$#f])'");
    }

    // A run with `words` (split at white space) and the setting `env`
    // ("NAME=value", or none); its exit status, its output and messages in
    // log.txt.
    int drive(const std::string& words, const std::string& env = "") {
        std::map<std::string, std::string> settings;
        const size_t eq = env.find('=');
        // Only the first '=' splits the setting: "CRAM_INDEX_OUTPUT_FORMAT=crai" becomes that name
        // with the value "crai". Text without '=' leaves the map empty, and the driver gets no
        // extra setting.
        if (eq != std::string::npos) settings[env.substr(0, eq)] = env.substr(eq + 1);
        const drivertest::DriverRun r = drivertest::runDriverLine(words, settings);
        testutil::writeFile(dir + "/log.txt", r.out + r.err);
        return r.status;
    }
    // The same with the reference.
    int driver(const std::string& args, const std::string& env = "") {
        return drive("-r " + fa + " " + args, env);
    }
    std::string log() { return testutil::readFile(dir + "/log.txt"); }

    std::string dir, samtools, fa;
};

TEST_F(CramWriteDriverTest, ReadWriterWritesIndexedCramAtAnyThreadCount) {
    const std::string want = records(dir + "/theirs.cram");
    // If samtools or perl printed nothing, two empty texts would compare equal further down, so an
    // empty yardstick ends the test here.
    ASSERT_NE("", want);
    std::string first;
    for (const char* t : {"1", "8"}) {
        const std::string out = dir + "/out" + t + ".cram";
        // Small slices: many containers, mates across slice boundaries.
        ASSERT_EQ(0, driver(std::string("-t ") + t + " -i " + dir + "/in.bam --algo ReadWriter " +
                            "--cram_write_options reads_per_slice=97 " + out))
            << log();
        EXPECT_EQ(0, run(samtools + " quickcheck " + out));
        EXPECT_EQ(want, records(out)) << "threads " << t;
        // Our reader gives the same records.
        EXPECT_EQ(capture(drivertest::kTools + "/bamview -T " + fa + " " + dir + "/theirs.cram"),
                  capture(drivertest::kTools + "/bamview -T " + fa + " " + out));
        // The .crai is what samtools makes of the same file.
        ASSERT_EQ(
            0, run("cp " + out + " " + dir + "/copy.cram && " + samtools + " index " + dir + "/copy.cram"));
        // samtools indexed a copy, which leaves the driver's own .crai in place for this
        // comparison. The unpacked texts are compared because equal content can be compressed to
        // different gzip bytes.
        EXPECT_EQ(capture("gzip -dc " + dir + "/copy.cram.crai"), capture("gzip -dc " + out + ".crai"));
        EXPECT_TRUE(testutil::exists(out + ".bai"));
        // Everything but the @PG line is the same at any thread count.
        const std::string body = capture(samtools + " view -T " + fa + " " + out + " | md5sum");
        // The one-thread pass stores its checksum and the eight-thread pass is held against it.
        // samtools view leaves out the header, and with it the @PG line.
        if (first.empty())
            first = body;
        else
            EXPECT_EQ(first, body);
    }
    // Every @SQ line carries the M5 that samtools dict gives the reference.
    const std::string m5 = " | grep '^@SQ' | perl -lne 'print \"$1 $2\" if /SN:(\\S+).*M5:(\\S+)/' | sort";
    const std::string ours = capture(samtools + " view -H " + dir + "/out8.cram" + m5);
    // The filter prints one "name checksum" pair for an @SQ line that has both SN and M5, so a
    // contig without M5 lowers the count. Five pairs also make sure that the loop below has
    // something to check.
    EXPECT_EQ(5u, testutil::splitLines(ours).size()) << ours;
    for (const std::string& line : testutil::splitLines(ours))
        EXPECT_NE(std::string::npos, capture(samtools + " dict " + fa + m5).find(line)) << line;
    // Regions through our .crai, samtools' index of the BAM, and through our
    // reader given only the .bai.
    const std::string out = dir + "/out8.cram";
    // The copy has a .bai but no .crai beside it, so our reader has to find the regions through
    // the .bai.
    ASSERT_EQ(
        0, run("cp " + out + " " + dir + "/baionly.cram && cp " + out + ".bai " + dir + "/baionly.cram.bai"));
    // The inner quotes keep the shell from expanding the star, which asks samtools for the
    // unplaced reads at the end. That row is compared between the two samtools counts only.
    for (const char* region : {"CHROMOSOME_I", "CHROMOSOME_I:1000-1200", "CHROMOSOME_I:1-100",
                               "CHROMOSOME_II", "CHROMOSOME_III:1-1000000", "CHROMOSOME_V:10-20", "'*'"}) {
        const std::string n = capture(samtools + " view -c -T " + fa + " " + out + " " + region);
        EXPECT_EQ(capture(samtools + " view -c " + dir + "/in.bam " + region), n) << region;
        if (std::string(region) == "'*'") continue;
        const std::string viaBai =
            capture(drivertest::kTools + "/bamview -c -T " + fa + " " + dir + "/baionly.cram " + region);
        EXPECT_NE(std::string::npos, viaBai.find(testutil::splitLines(n).front()))
            << region << ": " << viaBai;
    }
}

// Each row names a setting and options, the index files they should leave, the exit status and a
// text the log must hold. The rows share one output name, so everything under it is removed before
// a row runs.
TEST_F(CramWriteDriverTest, IndexOutputsFollowTheSettings) {
    struct Case {
        const char* env;
        const char* opts;
        bool crai, bai;
        int status;
        const char* message;
    } cases[] = {
        {"", "", true, true, 0, ""},
        {"CRAM_INDEX_OUTPUT_FORMAT=BOTH", "", true, true, 0, ""},
        {"CRAM_INDEX_OUTPUT_FORMAT=crai", "", true, false, 0, ""},
        {"CRAM_INDEX_OUTPUT_FORMAT=BAI", "", false, true, 0, ""},
        {"CRAM_INDEX_OUTPUT_FORMAT=NONE", "", false, false, 0, ""},
        {"CRAM_INDEX_OUTPUT_FORMAT=xyz", "", false, false, 255,
         "Unknown env CRAM_INDEX_OUTPUT_FORMAT val xyz"},
        {"", "--cram_write_options output_index_file=@.idx", false, false, 1, "Invalid cram index file name"},
        {"", "--cram_write_options foo=1,bar=2", false, false, 1, "Unknown option keys: bar, foo"},
        {"", "--cram_write_options version=3.1", false, false, 1, "Invalid version value 3.1"},
        {"", "--cram_write_options embed_ref=1,no_ref=1", false, false, 1, "embed_ref and no_ref"},
        {"", "--cram_write_options embed_ref=2", false, false, 1, "Invalid embed_ref value 2"},
        {"", "--cram_write_options no_ref=-1", false, false, 1, "Invalid no_ref value -1"},
    };
    for (const Case& c : cases) {
        const std::string out = dir + "/idx.cram";
        run("rm -f " + out + "*");
        // A stale index of either kind beside the output never survives.
        testutil::writeFile(out + ".bai", "stale");
        testutil::writeFile(out + ".crai", "stale");
        std::string opts = c.opts;
        // '@' in a row stands for a path known only at run time: "@.idx" becomes "named.idx" in
        // the test's directory, a name that ends in neither .crai nor .bai and is refused.
        const size_t at = opts.find('@');
        if (at != std::string::npos) opts.replace(at, 1, dir + "/named");
        const int status = driver("-i " + dir + "/in.bam --algo ReadWriter " + opts + " " + out, c.env);
        EXPECT_EQ(c.status, status) << c.env << c.opts << log();
        // Rows that expect success have an empty message, which is found in any log, so this line
        // tests only the failing rows.
        EXPECT_NE(std::string::npos, log().find(c.message)) << log();
        EXPECT_EQ(c.status == 0, testutil::exists(out)) << c.env << c.opts;
        if (c.status != 0) continue;
        EXPECT_EQ(c.crai, testutil::exists(out + ".crai")) << c.env;
        EXPECT_EQ(c.bai, testutil::exists(out + ".bai")) << c.env;
        if (c.crai) {
            // The planted file may still be there under the right name, so existence alone would
            // not show that the index was written anew.
            EXPECT_NE("stale", testutil::readFile(out + ".crai"));
        }
    }
    // Named index files, and CRAM chosen by output_format whatever the name.
    for (const char* name : {"named.crai", "named.bai"}) {
        const std::string out = dir + "/named.bam";
        ASSERT_EQ(0, driver("-i " + dir +
                            "/in.bam --algo ReadWriter --output_format CRAM --cram_write_options "
                            "output_index_file=" +
                            dir + "/" + name + " " + out))
            << log();
        // A CRAM file starts with these four letters, so the content is CRAM although the name
        // ends in .bam.
        EXPECT_EQ("CRAM", testutil::readFile(out).substr(0, 4));
        EXPECT_TRUE(testutil::exists(dir + "/" + name)) << name;
        EXPECT_FALSE(testutil::exists(out + ".bai") || testutil::exists(out + ".crai")) << name;
    }
    // Without a reference nothing is written.
    const std::string out = dir + "/noref.cram";
    // drive() is used here because driver() would add -r and the reference.
    EXPECT_NE(0, drive("-i " + dir + "/in.bam --algo ReadWriter " + out));
    EXPECT_NE(std::string::npos, log().find("CramWriter: cram output requires reference"));
    EXPECT_FALSE(testutil::exists(out));
}

// Merges the same two BAM files once to CRAM and once to BAM, at one thread and at four, and
// expects equal records from both outputs.
TEST_F(CramWriteDriverTest, MergedChunkFilesAsCramHoldTheBamOutputsRecords) {
    const std::string tool = drivertest::kTools + "/mergechunks";
    // The two inputs hold separate contigs, in header order: the first in a.bam, the second and
    // third in b.bam. Cutting them out by region needs the index made in SetUp.
    ASSERT_EQ(0,
              run(samtools + " view -b -o " + dir + "/a.bam " + dir + "/in.bam CHROMOSOME_I && " + samtools +
                  " view -b -o " + dir + "/b.bam " + dir + "/in.bam CHROMOSOME_II CHROMOSOME_III"));
    const std::string inputs = " " + dir + "/a.bam " + dir + "/b.bam";
    for (const char* t : {"1", "4"}) {
        const std::string out = dir + "/mc" + t + ".cram";
        ASSERT_EQ(0, run(tool + " -t " + t + " -r " + fa + " -f cram " + out + inputs + " >/dev/null"));
        ASSERT_EQ(0, run(tool + " -t " + t + " -f bam " + dir + "/mc.bam" + inputs + " >/dev/null"));
        EXPECT_EQ(0, run(samtools + " quickcheck " + out));
        // The BAM holds MD and NM only where its input did; CRAM readers add them.
        const std::string noMdNm = " | sed -E 's/\\t(MD:Z|NM:i):[^\\t]*//g'";
        EXPECT_EQ(capture(samtools + " view " + dir + "/mc.bam" + noMdNm),
                  capture(samtools + " view -T " + fa + " " + out + noMdNm))
            << t;
        EXPECT_TRUE(testutil::exists(out + ".crai") && testutil::exists(out + ".bai"));
    }
}

TEST_F(CramWriteDriverTest, FailuresLeaveNothingBehind) {
    // A record the writer cannot store, and an output that stops growing.
    const std::string sam = dir + "/d.sam", bam = dir + "/d.bam";
    // The record is ordinary except for its tag XD of type d, the one thing the writer is expected
    // to refuse. The message has to name both the read and the tag.
    testutil::writeFile(sam, "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:CHROMOSOME_I\tLN:1009800\n@RG\tID:g\tSM:s\n"
                             "r1\t0\tCHROMOSOME_I\t100\t30\t5M\t*\t0\t0\tGCCTA\tIIIII\tRG:Z:g\tXD:d:1.5\n");
    ASSERT_EQ(0, run(samtools + " view -b -o " + bam + " " + sam + " && " + samtools + " index " + bam));
    const struct {
        std::string input, limit, message;
    } cases[] = {
        {bam, "", "Failed to encode container: Unsupported SAM aux type 'd' (read r1, tag XD)"},
        {dir + "/in.bam", "ulimit -f 20;", "File too large"},
    };
    for (const auto& c : cases) {
        const std::string out = dir + "/fail/out.cram";
        run("rm -rf " + dir + "/fail && mkdir " + dir + "/fail");
        // Going over the file size limit normally kills a process with SIGXFSZ. The driver
        // inherits the ignored signal, so its write fails with "File too large" and it can report
        // that and clean up. The parentheses keep the limit and the trap to this one run, and
        // log.txt lies outside the directory that must end up empty.
        const int status =
            run("(trap '' XFSZ; " + c.limit + " " + drivertest::kDriver + " -t 4 -r " + fa + " -i " +
                c.input + " --algo ReadWriter " + out + ") >" + dir + "/log.txt 2>&1");
        EXPECT_NE(0, status) << c.message;
        EXPECT_NE(std::string::npos, log().find(c.message)) << log();
        // Nothing under the output's names, no working or part files.
        EXPECT_TRUE(testutil::listDir(dir + "/fail").empty()) << c.message;
    }
}

// The log must hold both the reason, with the versions to use instead, and the general message for
// an invalid value, and no output file may exist.
TEST_F(CramWriteDriverTest, Version10IsRefusedWithItsReason) {
    const std::string out = dir + "/v1.cram";
    EXPECT_NE(0, driver("-i " + dir + "/in.bam --algo ReadWriter --cram_write_options version=1.0 " + out));
    EXPECT_NE(std::string::npos, log().find("samtools (htslib) reads the unmapped records of a 1.0 file as "
                                            "mapped ones and fails; use 2.0, 2.1 or 3.0"))
        << log();
    EXPECT_NE(std::string::npos, log().find("cram_write_options: Invalid version value 1.0")) << log();
    EXPECT_FALSE(testutil::exists(out));
}

TEST_F(CramWriteDriverTest, HelpTopic) {
    // Help must succeed without a reference, an input or an output. The log joins both output
    // streams, so the test does not depend on which one carries the text.
    EXPECT_EQ(0, drive("--help cram_write_options"));
    const std::string out = log();
    EXPECT_NE(std::string::npos, out.find("supported cram write options as key/value pairs"));
    EXPECT_NE(std::string::npos, out.find("  version:     2.1, 3.0 (default: 3.0)"));
    EXPECT_NE(std::string::npos, out.find("bases_per_container"));
}

} // namespace
} // namespace quiravel
