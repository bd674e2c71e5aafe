// PhasedReadFilter: its parameters (a table of texts), and end to end through
// the driver on reads simulated from two haplotypes (the fixture script
// tests/data/phasing/make-phasing-fixture.sh): tag mode against the reads'
// origin, selection against tag mode, equal output at any thread count, and
// bad inputs.

// test-processors: 4 PhasedReadFilterRun.TagModeAgreesWithTheOrigin
// test-processors: 4 PhasedReadFilterRun.SelectionKeepsWhatTagModeMarks
// test-processors: 8 PhasedReadFilterRun.SameOutputAtAnyThreadCount
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/phaser/PhasedReadFilter.h"
#include "driver/DriverTestUtil.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/ReadFilterBuilder.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::run;
using testutil::splitLines;

namespace {

struct Fixture {
    std::string dir, ref, bam, vcf;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        f.dir = bamtest::makeTempDir();
        EXPECT_EQ(run(std::string(TEST_DATA_DIR) + "/phasing/make-phasing-fixture.sh " + f.dir), 0);
        f.ref = f.dir + "/ref.fa";
        f.bam = f.dir + "/reads.bam";
        f.vcf = f.dir + "/phased.vcf.gz";
        return f;
    }();
    return f;
}

struct ParamCase {
    const char* params; // after "PhasedReadFilter"; {VCF} is the fixture's VCF
    bool created;
    const char* message; // part of standard error, or ""
    uint32_t mask;
    const char* tag;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.params;
}

class Params : public testing::TestWithParam<ParamCase> {};

TEST_P(Params, Parse) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const ParamCase& c = GetParam();
    std::string spec = std::string("PhasedReadFilter") + c.params;
    const size_t at = spec.find("{VCF}");
    if (at != std::string::npos) spec.replace(at, 5, fixture().vcf);
    testing::internal::CaptureStderr();
    std::unique_ptr<ReadFilter> f = createReadFilter(spec.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f != nullptr, c.created) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.created && f) {
        auto* p = dynamic_cast<PhasedReadFilter*>(f.get());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->phaseMask, c.mask);
        EXPECT_EQ(p->phaseTag, c.tag);
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Params,
    testing::Values(
        ParamCase{",phased_vcf={VCF}", true, "", 0, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=1", true, "", 1u << 1, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=1+2", true, "", 1u << 1 | 1u << 2, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=0", true, "", 1u << 0, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=0x2", true, "", 1u << 2, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=31", true, "", 1u << 31, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=tag", true, "", 0, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=tag:XP", true, "", 0, "XP"},
        ParamCase{",phased_vcf={VCF},dbg=1", true, "", 0, "HP"},
        ParamCase{",phased_vcf={VCF},phase_select=tag:", false,
                  "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)\n", 0, ""},
        ParamCase{",phased_vcf={VCF},phase_select=tagXYZ", false,
                  "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)\n", 0, ""},
        ParamCase{",phased_vcf={VCF},phase_select=32", false, "PhasedReadFilter: Invalid phase 32\n", 0, ""},
        ParamCase{",phased_vcf={VCF},phase_select=-1", false, "PhasedReadFilter: Invalid phase -1\n", 0, ""},
        // A number past 32 bits is named as written, not wrapped into a phase.
        ParamCase{",phased_vcf={VCF},phase_select=1+4294967296", false,
                  "PhasedReadFilter: Invalid phase 4294967296\n", 0, ""},
        ParamCase{",phased_vcf={VCF},phase_select=1+", false, "PhasedReadFilter: Invalid phase_select 1+\n",
                  0, ""},
        ParamCase{",phased_vcf={VCF},phase_select=a", false, "PhasedReadFilter: Invalid phase_select a\n", 0,
                  ""},
        ParamCase{",phased_vcf={VCF},color=red", false, "PhasedReadFilter: Unknown option color\n", 0, ""},
        ParamCase{"", false, "PhasedReadFilter: missing option phased_vcf\n", 0, ""},
        ParamCase{",phase_select=1", false, "PhasedReadFilter: missing option phased_vcf\n", 0, ""}));

// Runs ReadWriter with the filter; the output path, after checks that the
// run succeeded and the output is sound.
std::string runFilter(const std::string& params, int threads, const std::string& name) {
    const Fixture& f = fixture();
    const std::string out = f.dir + "/" + name + ".bam";
    const DriverRun r = runDriver(
        {"-t", std::to_string(threads), "--traverse_param", "10000/1000", "-r", f.ref, "-i", f.bam,
         "--read_filter", "PhasedReadFilter,phased_vcf=" + f.vcf + params, "--algo", "ReadWriter", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + out + " && samtools index " + out), 0);
    return out;
}

std::vector<std::string> records(const std::string& args) {
    return splitLines(capture("samtools view " + args));
}

TEST(PhasedReadFilterRun, TagModeAgreesWithTheOrigin) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string tagged = runFilter("", 4, "tag");
    const std::vector<std::string> counts = testutil::splitTabs(
        capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/phasing/hp_agreement.py " + tagged +
                " " + fixture().vcf + " | tr ' ' '\\t'"));
    ASSERT_EQ(counts.size(), 3u);
    const double eligible = std::stod(counts[0]), agreeing = std::stod(counts[1]);
    EXPECT_GT(eligible, 500);
    EXPECT_GE(agreeing / eligible, 0.95) << agreeing << " of " << eligible;
    // Every read is kept, and only assigned reads carry tags, both of type i.
    EXPECT_EQ(capture("samtools view -c " + tagged), capture("samtools view -c " + fixture().bam));
    EXPECT_EQ(capture("samtools view -c -d HP " + tagged), capture("samtools view -c -d PS " + tagged));
    const std::vector<std::string> hp = records("-d HP " + tagged + " | grep -o 'HP:[^\t]*' | sort -u");
    EXPECT_EQ(hp, (std::vector<std::string>{"HP:i:1", "HP:i:2"}));
}

// The records of two outputs without their aux tags: equal, or the counts.
testing::AssertionResult sameRecords(const std::string& a, const std::string& b) {
    const std::vector<std::string> x = records(a + " | cut -f1-11"), y = records(b + " | cut -f1-11");
    if (x == y) return testing::AssertionSuccess();
    return testing::AssertionFailure() << x.size() << " records differ from " << y.size();
}

TEST(PhasedReadFilterRun, SelectionKeepsWhatTagModeMarks) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string tagged = runFilter("", 4, "tag_for_select");
    struct Case {
        const char* select;
        std::string expected; // samtools view arguments on the tagged output
    } cases[] = {
        {"1", "-d HP:1 "}, {"2", "-d HP:2 "}, {"1+2", "-d HP "}, {"0", "-e '!exists([HP])' "}, {"0+1+2", ""}};
    for (const Case& c : cases) {
        const std::string out = runFilter(std::string(",phase_select=") + c.select, 4, "select");
        EXPECT_EQ(capture("samtools view -c -d HP " + out), "0\n") << c.select;
        EXPECT_TRUE(sameRecords(out, c.expected + tagged)) << c.select;
    }
    // Another tag name holds the same phases.
    const std::string xp = runFilter(",phase_select=tag:XP", 4, "xp");
    EXPECT_EQ(records(xp + " | sed 's/XP:i:/HP:i:/'"), records(tagged));
}

TEST(PhasedReadFilterRun, SameOutputAtAnyThreadCount) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string one = runFilter("", 1, "t1");
    const std::string eight = runFilter("", 8, "t8");
    EXPECT_NE(capture("samtools view -c -d HP " + one), "0\n");
    EXPECT_TRUE(records(one) == records(eight));
}

TEST(PhasedReadFilterRun, BadInputs) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const Fixture& f = fixture();
    const std::string dir = bamtest::freshDir();
    // A VCF without its index, one not bgzipped, and one whose chr1 has
    // another length.
    EXPECT_EQ(run("cp " + f.vcf + " " + dir + "/noindex.vcf.gz"), 0);
    testutil::writeFile(dir + "/corrupt.vcf.gz", "this is not a vcf\n");
    EXPECT_EQ(run("gzip -dc " + f.vcf + " | sed 's/ID=chr1,length=30000/ID=chr1,length=31000/' | bgzip >" +
                  dir + "/mismatch.vcf.gz && tabix -p vcf " + dir + "/mismatch.vcf.gz"),
              0);
    struct Case {
        std::string vcf;
        std::vector<std::string> messages;
    } cases[] = {
        {dir + "/missing.vcf.gz", {dir + "/missing.vcf.gz"}},
        {dir + "/noindex.vcf.gz", {dir + "/noindex.vcf.gz"}},
        {dir + "/corrupt.vcf.gz", {dir + "/corrupt.vcf.gz"}},
        {dir + "/mismatch.vcf.gz",
         {"Contig chr1 has a different size in the vcf file",
          "PhasedReadFilter: contigs in phased vcf are not compatible with the bam/cram input\n",
          "Failed to initialize some read filters\n"}},
    };
    for (const Case& c : cases) {
        const std::string out = dir + "/out.bam";
        const DriverRun r = runDriver({"-r", f.ref, "-i", f.bam, "--read_filter",
                                       "PhasedReadFilter,phased_vcf=" + c.vcf, "--algo", "ReadWriter", out});
        EXPECT_NE(r.status, 0) << c.vcf;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        EXPECT_NE(run("samtools quickcheck " + out + " 2>/dev/null"), 0) << c.vcf;
    }
}

TEST(PhasedReadFilterRun, Help) {
    const DriverRun list = runDriver({"--help", "read_filter"});
    EXPECT_NE(list.err.find("  PhasedReadFilter\n"), std::string::npos) << list.err;
    const DriverRun one = runDriver({"--help", "read_filter", "PhasedReadFilter"});
    EXPECT_NE(one.err.find("PhasedReadFilter option:\n\n  --read_filter "
                           "PhasedReadFilter,phased_vcf=STRING,phase_select=INT\n"),
              std::string::npos)
        << one.err;
}

} // namespace

} // namespace quiravel
