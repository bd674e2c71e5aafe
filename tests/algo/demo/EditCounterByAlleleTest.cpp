// EditCounterByAllele: read codes; hand-made edits with the records they
// must give (tests/data/demo/make_edit_cases.py); ALT depths against
// samtools mpileup's base counts on pairs that never overlap; bcftools reads
// the output without a word; thread counts and shard sizes agree.

// test-processors: 3 EditCounterByAllele.AltDepthsAreThePileupBaseCounts
// test-processors: 8 EditCounterByAllele.ThreadCountsShardSizesAndSamples
#include "algo/demo/EditCounterByAllele.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::capture;
using testutil::exists;
using testutil::readFile;
using testutil::run;
using testutil::splitLines;

namespace {

using drivertest::kData;
using drivertest::kPython;
const std::string kAlgo = "EditCounterByAllele";

const std::vector<std::string> kPeers = {"python3-pysam", "samtools", "bcftools"};

TEST(EditReadCode, FiveLettersOfTheNameHash) {
    struct Case {
        const char* name;
        const char* code;
    };
    for (const Case& c : std::vector<Case>{{"abc", "yjZGA"}, {"", "AAAAA"}})
        EXPECT_EQ(editReadCode(c.name), c.code) << c.name;
    // Bytes above 127 count as negative values.
    EXPECT_NE(editReadCode("\xe9"), editReadCode("i"));
    EXPECT_EQ(editReadCode("read/1").size(), 5u);
}

using drivertest::runAlgo;
using drivertest::ScriptFixture;

struct Fixtures {
    ScriptFixture cases, pairs;
};

const Fixtures& fixtures() {
    static const Fixtures d = [] {
        Fixtures d;
        d.cases = drivertest::makeScriptFixture(
            "editcases", drivertest::dataScript("demo/make_edit_cases.py"), "", "cases.bam");
        d.pairs = drivertest::makeScriptFixture(
            "editpairs", drivertest::dataScript("demo/make_edit_fixture.py"), "5 apart", "edits.bam");
        return d;
    }();
    return d;
}

TEST(EditCounterByAllele, HandMadeEditsGiveTheirRecords) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const ScriptFixture& in = fixtures().cases;
    const std::string d = in.dir;
    const std::string out = d + "/cases.vcf.gz";
    const DriverRun r = runAlgo(in, kAlgo, {}, {}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(out + ".tbi"));
    EXPECT_TRUE(
        testutil::sameLines(splitLines(capture("bcftools query -f '%POS\\t%REF\\t%ALT\\t[%AD]\\n' " + out)),
                            splitLines(readFile(d + "/expected.txt"))));
    const std::string header = capture("bcftools view -h " + out);
    EXPECT_NE(header.find("##ALT=<ID=NON_REF,Description=\"Represents any other possible alt allele\">"),
              std::string::npos);
    EXPECT_NE(header.find("##FORMAT=<ID=ReadHash,Number=A,Type=String"), std::string::npos);
    EXPECT_EQ(header.find("ID=GQ,"), std::string::npos);
    EXPECT_EQ(header.find("ID=PL,"), std::string::npos);
    EXPECT_EQ(header.find("##INFO"), std::string::npos);
    // Nothing is called.
    EXPECT_EQ(capture("bcftools query -f '[%GT]\\n' " + out + " | sort -u"), "./.\n");
}

TEST(EditCounterByAllele, AltDepthsAreThePileupBaseCounts) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const ScriptFixture& in = fixtures().pairs;
    const std::string d = in.dir;
    const std::string out = d + "/edits.vcf.gz";
    const DriverRun r = runAlgo(in, kAlgo, {"-t", "3"}, {}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    // The same quality bounds, no BAQ, orphans counted, no overlap handling.
    ASSERT_EQ(run("samtools mpileup -B -Q 6 -q 10 -A -x -f " + d + "/ref.fa " + d +
                  "/edits.bam 2>/dev/null > " + d + "/pile.txt"),
              0);
    std::istringstream cmp(
        capture(kPython + " " + kData + "/demo/compare_pileup.py " + out + " " + d + "/pile.txt 2>&1"));
    long long checked = 0, bad = -1;
    cmp >> checked >> bad;
    EXPECT_GT(checked, 200);
    EXPECT_EQ(bad, 0) << cmp.str();
    // DP is the sum of AD; bcftools reads every record without a word.
    EXPECT_EQ(capture("bcftools query -f '[%DP %AD\\n]' " + out +
                      " | awk '{n = split($2, a, \",\"); s = 0; for (i = 1; i <= n; i++) s += a[i]; "
                      "if (s != $1) bad++} END {print bad + 0}'"),
              "0\n");
    std::string err;
    EXPECT_EQ(run("bcftools view " + out + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
}

TEST(EditCounterByAllele, ThreadCountsShardSizesAndSamples) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const ScriptFixture& in = fixtures().pairs;
    const std::string d = in.dir;
    const std::string one = d + "/one.vcf.gz", eight = d + "/eight.vcf.gz", sb = d + "/sb.vcf.gz";
    ASSERT_EQ(runAlgo(in, kAlgo, {"-t", "1"}, {}, one).status, 0);
    ASSERT_EQ(runAlgo(in, kAlgo, {"-t", "8", "--traverse_param", "3000/500"}, {}, eight).status, 0);
    EXPECT_EQ(capture("bcftools view -H " + one), capture("bcftools view -H " + eight));
    // One sample: its column only, and only its reads make records.
    ASSERT_EQ(runAlgo(in, kAlgo, {}, {"--sample", "sb"}, sb).status, 0);
    EXPECT_EQ(capture("bcftools query -l " + sb), "sb\n");
    EXPECT_EQ(capture("bcftools query -f '[%AD]\\n' -s sb " + sb +
                      " | awk -F, '{s = 0; for (i = 2; i <= NF; i++) "
                      "s += $i; if (s == 0) bad++} END {print bad + 0}'"),
              "0\n");
}

TEST(EditCounterByAllele, RefusesBadInput) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const ScriptFixture& in = fixtures().cases;
    const std::string d = in.dir;
    const std::string out = d + "/bad.vcf.gz";
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> messages;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--min_base_qual", "256", out}, {": invalid min_base_qual 256"}, 1},
        {{"--min_map_qual", "x", out}, {": invalid min_map_qual x"}, 1},
        {{"--sample", "s,nobody", "--sample", "s", out},
         {": sample name nobody is not in input", ": sample name s is already specified",
          ": invalid sample list"},
         1},
        {{"--no_such_option", out}, {": invalid option"}, 1},
        {{}, {": missing output file"}, 1},
        {{out, out + "2"}, {": extra argument after output"}, 1},
        {{d + "/no/such/dir/x.vcf.gz"}, {": Failed to open output file " + d + "/no/such/dir/x.vcf.gz"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages[0]);
        const DriverRun r = runAlgo(in, kAlgo, {}, c.words);
        EXPECT_EQ(r.status, c.status);
        for (const std::string& m : c.messages) EXPECT_NE(r.err.find(kAlgo + m), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    EXPECT_EQ(runAlgo(in, kAlgo, {}, {"--min_base_qual", "255"}, out).status, 0);
    const DriverRun r = runDriver({"-i", in.bam, "--algo", kAlgo, d + "/noref.vcf.gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(kAlgo + ": Missing reference"), std::string::npos) << r.err;
}

} // namespace

} // namespace quiravel
