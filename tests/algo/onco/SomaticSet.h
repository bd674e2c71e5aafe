// The CI-sized tumor/normal set, made once per build tree and copied into a
// test program's own directory, where its runs write their outputs.
#pragma once

#include <cstdio>
#include <string>

#include "TestUtil.h"

namespace quiravel {
namespace somatictest {

// 0 when `dir` holds the set; otherwise the maker's status, its output on
// standard error.
inline int copySomaticSet(const std::string& dir) {
    const std::string maker = std::string(TEST_DATA_DIR) + "/somatic/make-somatic-ci.sh";
    std::string err;
    const std::string set = testutil::sharedFixture(
        "somatic-ci", maker, {maker, std::string(TEST_DATA_DIR) + "/../../bench/make-somatic-data.sh"}, &err);
    if (set.empty()) {
        fprintf(stderr, "the somatic set could not be made:\n%s", err.c_str());
        return 1;
    }
    return testutil::run("mkdir -p '" + dir + "' && cp -a '" + set + "/.' '" + dir + "/'");
}

} // namespace somatictest
} // namespace quiravel
