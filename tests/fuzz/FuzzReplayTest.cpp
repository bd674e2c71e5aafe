// Replays every fuzz target over its committed corpus
// (tests/fuzz/corpus/<target>/): each input must end in an error or a result,
// never in a crash (and, under the sanitizers, never in a bad access).
// The harnesses keep their scratch files under TMPDIR and remove them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "TestUtil.h"
#include "base/ChildProcess.h"

namespace quiravel {
namespace {

std::vector<std::string> corpusFiles(const std::string& target) {
    std::vector<std::string> files;
    const std::string dir = std::string(FUZZ_CORPUS_DIR) + "/" + target;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzReplay, EveryTargetHasACorpusAndSurvivesIt) {
    ASSERT_FALSE(fuzz::targets().empty());
    for (const auto& t : fuzz::targets()) {
        const std::vector<std::string> files = corpusFiles(t.first);
        EXPECT_FALSE(files.empty()) << "no corpus for " << t.first;
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            const std::string bytes = testutil::readFile(f);
            t.second(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }
    }
}

// A harness process makes its folder in TMPDIR and leaves nothing there
// when it ends; the folder of one that died goes with the next, never that
// of a live one or of another host.
TEST(FuzzReplay, HarnessScratchStaysUnderTmpdirAndGoes) {
    testutil::TempDir tmp;
    const std::string host = ExitCleanup::ownerTag().substr(ExitCleanup::ownerTag().rfind('@') + 1);
    const std::string dead =
        std::string(fuzz::kScratchPrefix) + std::to_string(getpid()) + "@1@" + host + ".abcdef";
    const std::string live = std::string(fuzz::kScratchPrefix) + ExitCleanup::ownerTag() + ".abcdef";
    const std::string elsewhere = std::string(fuzz::kScratchPrefix) + "1@1@elsewhere.abcdef";
    for (const std::string& d : {dead, live, elsewhere}) ASSERT_EQ(mkdir(tmp.path(d).c_str(), 0700), 0) << d;
    const ChildResult r = runInChild([&] {
        setenv("TMPDIR", tmp.path().c_str(), 1);
        const std::string dir = fuzz::scratchDir();
        if (dir.rfind(tmp.path() + "/" + fuzz::kScratchPrefix, 0) != 0) _exit(2);
        fuzz::scratchFile("x", "abc", 3);
        if (testutil::readFile(dir + "/" + std::to_string(getpid()) + ".x") != "abc") _exit(3);
        exit(0);
    });
    EXPECT_TRUE(r.exited()) << r.err;
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    std::vector<std::string> want = {live, elsewhere};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testutil::listDir(tmp.path()), want);
}

} // namespace
} // namespace quiravel
