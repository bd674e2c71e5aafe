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

// A child test program's output as a failure message shows it, its skip
// markers reworded: CTest takes "[  SKIPPED ]" anywhere in a test's output
// for the test skipping, which would hide this test's failure.
std::string childOutput(std::string s) {
    for (size_t p; (p = s.find("[  SKIPPED ]")) != std::string::npos;) s.replace(p, 12, "[ skipped  ]");
    return s;
}

TEST(IsolatedNetwork, RemoteTestsPassWithLoopbackOnly) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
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
    // Every test of every sibling at once, each in its own process, in one
    // namespace: most of their time is spent waiting on deliberately slow
    // servers, which overlaps.
    int ran = (int)siblings.size();
    std::vector<std::pair<std::string, std::string>> tests; // program, test
    for (const std::string& exe : siblings) {
        std::string suite;
        for (const std::string& line :
             testutil::splitLines(testutil::capture("'" + exe + "' --gtest_list_tests"))) {
            if (line.empty() || line.compare(0, 7, "Running") == 0) continue;
            if (line[0] != ' ') {
                suite = line.substr(0, line.find(' '));
                continue;
            }
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            tests.emplace_back(exe, suite + name);
        }
    }
    ASSERT_FALSE(tests.empty());
    const std::string dir = testutil::makeTempDir("isolated");
    std::string script = "ip link set lo up || exit 1\n";
    for (size_t i = 0; i < tests.size(); ++i) {
        const std::string out = dir + "/" + std::to_string(i);
        script += "('" + tests[i].first + "' --gtest_brief=1 --gtest_filter='" + tests[i].second + "' >" +
                  out + ".log 2>&1; echo $? >" + out + ".status) &\n";
    }
    script += "wait\n";
    testutil::writeFile(dir + "/run.sh", script);
    EXPECT_EQ(testutil::run("unshare -rn sh " + dir + "/run.sh 2>&1"), 0);
    for (size_t i = 0; i < tests.size(); ++i) {
        const std::string out = dir + "/" + std::to_string(i);
        const std::string code =
            testutil::exists(out + ".status") ? testutil::readFile(out + ".status") : std::string("none");
        EXPECT_EQ(code, "0\n") << tests[i].second << " of " << tests[i].first << ":\n"
                               << childOutput(
                                      testutil::exists(out + ".log") ? testutil::readFile(out + ".log") : "");
    }
    testutil::removeTree(dir);
    if (ran == 0) GTEST_SKIP() << "no sibling test program is built";
}

} // namespace
} // namespace quiravel
