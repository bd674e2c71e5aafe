#include "base/ExitCleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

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

// The sweep by kind removes what a run that is gone left, whatever output
// it was for and whatever that output's name holds, and nothing else: not a
// live run's, another host's, an entry of the wrong kind, a link, a name
// whose suffix or prefix does not fit.
TEST(ExitCleanup, TaggedLeftoversOfAnyOutputGoOnceTheirOwnerIsGone) {
    TempDir dir;
    const std::string host = ExitCleanup::ownerTag().substr(ExitCleanup::ownerTag().rfind('@') + 1);
    const std::string dead = std::to_string(getpid()) + "@1@" + host, live = ExitCleanup::ownerTag();
    const std::string file12 = ".0123456789ab", dir6 = ".Ab12Cd";
    enum Kind { Folder, File, Link };
    const struct {
        std::string name;
        Kind kind;
        bool removed;
    } cases[] = {
        {".out.vcf.gz_parts" + dead + dir6, Folder, true},
        {".out.vcf.gz.part" + dead + file12, File, true},
        {".x.part_parts" + dead + dir6, Folder, true}, // the output's name holds the other mark
        {".y_parts.part" + dead + file12, File, true},
        {".a.b.c.part" + dead + ".abcdef123456", File, true},
        {".out_parts" + live + dir6, Folder, false}, // this run's
        {".out.part" + live + file12, File, false},
        {".out_parts1@1@elsewhere" + dir6, Folder, false}, // another host's
        {".out_parts" + dead + "x" + dir6, Folder, false}, // not this host's name
        {".out_parts" + dead + dir6, File, false},         // a folder's name on a file
        {".out.part" + dead + file12, Folder, false},
        {".out.part" + dead + ".aaaaaaaaaaab", Link, false},
        {".out_parts" + dead + ".abc", Folder, false}, // not the maker's suffix
        {".out.part" + dead + ".0123-456789a", File, false},
        {"out_parts" + dead + dir6, Folder, false}, // not hidden
        {"._parts" + dead, Folder, false},          // no suffix
        {".job" + dead + dir6, Folder, false},      // another kind
    };
    const std::string outside = dir.write("outside", "x");
    for (const auto& c : cases) {
        const std::string p = dir.path(c.name);
        if (c.kind == Folder)
            ASSERT_EQ(0, testutil::run("mkdir -p '" + p + "/a' && echo x > '" + p + "/a/f'")) << c.name;
        else if (c.kind == File)
            dir.write(c.name, "x");
        else
            ASSERT_EQ(0, symlink(outside.c_str(), p.c_str())) << c.name;
    }
    const std::vector<ExitCleanup::TaggedName> kinds = {{"_parts", true, 6}, {".part", false, 12}};
    EXPECT_EQ(5, ExitCleanup::removeStaleTagged(dir.path(), kinds));
    for (const auto& c : cases) {
        struct stat st;
        EXPECT_EQ(lstat(dir.path(c.name).c_str(), &st) != 0, c.removed) << c.name;
    }
    EXPECT_TRUE(exists(outside));
    EXPECT_EQ(0, ExitCleanup::removeStaleTagged(dir.path(), kinds));
}

} // namespace
} // namespace quiravel
