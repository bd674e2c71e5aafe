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

} // namespace
} // namespace quiravel
