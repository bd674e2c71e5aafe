// Selection of heterozygous SNPs from VCF records, pileup sites, read links
// and the cutting of the variant queue into regions.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algo/phaser/VariantSelection.h"

namespace quiravel {

namespace {

// A record parsed in place from "CHROM POS REF ALT FILTER FORMAT SAMPLE"
// words; the text must outlive the event.
struct Record {
    std::string text;
    VCFCache::Event ev{};
    explicit Record(const std::string& line) : text(line) {
        for (char& c : text)
            if (c == ' ') c = '\t';
        EXPECT_EQ(ev.parse(&text[0]), 0) << line;
    }
};

std::string record(const char* ref, const char* alt, const char* format, const char* sample) {
    std::string s = std::string("chr1 101 . ") + ref + " " + alt + " 50 PASS . " + format;
    if (sample) s += std::string(" ") + sample;
    return s;
}

struct SelectCase {
    const char* what;
    std::string line;
    bool assigned;
    bool het;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.what;
}

class SelectTable : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectTable, SelectsHeterozygousSnps) {
    const SelectCase& c = GetParam();
    Record r(c.line);
    SNPEvent ev;
    const bool assigned = assignFromVcf(r.ev, ev);
    EXPECT_EQ(assigned, c.assigned);
    if (assigned) {
        EXPECT_EQ(ev.chr, "chr1");
        EXPECT_EQ(ev.pos, 100u);
        EXPECT_EQ(isHetGt(r.ev, ev), c.het);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, SelectTable,
    testing::Values(SelectCase{"unphased 0/1", record("A", "G", "GT", "0/1"), true, true},
                    SelectCase{"1/0", record("A", "G", "GT", "1/0"), true, true},
                    // An earlier phase is replaced, not a reason to skip the site.
                    SelectCase{"phased 0|1", record("A", "G", "GT", "0|1"), true, true},
                    SelectCase{"two alts 1/2", record("A", "C,G", "GT", "1/2"), true, true},
                    SelectCase{"three alts", record("A", "C,G,T", "GT", "1/2"), true, false},
                    SelectCase{"hom alt", record("A", "G", "GT", "1/1"), true, false},
                    // A missing allele is not a reference allele.
                    SelectCase{"missing allele ./1", record("A", "G", "GT", "./1"), true, false},
                    SelectCase{"haploid", record("A", "G", "GT", "1"), true, false},
                    SelectCase{"triploid", record("A", "G", "GT", "0/1/1"), true, false},
                    SelectCase{"GT not first", record("A", "G", "DP:GT", "7:0/1"), true, true},
                    SelectCase{"no GT key", record("A", "G", "DP", "7"), true, false},
                    SelectCase{"dropped trailing values", record("A", "G", "DP:GT", "7"), true, false},
                    SelectCase{"no sample column", record("A", "G", "GT", nullptr), true, false},
                    SelectCase{"deletion", record("AT", "A", "GT", "0/1"), false, false},
                    SelectCase{"insertion", record("A", "AT", "GT", "0/1"), false, false},
                    SelectCase{"one long alt", record("A", "G,GT", "GT", "0/1"), false, false},
                    SelectCase{"symbolic", record("A", "<DEL>", "GT", "0/1"), false, false},
                    SelectCase{"no alt", record("A", ".", "GT", "0/1"), true, true}));

TEST(GtAlleles, SplitsAtEitherSeparator) {
    EXPECT_EQ(gtAlleles("0/1"), (std::vector<int>{0, 1}));
    EXPECT_EQ(gtAlleles("1|0"), (std::vector<int>{1, 0}));
    EXPECT_EQ(gtAlleles("./."), (std::vector<int>{-1, -1}));
    EXPECT_EQ(gtAlleles("10/2"), (std::vector<int>{10, 2}));
    EXPECT_TRUE(gtAlleles("").empty());
}

PileupCounts counts(int a, int c, int g, int t, int other, char ref, int deletions) {
    PileupCounts p;
    const int n[5] = {a, c, g, t, other};
    const char letters[] = "ACGTN";
    for (int i = 0; i < 5; ++i) {
        p.counts[i] = n[i];
        p.baseDepth += n[i];
        if (letters[i] != ref) p.mismatches += n[i];
    }
    p.deletions = deletions;
    return p;
}

struct PileupCase {
    const char* what;
    PileupCounts c;
    char ref;
    bool site;
    std::string alts;
};

void PrintTo(const PileupCase& c, std::ostream* os) {
    *os << c.what;
}

class PileupTable : public testing::TestWithParam<PileupCase> {};

TEST_P(PileupTable, FindsSites) {
    const PileupCase& c = GetParam();
    SNPEvent ev;
    ASSERT_EQ(pileupSite(c.c, c.ref, ev), c.site);
    if (c.site) {
        EXPECT_EQ(std::string(ev.alts.begin(), ev.alts.end()), c.alts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, PileupTable,
    testing::Values(PileupCase{"depth 10: 8 ref, 2 other", counts(8, 0, 2, 0, 0, 'A', 0), 'A', true, "G"},
                    PileupCase{"depth 10 with 2 deletions", counts(8, 0, 2, 0, 0, 'A', 2), 'A', false, ""},
                    PileupCase{"depth 10 with 1 deletion", counts(8, 0, 2, 0, 0, 'A', 1), 'A', true, "G"},
                    PileupCase{"depth 9 is too shallow", counts(7, 0, 2, 0, 0, 'A', 0), 'A', false, ""},
                    PileupCase{"9 of 10 one letter", counts(1, 0, 9, 0, 0, 'A', 0), 'A', false, ""},
                    PileupCase{"two alternatives in ACGT order", counts(4, 0, 3, 3, 0, 'A', 0), 'A', true,
                               "GT"},
                    // An N in the reference is no A: both A and C are alternatives.
                    PileupCase{"reference N", counts(5, 5, 0, 0, 0, 'N', 0), 'N', true, "AC"},
                    PileupCase{"only N bases differ", counts(7, 0, 0, 0, 3, 'A', 0), 'A', false, ""}));

TEST(MakeLocus, SpansAndLinks) {
    SNPEvent ev;
    ev.pos = 100;
    const std::vector<ReadSpan> reads = {{50, 100}, {60, 150}, {95, 120}, {101, 130}, {20, 60}};
    // Reads ending exactly at the position count; the read starting after it
    // does not.
    PhaseLocus l = makeLocus(ev, reads, true, 90);
    EXPECT_EQ(l.rs, 50u);
    EXPECT_EQ(l.re, 150u);
    EXPECT_EQ(l.link, 2);
    l = makeLocus(ev, reads, false, 90);
    EXPECT_EQ(l.link, 0);
    l = makeLocus(ev, {{200, 300}}, true, 90);
    EXPECT_EQ(l.rs, 100u);
    EXPECT_EQ(l.re, 101u);
    EXPECT_EQ(l.link, 0);
}

PhaseLocus locus(uint32_t pos, uint32_t rs, uint32_t re, int link) {
    PhaseLocus l;
    l.event.pos = pos;
    l.rs = rs;
    l.re = re;
    l.link = link;
    return l;
}

struct RegionCase {
    const char* what;
    std::vector<PhaseLocus> queue;
    int maxSize, maxVars, minLink;
    bool final;
    uint32_t trackedEnd;
    bool cut;
    std::vector<uint32_t> region; // positions of the region's events
    uint32_t start, end;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
    *os << c.what;
}

class RegionTable : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionTable, CutsTheQueue) {
    const RegionCase& c = GetParam();
    std::deque<PhaseLocus> q(c.queue.begin(), c.queue.end());
    std::vector<SNPEvent> events;
    uint32_t start = 0, end = 0;
    ASSERT_EQ(nextRegion(q, c.maxSize, c.maxVars, c.minLink, c.final, c.trackedEnd, events, start, end),
              c.cut);
    if (!c.cut) {
        EXPECT_EQ(q.size(), c.queue.size());
        return;
    }
    std::vector<uint32_t> got;
    for (const SNPEvent& e : events) got.push_back(e.pos);
    EXPECT_EQ(got, c.region);
    EXPECT_EQ(q.size(), c.queue.size() - c.region.size());
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
}

const std::vector<PhaseLocus> kLinked = {locus(100, 50, 200, 0), locus(150, 60, 250, 5),
                                         locus(180, 90, 280, 3), locus(300, 250, 400, 2),
                                         locus(350, 260, 450, 4)};

INSTANTIATE_TEST_SUITE_P(
    Queues, RegionTable,
    testing::Values(
        // No read spans both SNPs: the first one alone is a region.
        RegionCase{"unlinked pair",
                   {locus(100, 50, 150, 0), locus(400, 350, 450, 0)},
                   1000,
                   100,
                   1,
                   false,
                   1000,
                   true,
                   {100},
                   50,
                   150},
        RegionCase{"single locus", {locus(100, 50, 150, 0)}, 1000, 100, 1, false, 1000, true, {100}, 50, 150},
        // Reads of the last locus reach past the window: wait for more reads.
        RegionCase{"incomplete", {locus(100, 50, 150, 0)}, 1000, 100, 1, false, 120, false, {}, 0, 0},
        RegionCase{
            "incomplete but final", {locus(100, 50, 150, 0)}, 1000, 100, 1, true, 120, true, {100}, 50, 150},
        RegionCase{"whole linked queue",
                   kLinked,
                   1000,
                   100,
                   1,
                   false,
                   1000,
                   true,
                   {100, 150, 180, 300, 350},
                   50,
                   450},
        RegionCase{"link cut incomplete", kLinked, 1000, 100, 3, false, 200, false, {}, 0, 0},
        RegionCase{"link below min", kLinked, 1000, 100, 3, false, 1000, true, {100, 150, 180}, 50, 280},
        // At the loci limit the cut goes before the weakest link seen.
        RegionCase{"loci limit", kLinked, 1000, 3, 1, false, 1000, true, {100, 150}, 50, 250},
        // The size limit cuts without waiting for reads.
        RegionCase{"size limit", kLinked, 150, 100, 1, false, 120, true, {100, 150, 180}, 50, 280},
        RegionCase{"smallest limits", kLinked, 2, 2, 1, false, 1000, true, {100}, 50, 200}));

} // namespace

} // namespace quiravel
