// Outputs that are safe to trust, end to end through the driver: nothing
// under an output's name looks finished before the run finished it, clean-up
// never removes what the run did not create, no output may be an input, and
// damaged or unsorted inputs end the run before anything is published.
// test-processors: 4
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::PausedRun;
using drivertest::runDriver;
using drivertest::startPaused;
using drivertest::waitForPause;
using testutil::exists;
using testutil::listDir;
using testutil::readFile;
using testutil::TempDir;

using drivertest::kExamples;
const std::string kRef = kExamples + "/ref.fa";
const std::string kBam = kExamples + "/sample.bam";

const std::vector<std::string> kPeers = {"samtools", "bgzip"};

std::vector<std::string> readWriter(const std::string& in, const std::string& out,
                                    const std::string& ref = kRef) {
    return {"-t", "4", "-r", ref, "-i", in, "--algo", "ReadWriter", out};
}

// Hidden working files and parts folders beside the outputs.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : listDir(dir))
        if (n[0] == '.' && n != "." && n != "..") out.push_back(n);
    return out;
}

TEST(OutputSafety, AFailingRunLeavesADeviceNodeInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    const std::string node = dir.path("full");
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); // a /dev/full of our own
    DriverRun r = runDriver(readWriter(kBam, node));
    EXPECT_NE(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0) << "the run removed " << node;
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(exists(node + ".bai"));
}

TEST(OutputSafety, AnOutputNamedLikeAnInputIsRefused) {
    TempDir dir;
    const std::string ref = dir.path("ref.fa"), bam = dir.path("in.bam");
    testutil::expectRun("cp " + kRef + " " + ref + " && cp " + kRef + ".fai " + ref + ".fai && cp " + kBam +
                        " " + bam + " && cp " + kBam + ".bai " + bam + ".bai");
    const std::vector<std::string> inputs = {ref, ref + ".fai", bam, bam + ".bai"};
    std::vector<std::string> before;
    for (const std::string& f : inputs) before.push_back(readFile(f));
    for (const std::string& out : inputs) {
        SCOPED_TRACE(out);
        DriverRun r = runDriver(readWriter(bam, out, ref));
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("is also an input"), std::string::npos) << r.err;
    }
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(readFile(inputs[i]), before[i]) << inputs[i];
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Two outputs of one run on one name, counting the index names beside each
// output: the second is refused when it is set up, naming both algorithms,
// and nothing is published.
TEST(OutputSafety, TwoOutputsOnOneNameAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    const struct {
        std::string first, second;
    } cases[] = {
        {dir.path("a.bam"), dir.path("a.bam")},
        {dir.path("a.bam"), dir.path("sub/../a.bam")},
        {dir.path("a.bam"), dir.path("a.bam.bai")},
        {dir.path("a.bam.bai"), dir.path("a.bam")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        std::vector<std::string> args = readWriter(kBam, c.first);
        args.insert(args.end(), {"--algo", "ReadWriter", c.second});
        DriverRun r = runDriver(args);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Output file " + c.second + " of ReadWriter is also an output of ReadWriter (" +
                             c.first + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(dir.path("a.bam")));
        EXPECT_FALSE(exists(dir.path("a.bam.bai")));
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    // Distinct names still run side by side.
    std::vector<std::string> args = readWriter(kBam, dir.path("a.bam"));
    args.insert(args.end(), {"--algo", "ReadWriter", dir.path("b.bam")});
    DriverRun r = runDriver(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir.path("a.bam.bai")) && exists(dir.path("b.bam.bai")));
}

// A full disk under the gVCF's temporary shard files is reported as such,
// not as the text of an unrelated error number.
TEST(OutputSafety, AFullDiskNamesItsReason) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    const std::string full = dir.path("full");
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    if (testutil::run("mount -t tmpfs -o size=200k tmpfs " + full + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a file system here";
    DriverRun r = runDriver({"-t", "2", "-r", kRef, "-i", kBam, "--algo", "Haplotyper", "--emit_mode", "gvcf",
                             full + "/out.g.vcf.gz"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Interrupted system call"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(full + "/out.g.vcf.gz"));
    EXPECT_EQ(testutil::run("umount " + full), 0);
}

// A credential in a URL (a token as user name, a signed query) never reaches
// the log, whether the URL is an input, an algorithm's input or an option.
TEST(OutputSafety, NoSecretInTheLog) {
    TempDir dir;
    const std::string url = "https://TOKEN123@127.0.0.1:9/x.g.vcf.gz?X-Amz-Signature=SECRET456";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", kRef, "--algo", "GVCFtyper", dir.path("o.vcf.gz"), url},
          std::vector<std::string>{"-r", kRef, "-i", url, "--algo", "ReadWriter", dir.path("o.bam")}}) {
        DriverRun r = runDriver(args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err.find("TOKEN123"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SECRET456"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("https://***@127.0.0.1:9/x.g.vcf.gz?***"), std::string::npos) << r.err;
    }
}

// A damaged copy of the example BAM: stored (level 0) BGZF blocks, so that a
// change that keeps the length keeps every block offset and the original's
// index still fits.
class DamagedInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = new TempDir();
        const std::string d = dir_->path();
        testutil::expectRun("cd " + d + " && gzip -dc < " + kBam + " > raw && bgzip -l 0 -c raw > orig.bam" +
                            " && samtools index orig.bam && python3 " + TEST_DATA_DIR +
                            "/damage_bam.py raw . > cases.txt");
        for (const std::string& line : testutil::splitLines(readFile(d + "/cases.txt"))) {
            const std::string name = line.substr(0, line.find(' '));
            testutil::expectRun("cd " + d + " && bgzip -l 0 -c " + name + ".rawbam > " + name +
                                ".bam && cp orig.bam.bai " + name + ".bam.bai");
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    static TempDir* dir_;
};
TempDir* DamagedInput::dir_ = nullptr;

TEST_F(DamagedInput, EndsTheRunBeforeAnythingIsPublished) {
    // Two whole blocks swapped, made here from the stored copy.
    const std::string d = dir_->path();
    testutil::expectRun(
        "cd " + d + " && python3 -c \"import struct\nd=open('orig.bam','rb').read()\n" +
        "b=[];o=0\nwhile o<len(d):\n n=struct.unpack_from('<H',d,o+16)[0]+1;b.append(d[o:o+n]);" +
        "o+=n\nb[10],b[11]=b[11],b[10]\nopen('swapped_blocks.bam','wb').write(b''.join(b))\"" +
        " && cp orig.bam.bai swapped_blocks.bam.bai");
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"contig_number", "out of bound tid"},   {"position", "is outside its contig"},
        {"sequence_length", "Failed to read"},   {"tag_type", "malformed tags"},
        {"moved_record", "is not sorted: read"}, {"swapped_blocks", "Failed to read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir out;
        DriverRun r = runDriver(readWriter(d + "/" + c.input + ".bam", out.path("out.bam")));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(c.input) + ".bam"), std::string::npos) << "the file is named";
        EXPECT_FALSE(exists(out.path("out.bam")));
        EXPECT_FALSE(exists(out.path("out.bam.bai")));
        EXPECT_TRUE(leftovers(out.path()).empty());
    }
    // The undamaged stored copy goes through.
    TempDir out;
    DriverRun r = runDriver(readWriter(d + "/orig.bam", out.path("out.bam")));
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(OutputSafety, AKilledRunLeavesThePreviousOutputAndNoLeftovers) {
    TempDir dir;
    const std::string out = dir.path("out.bam");
    DriverRun first = runDriver(readWriter(kBam, out));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string data = readFile(out), index = readFile(out + ".bai");
    for (const char* point : {"init", "merge", "finish"}) {
        for (int sig : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(point) + " signal " + std::to_string(sig));
            PausedRun p = startPaused(readWriter(kBam, out), point, dir.path("err.txt"));
            ASSERT_TRUE(waitForPause(p, point)) << readFile(p.errPath);
            kill(p.pid, sig);
            int st = 0;
            waitpid(p.pid, &st, 0);
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "status " << st;
            EXPECT_EQ(readFile(out), data) << "the previous output changed";
            EXPECT_EQ(readFile(out + ".bai"), index);
            if (sig == SIGTERM) {
                EXPECT_TRUE(leftovers(dir.path()).empty()) << "working files left by a terminated run";
            }
        }
    }
    // What the killed runs left behind goes with the next run beside them.
    DriverRun next = runDriver(readWriter(kBam, out));
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_EQ(readFile(out + ".bai"), index);
}

// Kills a run left paused when the test ends, however it ends.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A run killed outright leaves its working file and scratch folder; the next
// run in the same folder removes them whatever output it makes, while the
// files of a run that still lives beside it stay as they are.
TEST(OutputSafety, AKilledRunsLeftoversGoWithARetryUnderAnotherName) {
    TempDir dir;
    PausedRun live = startPaused(readWriter(kBam, dir.path("live.bam")), "merge", dir.path("live.err"));
    Reaper liveReaper{live.pid};
    ASSERT_TRUE(waitForPause(live, "merge")) << readFile(live.errPath);
    const std::vector<std::string> liveFiles = leftovers(dir.path());
    const std::string liveTag = std::to_string(live.pid) + "@";
    const auto hasKinds = [](const std::vector<std::string>& names, const std::string& base) {
        bool working = false, scratch = false;
        for (const std::string& n : names) {
            working = working || n.rfind("." + base + ".part", 0) == 0;
            scratch = scratch || n.rfind("." + base + "_parts", 0) == 0;
        }
        return working && scratch;
    };
    ASSERT_TRUE(hasKinds(liveFiles, "live.bam")) << testing::PrintToString(liveFiles);

    PausedRun killed = startPaused(readWriter(kBam, dir.path("first.bam")), "merge", dir.path("killed.err"));
    Reaper killedReaper{killed.pid};
    ASSERT_TRUE(waitForPause(killed, "merge")) << readFile(killed.errPath);
    kill(killed.pid, SIGKILL);
    waitpid(killed.pid, nullptr, 0);
    killedReaper.pid = -1;
    ASSERT_TRUE(hasKinds(leftovers(dir.path()), "first.bam")) << "the killed run left nothing to sweep";

    DriverRun retry = runDriver(readWriter(kBam, dir.path("retry.bam")));
    ASSERT_EQ(retry.status, 0) << retry.err;
    EXPECT_TRUE(exists(dir.path("retry.bam.bai")));
    const std::vector<std::string> left = leftovers(dir.path());
    for (const std::string& n : liveFiles)
        EXPECT_NE(std::find(left.begin(), left.end(), n), left.end()) << "the live run's " << n << " went";
    for (const std::string& n : left) EXPECT_NE(n.find(liveTag), std::string::npos) << n << " was left";

    // Once that run is gone too, so are its files, at the next run beside them.
    kill(live.pid, SIGKILL);
    waitpid(live.pid, nullptr, 0);
    liveReaper.pid = -1;
    DriverRun last = runDriver(readWriter(kBam, dir.path("last.bam")));
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_TRUE(leftovers(dir.path()).empty()) << testing::PrintToString(leftovers(dir.path()));
    EXPECT_FALSE(exists(dir.path("live.bam")));
    EXPECT_FALSE(exists(dir.path("first.bam")));
}

} // namespace
} // namespace quiravel
