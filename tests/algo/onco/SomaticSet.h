// The CI-sized tumor/normal set, made once per build tree and copied into a
// test program's own directory, where its runs write their outputs.
#pragma once

#include <cstdio>
#include <sstream>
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

// What bench/score-somatic.sh prints: the PASS false calls of SNVs and
// indels together, and per type the recall at VAF >= 0.2 (-1 when its line
// is missing).
struct SomaticScore {
    int falseCalls = 0;
    double snvRecall = -1, indelRecall = -1;
};

inline SomaticScore readSomaticScore(const std::string& text) {
    SomaticScore out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string type, bin;
        double a, b, c, d;
        if (!(f >> type >> bin >> a >> b >> c >> d) || (type != "snps" && type != "indels")) continue;
        if (bin == ">=0") out.falseCalls += (int)b;
        if (bin == ">=0.2") (type == "snps" ? out.snvRecall : out.indelRecall) = d;
    }
    return out;
}

} // namespace somatictest
} // namespace quiravel
