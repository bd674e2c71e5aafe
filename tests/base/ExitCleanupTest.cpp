#include "base/ExitCleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "TestUtil.h"
#include "base/ChildProcess.h"

namespace quiravel {
namespace {

using testutil::exists;
using testutil::TempDir;

TEST(ExitCleanup, OwnerTags) {
    const std::string tag = ExitCleanup::ownerTag();
    EXPECT_EQ(tag.find('.'), std::string::npos) << tag;
    EXPECT_EQ(tag.find('/'), std::string::npos) << tag;
    EXPECT_FALSE(ExitCleanup::ownerIsGone(tag));
    const std::string host = tag.substr(tag.rfind('@') + 1);
    EXPECT_TRUE(ExitCleanup::ownerIsGone(std::to_string(getpid()) + "@1@" + host)) << "pid reused";
    EXPECT_FALSE(ExitCleanup::ownerIsGone("1@1@another-host"));
    for (const char* bad : {"", "abc", "1@@x", "@1@x", "x@1@h"})
        EXPECT_FALSE(ExitCleanup::ownerIsGone(bad)) << bad;
}

TEST(ExitCleanup, RegisteredPathsGoAtQuickExitAndOnTermination) {
    TempDir dir;
    const std::string a = dir.write("a", "x"), b = dir.write("b", "x");
    ChildResult r = runInChild([&] {
        ExitCleanup::watchFile(a, true);
        quick_exit(3);
    });
    EXPECT_TRUE(r.exited());
    EXPECT_FALSE(exists(a));

    const std::string keep = dir.write("keep", "x");
    r = runInChild([&] {
        ExitCleanup::installSignalCleanup();
        ExitCleanup::watchFile(b, true);
        ExitCleanup::watchFile(keep, true);
        ExitCleanup::watchFile(keep, false);
        kill(getpid(), SIGTERM);
        pause();
    });
    EXPECT_TRUE(r.signaled());
    EXPECT_EQ(r.signal(), SIGTERM);
    EXPECT_FALSE(exists(b));
    EXPECT_TRUE(exists(keep));
}

// A registered folder goes with its nested folders at an abnormal end; a
// link inside it is removed, never followed. The sweep removes a dead
// owner's folder the same way.
TEST(ExitCleanup, FoldersGoWithEverythingInThem) {
    TempDir dir;
    const std::string outside = dir.write("outside", "x");
    const std::string scratch = dir.path("scratch");
    ASSERT_EQ(0, testutil::run("mkdir -p " + scratch + "/a/b && echo x > " + scratch + "/a/b/f && ln -s " +
                               dir.path() + " " + scratch + "/a/link"));
    ChildResult r = runInChild([&] {
        ExitCleanup::watchDirectory(scratch, true);
        quick_exit(3);
    });
    EXPECT_TRUE(r.exited());
    EXPECT_FALSE(exists(scratch));
    EXPECT_TRUE(exists(outside));

    const std::string host = ExitCleanup::ownerTag().substr(ExitCleanup::ownerTag().rfind('@') + 1);
    const std::string dead = dir.path(".out_parts" + std::to_string(getpid()) + "@1@" + host + ".x");
    ASSERT_EQ(0, testutil::run("mkdir -p " + dead + "/a/b && echo x > " + dead + "/a/b/f"));
    EXPECT_EQ(1, ExitCleanup::removeStaleLeftovers(dir.path(), ".out_parts"));
    EXPECT_FALSE(exists(dead));
    EXPECT_TRUE(exists(outside));
}

} // namespace
} // namespace quiravel
