// The other remote test programs once more inside a network namespace whose
// only interface is loopback (unshare -rn, then loopback brought up): a test
// that reached for any address but loopback, or for a name resolver, fails
// there. Where user namespaces are not permitted the test skips.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>

#include "RemoteTestUtil.h"

namespace quiravel {
namespace {

std::string selfPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

TEST(IsolatedNetwork, RemoteTestsPassWithLoopbackOnly) {
    if (testutil::run("unshare -rn sh -c 'ip link set lo up' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "network namespaces are not permitted here";
    // The siblings are the other programs built from this folder, named
    // alike; whichever of them are built run.
    std::string self = selfPath();
    const std::string mine = "IsolatedNetworkTest";
    ASSERT_GT(self.size(), mine.size());
    ASSERT_EQ(self.substr(self.size() - mine.size()), mine);
    std::string prefix = self.substr(0, self.size() - mine.size());
    std::string folder = prefix.substr(0, prefix.rfind('/'));
    std::string stem = prefix.substr(folder.size() + 1);
    std::vector<std::string> siblings;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.compare(0, stem.size(), stem) == 0 && n.size() > 4 &&
                n.compare(n.size() - 4, 4, "Test") == 0 && n != stem + mine)
                siblings.push_back(folder + "/" + n);
        }
        closedir(d);
    }
    int ran = 0;
    for (const std::string& exe : siblings) {
        ++ran;
        int status = testutil::run("unshare -rn sh -c 'ip link set lo up && exec \"$0\" --gtest_brief=1' '" +
                                   exe + "' >'" + exe + ".isolated.log' 2>&1");
        EXPECT_EQ(status, 0) << "see " << exe << ".isolated.log";
    }
    if (ran == 0) GTEST_SKIP() << "no sibling test program is built";
}

} // namespace
} // namespace quiravel
