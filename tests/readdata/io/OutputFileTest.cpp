/*
 * Checks that an output shows up under its final name only when it is published. Data is written
 * to the hidden file at workingPath(), an index to the path that addCompanion() returns, and
 * publish() puts both in place. An object destroyed without publish() must leave the final names
 * as they were and no working file behind. The tests judge this from the directory's contents, so
 * most of them end the object's scope before they look.
 */
#include "readdata/io/OutputFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"

namespace quiravel {
namespace {

using testutil::exists;
using testutil::listDir;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

// The hidden working files beside an output.
int workingFiles(const TempDir& dir) {
    int n = 0;
    // Both marks are needed: ".out.bam.part1@1@some-other-host.abc" counts, while "out.bam" has
    // neither the leading dot nor ".part".
    for (const std::string& name : listDir(dir.path()))
        if (name[0] == '.' && name.find(".part") != std::string::npos) ++n;
    return n;
}

TEST(OutputFile, FinalNameKeepsItsOldContentUntilPublished) {
    TempDir dir;
    const std::string out = dir.write("out.bam", "old data");
    dir.write("out.bam.bai", "old index");
    // The output is never told of this .csi, as only the .bai is registered as a companion, yet
    // publish() has to remove it.
    dir.write("out.bam.csi", "older index");
    {
        OutputFile f(out);
        EXPECT_FALSE(f.direct());
        EXPECT_NE(f.workingPath(), out);
        const std::string idx = f.addCompanion(out + ".bai");
        writeFile(f.workingPath(), "new data");
        writeFile(idx, "new index");
        EXPECT_EQ(readFile(out), "old data");
        EXPECT_EQ(readFile(out + ".bai"), "old index");
        f.publish();
    }
    EXPECT_EQ(readFile(out), "new data");
    EXPECT_EQ(readFile(out + ".bai"), "new index");
    EXPECT_FALSE(exists(out + ".csi")) << "a stale index of other data must go";
    EXPECT_EQ(workingFiles(dir), 0);
}

TEST(OutputFile, AnAbandonedOutputLeavesTheFinalNameAlone) {
    TempDir dir;
    const std::string out = dir.write("out.vcf.gz", "previous complete file");
    dir.write("out.vcf.gz.tbi", "its index");
    {
        OutputFile f(out);
        f.addCompanion(out + ".tbi");
        writeFile(f.workingPath(), "half");
    }
    EXPECT_EQ(readFile(out), "previous complete file");
    EXPECT_EQ(readFile(out + ".tbi"), "its index");
    EXPECT_EQ(workingFiles(dir), 0);
    // A new output that was never there stays absent.
    { OutputFile f(dir.path("new.bam")); }
    EXPECT_FALSE(exists(dir.path("new.bam")));
    EXPECT_EQ(workingFiles(dir), 0);
}

TEST(OutputFile, NamesThatAreNotRegularFilesAreWrittenInPlace) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> names = {"-", "/dev/stdout", "/dev/null", fifo};
    // Making a device node takes root rights, so other users run the loop below with four names
    // instead of five.
    if (geteuid() == 0) {
        const std::string node = dir.path("full");
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0); // like /dev/full
        names.push_back(node);
    }
    for (const std::string& name : names) {
        {
            OutputFile f(name);
            EXPECT_TRUE(f.direct()) << name;
            EXPECT_EQ(f.workingPath(), name);
        } // abandoned
        // "-" is not a path on disk, so there is nothing to look for after the output is
        // abandoned.
        if (name != "-") {
            EXPECT_TRUE(exists(name)) << name << " must never be removed";
        }
    }
    EXPECT_EQ(workingFiles(dir), 0);
}

TEST(OutputFile, AMissingDirectoryIsTheUsualOpenError) {
    TempDir dir;
    const std::string out = dir.path("no/such/out.bam");
    try {
        OutputFile f(out);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Failed to open " + out + ": No such file or directory\n");
    }
    // open() reports the same failure by a null pointer and errno instead of an exception, so
    // errno has to be compared right after it.
    EXPECT_EQ(OutputFile::open(out), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OutputFile, LeftoversOfKilledRunsAreRemovedByTheNextOutput) {
    TempDir dir;
    const std::string out = dir.path("out.bam");
    // A child makes a working file and dies without any clean-up.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        OutputFile* f = new OutputFile(out);
        (void)f;
        // _exit() runs no destructors or exit handlers, so the working file stays on disk as it
        // would after a kill.
        _exit(0);
    }
    int status = 0;
    // A dead child keeps its process id until it is waited for, so without this its file could
    // still seem to have a living owner.
    waitpid(pid, &status, 0);
    ASSERT_EQ(workingFiles(dir), 1);
    OutputFile mine(out);
    EXPECT_EQ(workingFiles(dir), 1) << "the dead run's file is gone, ours is made";
    // Leftovers of a live process (this one) and of another host stay.
    const std::string foreign = dir.path(".out.bam.part1@1@some-other-host.abc");
    writeFile(foreign, "");
    OutputFile again(out);
    // The three are the files of `mine` and `again`, both owned by this process, and the foreign
    // one.
    EXPECT_EQ(workingFiles(dir), 3);
    EXPECT_TRUE(exists(foreign));
    EXPECT_TRUE(exists(mine.workingPath()));
}

} // namespace
} // namespace quiravel
