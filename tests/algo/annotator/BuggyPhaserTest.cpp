// The phase groups of a region's calls: cis and trans pairs, sites that form
// no group, the reference haplotype left out of the patterns, several
// samples and the counters, PS on request, and a phased file that bcftools
// reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/annotator/BuggyPhaser.h"
#include "algo/annotator/StandardAnnotators.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {
namespace {

using namespace testutil;

struct Site {
    int32_t pos; // 0-based
    const char* ref;
    std::vector<const char*> alts;          // "" is an allele not written (length 0)
    std::vector<std::vector<int>> carriers; // REF's list first
};

// One region: a record per site, each added to the phaser right after its
// record joined the list, as the callers do.
void feed(const std::vector<Site>& sites, std::vector<VariantContext>& records, BuggyPhaser& phaser) {
    for (const Site& s : sites) {
        records.emplace_back();
        VariantContext& rec = records.back();
        rec.chrom = "chr1";
        rec.pos = s.pos;
        rec.ref = Allele{s.ref, (int32_t)strlen(s.ref), 0};
        rec.end = (uint32_t)(s.pos + rec.ref.length);
        std::vector<Allele> alts;
        for (const char* a : s.alts) {
            alts.push_back(Allele{a, (int32_t)strlen(a), 0});
            if (*a) rec.alts.push_back(alts.back());
        }
        phaser.add(alts, s.carriers);
    }
}

std::string values(const VariantContext& rec, const char* sample, const char* key) {
    std::string s;
    for (const std::string& v : rec.getFormat(sample, key)) s += (s.empty() ? "" : ",") + v;
    return s;
}

struct Case {
    const char* name;
    int haplotypes;
    int refHaplotype;
    std::vector<Site> sites;
    std::vector<std::string> pid, pgt; // per record; "" when none
    int32_t span, sets;
};

const Case kCases[] = {
    // Haplotype 0 is the reference; 1 and 2 the sample's two.
    {"cis and trans",
     3,
     0,
     {{100, "A", {"G"}, {{0, 2}, {1}}}, {110, "C", {"T"}, {{0, 2}, {1}}}, {120, "G", {"A"}, {{0, 1}, {2}}}},
     {"101_A_G", "101_A_G", "101_A_G"},
     {"0|1", "0|1", "1|0"},
     20,
     1},
    // On both alternate haplotypes: the same side as every other call.
    {"homozygous site",
     3,
     0,
     {{100, "A", {"G"}, {{0}, {1, 2}}}, {105, "C", {"T"}, {{0, 2}, {1}}}, {130, "T", {"C"}, {{0, 2}, {1}}}},
     {"", "106_C_T", "106_C_T"},
     {"", "0|1", "0|1"},
     25,
     1},
    // The reference haplotype (2) neither anchors nor counts: {0} and
    // {1, 3} are the two sides of one split.
    {"reference haplotype excluded",
     4,
     2,
     {{200, "A", {"C"}, {{1, 2, 3}, {0}}}, {250, "G", {"T"}, {{0, 2}, {1, 3}}}},
     {"201_A_C", "201_A_C"},
     {"0|1", "1|0"},
     50,
     1},
    // The same calls when no haplotype is the reference: haplotype 2 then
    // tells them apart.
    {"no reference haplotype",
     4,
     -1,
     {{200, "A", {"C"}, {{1, 2, 3}, {0}}}, {250, "G", {"T"}, {{0, 2}, {1, 3}}}},
     {"", ""},
     {"", ""},
     0,
     0},
    // The first written ALT is the one phased; a site without one is left
    // out; the group's first call sits on the anchor's other side.
    {"first written ALT",
     3,
     0,
     {{100, "A", {"", "T"}, {{0}, {1}, {2}}},
      {140, "C", {""}, {{0, 1, 2}, {}}},
      {150, "A", {"G"}, {{0, 2}, {1}}}},
     {"101_A_T", "", "101_A_T"},
     {"0|1", "", "1|0"},
     50,
     1},
    // Two independent splits of four haplotypes, each its own group.
    {"two groups",
     5,
     0,
     {{100, "A", {"G"}, {{0, 2, 3, 4}, {1}}},
      {110, "C", {"T"}, {{0, 3, 4}, {1, 2}}},
      {120, "G", {"A"}, {{0, 1, 2}, {3, 4}}},
      {130, "T", {"C"}, {{0, 1}, {2, 3, 4}}}},
     {"101_A_G", "111_C_T", "111_C_T", "101_A_G"},
     {"0|1", "0|1", "1|0", "1|0"},
     40,
     2},
    // A lone call forms no group.
    {"lone call", 3, 0, {{100, "A", {"G"}, {{0, 2}, {1}}}}, {""}, {""}, 0, 0},
};

TEST(BuggyPhaser, GroupsOfTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<VariantContext> records;
        BuggyPhaser phaser(c.haplotypes, c.refHaplotype, records);
        feed(c.sites, records, phaser);
        phaser.phase("S1");
        ASSERT_EQ(records.size(), c.pid.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(values(records[i], "S1", "PID"), c.pid[i]) << "record " << i;
            EXPECT_EQ(values(records[i], "S1", "PGT"), c.pgt[i]) << "record " << i;
            EXPECT_EQ(values(records[i], "S1", "PS"), "") << "record " << i;
        }
        EXPECT_EQ(phaser.phase_span, c.span);
        EXPECT_EQ(phaser.phased_sets, c.sets);
    }
}

TEST(BuggyPhaser, EverySampleGetsTheSameGroupsAndCountsAgain) {
    const Case& c = kCases[0];
    std::vector<VariantContext> records;
    BuggyPhaser phaser(c.haplotypes, c.refHaplotype, records);
    feed(c.sites, records, phaser);
    phaser.phase("TUMOR");
    phaser.setWritePS(true);
    phaser.phase("NORMAL");
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(values(records[i], "NORMAL", "PID"), values(records[i], "TUMOR", "PID"));
        EXPECT_EQ(values(records[i], "NORMAL", "PGT"), values(records[i], "TUMOR", "PGT"));
        EXPECT_EQ(values(records[i], "TUMOR", "PS"), "");
        EXPECT_EQ(values(records[i], "NORMAL", "PS"), "101");
    }
    EXPECT_EQ(phaser.phase_span, 2 * c.span);
    EXPECT_EQ(phaser.phased_sets, 2);
}

TEST(BuggyPhaser, PhasedRecordsReadByBcftools) {
    if (!haveTool("bcftools")) GTEST_SKIP() << "needs bcftools";
    const TempDir dir("phaser_");
    const std::vector<std::string> samples = {"S1", "S2"};
    VCFHeader h;
    h.setContigs({Contig{"chr1", 0, 1000}}, nullptr);
    h.addStandardFormat("GT");
    for (const AnnotationDesc* d = kPhaserAnnotatorDesc; d->id; ++d)
        h.addFormat(d->id, d->number, d->type, d->description);
    h.addFormat("PS", "1", "Integer", "\"Phase set\"");
    for (const std::string& s : samples) h.addSample(s.c_str());

    std::vector<VariantContext> records;
    BuggyPhaser phaser(5, 0, records);
    phaser.setWritePS(true);
    feed(kCases[5].sites, records, phaser);
    for (VariantContext& rec : records)
        for (const std::string& s : samples) rec.addFormat(s, "GT", "%s", "0/1");
    for (const std::string& s : samples) phaser.phase(s);
    {
        std::unique_ptr<IOHandle> out = IOHandle::open(dir.path("p.vcf").c_str(), "w");
        ASSERT_TRUE(out);
        ASSERT_TRUE(h.write(out.get()));
        for (const VariantContext& rec : records) rec.write(out.get(), samples);
        out->close();
    }
    std::string err;
    EXPECT_EQ(run("bcftools view " + dir.path("p.vcf") + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(capture("bcftools query -f '%POS[\\t%PID\\t%PGT\\t%PS]\\n' " + dir.path("p.vcf")),
              "101\t101_A_G\t0|1\t101\t101_A_G\t0|1\t101\n"
              "111\t111_C_T\t0|1\t111\t111_C_T\t0|1\t111\n"
              "121\t111_C_T\t1|0\t111\t111_C_T\t1|0\t111\n"
              "131\t101_A_G\t1|0\t101\t101_A_G\t1|0\t101\n");
}

TEST(BuggyPhaserDeathTest, OnlyTheGroupingMode) {
    std::vector<VariantContext> records;
    EXPECT_DEATH(BuggyPhaser(2, -1, records, 1), "mode == BuggyPhaser::kModeGroups");
}

} // namespace
} // namespace quiravel
