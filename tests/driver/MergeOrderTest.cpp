// The merges of VCF and gVCF parts, end to end through the driver, in every
// mode that appends parts: the parts go to the output in genome order
// whatever order the command line gives, each once; parts that overlap, that
// no order of whole parts sorts, that are missing or named twice (however
// spelt) are refused at set-up with status 1, before anything is written.
// The parts are made once from the example: the two --interval halves of
// its contig, a part over the middle, the two --shard halves as gVCF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::kExamples;
using drivertest::runDriver;
using testutil::splitLines;

const std::string kContig = "20_2000001_2100000";

// The data lines of a VCF, "" for a file that is not there.
std::string dataLines(const std::string& vcf) {
    std::string out;
    for (const std::string& l : splitLines(testutil::capture("zcat -f " + vcf + " 2>/dev/null || true")))
        if (!l.empty() && l[0] != '#') out += l + "\n";
    return out;
}

class MergeOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testutil::TempDir;
        const std::string ref = kExamples + "/ref.fa", bam = kExamples + "/sample.bam";
        struct Part {
            const char* name;
            const char* how;
            const char* range;
        };
        for (const Part& p :
             {Part{"a.vcf.gz", "--interval", "1-50000"}, Part{"b.vcf.gz", "--interval", "50001-100000"},
              Part{"c.vcf.gz", "--interval", "40001-60000"}, Part{"s1.g.vcf.gz", "--shard", "1-50000"},
              Part{"s2.g.vcf.gz", "--shard", "50001-100000"}}) {
            std::vector<std::string> words = {
                "-r", ref, "-i", bam, p.how, kContig + ":" + p.range, "--algo", "Haplotyper"};
            if (std::string(p.name).find(".g.") != std::string::npos)
                words.insert(words.end(), {"--emit_mode", "gvcf"});
            words.push_back(path(p.name));
            const DriverRun r = runDriver(words);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const DriverRun whole = runDriver(
            {"-r", ref, "-i", bam, "--algo", "Haplotyper", "--emit_mode", "gvcf", path("whole.g.vcf.gz")});
        ASSERT_EQ(whole.status, 0) << whole.err;
        // One part under three other names, each with its index beside it.
        ASSERT_EQ(0, mkdir(path("sub").c_str(), 0700));
        for (const char* s : {"", ".tbi"}) {
            ASSERT_EQ(0, link(path(std::string("a.vcf.gz") + s).c_str(),
                              path(std::string("hard.vcf.gz") + s).c_str()));
            ASSERT_EQ(0, symlink(path(std::string("a.vcf.gz") + s).c_str(),
                                 path(std::string("soft.vcf.gz") + s).c_str()));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->path(name); }
    static testutil::TempDir* dir_;
};
testutil::TempDir* MergeOrder::dir_ = nullptr;

// Every merge mode that appends VCF parts, on one table of part orders.
TEST_F(MergeOrder, EveryMergeModeWritesEachPartOnceInGenomeOrderOrRefuses) {
    const std::string a = path("a.vcf.gz"), b = path("b.vcf.gz"), c = path("c.vcf.gz");
    const std::string out = path("m.vcf.gz"), nope = path("nope.vcf.gz");
    const std::string inOrder = dataLines(a) + dataLines(b);
    ASSERT_FALSE(dataLines(a).empty());
    ASSERT_FALSE(dataLines(b).empty());
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::string message; // the refusal, or the line on a new order; "" for none
    };
    auto twice = [&](const std::string& other) {
        return "--merge names the file " + a + " twice, as part 1 (" + a + ") and part 2 (" + other +
               "); its records would be merged twice";
    };
    const std::vector<Case> cases = {
        {"in order", {a, b}, ""},
        {"reversed", {b, a}, "merging the parts in genome order: " + a + ", " + b + "\n"},
        {"overlapping",
         {a, c},
         "the parts " + a + " and " + c + " overlap: " + a + " has a record at " + kContig + ":48131, " + c +
             " one at " + kContig + ":40794"},
        {"a part twice",
         {a, b, a},
         "--merge names the file " + a + " twice, as part 1 (" + a + ") and part 3 (" + a +
             "); its records would be merged twice"},
        {"a part and its hard link", {a, path("hard.vcf.gz")}, twice(path("hard.vcf.gz"))},
        {"a part and a symbolic link to it", {a, path("soft.vcf.gz")}, twice(path("soft.vcf.gz"))},
        {"a part through ..", {a, path("sub/../a.vcf.gz")}, twice(path("sub/../a.vcf.gz"))},
        {"a missing part", {a, nope}, "Failed to open file " + nope + ", No such file or directory"},
    };
    for (const char* algo :
         {"Haplotyper", "Genotyper", "Morvelan", "GVCFtyper", "Palvorn", "TNsnv", "VOradudivera"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(algo) + ": " + k.what);
            unlink(out.c_str());
            std::vector<std::string> words = {"--algo", algo, "--merge", out};
            words.insert(words.end(), k.parts.begin(), k.parts.end());
            const DriverRun r = runDriver(words);
            const bool refused = !k.message.empty() && k.message.back() != '\n';
            if (refused) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(std::string(algo) + ": " + k.message), std::string::npos) << r.err;
                EXPECT_FALSE(testutil::exists(out));
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(dataLines(out), inOrder);
            if (k.message.empty()) {
                EXPECT_EQ(r.err.find("genome order"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(r.err.find(std::string(algo) + ": " + k.message), std::string::npos) << r.err;
            }
        }
    }
}

// Sharded gVCF parts given in reverse keep every record: the merge is the
// whole-contig run, with or without --emit_mode gvcf on the merge.
TEST_F(MergeOrder, ReversedGvcfShardsGiveTheWholeRun) {
    const std::string whole = dataLines(path("whole.g.vcf.gz"));
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 33149);
    for (const bool gvcf : {true, false}) {
        SCOPED_TRACE(gvcf ? "--emit_mode gvcf" : "no --emit_mode");
        const std::string out = path(gvcf ? "g1.g.vcf.gz" : "g2.g.vcf.gz");
        std::vector<std::string> words = {"--algo", "Haplotyper"};
        if (gvcf) words.insert(words.end(), {"--emit_mode", "gvcf"});
        words.insert(words.end(), {"--merge", out, path("s2.g.vcf.gz"), path("s1.g.vcf.gz")});
        const DriverRun r = runDriver(words);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dataLines(out), whole);
    }
}

// Parts over several contigs go by the header's contig order (chr2 before
// chr10); parts that no order of whole parts sorts are refused, and so is a
// record that two parts hold, while two records at one position are not an
// overlap.
TEST_F(MergeOrder, PartsOverSeveralContigsFollowTheHeaderOrder) {
    static const std::vector<std::string> kPeers = {"bgzip", "tabix"};
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const std::string header =
        "##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=1000>\\n##contig=<ID=chr2,length=1000>\\n"
        "##contig=<ID=chr10,length=1000>\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n";
    auto part = [&](const std::string& name, const std::string& records) {
        const std::string p = path(name);
        testutil::expectRun("printf '" + header + records + "' | bgzip > " + p + " && tabix -f -p vcf " + p);
        return p;
    };
    auto rec = [](const char* contig, int pos, const char* alt) {
        return std::string(contig) + "\\t" + std::to_string(pos) + "\\t.\\tA\\t" + alt +
               "\\t50\\tPASS\\t.\\n";
    };
    const std::string one = part("one.vcf.gz", rec("chr1", 100, "C") + rec("chr1", 300, "C"));
    const std::string two = part("two.vcf.gz", rec("chr2", 100, "C"));
    const std::string ten = part("ten.vcf.gz", rec("chr10", 200, "C"));
    const std::string oneTen = part("oneten.vcf.gz", rec("chr1", 100, "C") + rec("chr10", 100, "C"));
    const std::string samePos = part("samepos.vcf.gz", rec("chr1", 300, "G"));
    const std::string sameRecord = part("samerec.vcf.gz", rec("chr1", 300, "C"));
    const std::string out = path("contigs.vcf.gz");
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::string message;
        std::vector<std::string> order; // the parts whose records the output holds, in order
    };
    const std::vector<Case> cases = {
        {"three contigs given backwards",
         {ten, two, one},
         "merging the parts in genome order: " + one + ", " + two + ", " + ten + "\n",
         {one, two, ten}},
        {"a second record at a part's last position", {samePos, one}, "", {one, samePos}},
        {"chr1 and chr10, then chr2",
         {oneTen, two},
         "the parts " + oneTen + " and " + two + " cannot be merged in genome order: " + oneTen +
             " has a record at chr10:100, " + two + " one at chr2:100",
         {}},
        {"one record in two parts",
         {one, sameRecord},
         "the parts " + one + " and " + sameRecord + " overlap: " + one + " has a record at chr1:300, " +
             sameRecord + " one at chr1:300",
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        unlink(out.c_str());
        std::vector<std::string> words = {"--algo", "Genotyper", "--merge", out};
        words.insert(words.end(), k.parts.begin(), k.parts.end());
        const DriverRun r = runDriver(words);
        if (k.order.empty()) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("Genotyper: " + k.message), std::string::npos) << r.err;
            EXPECT_FALSE(testutil::exists(out));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const std::string& p : k.order) expected += dataLines(p);
        EXPECT_EQ(dataLines(out), expected);
        if (!k.message.empty()) {
            EXPECT_NE(r.err.find("Genotyper: " + k.message), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace quiravel
