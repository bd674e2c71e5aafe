// A merge of parts written by runs that differ in what makes their records
// (an algorithm option, a driver option that changes the reads, the
// reference's contigs) warns, naming the parts and the options; parts that
// differ only in where and how fast they ran, or in how the input and
// reference paths are spelt, merge without a word. End to end through the
// driver on shards of the example, made once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::kExamples;
using drivertest::runDriver;

const std::string kContig = "20_2000001_2100000";

class PartRunOptions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir;
        const std::string ref = kExamples + "/ref.fa", bam = kExamples + "/sample.bam";
        // The same files through another path.
        const std::string ref2 = kExamples + "/../examples/ref.fa", bam2 = kExamples + "/./sample.bam";
        const std::string first = kContig + ":1-30000", second = kContig + ":30001-60000";
        struct Part {
            std::vector<std::string> words;
        };
        const std::vector<Part> parts = {
            {{"-r", ref, "-i", bam, "--shard", first, "--algo", "Haplotyper", path("p1.vcf.gz")}},
            {{"-t", "2", "--temp_dir", dir_->path(), "-r", ref2, "-i", bam2, "--shard", second, "--algo",
              "Haplotyper", path("same.vcf.gz")}},
            {{"-r", ref, "-i", bam, "--shard", second, "--algo", "Haplotyper", "--call_conf", "10",
              path("conf.vcf.gz")}},
            {{"-r", ref, "-i", bam, "--read_filter", "MapQualFilter,min_map_qual=20", "--shard", second,
              "--algo", "Haplotyper", path("filter.vcf.gz")}},
            {{"-r", ref, "--shard", first, "--algo", "GVCFtyper", path("g1.vcf.gz"),
              kExamples + "/gvcf/sample1.g.vcf.gz", kExamples + "/gvcf/sample2.g.vcf.gz"}},
            {{"-r", ref2, "--shard", second, "--algo", "GVCFtyper", path("g2.vcf.gz"),
              kExamples + "/./gvcf/sample1.g.vcf.gz", kExamples + "/../examples/gvcf/sample2.g.vcf.gz"}},
        };
        for (const Part& p : parts) {
            const DriverRun r = runDriver(p.words);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // A part whose header names another build of the reference.
        ASSERT_EQ(0, system(("zcat " + path("same.vcf.gz") + " | sed 's/^\\(##contig=<ID=" + kContig +
                             ",length=\\)100000/\\1100001/' | bgzip > " + path("build.vcf.gz") +
                             " && tabix -p vcf " + path("build.vcf.gz"))
                                .c_str()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->path(name); }
    static testutil::TempDir* dir_;
};
testutil::TempDir* PartRunOptions::dir_ = nullptr;

TEST_F(PartRunOptions, AMergeWarnsOfPartsOfRunsThatMadeTheirRecordsDifferently) {
    QUIRAVEL_SKIP_WITHOUT("bgzip");
    QUIRAVEL_SKIP_WITHOUT("tabix");
    const std::string other = " were written by runs with other options (";
    struct Case {
        const char* algo;
        std::vector<std::string> parts;
        std::string warning; // "" for none
        int status = 0;
    };
    const std::vector<Case> cases = {
        {"Haplotyper", {"p1.vcf.gz", "same.vcf.gz"}, ""},
        {"Haplotyper",
         {"p1.vcf.gz", "conf.vcf.gz"},
         "Warning: Haplotyper: the parts @p1.vcf.gz and @conf.vcf.gz" + other +
             "@p1.vcf.gz: not given; @conf.vcf.gz: --call_conf 10): their records were made differently, and "
             "the merged header names the run of @p1.vcf.gz only\n"},
        {"Haplotyper",
         {"p1.vcf.gz", "filter.vcf.gz"},
         "@filter.vcf.gz: --read_filter MapQualFilter,min_map_qual=20)"},
        {"Haplotyper",
         {"p1.vcf.gz", "build.vcf.gz"},
         "Warning: Haplotyper: the parts @p1.vcf.gz and @build.vcf.gz were written against other references "
         "(their ##contig lines differ)\n",
         // ... and the merge then refuses the part, whose header is not the first part's.
         255},
        {"GVCFtyper", {"g1.vcf.gz", "g2.vcf.gz"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"--algo", c.algo, "--merge", path("merged.vcf.gz")};
        for (const std::string& p : c.parts) words.push_back(path(p));
        const DriverRun r = runDriver(words);
        SCOPED_TRACE(c.parts.back());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(testutil::exists(path("merged.vcf.gz")), c.status == 0);
        std::string want = c.warning;
        for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, dir_->path() + "/");
        if (want.empty())
            EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
        unlink(path("merged.vcf.gz").c_str());
        unlink(path("merged.vcf.gz.tbi").c_str());
    }
}

} // namespace
} // namespace quiravel
