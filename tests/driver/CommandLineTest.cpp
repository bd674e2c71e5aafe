// The command line as the run shows it (log, @PG CL): credentials and
// signatures in URLs are never shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/ReadWriterAlgo.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

const std::string kRef = drivertest::kExamples + "/ref.fa";

TEST(CommandLine, URLsAreShownWithoutTheirSecrets) {
    testutil::TempDir dir;
    // Nothing listens on the discard port of loopback: the open fails, after
    // the command line was logged.
    const std::string url = "http://reader:s3cr3tpw@127.0.0.1:9/in.bam?X-Sig=abcdef0123";
    drivertest::DriverRun r =
        drivertest::runDriver({"-r", kRef, "-i", url, "--algo", "ReadWriter", dir.path("out.bam")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cmdline: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("http://reader:***@127.0.0.1:9/in.bam?***"), std::string::npos) << r.err;
    for (const char* secret : {"s3cr3tpw", "abcdef0123"})
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " shown in\n" << r.err;
    EXPECT_FALSE(testutil::exists(dir.path("out.bam")));
}

TEST(CommandLine, ProgramRecordsShowRedactedURLs) {
    std::vector<std::string> words = {"ReadWriter", "--x=https://u:pw@host/p?sig=1", "out.bam"};
    testutil::Words argv(words);
    const std::string cl = ReadWriterAlgo::programCommandLine("driver -i in.bam", 3, argv.argv());
    EXPECT_EQ(cl, "driver -i in.bam --algo ReadWriter --x=https://u:***@host/p?*** out.bam");
}

} // namespace
} // namespace quiravel
