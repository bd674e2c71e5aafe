// The assembly task shared by the haplotype callers, end to end through the
// driver on the CI-sized tumor/normal set: a traced region's assembly lines
// carry the tag of the caller that ran the task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/SomaticSet.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

// Runs the driver once per calling algorithm on a copied tumor/normal set with tracing on, then
// counts the assembly lines in each run's stderr by tag. A run passes when its expected tag
// appears on both kinds of line and no other listed tag appears on a doFeatureAssemble line. The
// runs share one temporary directory but write .err and .vcf.gz files named after their algorithm.
TEST(AssemblyTask, TracedLinesCarryTheCallersTag) {
    QUIRAVEL_SKIP_WITHOUT(somatictest::kSomaticPeers);
    const std::string dir = testutil::tempPath("assembly-task-tags");
    ASSERT_EQ(somatictest::copySomaticSet(dir), 0);
    const std::string pair = " -i tumor.bam -i normal.bam";
    const std::string samples = " --tumor_sample TUMOR --normal_sample NORMAL";
    struct Case {
        std::string algo, inputs, opts, tag;
    };
    // The tag need not equal the algorithm's name: VOradudivera and Palvorn both expect Dari2Duza.
    const std::vector<Case> cases = {
        {"Haplotyper", " -i normal.bam", "", "Haplotyper"},
        {"Morvelan", " -i normal.bam", "", "Morvelan"},
        {"VOradudivera2", pair, samples, "VOradudivera2"},
        {"VOradudivera", pair, samples, "Dari2Duza"},
        {"Palvorn", pair, samples + " --disable_detector sv", "Dari2Duza"},
    };
    const char* tags[] = {"Haplotyper", "Morvelan", "VOradudivera2", "Dari2Duza"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algo);
        const std::string err = c.algo + ".err";
        ASSERT_EQ(testutil::run("cd " + dir + " && dbgloc='*#4' " + DRIVER_BIN + " -t 1 -r ref.fa" +
                                c.inputs + " --interval chr1:1-1500 --algo " + c.algo + c.opts + " " +
                                c.algo + ".vcf.gz >/dev/null 2>" + err),
                  0)
            << testutil::capture("tail -5 " + dir + "/" + err);
        // grep -c prints 0 but exits with 1 when nothing matches, so || true keeps a zero count
        // from looking like a failed command. The blank before the tag and INFO after it make the
        // whole tag match.
        auto count = [&](const std::string& tag, const char* what) {
            return std::stoi(testutil::capture("grep -c ' " + tag + " INFO :.*" + what + "' " + dir + "/" +
                                               err + " || true"));
        };
        EXPECT_GT(count(c.tag, "doFeatureAssemble="), 0);
        EXPECT_GT(count(c.tag, "after local assembler, got "), 0);
        for (const char* other : tags) {
            if (c.tag == other) continue;
            EXPECT_EQ(count(other, "doFeatureAssemble="), 0) << other;
        }
    }
    testutil::run("rm -rf '" + dir + "'");
}

} // namespace
} // namespace quiravel
