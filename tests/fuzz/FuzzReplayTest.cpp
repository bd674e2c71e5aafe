// Replays every fuzz target over its committed corpus
// (tests/fuzz/corpus/<target>/): each input must end in an error or a result,
// never in a crash (and, under the sanitizers, never in a bad access).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "TestUtil.h"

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

} // namespace
} // namespace quiravel
