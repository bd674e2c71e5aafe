// The CRAM writer's verbose option prints its progress lines (containers
// flushed, slices encoded, compression headers and blocks written) to
// standard error, and nothing without it.

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

namespace {

// Runs the driver twice over one small BAM, first without the option and then with verbose=1, and
// compares what each run leaves on standard error. The second run's CRAM is then counted with
// samtools, so printing progress must not cost any records.
TEST(CramVerbose, ProgressLinesOnlyWhenAsked) {
    if (testutil::run("command -v samtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "samtools missing";
    testutil::TempDir dir("cramverbose");
    const std::string d = dir.path();
    testutil::writeFile(d + "/ref.fa", ">c1\n" + testutil::lcgText(3000, 7, "ACGT") + "\n");
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@RG\tID:g\tSM:s\n";
    // Starts step by 50 from 100 to 2050, and the last 20M read covers 2050..2069. That span is
    // the "100..2069" expected in the container line below, so a change to the count, spacing or
    // read length must change that text too.
    for (int i = 0; i < 40; ++i)
        sam += "r" + std::to_string(i) + "\t0\tc1\t" + std::to_string(100 + 50 * i) +
               "\t60\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\t" + std::string(20, 'I') + "\tRG:Z:g\n";
    testutil::writeFile(d + "/in.sam", sam);
    ASSERT_EQ(testutil::run("samtools faidx " + d + "/ref.fa && samtools view -b -o " + d + "/in.bam " + d +
                            "/in.sam && samtools index " + d + "/in.bam"),
              0);
    const drivertest::DriverRun quiet = drivertest::runDriver(
        {"-r", d + "/ref.fa", "-i", d + "/in.bam", "--algo", "ReadWriter", d + "/q.cram"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("Encode slice"), std::string::npos);
    const drivertest::DriverRun loud =
        drivertest::runDriver({"-r", d + "/ref.fa", "-i", d + "/in.bam", "--algo", "ReadWriter",
                               "--cram_write_options", "verbose=1", d + "/v.cram"});
    ASSERT_EQ(loud.status, 0) << loud.err;
    for (const char* line : {"Flush container 0/100..2069\n", "Encode slice 0\n",
                             "Wrote compression block header in ", "Compressed block ID "})
        EXPECT_NE(loud.err.find(line), std::string::npos) << line << "\n" << loud.err;
    // samtools view prints no header by default, so the line count is the record count.
    EXPECT_EQ(testutil::capture("samtools view -T " + d + "/ref.fa " + d + "/v.cram | wc -l"), "40\n");
}

} // namespace

} // namespace quiravel
