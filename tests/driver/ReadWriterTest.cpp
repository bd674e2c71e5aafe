// The ReadWriter algorithm end to end through the driver: copies checked
// record for record with samtools, the same records at any thread count,
// complementary --shard runs that join into the whole, and failures that end
// with a message and leave nothing that looks like a finished output.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "readdata/BamTestUtil.h"

using bamtest::readFile;
using bamtest::run;
using bamtest::splitLines;
using bamtest::writeFile;

namespace {

const std::vector<bamtest::GenContig> kContigs = {{"chr1", 60000, 500}, {"chr2", 25000, 200}, {"chr3", 3000, 0}};
constexpr int kUnplaced = 37;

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
        std::ofstream fa(f.ref);
        for (const auto& c : kContigs) {
            fa << '>' << c.name << '\n';
            for (int i = 0; i < c.length; ++i) {
                fa << "ACGT"[rng() % 4];
                if (i % 60 == 59 || i + 1 == c.length) fa << '\n';
            }
        }
        fa.close();
        std::vector<bamtest::GenRecord> records;
        writeFile(f.dir + "/in.sam", bamtest::generateSam(kContigs, kUnplaced, 1234, &records));
        f.bam = f.dir + "/in.bam";
        EXPECT_EQ(run("samtools faidx " + f.ref + " && samtools view --no-PG -b -o " + f.bam + " " + f.dir +
                      "/in.sam && samtools index " + f.bam),
                  0);
        return f;
    }();
    return f;
}

std::string freshDir() {
    std::string d = bamtest::makeTempDir();
    EXPECT_FALSE(d.empty());
    return d;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string capture(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(run(cmd, &out), 0) << cmd;
    return out;
}

struct DriverRun {
    int status;
    std::string log;  // standard error
};

// Runs the driver with the given words; its standard error is kept.
DriverRun driver(const std::string& args, const std::string& logDir) {
    const std::string log = logDir + "/driver.log";
    DriverRun r;
    r.status = run(std::string(DRIVER_BIN) + " " + args + " 2>" + log + " >/dev/null");
    r.log = readFile(log);
    unlink(log.c_str());
    return r;
}

// Equal line lists; on a difference, the first line that differs.
::testing::AssertionResult sameLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure() << "line " << i << " differs:\n  got:  " << got[i]
                                                 << "\n  want: " << want[i];
    if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " lines, expected " << want.size();
    return ::testing::AssertionSuccess();
}

// Records as samtools prints them. The copy keeps columns 1 to 11 and every
// tag (the inputs carry no PG tag, the only one the copy drops).
std::vector<std::string> records(const std::string& bam) {
    return splitLines(capture("samtools view " + bam));
}

std::string common(const Fixture& f) {
    return "-r " + f.ref + " -i " + f.bam;
}

}  // namespace

TEST(ReadWriter, CopiesEveryRecordAtAnyThreadCount) {
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string tmp = freshDir();
    const auto want = records(f.bam);
    const std::string wantStats = capture("samtools idxstats " + f.bam);
    for (int threads : {1, 8}) {
        const std::string out = dir + "/out" + std::to_string(threads) + ".bam";
        // Small shards and windows, so that reads cross many of both.
        const DriverRun r = driver("-t " + std::to_string(threads) + " " + common(f) + " --temp_dir " + tmp +
                                       " --traverse_param 7000/700 --algo ReadWriter " + out,
                                   dir);
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(run("samtools quickcheck " + out), 0);
        EXPECT_TRUE(sameLines(records(out), want)) << threads << " threads";
        // Our index answers as samtools' own index of the input does.
        EXPECT_EQ(capture("samtools idxstats " + out), wantStats);
        EXPECT_EQ(capture("samtools view -c " + out + " chr1:20000-30000 chr2:1-100"),
                  capture("samtools view -c " + f.bam + " chr1:20000-30000 chr2:1-100"));
        EXPECT_TRUE(listDir(tmp).empty()) << listDir(tmp).size() << " entries left in the temporary directory";
    }
    EXPECT_TRUE(sameLines(records(dir + "/out1.bam"), records(dir + "/out8.bam")));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"out1.bam", "out1.bam.bai", "out8.bam", "out8.bam.bai"}));
}

TEST(ReadWriter, WithoutATemporaryDirectoryPartsLeaveNoTrace) {
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string out = dir + "/plain.bam";
    const DriverRun r = driver("-t 4 " + common(f) + " --traverse_param 20000 --algo ReadWriter " + out, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(sameLines(records(out), records(f.bam)));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"plain.bam", "plain.bam.bai"}));
}

TEST(ReadWriter, ProgramRecordNamesTheRun) {
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string out = dir + "/pg.bam";
    const DriverRun r = driver("-t 2 " + common(f) + " --algo ReadWriter --bam_compression 1 " + out, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::string header = capture("samtools view -H " + out);
    const std::string cl = "\tCL:" + std::string(DRIVER_BIN) + " -t 2 " + common(f) +
                           " --algo ReadWriter --bam_compression 1 " + out + "\t";
    int found = 0;
    for (const std::string& line : splitLines(header)) {
        if (line.compare(0, 27, "@PG\tID:quiravel-ReadWriter\t") != 0) continue;
        ++found;
        EXPECT_NE((line + "\t").find(cl), std::string::npos) << line;
        EXPECT_NE((line + "\t").find("\tPN:quiravel-ReadWriter\t"), std::string::npos) << line;
        EXPECT_NE((line + "\t").find("\tPP:gen\t"), std::string::npos) << line;  // chained to the input's program
        EXPECT_NE(line.find("\tVN:"), std::string::npos) << line;
    }
    EXPECT_EQ(found, 1) << header;
    EXPECT_NE(header.find("@RG\tID:g1\tSM:s1\n"), std::string::npos) << header;
}

TEST(ReadWriter, ComplementaryShardRunsJoinToTheWhole) {
    const Fixture& f = fixture();
    const std::string dir = freshDir();
    const std::string a = dir + "/a.bam", b = dir + "/b.bam", joined = dir + "/ab.bam";
    const DriverRun ra =
        driver("-t 8 " + common(f) + " --shard chr1:1-31000 --traverse_param 5000/500 --algo ReadWriter " + a, dir);
    ASSERT_EQ(ra.status, 0) << ra.log;
    const DriverRun rb = driver("-t 8 " + common(f) +
                                    " --shard chr1:31001-60000 --shard chr2 --shard chr3 --shard NO_COOR"
                                    " --traverse_param 5000/500 --algo ReadWriter " + b,
                                dir);
    ASSERT_EQ(rb.status, 0) << rb.log;
    ASSERT_EQ(run("samtools cat -o " + joined + " " + a + " " + b), 0);
    EXPECT_TRUE(sameLines(records(joined), records(f.bam)));
    // Each piece is only part of the final file: its record says so.
    EXPECT_NE(capture("samtools view -H " + a).find("--algo ReadWriter QUIRAVEL_SHARDED_BAM_OUTPUT\t"),
              std::string::npos);
}

TEST(ReadWriter, FailuresEndWithAMessageAndNoFinishedOutput) {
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
        const DriverRun r =
            driver("-t 8 -r " + f.ref + " -i " + c.input + " --traverse_param 5000 --algo ReadWriter " + c.output, dir);
        EXPECT_NE(r.status, 0) << c.what << "\n" << r.log;
        if (c.status != anyFailure) {
            EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.log;
        }
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.what << "\n" << r.log;
        EXPECT_FALSE(exists(c.output)) << c.what;
        EXPECT_FALSE(exists(c.output + ".bai")) << c.what;
        EXPECT_EQ(listDir(dir), before) << c.what;
    }
}
