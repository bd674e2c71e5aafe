// The pure steps of region calling: the allele map from haplotypes, a
// site's alleles and haplotype lists, read-by-allele cells, the alternate
// limit and genotype likelihoods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/AssemblyTask.h"
#include "algo/vcall/SiteGenotyper.h"

namespace quiravel {
namespace {

std::string text(const Allele& a) {
    return std::string(a.bases, (size_t)a.length);
}

// Haplotypes over one window "ACGTACGTAC" at 100: the reference, an SNV at
// 102 (G>T) twice, and a 2-base deletion after 104.
struct Window {
    std::string ref = "ACGTACGTAC", snv = "ACTTACGTAC", del = "ACGTAGTAC";
    Haplotype r{ref.c_str(), ref.size(), GenomeLoc{100, 110, "c"}, true};
    Haplotype s1{snv.c_str(), snv.size(), GenomeLoc{100, 110, "c"}};
    Haplotype s2{snv.c_str(), snv.size(), GenomeLoc{100, 110, "c"}};
    Haplotype d{del.c_str(), del.size(), GenomeLoc{100, 110, "c"}};
    Window() {
        r.cigar.add(10, M);
        s1.cigar.add(10, M);
        s2.cigar.add(10, M);
        d.cigar.add(5, M);
        d.cigar.add(1, D);
        d.cigar.add(4, M);
    }
};

TEST(SiteGenotyper, EventsIntoAlleleMap) {
    Window w;
    VarMap map;
    std::vector<Allele> hapAlleles;
    const int ref = collectHaplotypeEvents({&w.r, &w.s1, &w.s2, &w.d}, false, map, hapAlleles);
    EXPECT_EQ(ref, 0);
    ASSERT_EQ(hapAlleles.size(), 4u);
    EXPECT_EQ(hapAlleles[0].tag, 1);
    ASSERT_EQ(map.size(), 2u);
    // Two haplotypes with the same SNV: one entry, two records in order.
    const auto& snv = map.at(102);
    ASSERT_EQ(snv.size(), 2u);
    EXPECT_EQ(snv[0].index, 1);
    EXPECT_EQ(snv[1].index, 2);
    EXPECT_EQ(text(snv[0].alt), "T");
    EXPECT_EQ(snv[0].alt.tag, 0);
    const auto& del = map.at(104);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(text(del[0].ref), "AC");
    EXPECT_EQ(text(del[0].alt), "A");
    EXPECT_EQ(del[0].alt.tag, kIndelFlag);
    // With given alleles only their positions take events.
    VarMap given;
    given[104];
    collectHaplotypeEvents({&w.r, &w.s1, &w.d}, true, given, hapAlleles);
    EXPECT_EQ(given.size(), 1u);
    EXPECT_EQ(given.at(104).size(), 1u);
}

TEST(SiteGenotyper, SpanningEntriesOfDeletionsAndSubstitutions) {
    // Reference ACGTACGTACGT at 100. Haplotype 1 deletes 3 bases after 102
    // (G); haplotype 2 replaces 3 bases at 105 (CGT > GAA) with a joined
    // multi-base substitution; haplotype 3 deletes the same bases and has
    // an insertion after the next base, which leaves the spanned positions
    // as they are.
    const std::string ref = "ACGTACGTACGT", del = "ACGCGTACGT", mnp = "ACGTAGAAACGT", delIns = "ACGCTTGTACGT";
    const GenomeLoc loc{100, 112, "c"};
    Haplotype r{ref.c_str(), ref.size(), loc, true}, d{del.c_str(), del.size(), loc},
        m{mnp.c_str(), mnp.size(), loc}, di{delIns.c_str(), delIns.size(), loc};
    r.cigar.add(12, M);
    d.cigar.add(3, M);
    d.cigar.add(2, D);
    d.cigar.add(7, M);
    m.cigar.add(12, M);
    di.cigar.add(3, M);
    di.cigar.add(2, D);
    di.cigar.add(1, M);
    di.cigar.add(2, I);
    di.cigar.add(6, M);
    VarMap map;
    std::vector<Allele> hapAlleles;
    ASSERT_EQ(collectHaplotypeEvents({&r, &d, &m, &di}, false, map, hapAlleles, kVarSubstitution | kVarIndel,
                                     1, true),
              0);
    // The entries with the empty alternate, per position, by haplotype.
    std::map<uint32_t, std::vector<int>> spanning;
    for (const auto& [pos, recs] : map)
        for (const VarRecord& rec : recs)
            if (rec.alt.length == 0) spanning[pos].push_back(rec.index);
    // Deletion "GTA > G" at 102 spans 103 and 104; the substitution at 105
    // spans 106 and 107.
    const std::map<uint32_t, std::vector<int>> want{{103, {1, 3}}, {104, {1, 3}}, {106, {2}}, {107, {2}}};
    EXPECT_EQ(spanning, want);
    // Without the switch no such entries are made.
    VarMap plain;
    collectHaplotypeEvents({&r, &d, &m, &di}, false, plain, hapAlleles, kVarSubstitution | kVarIndel, 1,
                           false);
    for (const auto& [pos, recs] : plain)
        for (const VarRecord& rec : recs) EXPECT_NE(rec.alt.length, 0) << pos;
}

TEST(SiteGenotyper, DeletionAndSubstitutionShareTheReference) {
    // A deletion (REF 3, ALT 1) and a substitution (1, 1) at P: M = 3; the
    // substitution's text gets the two reference bases after P.
    const char* refAtP = "GTCA";
    std::vector<VarRecord> recs = {
        {0, Allele{refAtP, 3, 0}, Allele{"G", 1, kIndelFlag}},
        {1, Allele{refAtP, 1, 0}, Allele{"A", 1, 0}},
    };
    VarMap m;
    m[7] = recs;
    std::vector<char> buf(SiteGenotyper::regionTextSize(m, 0, 100, false));
    size_t used = 0;
    std::vector<Allele> alts;
    bool allSnp = true;
    SiteGenotyper g;
    EXPECT_EQ(g.buildSite(recs, refAtP, 3, false, buf, used, alts, allSnp), 3);
    ASSERT_EQ(alts.size(), 2u);
    EXPECT_EQ(text(alts[0]), "G");
    EXPECT_EQ(alts[0].tag, 0);
    EXPECT_EQ(text(alts[1]), "ATC");
    EXPECT_EQ(alts[1].tag, 2);
    EXPECT_FALSE(allSnp);
    // Haplotype 2 carries nothing here: it supports the reference.
    ASSERT_EQ(g.hapLists.size(), 3u);
    EXPECT_EQ(g.hapLists[0], std::vector<int>{2});
    EXPECT_EQ(g.hapLists[1], std::vector<int>{0});
    EXPECT_EQ(g.hapLists[2], std::vector<int>{1});
}

TEST(SiteGenotyper, EmptyAlternateCarriesNeitherAllele) {
    // Haplotype 1 crosses P inside its own deletion (empty alternate);
    // haplotype 2 carries nothing here.
    const char* refAtP = "ACGT";
    for (bool marks : {false, true}) {
        SCOPED_TRACE(marks);
        std::vector<VarRecord> recs = {
            {0, Allele{refAtP, 1, 0}, Allele{"T", 1, 0}},
            {1, Allele{refAtP, 1, 0}, Allele{"", 0, 0}},
        };
        VarMap m;
        m[0] = recs;
        std::vector<char> buf(SiteGenotyper::regionTextSize(m, 0, 100, false) + 1);
        size_t used = 0;
        std::vector<Allele> alts;
        bool allSnp = true;
        SiteGenotyper g;
        EXPECT_EQ(g.buildSite(recs, refAtP, 3, false, buf, used, alts, allSnp, marks), 1);
        ASSERT_EQ(alts.size(), 1u);
        EXPECT_EQ(g.hapLists[0], marks ? std::vector<int>{2} : (std::vector<int>{1, 2}));
        EXPECT_EQ(g.hapLists[1], std::vector<int>{0});
    }
}

TEST(SiteGenotyper, AlternateLimitKeepsTheBestInOrder) {
    SiteGenotyper g;
    g.cols = 5;
    g.scores = {0, -10, -3, -7, -3};
    g.hapLists = {{0}, {1}, {2}, {3}, {4}};
    g.matrix = {0, -10, -3, -7, -3};
    EXPECT_EQ(g.limitAlternates(2, 1), (std::vector<int>{1, 3}));
    EXPECT_EQ(g.cols, 3u);
    EXPECT_EQ(g.matrix, (std::vector<double>{0, -3, -3}));
    EXPECT_EQ(g.hapLists, (std::vector<std::vector<int>>{{0}, {2}, {4}}));
}

TEST(SiteGenotyper, ReadAlleleCellsAndMarks) {
    SiteGenotyper g;
    g.hapLists = {{0}, {1, 2}};
    // Reads: a good one, one far away (ends at P - 2), one rejected (poor).
    const double nan = std::nan("");
    const std::vector<double> L = {-1, -5, -2, -3, -3, -3, nan, 0, 0};
    const std::vector<int64_t> S = {90, 50, 90}, E = {150, 98, 150};
    g.readAlleleMatrix(L, 3, 3, 100, 1, S, E);
    EXPECT_EQ(g.cols, 2u);
    EXPECT_EQ(g.matrix[0], -1);
    EXPECT_EQ(g.matrix[1], -2);
    EXPECT_TRUE(std::isnan(g.matrix[2]));
    EXPECT_TRUE(std::isnan(g.matrix[4]) && !std::signbit(g.matrix[4]));
    EXPECT_EQ(g.scores[0], 0);
    EXPECT_EQ(g.scores[1], -2);
}

// gVCF: <NON_REF> is each read's second-best allele (minus infinity with
// only the reference at hand, NaN when nothing is finite); it takes none of
// the X places of the limit and stays the last column.
TEST(SiteGenotyper, NonRefColumn) {
    const double nan = std::nan("");
    struct Case {
        std::vector<std::vector<int>> lists;
        std::vector<double> L; // one read over 3 haplotypes
        double want;
    };
    const Case cases[] = {
        {{{0}, {1}, {2}}, {-1, -5, -2}, -2},
        {{{0, 1, 2}}, {-1, -5, -2}, -INFINITY},
        {{{0}, {1}}, {-INFINITY, -INFINITY, -INFINITY}, nan},
    };
    for (const Case& c : cases) {
        SiteGenotyper g;
        g.hapLists = c.lists;
        g.readAlleleMatrix(c.L, 1, 3, 100, 1, {90}, {150}, true);
        ASSERT_EQ(g.cols, c.lists.size() + 1);
        const double got = g.matrix[g.cols - 1];
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.want);
        EXPECT_EQ(g.scores[g.cols - 1], 0);
    }
    SiteGenotyper g;
    g.cols = 6;
    g.scores = {0, -10, -3, -7, -3, 0};
    g.hapLists = {{0}, {1}, {2}, {3}, {4}};
    g.matrix = {0, -10, -3, -7, -3, -1};
    EXPECT_EQ(g.limitAlternates(1, 1, true), (std::vector<int>{1}));
    EXPECT_EQ(g.cols, 3u);
    EXPECT_EQ(g.matrix, (std::vector<double>{0, -3, -1}));
    EXPECT_EQ(g.hapLists, (std::vector<std::vector<int>>{{0}, {2}}));
}

TEST(SiteGenotyper, GenotypeLikelihoodsByPloidy) {
    struct Case {
        int ploidy;
        size_t alleles;
        size_t genotypes;
    };
    for (const Case& c : {Case{1, 2, 2}, Case{2, 3, 6}, Case{3, 3, 10}, Case{4, 2, 5}}) {
        SiteGenotyper g;
        g.cols = c.alleles;
        // One read that fits allele 1 best.
        g.matrix.assign(c.alleles, -4.0);
        g.matrix[1] = -0.5;
        std::vector<double> out;
        g.sampleLikelihoods(1, 0, {0}, c.ploidy, out);
        ASSERT_EQ(out.size(), c.genotypes) << c.ploidy;
        int zeros = 0;
        for (double v : out) {
            EXPECT_LE(v, 0);
            EXPECT_NEAR(v * 10, std::round(v * 10), 1e-9);
            zeros += v == 0;
        }
        EXPECT_EQ(zeros, 1);
    }
    // Ploidy 3 over three alleles: 000 001 011 111 002 012 112 022 122 222;
    // a read of allele 2 alone makes 222 the best (index 9).
    SiteGenotyper g;
    g.cols = 3;
    g.matrix = {-9, -9, 0};
    std::vector<double> out;
    g.sampleLikelihoods(1, 0, {0}, 3, out);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[9], 0);
    EXPECT_LT(out[5], out[7]); // 012 below 022
    // Rows of another sample take no part.
    g.sampleLikelihoods(1, 1, {0}, 3, out);
    for (double v : out) EXPECT_EQ(v, 0);
}

TEST(AssemblyTask, GivenHaplotypesAndEvents) {
    std::string refText(20, 'A');
    for (size_t i = 0; i < refText.size(); ++i) refText[i] = "ACGT"[i % 4];
    Haplotype ref(refText.c_str(), refText.size(), GenomeLoc{100, 120, "c"}, true);
    ref.cigar.add(20, M);
    VarMap given;
    given[105].push_back(VarRecord{-1, Allele{"C", 1, 0}, Allele{"CGG", 3, 0}}); // insertion of 2
    given[110].push_back(VarRecord{-1, Allele{"GTA", 3, 0}, Allele{"G", 1, 0}}); // deletion of 2
    given[118].push_back(VarRecord{-1, Allele{"GTA", 3, 0}, Allele{"G", 1, 0}}); // ends after the window
    given[112].push_back(VarRecord{-1, Allele{"A", 1, 0}, Allele{"", 0, 0}});    // no alternate bases
    std::vector<char> buf;
    std::vector<std::unique_ptr<Haplotype>> haps;
    std::vector<Event> events;
    buildGivenHaplotypes(given, ref, buf, haps, events);
    ASSERT_EQ(haps.size(), 2u);
    EXPECT_EQ(haps[0]->len, 22u);
    EXPECT_EQ(haps[0]->cigar.toString(), "6M2I14M");
    EXPECT_EQ(haps[1]->cigar.toString(), "11M2D7M");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, Event::EVENT_INSERTION);
    EXPECT_EQ(events[1].type, Event::EVENT_DELETION);
    EXPECT_EQ(events[2].type, Event::EVENT_DELETION);
    EXPECT_EQ(events[2].haplotype, &ref);
    EXPECT_EQ(events[2].altLength, 0);
}

// ---- breakends ------------------------------------------------------------------

// Over the window "ACGTACGTAC" at 100: a haplotype with a 3-base clip
// before its first aligned base (102) and one with a 3-base clip after its
// last aligned base (106).
struct ClipWindow {
    std::string ref = "ACGTACGTAC", lead = "TTAGTACGTAC", trail = "ACGTACGTTA";
    Haplotype r{ref.c_str(), ref.size(), GenomeLoc{100, 110, "c"}, true};
    Haplotype l{lead.c_str(), lead.size(), GenomeLoc{102, 110, "c"}};
    Haplotype t{trail.c_str(), trail.size(), GenomeLoc{100, 107, "c"}};
    ClipWindow() {
        r.cigar.add(10, M);
        l.cigar.add(3, S);
        l.cigar.add(8, M);
        t.cigar.add(7, M);
        t.cigar.add(3, S);
    }
};

TEST(SiteGenotyper, SoftClippedEndsBecomeBreakendsOnlyWhenAsked) {
    ClipWindow w;
    std::vector<Allele> hapAlleles;
    VarMap none;
    collectHaplotypeEvents({&w.r, &w.l, &w.t}, false, none, hapAlleles);
    EXPECT_TRUE(none.empty());

    VarMap map;
    collectHaplotypeEvents({&w.r, &w.l, &w.t}, false, map, hapAlleles,
                           kVarSubstitution | kVarIndel | kVarBreakend);
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map.at(102).size(), 1u);
    ASSERT_EQ(map.at(106).size(), 1u);
    EXPECT_EQ(map.at(102)[0].alt.tag, kLeadBreakendFlag);
    EXPECT_EQ(map.at(106)[0].alt.tag, kTrailBreakendFlag);
    EXPECT_EQ(text(map.at(102)[0].alt), "TTAG");
    EXPECT_EQ(text(map.at(106)[0].alt), "GTTA");

    // Built texts: dot, clipped bases, anchor; anchor, clipped bases, dot.
    std::vector<char> buf(SiteGenotyper::regionTextSize(map, 0, 200, false));
    size_t used = 0;
    SiteGenotyper g;
    std::vector<Allele> alts;
    bool allSnp = true;
    EXPECT_EQ(g.buildSite(map.at(102), w.ref.c_str() + 2, 3, false, buf, used, alts, allSnp), 1);
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(text(alts[0]), ".TTAG");
    EXPECT_TRUE(isBreakendAllele(alts[0]));
    EXPECT_FALSE(allSnp);
    EXPECT_EQ(g.buildSite(map.at(106), w.ref.c_str() + 6, 3, false, buf, used, alts, allSnp), 1);
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(text(alts[0]), "GTTA.");
    EXPECT_EQ(g.hapLists[1], std::vector<int>{2});

    EXPECT_EQ(breakendHaplotypeText(w.l, Allele{".TTAG", 5, 0}), "GTACGTAC|3S8M");
    EXPECT_EQ(breakendHaplotypeText(w.t, Allele{"GTTA.", 5, 0}), "ACGTACG|7M3S");
}

TEST(SiteGenotyper, SelectedVariantKinds) {
    Window w;
    struct Case {
        int types;
        std::vector<uint32_t> positions;
    };
    const Case cases[] = {
        {kVarSubstitution, {102}}, {kVarIndel, {104}}, {kVarSubstitution | kVarIndel, {102, 104}}};
    for (const Case& c : cases) {
        VarMap map;
        std::vector<Allele> hapAlleles;
        collectHaplotypeEvents({&w.r, &w.s1, &w.d}, false, map, hapAlleles, c.types);
        std::vector<uint32_t> got;
        for (const auto& [p, recs] : map) got.push_back(p);
        EXPECT_EQ(got, c.positions) << c.types;
    }
}

TEST(SiteGenotyper, BreakendHaplotypeChoice) {
    // Three reads, two allele columns (REF, the breakend), three haplotypes:
    // 0 the reference, 1 and 2 carry the breakend.
    struct Case {
        const char* what;
        std::vector<double> readAllele; // 3 x 2
        std::vector<double> readHap;    // 3 x 3
        int want;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"a gap of exactly 0.2 supports",
         {-1.0, -0.8, nan, nan, nan, nan},
         {-1, -5, -2, 0, 0, 0, 0, 0, 0},
         2},
        {"a gap below 0.2 does not", {-1.0, -0.81, nan, nan, nan, nan}, {-1, -5, -2, 0, 0, 0, 0, 0, 0}, 1},
        {"a read off the site never counts",
         {nan, -0.1, -1, -0.5, nan, nan},
         {-1, -9, -1, -1, -2, -3, 0, 0, 0},
         1},
        {"tied scores keep the earlier haplotype",
         {-3, -1, -3, -1, nan, nan},
         {0, -2, -1, 0, -1, -2, 0, 0, 0},
         1},
    };
    for (const Case& c : cases) {
        const auto got = pickBndHaplotype(1, 2, 3, 3, {1, 2}, c.readHap, c.readAllele);
        EXPECT_EQ(got.first, c.want) << c.what;
    }
    EXPECT_EQ(pickBndHaplotype(1, 2, 0, 3, {}, {}, {}).first, -1);
}

} // namespace
} // namespace quiravel

namespace quiravel {
namespace {

// A 60-base window at 1000 whose reference haplotype is the first assembled
// haplotype; given events go into it.
struct GivenRig {
    std::string refBases = testutil::lcgText(60, 11, "ACGT");
    GenomeLoc loc{1000, 1060, "c"};
    Haplotype ref{refBases.c_str(), refBases.size(), loc, true};
    AssemblyResultSet result;
    std::list<std::string> texts;
    VarMap given;
    GivenRig() {
        ref.cigar.add(60, M);
        result.add(&ref);
    }
    void give(uint32_t pos, const std::string& r, const std::string& a) {
        texts.push_back(r);
        const std::string& rt = texts.back();
        texts.push_back(a);
        const std::string& at = texts.back();
        given[pos].push_back(VarRecord{-1, Allele{rt.c_str(), (int32_t)rt.size(), 0},
                                       Allele{at.c_str(), (int32_t)at.size(), 0}});
    }
};

TEST(GivenHaplotypes, IndelsSplitTheCigar) {
    struct Case {
        const char* what;
        int ref, alt;
        const char* cigar;
        size_t length;
    };
    const Case cases[] = {
        {"insertion", 1, 3, "11M2I49M", 62},
        {"deletion", 3, 1, "11M2D47M", 58},
        {"substitution", 1, 1, "60M", 60},
    };
    for (const Case& c : cases) {
        GivenRig rig;
        const std::string r = rig.refBases.substr(10, (size_t)c.ref);
        std::string a = r.substr(0, 1) + std::string((size_t)c.alt - 1, 'T');
        if (c.ref == c.alt) a = r[0] == 'A' ? "C" : "A";
        rig.give(1010, r, a);
        addGivenHaplotypes(rig.result, rig.ref, rig.given, 1);
        ASSERT_EQ(rig.result.haplotypes.size(), 2u) << c.what;
        const Haplotype& h = *rig.result.haplotypes[1];
        EXPECT_FALSE(h.isRef);
        EXPECT_EQ(h.cigar.toString(), c.cigar) << c.what;
        EXPECT_EQ(h.len, c.length) << c.what;
        EXPECT_EQ(std::string(h.bases, 10) + a, std::string(h.bases, 10 + a.size())) << c.what;
    }
}

TEST(GivenHaplotypes, CarriedOrBlockedEventsAddNothing) {
    GivenRig rig;
    // An assembled haplotype with a SNV at 1020.
    std::string snv = rig.refBases;
    snv[20] = snv[20] == 'A' ? 'C' : 'A';
    Haplotype s{snv.c_str(), snv.size(), rig.loc};
    s.cigar.add(60, M);
    rig.result.add(&s);
    rig.give(1020, rig.refBases.substr(20, 1), snv.substr(20, 1));
    addGivenHaplotypes(rig.result, rig.ref, rig.given, 1);
    EXPECT_EQ(rig.result.haplotypes.size(), 2u);
    // Another SNV at 1030 goes into both haplotypes.
    GivenRig two;
    two.result.add(&s);
    const std::string other = two.refBases[30] == 'G' ? "T" : "G";
    two.give(1030, two.refBases.substr(30, 1), other);
    addGivenHaplotypes(two.result, two.ref, two.given, 1);
    EXPECT_EQ(two.result.haplotypes.size(), 4u);
}

} // namespace
} // namespace quiravel
