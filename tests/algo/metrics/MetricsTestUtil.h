// The set-up the metric algorithms' driver tests share: the fixture data,
// the steps that turn it into indexed references and BAM files in a
// temporary directory, one driver invocation for any metric algorithm, and
// a suite base that owns the directory and skips every test when a tool the
// suite needs is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace metricstest {

// The hand-written fixtures and the generator of the paired data.
inline const std::string kData = drivertest::kData + "/metrics";

// The file without its first line (the command line).
inline std::string body(const std::string& path) {
    const std::string text = testutil::readFile(path);
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

// The hand-written reference, copied into `d` and indexed as ref.fa.
inline void copyReference(const std::string& d) {
    testutil::expectRun("cp " + kData + "/ref.fa " + d + "/ref.fa && samtools faidx " + d + "/ref.fa");
}

// The fixture `sam` of kData sorted and indexed as `bam` in `d`.
inline void sortFixture(const std::string& d, const std::string& sam, const std::string& bam) {
    testutil::expectRun("samtools sort -o " + d + "/" + bam + " " + kData + "/" + sam +
                        " 2>/dev/null && samtools index " + d + "/" + bam);
}

// The generated pairs in `d`: gen.fa (indexed), gen.sam and, sorted and
// indexed, gen.bam.
inline void generatePairs(const std::string& d) {
    testutil::expectRun("cd " + d + " && " + drivertest::kPython + " " + kData +
                        "/make_pairs.py gen.fa gen.sam && samtools faidx gen.fa" +
                        " && samtools sort -o gen.bam gen.sam 2>/dev/null && samtools index gen.bam");
}

// The hand fixture's reference, the fixture `sam` as `bam` and the
// generated pairs, all in `d`.
inline void fixtureAndPairs(const std::string& d, const std::string& sam, const std::string& bam) {
    copyReference(d);
    sortFixture(d, sam, bam);
    generatePairs(d);
}

// Runs "driver -r <ref> -i <bam> <driverArgs> --algo <algo> <algoArgs>".
inline drivertest::DriverRun runAlgo(const std::string& ref, const std::string& bam,
                                     const std::vector<std::string>& driverArgs, const std::string& algo,
                                     const std::vector<std::string>& algoArgs) {
    std::vector<std::string> a = {"-r", ref, "-i", bam};
    a.insert(a.end(), driverArgs.begin(), driverArgs.end());
    a.push_back("--algo");
    a.push_back(algo);
    a.insert(a.end(), algoArgs.begin(), algoArgs.end());
    return drivertest::runDriver(a);
}

// `options` followed by the output path, the algorithm's last word.
inline std::vector<std::string> withOutput(std::vector<std::string> options, const std::string& out) {
    options.push_back(out);
    return options;
}

// Debian's mosdepth opens libhts.so by that name, which only the htslib
// headers package provides: a private link to the library samtools brings,
// made in the directory's lib/, stands in for it.
inline const std::string kLinkHts = "ln -sf \"$(ls /usr/lib/*/libhts.so.[0-9]* | head -n 1)\" lib/libhts.so";

// Why a suite that compares with mosdepth skips: "" when `peers` and
// mosdepth are installed and mosdepth runs with that link.
inline std::string mosdepthLack(std::vector<std::string> peers) {
    peers.push_back("mosdepth");
    const std::string peer = testutil::skipReason(peers);
    if (!peer.empty()) return peer;
    const testutil::TempDir t("mosdepth_probe_");
    return testutil::run("cd " + t.path() + " && mkdir lib && " + kLinkHts +
                         " && LD_LIBRARY_PATH=lib mosdepth --version >/dev/null 2>&1") == 0
               ? ""
               : "needs a mosdepth that runs";
}

// One temporary directory per suite. Suite supplies
//   static std::string lack();                 // "" or the skip message of
//                                              // every test (skipReason)
//   static void prepare(const std::string& d); // fills the directory
template <class Suite>
class MetricsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skip = Suite::lack();
        if (!skip.empty()) return;
        dir = new testutil::TempDir();
        Suite::prepare(dir->path());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) GTEST_SKIP() << skip;
    }

    inline static testutil::TempDir* dir = nullptr;
    inline static std::string skip;
};

// The suites that need samtools alone; Suite supplies prepare().
template <class Suite>
class SamtoolsSuite : public MetricsSuite<Suite> {
public:
    static std::string lack() { return testutil::skipReason({"samtools"}); }
};

} // namespace metricstest
} // namespace quiravel
