// Realigner end to end through the driver on a small set simulated by dwgsim
// (indels planted) and aligned by bwa mem, with independent checks: samtools
// quickcheck, calmd (NM and MD), fixmate (mate fields of FR pairs), the
// reads' own fields, and pysam counts of the reads carrying each planted
// indel at its normalised place.

// test-processors: 3 Realigner.MovesReadsOntoThePlantedIndelsAndKeepsMatesConsistent
// test-processors: 8 Realigner.ThreadCountsAndShardsGiveTheSameReads
// test-processors: 2 Realigner.IntervalListLimitsTheTargets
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
using testutil::writeFile;

namespace {

using drivertest::kData;
using drivertest::kPython;

const std::vector<std::string> kPeers = {"python3-pysam", "samtools", "bcftools", "bwa", "dwgsim", "tabix"};

struct Fixture : drivertest::ScriptFixture {
    std::string truth;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f{drivertest::makeScriptFixture("realigner",
                                                drivertest::dataScript("realign/make_realign_fixture.sh"),
                                                "6000", "reads.bam"),
                  {}};
        f.truth = f.dir + "/norm.vcf.gz";
        EXPECT_EQ(run("bcftools norm -f " + f.ref + " -Oz -o " + f.truth + " " + f.dir +
                      "/truth.vcf.gz 2>/dev/null && tabix -f -p vcf " + f.truth),
                  0);
        return f;
    }();
    return f;
}

DriverRun realign(const std::string& out, const std::vector<std::string>& driverWords = {},
                  const std::vector<std::string>& algoWords = {}) {
    return drivertest::runAlgo(fixture(), "Realigner", driverWords, algoWords, out);
}

std::string body(const std::string& bam) {
    return capture("samtools view " + bam);
}

TEST(Realigner, MovesReadsOntoThePlantedIndelsAndKeepsMatesConsistent) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string out = f.dir + "/out.bam";
    const DriverRun r = realign(out, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_TRUE(exists(out + ".bai"));
    long long moved = -1, held = -1;
    const size_t at = r.err.find("Realigner: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(sscanf(r.err.c_str() + at, "Realigner: %lld reads moved, %lld held back", &moved, &held), 2);
    EXPECT_GT(moved, 0);
    // The @PG record of the run.
    EXPECT_NE(capture("samtools view -H " + out).find("@PG\tID:quiravel-Realigner"), std::string::npos);

    std::string checks;
    EXPECT_EQ(run(kPython + " " + kData + "/realign/realign_checks.py " + f.bam + " " + out + " " + f.ref +
                      " " + f.dir + " 2>&1",
                  &checks),
              0)
        << checks;
    std::istringstream support(
        capture(kPython + " " + kData + "/realign/indel_support.py " + f.truth + " " + f.bam + " " + out));
    long long before = 0, after = 0, fewer = 0, indels = 0;
    support >> before >> after >> fewer >> indels;
    ASSERT_GT(indels, 20);
    EXPECT_GT(after, before);
    EXPECT_LT(fewer * 100, indels);
    // Known sites take part as consensuses without harm.
    const std::string known = f.dir + "/known.bam";
    ASSERT_EQ(realign(known, {"-t", "3"}, {"-k", f.truth}).status, 0);
    support.clear();
    support.str(
        capture(kPython + " " + kData + "/realign/indel_support.py " + f.truth + " " + f.bam + " " + known));
    long long afterKnown = 0;
    support >> before >> afterKnown >> fewer >> indels;
    EXPECT_GE(afterKnown, after);
    EXPECT_LT(fewer * 100, indels);
}

TEST(Realigner, ThreadCountsAndShardsGiveTheSameReads) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string one = f.dir + "/t1.bam", eight = f.dir + "/t8.bam";
    ASSERT_EQ(realign(one, {"-t", "1"}).status, 0);
    ASSERT_EQ(realign(eight, {"-t", "8", "--traverse_param", "1500"}).status, 0);
    EXPECT_EQ(body(one), body(eight));
}

TEST(Realigner, IntervalListLimitsTheTargets) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string all = f.dir + "/all.bam", listed = f.dir + "/listed.bam", bed = f.dir + "/targets.bed";
    ASSERT_EQ(realign(all, {"-t", "2"}).status, 0);
    // The first half of the contig only.
    writeFile(bed, "chr1\t0\t30000\n");
    ASSERT_EQ(realign(listed, {"-t", "2"}, {"--interval_list", bed}).status, 0);
    // A 30 kb interval is far above the largest target: nothing moves.
    EXPECT_EQ(body(listed), body(f.bam));
    std::string small;
    for (const std::string& line : testutil::splitLines(capture("bcftools view -H " + f.truth))) {
        const auto c = testutil::splitTabs(line);
        if (c[3].size() == c[4].size()) continue;
        const long p = std::stol(c[1]);
        small += "chr1\t" + std::to_string(p - 5) + "\t" + std::to_string(p + 10) + "\n";
        if (small.size() > 200) break;
    }
    writeFile(bed, small);
    ASSERT_EQ(realign(listed, {"-t", "2"}, {"--interval_list", bed}).status, 0);
    EXPECT_NE(body(listed), body(f.bam));
    EXPECT_EQ(run("samtools quickcheck " + listed), 0);
}

TEST(Realigner, BadInputFailsCleanly) {
    QUIRAVEL_SKIP_WITHOUT(kPeers);
    const Fixture& f = fixture();
    const std::string plain = f.dir + "/plain.vcf";
    ASSERT_EQ(run("bcftools view -Ov -o " + plain + " " + f.truth), 0);
    const std::string out = f.dir + "/bad.bam";
    struct Case {
        std::vector<std::string> algoWords;
        std::string output, message;
    };
    const std::vector<Case> cases = {
        {{"-k", plain}, out, "cannot be read by region"},
        {{}, f.bam, "also an input"},
        {{}, f.dir + "/no/such/dir/out.bam", "Failed to open file"},
        {{"--max_isize", "x"}, out, "max_isize"},
        {{"--interval_list", f.dir + "/missing.bed"}, out, "interval list"},
    };
    const std::string input = readFile(f.bam);
    for (const Case& c : cases) {
        const DriverRun r = realign(c.output, {}, c.algoWords);
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out)) << c.message;
    }
    EXPECT_EQ(readFile(f.bam), input);
}

TEST(Realigner, HelpListsItsOptions) {
    const DriverRun r = runDriver({"--help", "algo", "Realigner", "QualCal"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"Usage for Realigner:", "--known_sites", "--interval_list", "--max_isize",
                             "--bam_compression", "Usage for QualCal:", "--merge", "--plot"})
        EXPECT_NE(r.err.find(word), std::string::npos) << word << "\n" << r.err;
}

} // namespace

} // namespace quiravel
