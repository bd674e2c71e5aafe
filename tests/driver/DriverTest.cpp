// End-to-end checks of the driver binary: usage, version, help topics and the
// messages and exit statuses of option and set-up errors.
// test-processors: 2 Driver.MessagesAndExitStatuses
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver/DriverOptions.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

namespace {

using drivertest::DriverRun;
using drivertest::runDriver;

std::string topicLines() {
    std::string s = "\nFor algo or other help information, type\n";
    for (const auto& t : helpTopicNames()) s += "  driver --help " + t + "\n";
    return s;
}

const std::string kUsageLine =
    std::string("Usage: ") + DRIVER_BIN + " [options] --algo <algo_name> [algo_options]\n";

bool startsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}
bool endsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

TEST(Driver, NoWordsPrintsTheUsageAndTheHelpTopics) {
    const DriverRun r = runDriver({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        startsWith(r.err, kUsageLine + "\nOptions:\n  -r, --reference       Reference file (FASTA)\n"))
        << r.err;
    EXPECT_TRUE(endsWith(r.err, topicLines())) << r.err;
    EXPECT_NE(r.err.find("  driver --help algo\n"), std::string::npos);
    // Hidden options stay out of the listing.
    EXPECT_EQ(r.err.find("passthru"), std::string::npos);
    EXPECT_EQ(r.err.find("replace_rg"), std::string::npos);
}

// Every case: the words, the exit status, and how standard error must read.
TEST(Driver, MessagesAndExitStatuses) {
    enum Match { Exact, Prefix, Contains };
    struct Case {
        std::vector<std::string> words;
        int status;
        Match match;
        std::string err;
        std::string out;
    };
    const std::string usage = kUsageLine;
    const std::vector<Case> cases = {
        {{"--version"}, 0, Exact, "", "quiravel-1.0.0\n"},
        {{"-t", "2", "--version", "--nosuch"}, 0, Exact, "", "quiravel-1.0.0\n"},
        {{"--version", "--algo", "Nope"}, 0, Exact, "", "quiravel-1.0.0\n"},
        {{"-t", "0", "--algo", "Nope", "out"}, 1, Exact, "Invalid thread count 0\n", ""},
        {{"--thread_count", "many", "--algo", "Nope"}, 1, Exact, "Invalid thread count many\n", ""},
        {{"--nosuch", "--algo", "Nope"},
         1,
         Prefix,
         std::string(DRIVER_BIN) + ": unrecognized option '--nosuch'\nUnknown option\n" + usage,
         ""},
        {{"--algorithm", "X", "--algo", "Nope"}, 1, Contains, "Unknown option\n" + usage, ""},
        {{"--algo=X"}, 1, Contains, "Unknown option\n" + usage, ""},
        {{"-t", "2", "--algo", "NoSuchAlgo", "out.txt"},
         1,
         Exact,
         std::string("cmdline: ") + DRIVER_BIN + " -t 2 --algo NoSuchAlgo out.txt\nUnknown algo NoSuchAlgo\n",
         ""},
        {{"-t", "2"}, 1, Prefix, "Please specify at least one algo.\n" + usage, ""},
        {{"-t", "2", "--algo"}, 1, Contains, "Missing algo name\n", ""},
        {{"-t", "2", "--algo", "--algo", "Nope"}, 1, Contains, "Missing algo name\n", ""},
        {{"stray", "--algo", "Nope"}, 1, Exact, "driver: extra argument \"stray\"\n", ""},
        {{"-i", "-", "--algo", "Nope"}, 1, Exact, "driver: Don't support \"-\" as input file name\n", ""},
        {{"--shard", "chr1:1-100", "--algo", "Nope"},
         1,
         Exact,
         "Non-sharded mode with --shard options\n",
         ""},
        {{"--read_filter", "Bogus", "--algo", "Nope"},
         1,
         Exact,
         "Unknown ReadFilter Bogus\nError: Invalid read filter string \"Bogus\"\n",
         ""},
        {{"--scheduler_memory_capacity", "4x", "--algo", "Nope"},
         1,
         Exact,
         "Invalid scheduler_memory_capacity 4x\n",
         ""},
        {{"--help"}, 0, Prefix, usage, ""},
        {{"--help", "algo"}, 0, Prefix, "\nAvailable algos:\n", ""},
        {{"--help", "algo", "NoSuchAlgo"}, 0, Exact, "Unknown algo NoSuchAlgo\n", ""},
        {{"--help", "nosuch"}, 1, Exact, "Unknown --help nosuch\n" + topicLines(), ""},
        {{"--help", "--algo", "NoSuchAlgo"}, 0, Exact, "Unknown algo NoSuchAlgo\n", ""},
        {{"--help", "--algo", "--algo", "NoSuchAlgo", "--algo", "Other"},
         0,
         Exact,
         "Missing algo name\n\nUnknown algo NoSuchAlgo\n\nUnknown algo Other\n",
         ""},
        {{"--query_error_format"}, 0, Contains, "", ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& w : c.words) label += w + " ";
        const DriverRun r = runDriver(c.words);
        EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << label;
        switch (c.match) {
            case Exact: EXPECT_EQ(r.err, c.err) << label; break;
            case Prefix: EXPECT_TRUE(startsWith(r.err, c.err)) << label << "\n" << r.err; break;
            case Contains: EXPECT_NE(r.err.find(c.err), std::string::npos) << label << "\n" << r.err; break;
        }
    }
}

TEST(Driver, NoTemporaryDirectoryIsCreatedBeforeTheRun) {
    std::string dir = ::testing::TempDir() + "driver_tmp_XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const DriverRun a = runDriver({"-t", "1", "--algo", "Nope"}, {{"QUIRAVEL_TMPDIR", dir}});
    const DriverRun b = runDriver({"--temp_dir", dir, "--algo", "Nope"});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    // rmdir succeeds only on an empty directory.
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

} // namespace

} // namespace quiravel
