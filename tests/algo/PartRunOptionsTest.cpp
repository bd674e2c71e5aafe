// A merge of parts written by runs that differ in what makes their records
// (an algorithm option, a driver option that changes the reads, the
// reference's file name or its contigs) warns, naming the parts and the
// options; parts that differ only in where and how fast they ran, in how the
// input and reference paths are spelt, or in how an option was written (an
// abbreviation, a number, a default given), merge without a word. End to end through the
// driver on shards of the example, made once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
            // Options spelt otherwise, with the values the driver took.
            {{"-r", ref, "-i", bam, "--shard", second, "--algo", "Haplotyper", "--call_conf", "30",
              path("conf30.vcf.gz")}},
            {{"-r", ref, "-i", bam, "--shard", first, "--algo", "Haplotyper", "--call_conf", "10.0",
              path("conf10real.vcf.gz")}},
            {{"-r", ref, "-i", bam, "--shard", first, "--algo", "Haplotyper", "--call_co", "10",
              path("confabbr.vcf.gz")}},
            {{"-r", ref, "-i", bam, "--shar", second, "--algo", "Haplotyper", path("shar.vcf.gz")}},
            // The reference by a relative path, and another reference.
            {{"-r", relative(ref), "-i", bam, "--shard", second, "--algo", "Haplotyper",
              path("relref.vcf.gz")}},
            {{"-r", path("masked.fa"), "-i", bam, "--shard", second, "--algo", "Haplotyper",
              path("masked.vcf.gz")}},
            // A reference and a recalibration table under a folder whose
            // name holds a blank: one reference and one table of the parts
            // beside them.
            {{"-r", path("sp ace/ref.fa"), "-i", bam, "--shard", second, "--algo", "Haplotyper",
              path("spref.vcf.gz")}},
            {{"-r", ref, "-i", bam, "-q", kExamples + "/recal.table", "--shard", first, "--algo",
              "Haplotyper", path("q1.vcf.gz")}},
            {{"-r", ref, "-i", bam, "-q", path("sp ace/recal.table"), "--shard", second, "--algo",
              "Haplotyper", path("spq.vcf.gz")}},
            // GVCFtyper's inputs given with -v, and copies of them under
            // other names.
            {{"-r", ref, "--shard", first, "--algo", "GVCFtyper", "-v", kExamples + "/gvcf/sample1.g.vcf.gz",
              "-v", kExamples + "/gvcf/sample2.g.vcf.gz", path("gv1.vcf.gz")}},
            {{"-r", ref, "--shard", second, "--algo", "GVCFtyper", "-v", kExamples + "/gvcf/sample1.g.vcf.gz",
              "-v", kExamples + "/gvcf/sample2.g.vcf.gz", path("gv2.vcf.gz")}},
            {{"-r", ref, "--shard", second, "--algo", "GVCFtyper", "-v", path("h1.g.vcf.gz"), "-v",
              path("h2.g.vcf.gz"), path("gh2.vcf.gz")}},
        };
        ASSERT_EQ(0, mkdir(path("sp ace").c_str(), 0700));
        for (const std::string& f : {std::string("ref.fa"), std::string("ref.fa.fai")})
            ASSERT_EQ(0, symlink((kExamples + "/" + f).c_str(), path("sp ace/" + f).c_str()));
        ASSERT_EQ(0,
                  system(("cp " + kExamples + "/recal.table '" + path("sp ace/recal.table") + "'").c_str()));
        for (const char* k : {"1", "2"})
            for (const char* x : {"", ".tbi"})
                ASSERT_EQ(0, system(("cp " + kExamples + "/gvcf/sample" + k + ".g.vcf.gz" + x + " " +
                                     path(std::string("h") + k + ".g.vcf.gz" + x))
                                        .c_str()));
        // The example reference with 20 kb of its second half set to N,
        // under another name (its lines, and so its index, unchanged).
        ASSERT_EQ(0,
                  system(("awk 'NR>=1002 && NR<=1334 {gsub(/./,\"N\")} NR==1335 "
                          "{$0=\"NNNNNNNNNNNNNNNNNNNN\" substr($0,21)} 1' " +
                          ref + " > " + path("masked.fa") + " && cp " + ref + ".fai " + path("masked.fa.fai"))
                             .c_str()));
        for (const Part& p : parts) {
            const DriverRun r = runDriver(p.words);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // GVCFtyper's inputs listed on standard input.
        ASSERT_EQ(0, system(("printf '%s\\n' " + kExamples + "/gvcf/sample1.g.vcf.gz " + kExamples +
                             "/gvcf/sample2.g.vcf.gz | " +
                             drivertest::driverCommand("-r " + ref + " --shard " + second +
                                                       " --algo GVCFtyper " + path("gd2.vcf.gz") + " -") +
                             " 2>/dev/null")
                                .c_str()));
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
    // An absolute path spelt from the working directory.
    static std::string relative(const std::string& absolute) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return absolute;
        std::string up;
        for (const char* c = cwd; *c; ++c)
            if (*c == '/' && c[1]) up += "../";
        return (up.empty() ? "./" : up) + absolute.substr(1);
    }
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
        // An option at its default, a number written otherwise, an
        // abbreviation: the records are the same.
        {"Haplotyper", {"p1.vcf.gz", "conf30.vcf.gz"}, ""},
        {"Haplotyper", {"conf10real.vcf.gz", "conf.vcf.gz"}, ""},
        {"Haplotyper", {"confabbr.vcf.gz", "conf.vcf.gz"}, ""},
        {"Haplotyper", {"p1.vcf.gz", "shar.vcf.gz"}, ""},
        // One reference by two paths; two references of one contig.
        {"Haplotyper", {"p1.vcf.gz", "relref.vcf.gz"}, ""},
        {"Haplotyper",
         {"p1.vcf.gz", "masked.vcf.gz"},
         "Warning: Haplotyper: the parts @p1.vcf.gz and @masked.vcf.gz" + other +
             "@p1.vcf.gz: --reference ref.fa; @masked.vcf.gz: --reference masked.fa): their records were "
             "made "
             "differently"},
        // A path with a blank is one path; GVCFtyper's inputs, however
        // given and under whatever names, are not compared.
        {"Haplotyper", {"p1.vcf.gz", "spref.vcf.gz"}, ""},
        {"Haplotyper", {"q1.vcf.gz", "spq.vcf.gz"}, ""},
        {"GVCFtyper", {"g1.vcf.gz", "gv2.vcf.gz"}, ""},
        {"GVCFtyper", {"gv1.vcf.gz", "gh2.vcf.gz"}, ""},
        {"GVCFtyper", {"g1.vcf.gz", "gd2.vcf.gz"}, ""},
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
