// PolishSoftClip end to end through the driver, on reads whose aligned ends a
// pysam script turned into soft clips (tests/data/readrewrite): the clips go
// back to where they were, everything else stays, samtools finds NM and MD
// right and the file sorted and indexable, at any thread count and shard
// size.

// test-processors: 3 PolishSoftClip.GivesScriptedClipsTheirAlignmentBack
// test-processors: 8 PolishSoftClip.RecordsMovingBeyondThePaddingAreWrittenOnceUnpolished
// test-processors: 8 PolishSoftClip.ThreadCountsAndShardSizesGiveTheSameRecords
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::exists;
using testutil::run;

namespace {

using drivertest::kData;
using drivertest::kPython;
const std::string kAlgo = "PolishSoftClip";

const std::vector<std::string> kPeers = {"python3-pysam", "samtools"};

using Fixture = drivertest::ScriptFixture;

// The static local runs the maker script once per process, at the first call, and later tests
// reuse its files. They therefore share one directory, and a test must give its outputs names no
// other test uses. Each test calls this after QUIRAVEL_SKIP_WITHOUT, so a machine without the
// tools skips before the script is run.
const Fixture& fixture() {
    static const Fixture f = drivertest::makeScriptFixture(
        "polishsc", drivertest::dataScript("readrewrite/make_polish_fixture.py"), "9", "clipped.bam");
    return f;
}

// The options come in two groups: words for the driver, such as -t and --traverse_param, and words
// for the algorithm, such as --padding. With both left empty the run uses the defaults.
DriverRun polish(const std::string& out, const std::vector<std::string>& driverWords = {},
                 const std::vector<std::string>& algoWords = {}) {
    return drivertest::runAlgo(fixture(), kAlgo, driverWords, algoWords, out);
}

// The checks of polish_checks.py; the number of records it expects to be
// kept unpolished for their move, or -1 on a problem.
long long check(const std::string& out, int padding) {
    std::string text;
    const int status = run(kPython + " " + kData + "/readrewrite/polish_checks.py " + fixture().bam + " " +
                               out + " " + std::to_string(padding),
                           &text);
    EXPECT_EQ(status, 0);
    // atoll gives 0 for text without a leading number, so the exit status has to tell a failed
    // script from a count of zero. The -1 makes callers fail whether they expect 0 or a positive
    // count.
    return status == 0 ? atoll(text.c_str()) : -1;
}

TEST(PolishSoftClip, GivesScriptedClipsTheirAlignmentBack) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/polished.bam";
    const DriverRun r = polish(out, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_TRUE(exists(out + ".bai"));
    // Polishing rewrites records in place of the old ones: a dropped or doubled record would
    // change the count.
    EXPECT_EQ(capture("samtools view -c " + out), capture("samtools view -c " + f.bam));
    // No --padding was given to this run; with 300 the checks must find no record held back for
    // its move.
    EXPECT_EQ(check(out, 300), 0);
    // Sorted: samtools indexes it again without complaint.
    EXPECT_EQ(run("samtools index -o " + f.dir + "/again.bai " + out), 0);
    // calmd works out NM and MD anew and reports the ones that differ on stderr. The order of the
    // redirections matters: stderr goes to the pipe first, then the BAM on stdout is thrown away.
    // grep -c exits with 1 when it counts zero, hence the "|| true".
    EXPECT_EQ(
        capture("samtools calmd -b " + out + " " + f.ref + " 2>&1 >/dev/null | grep -c different || true"),
        "0\n");
    EXPECT_NE(capture("samtools view -H " + out).find("@PG\tID:quiravel-" + kAlgo), std::string::npos);
}

TEST(PolishSoftClip, RecordsMovingBeyondThePaddingAreWrittenOnceUnpolished) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string one = f.dir + "/p1.bam", eight = f.dir + "/p8.bam";
    const DriverRun a = polish(one, {"-t", "1"}, {"--padding", "3"});
    ASSERT_EQ(a.status, 0) << a.err;
    // Same padding as the first run, but with more threads and another shard size, so the two may
    // differ in neither records nor reported count.
    const DriverRun b = polish(eight, {"-t", "8", "--traverse_param", "5000/300"}, {"--padding", "3"});
    ASSERT_EQ(b.status, 0) << b.err;
    const long long far = check(eight, 3);
    // Without a record that moves more than 3 bases the message check below would test nothing.
    ASSERT_GT(far, 0);
    // The count comes from the Python checks, not from the driver, and both runs must report it: a
    // record counted once per shard that meets it would show up as a larger number.
    for (const DriverRun* r : {&a, &b})
        EXPECT_NE(r->err.find(kAlgo + ": " + std::to_string(far) +
                              " records would move farther than the padding (3)"),
                  std::string::npos)
            << r->err;
    // samtools view without -h leaves out the header, so this compares the records and their order
    // alone.
    EXPECT_EQ(capture("samtools view " + one), capture("samtools view " + eight));
}

TEST(PolishSoftClip, ThreadCountsAndShardSizesGiveTheSameRecords) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string one = f.dir + "/t1.bam", eight = f.dir + "/t8.bam";
    ASSERT_EQ(polish(one, {"-t", "1"}).status, 0);
    ASSERT_EQ(polish(eight, {"-t", "8", "--traverse_param", "5000/300"}).status, 0);
    EXPECT_EQ(capture("samtools view " + one), capture("samtools view " + eight));
    // The files were just found equal, so checking one of them covers both.
    EXPECT_EQ(check(eight, 300), 0);
}

TEST(PolishSoftClip, CheckOnlyWritesTheHeaderAlone) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/check.bam";
    const DriverRun r = polish(out, {}, {"--check_only"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output still has to be a readable BAM: no records, but the header with its contigs,
    // which the next line looks for.
    EXPECT_EQ(capture("samtools view -c " + out), "0\n");
    EXPECT_NE(capture("samtools view -H " + out).find("@SQ\tSN:c1"), std::string::npos);
}

TEST(PolishSoftClip, IsHiddenAndRefusesBadOptions) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    // Hidden means left out of the list of algorithms only; asked for by name, as on the next
    // line, its help is still printed.
    EXPECT_EQ(runDriver({"--help", "algo"}).err.find(kAlgo), std::string::npos);
    EXPECT_NE(runDriver({"--help", "algo", kAlgo}).err.find("Check S-M boundary only"), std::string::npos);
    const std::string out = f.dir + "/bad.bam";
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--padding", "3x", out}, "Invalid padding value 3x"},
        {{"--min_sc_len", "", out}, "Invalid min_sc_len value"},
        {{"--no_such_option", out}, "PolishSoftClipAlgo: unknown option"},
        {{}, "PolishSoftClipAlgo: missing output file"},
        {{out, out + "2"}, kAlgo + ": extra argument after output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-r", f.ref, "-i", f.bam, "--algo", kAlgo};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All cases name the same output path, so a refused run that left a file behind would also
        // fail the cases after it.
        EXPECT_FALSE(exists(out));
    }
    const DriverRun r = runDriver({"-i", f.bam, "--algo", kAlgo, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kAlgo + ": Missing reference"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
}

} // namespace

} // namespace quiravel
