// EditCounterByTarget end to end through the driver on pairs with known
// edits (tests/data/demo/make_edit_fixture.py), against an independent pysam
// count of the names covering each target and of those with an edit in it.

// test-processors: 3 EditCounterByTarget.CountsAsPysamDoes
// test-processors: 8 EditCounterByTarget.SmallShardsSamplesAndQualityBounds
// test-processors: 4 EditCounterByTarget.TargetsAreCutToTheDriverIntervals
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
using testutil::readFile;
using testutil::run;
using testutil::splitLines;
using testutil::writeFile;

namespace {

using drivertest::kData;
using drivertest::kPython;
const std::string kAlgo = "EditCounterByTarget";

const std::vector<std::string> kPeers = {"python3-pysam"};

struct Fixture : drivertest::ScriptFixture {
    std::string bed;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f{drivertest::makeScriptFixture(
                      "editbytarget", drivertest::dataScript("demo/make_edit_fixture.py"), "4", "edits.bam"),
                  {}};
        f.bed = f.dir + "/targets.bed";
        return f;
    }();
    return f;
}

DriverRun count(const std::string& out, const std::vector<std::string>& driverWords,
                const std::vector<std::string>& algoWords, const std::string& bed = "") {
    const Fixture& f = fixture();
    std::vector<std::string> words = {"--target_list", bed.empty() ? f.bed : bed};
    words.insert(words.end(), algoWords.begin(), algoWords.end());
    return drivertest::runAlgo(f, kAlgo, driverWords, words, out);
}

std::string expected(const std::string& bed, const std::string& options = "") {
    const Fixture& f = fixture();
    return capture(kPython + " " + kData + "/demo/count_target_edits.py " + f.bam + " " + f.ref + " " + bed +
                   " " + options);
}

TEST(EditCounterByTarget, CountsAsPysamDoes) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/counts.txt";
    const DriverRun r = count(out, {"-t", "3"}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = readFile(out);
    EXPECT_TRUE(testutil::sameLines(splitLines(got), splitLines(expected(f.bed))));
    // Some targets have edited reads, and the lines are in byte order of
    // the names (T10 before T9).
    EXPECT_NE(capture("awk '$3 > 0' " + out + " | wc -l"), "0\n");
    EXPECT_EQ(got, capture("LC_ALL=C sort " + out));
}

// Every base quality of the fixture is at least 20, so no read end is
// trimmed at that bound.
TEST(EditCounterByTarget, SmallShardsSamplesAndQualityBounds) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string one = f.dir + "/one.txt", eight = f.dir + "/eight.txt";
    const std::vector<std::string> words = {"--sample",       "sb", "--min_base_qual", "20",
                                            "--min_map_qual", "20"};
    ASSERT_EQ(count(one, {"-t", "1"}, words).status, 0);
    const DriverRun r = count(eight, {"-t", "8", "--traverse_param", "3000/500"}, words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(one), readFile(eight));
    EXPECT_TRUE(testutil::sameLines(splitLines(readFile(eight)), splitLines(expected(f.bed, "20 20 sb"))));
}

TEST(EditCounterByTarget, TargetsAreCutToTheDriverIntervals) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/cut.txt", cut = f.dir + "/cut.bed";
    // [1000, 9000) and [9100, 20000) of e1; e2 is not walked.
    ASSERT_EQ(
        run("awk 'BEGIN { OFS = \"\\t\" } $1 == \"e1\" { n = split(\"1000 9000 9100 20000\", b, \" \"); "
            "for (i = 1; i < n; i += 2) { s = ($2 > b[i] ? $2 : b[i]); e = ($3 < b[i+1] ? $3 : b[i+1]); "
            "if (s < e) print $1, s, e, $4 } }' " +
            f.bed + " > " + cut),
        0);
    const DriverRun r = count(out, {"-t", "4", "--interval", "e1:1001-9000,e1:9101-20000"}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testutil::sameLines(splitLines(readFile(out)), splitLines(expected(cut))));
}

TEST(EditCounterByTarget, RefusesBadInput) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/bad.txt";
    const std::string strings = f.dir + "/strings.list";
    writeFile(strings, "e1:100-200\ne1:300-400\n");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--min_base_qual", "256", out}, ": invalid min_base_qual 256"},
        {{"--min_map_qual", "1x", out}, ": invalid min_map_qual 1x"},
        {{"--sample", "sa,nobody,sa", out}, ": sample name nobody is not in input"},
        {{"--sample", "sa,nobody,sa", out}, ": sample name sa is already specified"},
        {{"--sample", "nobody", out}, ": invalid sample list"},
        {{"--target_list", f.dir + "/missing.bed", out},
         ": failed to open target list file " + f.dir + "/missing.bed"},
        {{"--target_list", strings, out}, ": invalid target list file " + strings},
        {{"--no_such_option", out}, ": invalid option"},
        {{}, ": missing output file"},
        {{f.dir + "/no/such/dir/out.txt"}, ": Failed to open output file " + f.dir + "/no/such/dir/out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"-r", f.ref, "-i", f.bam, "--algo", kAlgo, "--target_list", f.bed};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(kAlgo + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "--algo", kAlgo, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kAlgo + ": no target list specified"), std::string::npos) << r.err;
    r = runDriver({"-i", f.bam, "--algo", kAlgo, "--target_list", f.bed, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kAlgo + ": Missing reference"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
}

} // namespace

} // namespace quiravel
