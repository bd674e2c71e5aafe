// The ReadWriter algorithm end to end through the driver: copies checked
// record for record with samtools, the same records at any thread count,
// complementary --shard runs that join into the whole, and failures that end
// with a message and leave nothing that looks like a finished output.

// test-processors: 4 ReadWriter.WithoutATemporaryDirectoryPartsLeaveNoTrace
// test-processors: 2 ReadWriter.ProgramRecordNamesTheRun
// test-processors: 8 ReadWriter.ComplementaryShardRunsJoinToTheWhole
// test-processors: 8 ReadWriter.FailuresEndWithAMessageAndNoFinishedOutput
// test-processors: 8 ReadWriter.CopiesEveryRecordAtAnyThreadCount
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

using bamtest::capture;
using bamtest::exists;
using bamtest::freshDir;
using bamtest::listDir;
using bamtest::readFile;
using bamtest::run;
using bamtest::sameLines;
using bamtest::splitLines;
using bamtest::writeFile;
using drivertest::DriverRun;
using drivertest::runDriverLine;

namespace {

struct Fixture {
    std::string dir, ref, bam;
};

// A reference whose contigs match the reads, and a sorted, indexed BAM of
// generated reads (clips, indels, skips, placed unmapped and unplaced reads).
const Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        f.dir = bamtest::makeTempDir();
        f.ref = f.dir + "/ref.fa";
        std::mt19937 rng(7);
        testutil::writeFasta(f.ref, bamtest::namedLengths(bamtest::kReadPathContigs),
                             [&] { return rng() % 4; });
        f.bam = f.dir + "/in.bam";
        std::vector<bamtest::GenRecord> records;
        EXPECT_EQ(run("samtools faidx " + f.ref), 0);
        EXPECT_EQ(bamtest::writeReadPathBam(f.dir, f.bam, &records), 0);
        return f;
    }();
    return f;
}

// Records as samtools prints them. The copy keeps columns 1 to 11 and every
// tag (the inputs carry no PG tag, the only one the copy drops).
std::vector<std::string> records(const std::string& bam) {
    return bamtest::viewLines(bam);
}

std::string common(const Fixture& f) {
    return "-r " + f.ref + " -i " + f.bam;
}

} // namespace

TEST(ReadWriter, CopiesEveryRecordAtAnyThreadCount) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string tmp = freshDir();
    const auto want = records(f.bam);
    const std::string wantStats = capture("samtools idxstats " + f.bam);
    for (int threads : {1, 8}) {
        const std::string out = dir + "/out" + std::to_string(threads) + ".bam";
        // Small shards and windows, so that reads cross many of both.
        const DriverRun r = runDriverLine("-t " + std::to_string(threads) + " " + common(f) + " --temp_dir " +
                                          tmp + " --traverse_param 7000/700 --algo ReadWriter " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run("samtools quickcheck " + out), 0);
        EXPECT_TRUE(sameLines(records(out), want)) << threads << " threads";
        // Our index answers as samtools' own index of the input does.
        EXPECT_EQ(capture("samtools idxstats " + out), wantStats);
        EXPECT_EQ(capture("samtools view -c " + out + " chr1:20000-30000 chr2:1-100"),
                  capture("samtools view -c " + f.bam + " chr1:20000-30000 chr2:1-100"));
        EXPECT_TRUE(listDir(tmp).empty())
            << listDir(tmp).size() << " entries left in the temporary directory";
    }
    EXPECT_TRUE(sameLines(records(dir + "/out1.bam"), records(dir + "/out8.bam")));
    EXPECT_EQ(listDir(dir),
              (std::vector<std::string>{"out1.bam", "out1.bam.bai", "out8.bam", "out8.bam.bai"}));
}

TEST(ReadWriter, WithoutATemporaryDirectoryPartsLeaveNoTrace) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string out = dir + "/plain.bam";
    const DriverRun r =
        runDriverLine("-t 4 " + common(f) + " --traverse_param 20000 --algo ReadWriter " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sameLines(records(out), records(f.bam)));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"plain.bam", "plain.bam.bai"}));
}

TEST(ReadWriter, ProgramRecordNamesTheRun) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string out = dir + "/pg.bam";
    const DriverRun r = runDriverLine("-t 2 " + common(f) + " --algo ReadWriter --bam_compression 1 " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = capture("samtools view -H " + out);
    const std::string cl = "\tCL:" + std::string(DRIVER_BIN) + " -t 2 " + common(f) +
                           " --algo ReadWriter --bam_compression 1 " + out + "\t";
    int found = 0;
    for (const std::string& line : splitLines(header)) {
        if (line.compare(0, 27, "@PG\tID:quiravel-ReadWriter\t") != 0) continue;
        ++found;
        EXPECT_NE((line + "\t").find(cl), std::string::npos) << line;
        EXPECT_NE((line + "\t").find("\tPN:quiravel-ReadWriter\t"), std::string::npos) << line;
        EXPECT_NE((line + "\t").find("\tPP:gen\t"), std::string::npos)
            << line; // chained to the input's program
        EXPECT_NE(line.find("\tVN:"), std::string::npos) << line;
    }
    EXPECT_EQ(found, 1) << header;
    EXPECT_NE(header.find("@RG\tID:g1\tSM:s1\n"), std::string::npos) << header;
}

TEST(ReadWriter, ComplementaryShardRunsJoinToTheWhole) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string a = dir + "/a.bam", b = dir + "/b.bam", joined = dir + "/ab.bam";
    const DriverRun ra = runDriverLine(
        "-t 8 " + common(f) + " --shard chr1:1-31000 --traverse_param 5000/500 --algo ReadWriter " + a);
    ASSERT_EQ(ra.status, 0) << ra.err;
    const DriverRun rb = runDriverLine("-t 8 " + common(f) +
                                       " --shard chr1:31001-60000 --shard chr2 --shard chr3 --shard NO_COOR"
                                       " --traverse_param 5000/500 --algo ReadWriter " +
                                       b);
    ASSERT_EQ(rb.status, 0) << rb.err;
    ASSERT_EQ(run("samtools cat -o " + joined + " " + a + " " + b), 0);
    EXPECT_TRUE(sameLines(records(joined), records(f.bam)));
    // Each piece is only part of the final file: its record says so.
    EXPECT_NE(capture("samtools view -H " + a).find("--algo ReadWriter QUIRAVEL_SHARDED_BAM_OUTPUT\t"),
              std::string::npos);
}

TEST(ReadWriter, FailuresEndWithAMessageAndNoFinishedOutput) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    // A copy whose records stop half-way, with the index of the whole file.
    const std::string truncated = dir + "/truncated.bam";
    {
        const std::string whole = readFile(f.bam);
        writeFile(truncated, whole.substr(0, whole.size() / 2));
        ASSERT_EQ(run("cp " + f.bam + ".bai " + truncated + ".bai"), 0);
    }
    // Not a BAM at all.
    const std::string garbage = dir + "/garbage.bam";
    writeFile(garbage, std::string(5000, 'x'));

    // Problems found while setting up end with status 1; a failure once the
    // worker threads run ends the process at once, with the driver's status
    // for that case.
    const int anyFailure = -1;
    const struct {
        const char* what;
        std::string input;
        std::string output;
        std::string message;
        int status;
    } cases[] = {
        {"missing output directory", f.bam, dir + "/no/such/dir/out.bam",
         "ReadWriter: Failed to open file " + dir + "/no/such/dir/out.bam, No such file or directory", 1},
        {"missing input", dir + "/absent.bam", dir + "/o1.bam", dir + "/absent.bam", 1},
        {"input that is not a BAM", garbage, dir + "/o2.bam", garbage, 1},
        {"truncated input", truncated, dir + "/o3.bam", "Failed to read " + truncated, anyFailure},
    };
    const auto before = listDir(dir);
    for (const auto& c : cases) {
        const DriverRun r = runDriverLine("-t 8 -r " + f.ref + " -i " + c.input +
                                          " --traverse_param 5000 --algo ReadWriter " + c.output);
        EXPECT_NE(r.status, 0) << c.what << "\n" << r.err;
        if (c.status != anyFailure) {
            EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        }
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(exists(c.output)) << c.what;
        EXPECT_FALSE(exists(c.output + ".bai")) << c.what;
        EXPECT_EQ(listDir(dir), before) << c.what;
    }
}

} // namespace quiravel
