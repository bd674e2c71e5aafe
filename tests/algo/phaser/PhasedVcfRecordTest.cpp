// The records of the phased output: GT and PS rewriting, the extension
// record, which records take a block's phase, and the BED lines.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algo/phaser/PhasedVcfRecord.h"
#include "algo/phaser/VariantPhaser.h"

namespace quiravel {

namespace {

struct Record {
    std::string text;
    VCFCache::Event ev{};
    explicit Record(const std::string& line) : text(line) {
        for (char& c : text)
            if (c == ' ') c = '\t';
        EXPECT_EQ(ev.parse(&text[0]), 0) << line;
    }
};

std::string rec(const char* alt, const char* format, const char* sample) {
    return std::string("chr1 100 rs1 A ") + alt + " 50 PASS DP=3 " + format + " " + sample;
}

struct KeyCase {
    const char* what;
    std::string line;
    const char* ps;
    std::vector<int> gt;
    const char* expectTail; // FORMAT and sample columns written
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.what;
}

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, RewritesGtAndPs) {
    const KeyCase& c = GetParam();
    Record r(c.line);
    const std::string out = phasedRecordLine(r.ev, c.ps, c.gt);
    EXPECT_EQ(out, "chr1\t100\trs1\tA\t" + std::string(r.ev.column(VCFCache::Event::ALT)) +
                       "\t50\tPASS\tDP=3\t" + c.expectTail + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Records, KeyTable,
    testing::Values(
        KeyCase{"phased, PS appended", rec("G", "GT:DP", "0/1:7"), "100", {1, 0}, "GT:DP:PS\t1|0:7:100"},
        KeyCase{
            "phased, PS kept in place", rec("G", "GT:PS:DP", "0/1:5:7"), "99", {0, 1}, "GT:PS:DP\t0|1:99:7"},
        KeyCase{"unphased, PS dropped", rec("G", "GT:PS:DP", "0|1:5:7"), "", {}, "GT:DP\t0/1:7"},
        KeyCase{"unphased, earlier phase undone", rec("G", "GT", "1|0"), "", {}, "GT\t1/0"},
        KeyCase{"two alts", rec("C,G", "GT", "1/2"), "7", {1, 2}, "GT:PS\t1|2:7"},
        KeyCase{"no GT stays unphased", rec("G", "DP:PS", "7:3"), "7", {0, 1}, "DP\t7"},
        KeyCase{"dropped trailing values", rec("G", "DP:GT:PS", "7"), "7", {0, 1}, "DP:GT\t7"}));

PhaseBlock block(const char* alts, std::vector<int> h0, std::vector<int> h1, uint8_t tag = 0) {
    PhaseBlock b;
    b.chr = "chr1";
    b.s = 98;
    SNPEvent v;
    v.pos = 99;
    v.ref = 'A';
    for (const char* a = alts; *a; ++a) v.alts.push_back(*a);
    b.variants = {v};
    b.variant_tags = {tag};
    b.haps = {std::move(h0), std::move(h1)};
    return b;
}

TEST(RecordTakesPhase, Rules) {
    std::vector<int> gt;
    Record snp(rec("G", "GT", "0/1"));
    EXPECT_TRUE(recordTakesPhase(snp.ev, block("G", {0}, {1}), 0, gt));
    EXPECT_EQ(gt, (std::vector<int>{0, 1}));
    EXPECT_FALSE(recordTakesPhase(snp.ev, block("G", {1}, {1}), 0, gt)) << "homozygous call";
    EXPECT_FALSE(recordTakesPhase(snp.ev, block("G", {0}, {1}, 0x08), 0, gt)) << "poor";
    EXPECT_FALSE(recordTakesPhase(snp.ev, block("T", {0}, {1}), 0, gt)) << "other alt";
    EXPECT_FALSE(recordTakesPhase(snp.ev, block("G", {0}, {2}), 0, gt)) << "allele beyond ALT";
    EXPECT_FALSE(recordTakesPhase(snp.ev, block("G", {-1}, {1}), 0, gt)) << "no allele";
    Record indel(rec("AT", "GT", "0/1"));
    EXPECT_FALSE(recordTakesPhase(indel.ev, block("G", {0}, {1}), 0, gt));
    EXPECT_EQ(phaseSetOf(block("G", {0}, {1})), "99");
}

TEST(ExtRecordLine, ReducedForm) {
    PhaseBlock b = block("CG", {1}, {2});
    b.variants[0].chr = "chr1";
    EXPECT_EQ(extRecordLine(b.variants[0], "99", {1, 2}), "chr1\t100\t.\tA\tC,G\t.\t.\t.\tGT:PS\t1|2:99\n");
    EXPECT_EQ(extRecordLine(b.variants[0], "99", {-1, 1}), "chr1\t100\t.\tA\tC,G\t.\t.\t.\tGT:PS\t1/1:99\n");
    EXPECT_EQ(extRecordLine(b.variants[0], "99", {-1, -1}), "chr1\t100\t.\tA\tC,G\t.\t.\t.\tGT:PS\t0/0:99\n");
    b.variants[0].alts.clear();
    EXPECT_EQ(extRecordLine(b.variants[0], "5", {0, 1}), "chr1\t100\t.\tA\tA\t.\t.\t.\tGT:PS\t0|1:5\n");
}

TEST(BedLine, WrittenAsStored) {
    const PhaseRegion r{"chr1", 100, 200, PhaseRegion::kPhased | PhaseRegion::kPoor};
    EXPECT_EQ(VariantPhaser::bedLine(r, false), "chr1\t100\t200\n");
    EXPECT_EQ(VariantPhaser::bedLine(r, true), "chr1\t100\t200\tPHASED,POOR\n");
    const PhaseRegion u{"chr1", 5, 6, 0x1e};
    EXPECT_EQ(VariantPhaser::bedLine(u, true), "chr1\t5\t6\tUNPHASED,LOWCOV,PHASEBIAS,POOR,EXT_LOWCOV\n");
}

TEST(ClipBlockRegions, KeepsNeighboursApart) {
    PhaseBlock a, b;
    a.chr = b.chr = "chr1";
    a.re = 300;
    b.rs = 250;
    std::deque<PhaseRegion> ra = {{"chr1", 100, 200, 1}, {"chr1", 200, 280, 3}, {"chr1", 280, 290, 1}};
    std::deque<PhaseRegion> rb = {{"chr1", 260, 280, 1}, {"chr1", 280, 320, 1}, {"chr1", 320, 400, 1}};
    VariantPhaser::clipBlockRegions(a, b, ra, rb);
    ASSERT_EQ(ra.size(), 2u);
    EXPECT_EQ(ra.back().e, 250u);
    ASSERT_EQ(rb.size(), 2u);
    EXPECT_EQ(rb.front().s, 300u);
}

} // namespace

} // namespace quiravel
