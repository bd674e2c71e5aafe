// The driver-test fixture's own rules: the thread count a run is given when
// its words name none, and the skip message that names the first peer a
// machine lacks.
// test-labels: unit
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {
namespace {

using Words = std::vector<std::string>;

TEST(DriverTestUtil, ARunThatNamesNoThreadCountGetsTheFixturesOne) {
    const std::string n = std::to_string(drivertest::kDriverThreads);
    const struct {
        Words in, out;
    } cases[] = {
        {{"-i", "a.bam", "--algo", "ReadWriter", "o.bam"},
         {"-t", n, "-i", "a.bam", "--algo", "ReadWriter", "o.bam"}},
        {{"-t", "4", "--algo", "X", "o"}, {"-t", "4", "--algo", "X", "o"}},
        {{"-t8", "--algo", "X", "o"}, {"-t8", "--algo", "X", "o"}},
        {{"--thread_count=3", "--algo", "X", "o"}, {"--thread_count=3", "--algo", "X", "o"}},
        {{"--algo", "X", "o", "--thread_count", "2"}, {"--algo", "X", "o", "--thread_count", "2"}},
        // No algorithm runs: the words stay as they are.
        {{"--help", "algo", "X"}, {"--help", "algo", "X"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(drivertest::withThreadCount(c.in), c.out) << c.in.size();
}

// A run spelt as a shell command gets the thread count runDriver gives.
TEST(DriverTestUtil, AShellCommandGetsTheSameThreadCount) {
    const std::string n = std::to_string(drivertest::kDriverThreads);
    const struct {
        std::string in, out;
    } cases[] = {
        {"-r ref.fa --algo X o", " -t " + n + " -r ref.fa --algo X o"},
        {"-t 4 -r ref.fa --algo X o", " -t 4 -r ref.fa --algo X o"},
        {" --thread_count=2  --algo X o", "  --thread_count=2  --algo X o"},
        {"--help algo X", " --help algo X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drivertest::driverCommand(c.in), drivertest::kDriver + c.out) << c.in;
        EXPECT_EQ(drivertest::testDriverCommand(c.in), drivertest::kTestDriver + c.out) << c.in;
    }
}

TEST(DriverTestUtil, TheSkipNamesTheFirstMissingPeer) {
    EXPECT_EQ(testutil::skipReason({}), "");
    EXPECT_EQ(testutil::skipReason({"sh", "/bin/sh"}), "");
    EXPECT_EQ(testutil::skipReason({"sh", "quiravel-no-such-tool", "python3-no_such_module"}),
              "needs quiravel-no-such-tool, which is not installed");
    EXPECT_EQ(testutil::skipReason({"python3-no_such_module"}),
              "needs python3-no_such_module, which is not installed");
    EXPECT_EQ(testutil::skipReason({"/nonexistent/ce.fa"}),
              "needs /nonexistent/ce.fa, which is not installed");
}

} // namespace
} // namespace quiravel
