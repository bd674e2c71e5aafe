// The feature-graph assembler on hand-made reads: what a read shows at each
// locus, soft clips grouped and aligned back to the reference, feature
// selection, scaffolds and colours, haplotype construction, whole regions
// (phasing of two SNPs in cis and in trans), the self-check and the checks
// of its settings.
#include "algo/assembler/FeatureGraphAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FeatureGraphTestReads.h"
#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using testreads::ReadStore;
using testreads::wholeClip;

// 80 bases without short repeats near the test loci.
const std::string kRef = "ACGTTGCATGCCAGTACGATCGGATCCTAGCTAGGCTTACGATCGATGCATCGTAGCTAGCTTGACGGTCATCAGTCCAGT";
// The locus of kRef[0], so locus L is kRef[L - 1000]. The two SNP loci used below, 1020 and 1040,
// are kRef[20] = C and kRef[40] = G.
constexpr Locus kStart = 1000;

// from must not lie before kStart: the difference would become a huge offset and substr would
// throw. A range that runs past the end of kRef comes back shorter than n.
std::string refAt(Locus from, size_t n) {
    return kRef.substr(from - kStart, n);
}

// Never returns its argument: A, C, G, T go round in a ring, and anything else gives A. Applied
// twice it gives a third base, which the self-check test relies on.
char other(char b) {
    return b == 'A' ? 'C' : b == 'C' ? 'G' : b == 'G' ? 'T' : 'A';
}

// "seq(count)" of every feature at a locus, space separated; "-" for a
// deletion; then "|depth".
std::string describe(const LocusFeatureSet& s) {
    // The features keep the order they have in the set, so a comparison of this text checks order
    // and counts together. A locus without features and depth prints as "|0".
    std::string out;
    for (const auto& f : s.features)
        out += (f.seq.empty() ? "-" : f.seq) + "(" + std::to_string(f.count) + ") ";
    return out + "|" + std::to_string(s.depth);
}

// The output of one collection run. sets and infos are indexed by locus minus kStart, so sets[10]
// and infos[10] both belong to locus 1010.
struct Collected {
    std::vector<LocusFeatureSet> sets;
    std::vector<LocusSoftClip> clips;
    std::vector<LocusSoftClipInfo> infos;
};

Collected collect(const std::vector<ReadClip>& clips, Locus end, bool softClips = false) {
    Collected c;
    // The 15 is the base quality threshold; a base has to be above it to count, which is why the
    // tests below set a quality of exactly 15 for a base that must add nothing.
    FeatureGraphAssembler::collectReadFeatures(kStart, end, clips, kRef.data(), c.sets, c.clips, 15,
                                               softClips, 10, 20);
    // The second step needs the clips gathered by the first and adds its features to the same
    // sets. Without it infos stays empty and must not be indexed.
    if (softClips)
        FeatureGraphAssembler::handleSoftClips(kStart, end, kRef.data(), c.clips, c.sets, c.infos, 0);
    return c;
}

TEST(FeatureGraphAssembler, FeaturesOfOneRead) {
    struct Case {
        const char* what;
        Locus pos;
        std::string cigar, bases;
        // This is an offset into the read's bases, not a locus. In 5M2I13M offset 7 is the base at
        // locus 1005, because the two inserted bases take offsets 5 and 6.
        int lowQualOffset; // -1: none
        Locus end;
        std::vector<std::pair<Locus, std::string>> want; // locus -> describe()
    };
    const std::string ins = "GG";
    // In 4M3D13M the loci 1004 to 1006 are deleted and offset 4 lands on 1007. Inserted bases are
    // filed under the locus of the aligned base after them, so those of 12M3I go to 1012. Those of
    // 10M2I5M would go to 1010, which is already outside the region [1000, 1010).
    const Case cases[] = {
        {"a base of quality equal to the threshold adds nothing",
         kStart,
         "20M",
         refAt(kStart, 20),
         5,
         kStart + 20,
         {{1005, "|0"}, {1004, refAt(1004, 1) + "(1) |1"}}},
        {"inserted bases join a low-quality base after them",
         kStart,
         "5M2I13M",
         refAt(kStart, 5) + ins + refAt(1005, 13),
         7,
         kStart + 20,
         {{1005, ins + refAt(1005, 1) + "(1) |1"}, {1004, refAt(1004, 1) + "(1) |1"}}},
        {"a low-quality base before a deletion still leaves every deleted locus empty",
         kStart,
         "4M3D13M",
         refAt(kStart, 4) + refAt(1007, 13),
         3,
         kStart + 20,
         {{1003, "|0"}, {1004, "-(1) |1"}, {1006, "-(1) |1"}, {1007, refAt(1007, 1) + "(1) |1"}}},
        {"an alignment ending in an insertion leaves the inserted bases alone",
         kStart,
         "12M3I",
         refAt(kStart, 12) + "TTT",
         -1,
         kStart + 20,
         {{1012, "TTT(1) |1"}, {1013, "|0"}}},
        {"an insertion at the region end ends the read",
         kStart,
         "10M2I5M",
         refAt(kStart, 10) + ins + refAt(1010, 5),
         -1,
         kStart + 10,
         {{1009, refAt(1009, 1) + "(1) |1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadStore rs;
        Read* r = rs.add(c.pos, c.cigar, c.bases);
        if (c.lowQualOffset >= 0) r->quals[c.lowQualOffset] = 15;
        const Collected got = collect({wholeClip(r)}, c.end);
        // There is one set for each locus of the region, also for loci that no read covers. The
        // assertion guards the indexing below.
        ASSERT_EQ(got.sets.size(), c.end - kStart);
        for (const auto& w : c.want) EXPECT_EQ(describe(got.sets[w.first - kStart]), w.second) << w.first;
    }
}

// One read that passes, then one condition broken at a time. The clip has 20 bases and covers
// [1000, 1020), so a minimum of 21 refuses it, and a region that starts at 1020 only touches it.
TEST(FeatureGraphAssembler, ReadAcceptance) {
    ReadStore rs;
    Read* r = rs.add(kStart, "20M", refAt(kStart, 20));
    ReadClip c = wholeClip(r);
    EXPECT_TRUE(FeatureGraphAssembler::acceptRead(c, kStart, kStart + 30, 10, 20));
    EXPECT_FALSE(FeatureGraphAssembler::acceptRead(c, kStart, kStart + 30, 21, 20));      // clip too short
    EXPECT_FALSE(FeatureGraphAssembler::acceptRead(c, kStart, kStart + 30, 10, 61));      // mapping quality
    EXPECT_FALSE(FeatureGraphAssembler::acceptRead(c, kStart + 20, kStart + 30, 10, 20)); // outside
    // This comes last because it changes the read itself. The clip was made earlier but refers to
    // the read, so it sees the new flag.
    r->flag_ext = 1; // mate on another contig
    EXPECT_FALSE(FeatureGraphAssembler::acceptRead(c, kStart, kStart + 30, 10, 20));
}

// Leading clips are keyed outward from the alignment: a read with clip
// "TGCA" before its first aligned base stores "ACGT".
Read* leadingClipRead(ReadStore& rs, Locus pos, const std::string& key) {
    // For the key "ACGT" at 1020 the read has the cigar 4S12M and the bases TGCA followed by the
    // reference from 1020. The alignment position is that of the first aligned base, not of the
    // clip.
    const std::string readOrder(key.rbegin(), key.rend());
    return rs.add(pos, std::to_string(key.size()) + "S12M", readOrder + refAt(pos, 12));
}

TEST(FeatureGraphAssembler, LeadingClipsMergeByPrefix) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> want; // "clip:reads"
    };
    // "AC" begins "ACGT" and so joins it. "ACGT" and "ACGA" differ in their last base, so neither
    // begins the other and they stay apart. The groups come out sorted by key, not in the order in
    // which the reads arrive.
    const Case cases[] = {
        {{"ACGT", "AC"}, {"ACGT:2"}},
        {{"ACGT", "ACGA"}, {"ACGA:1", "ACGT:1"}},
        // A shorter clip joins the first longer one it begins, in map order.
        {{"ACGT", "ACGA", "AC"}, {"ACGA:2", "ACGT:1"}},
    };
    for (const auto& c : cases) {
        ReadStore rs;
        std::vector<ReadClip> clips;
        for (const auto& k : c.keys) clips.push_back(wholeClip(leadingClipRead(rs, 1020, k)));
        const Collected got = collect(clips, kStart + 40, true);
        std::vector<std::string> infos;
        // Index 20 is locus 1020, the first aligned base of these reads. Each group is named by
        // its longest clip and lists the reads of the shorter clips it took in.
        for (const auto& s : got.infos[20].leading)
            infos.push_back(s.clip + ":" + std::to_string(s.reads.size()));
        EXPECT_EQ(infos, c.want) << c.keys.size();
        // Every read is found in exactly one group.
        for (const auto& cl : clips) {
            // The sum catches both kinds of error: a read lost in the merge gives 0, and one left
            // in its old group as well as the new gives 2.
            int groups = 0;
            for (const auto& s : got.infos[20].leading) groups += s.holds(cl.read);
            EXPECT_EQ(groups, 1);
        }
    }
}

TEST(FeatureGraphAssembler, ClipAlignmentsBecomeFeatures) {
    // Three trailing clips of five bases with one mismatch.
    {
        // The clip covers loci 1010 to 1014 and differs from the reference at 1012. One mismatch
        // in five bases must not keep it from being aligned there, and the changed base comes out
        // as a feature like the other four.
        ReadStore rs;
        std::string clip = refAt(1010, 5);
        clip[2] = other(clip[2]);
        std::vector<ReadClip> clips;
        for (int k = 0; k < 3; ++k)
            clips.push_back(wholeClip(rs.add(kStart, "10M5S", refAt(kStart, 10) + clip)));
        const Collected got = collect(clips, kStart + 30, true);
        ASSERT_EQ(got.infos[10].trailing.size(), 1u);
        const SoftClipInfo& info = got.infos[10].trailing[0];
        EXPECT_EQ(info.features.size(), 5u);
        // The count is the number of reads in the group, while the depth grows by only one for the
        // whole group. Aligned bases, as at sets[9], give one of depth for each read.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(describe(got.sets[10 + i]), std::string(1, clip[i]) + "(3) |1") << i;
        EXPECT_EQ(describe(got.sets[9]), refAt(1009, 1) + "(3) |3");
    }
    // A trailing clip that starts with inserted bases: they join the base
    // before the clip's locus.
    {
        ReadStore rs;
        // Four inserted bases stand before 14 bases that match the reference from 1010 on. The
        // feature is anchored at 1009, one locus before the clip, as the last reference base plus
        // the insertion.
        const std::string clip = "GGGG" + refAt(1010, 14);
        std::vector<ReadClip> clips;
        for (int k = 0; k < 2; ++k)
            clips.push_back(wholeClip(rs.add(kStart, "10M18S", refAt(kStart, 10) + clip)));
        const Collected got = collect(clips, kStart + 40, true);
        ASSERT_EQ(got.infos[10].trailing.size(), 1u);
        ASSERT_FALSE(got.infos[10].trailing[0].features.empty());
        EXPECT_EQ(got.infos[10].trailing[0].features[0].pos, 1009u);
        EXPECT_EQ(got.infos[10].trailing[0].features[0].seq, refAt(1009, 1) + "GGGG");
        // Only part of the text is compared, since the locus may hold other features besides the
        // one made from the clip.
        EXPECT_NE(describe(got.sets[9]).find(refAt(1009, 1) + "GGGG(2)"), std::string::npos)
            << describe(got.sets[9]);
    }
    // A leading clip with a 30-base insertion in front of the aligned part:
    // the insertion joins the base before it, read forward.
    {
        ReadStore rs;
        const std::string inserted = "TTGACCATGGATCCAAGCTTGCATGCAGTC";
        // The clip holds the reference of 1010 to 1024 and then the 30 inserted bases, which lie
        // next to the aligned part. That makes 45 clipped bases in front of locus 1025.
        const std::string readOrder = refAt(1010, 15) + inserted;
        std::vector<ReadClip> clips;
        for (int k = 0; k < 2; ++k)
            clips.push_back(wholeClip(rs.add(1025, "45S20M", readOrder + refAt(1025, 20))));
        const Collected got = collect(clips, kStart + 60, true);
        ASSERT_EQ(got.infos[25].leading.size(), 1u);
        const auto& f = got.infos[25].leading[0].features;
        ASSERT_FALSE(f.empty());
        // The features run in rising locus order although leading clips are stored outward from
        // the alignment. The last one, at 1024, carries the insertion in read order; a missing
        // reversal would show here.
        EXPECT_EQ(f.front().pos, 1010u);
        EXPECT_EQ(f.back().pos, 1024u);
        EXPECT_EQ(f.back().seq, refAt(1024, 1) + inserted);
    }
    // A leading clip at the region's first locus has nothing to align to: it
    // is kept with its reads and makes no feature.
    {
        ReadStore rs;
        // The alignment starts at 1000, so the region has no reference base to its left for the
        // clip.
        const Collected got = collect({wholeClip(leadingClipRead(rs, kStart, "ACGTA"))}, kStart + 30, true);
        ASSERT_EQ(got.infos[0].leading.size(), 1u);
        EXPECT_EQ(got.infos[0].leading[0].clip, "ACGTA");
        EXPECT_EQ(got.infos[0].leading[0].reads.size(), 1u);
        EXPECT_TRUE(got.infos[0].leading[0].features.empty());
    }
}

// depth is assigned after the features are added, because add changes it too. The set then has
// exactly the depth the caller gave, whatever the sum of its counts.
LocusFeatureSet setOf(Locus pos, char ref, int depth, std::vector<std::pair<std::string, int>> features) {
    LocusFeatureSet s;
    s.pos = pos;
    s.refBase = ref;
    for (auto& f : features) s.add(f.first, f.second);
    s.depth = depth;
    return s;
}

TEST(FeatureGraphAssembler, FeatureSelection) {
    FeatureGraphParam p;
    // A feature must pass the support and the ratio. At locus 2 the two reads with C are enough as
    // support but fall short of 300 * 0.01 = 3. At loci 4 and 5 a single read is too little
    // support. What remains at loci 2 and 5 is the reference base alone, and such a locus goes to
    // neither list.
    const std::vector<LocusFeatureSet> sets = {
        setOf(1, 'A', 30, {{"A", 30}}),             // reference only: neither list
        setOf(2, 'A', 300, {{"A", 298}, {"C", 2}}), // 2 < 300 * 0.01: dropped
        setOf(3, 'A', 30, {{"A", 20}, {"", 10}}),   // multi
        setOf(4, 'A', 30, {{"G", 29}, {"T", 1}}),   // single G
        setOf(5, 'A', 3, {{"A", 2}, {"C", 1}}),     // below support
        setOf(6, 'A', 30, {{"CA", 2}, {"A", 28}}),  // multi, order kept
    };
    std::vector<LocusFeatureSet> multi, single;
    FeatureGraphAssembler::selectFeatures(sets, multi, single, p);
    ASSERT_EQ(multi.size(), 2u);
    ASSERT_EQ(single.size(), 1u);
    // The sets had a depth of 30. The selected copies show one more for each feature kept: 32 with
    // two features, 31 with one.
    EXPECT_EQ(describe(multi[0]), "A(20) -(10) |32");
    EXPECT_EQ(describe(multi[1]), "CA(2) A(28) |32");
    EXPECT_EQ(describe(single[0]), "G(29) |31");
    // The loci that were selected before have a depth of 30 and now fail. Locus 2 is deep enough,
    // but its C still misses the ratio. The lists are emptied first so that the sum counts this
    // run alone.
    p.fg_min_depth = 31;
    multi.clear();
    single.clear();
    FeatureGraphAssembler::selectFeatures(sets, multi, single, p);
    EXPECT_EQ(multi.size() + single.size(), 0u);
}

// In both sets feature 0 is the reference base and feature 1 the other one. Scaffold entries are
// indexes into these lists, so {0, 1} means C at 1020 and T at 1040, and -1 means that nothing is
// known at that locus.
std::vector<LocusFeatureSet> twoLoci() {
    const std::string a(1, kRef[20]), b(1, kRef[40]);
    return {setOf(1020, kRef[20], 20, {{a, 10}, {std::string(1, other(a[0])), 10}}),
            setOf(1040, kRef[40], 20, {{b, 10}, {std::string(1, other(b[0])), 10}})};
}

// Prints each colour as its scaffold and score, in list order, so the ranking is compared too. The
// cast drops any fraction of a score; the scores used here are whole numbers.
std::string colorsText(const std::vector<ScaffoldWithScore>& colors) {
    std::string out;
    for (const auto& c : colors) {
        out += "[";
        for (size_t i = 0; i < c.vertexInfo.scaffold.size(); ++i)
            out += (i ? "," : "") + std::to_string(c.vertexInfo.scaffold[i]);
        out += "]" + std::to_string(static_cast<int>(c.score)) + " ";
    }
    return out;
}

// Takes the two steps in their required order: vertices from the map, then colours from the
// vertices. The loci are those of twoLoci, so every scaffold in the map needs two entries.
std::vector<ScaffoldWithScore> colorOf(const ScaffoldMap& map, int maxHaplotypes) {
    std::vector<ScaffoldGraph_Vertex> vertices;
    FeatureGraphAssembler::makeVertices(map, vertices);
    std::vector<ScaffoldWithScore> colors;
    FeatureGraphAssembler::colorScaffolds(twoLoci(), vertices, maxHaplotypes, colors);
    return colors;
}

TEST(FeatureGraphAssembler, ColouringOfScaffolds) {
    struct Case {
        const char* what;
        ScaffoldMap map;
        int maxHaplotypes;
        const char* want;
    };
    // Scaffolds fit together when they name no different feature at a locus both have set; their
    // scores add up. {-1, 0} with 3 agrees with {0, 0} and conflicts with {1, 1}, so the first
    // colour gets 10 + 3 = 13 and the second stays at 8. {0, -1} and {-1, 1} share no locus and
    // become [0,1] with 4 + 3 = 7.
    const Case cases[] = {
        {"a read over the second locus only joins the colour it fits",
         {{{0, 0}, 10}, {{1, 1}, 8}, {{-1, 0}, 3}},
         128,
         "[0,0]13 [1,1]8 "},
        {"equal scores come in reversed scaffold order", {{{0, 0}, 5}, {{1, 1}, 5}}, 128, "[1,1]5 [0,0]5 "},
        {"one colour at most", {{{0, 0}, 10}, {{1, 1}, 8}}, 1, "[0,0]10 "},
        {"a negative limit is none", {{{0, 0}, 10}, {{1, 1}, 8}}, -1, "[0,0]10 [1,1]8 "},
        {"a limit of 0 leaves no colour", {{{0, 0}, 10}, {{1, 1}, 8}}, 0, ""},
        {"compatible scaffolds that share no locus merge", {{{0, -1}, 4}, {{-1, 1}, 3}}, 128, "[0,1]7 "},
    };
    for (const auto& c : cases) EXPECT_EQ(colorsText(colorOf(c.map, c.maxHaplotypes)), c.want) << c.what;
    // An open entry takes the locus's last selected feature.
    auto colors = colorOf({{{0, -1}, 4}}, 128);
    // The open second entry becomes 1, the last of the two features at that locus, and the score
    // stays 4.
    FeatureGraphAssembler::completeColors(twoLoci(), colors);
    EXPECT_EQ(colorsText(colors), "[0,1]4 ");
}

// Entries are compared from left to right, with -1 counted as larger than any index; a plain
// integer comparison would put it first. Equal scaffolds are not less than each other, as a sorted
// container needs.
TEST(FeatureGraphAssembler, ScaffoldOrderPutsUnsetLast) {
    ScaffoldOrder less;
    EXPECT_TRUE(less(std::vector<int32_t>{0, -1}, std::vector<int32_t>{-1, 0}));
    EXPECT_TRUE(less(std::vector<int32_t>{0, 0}, std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(less(std::vector<int32_t>{1, 5}, std::vector<int32_t>{-1, 0}));
    EXPECT_FALSE(less(std::vector<int32_t>{1, 1}, std::vector<int32_t>{1, 1}));
}

TEST(FeatureGraphAssembler, HaplotypeConstruction) {
    const std::vector<LocusFeatureSet> single = {
        setOf(1005, 'T', 10, {{"GTG", 9}}), setOf(1010, 'G', 10, {{"", 9}}), setOf(1011, 'C', 10, {{"", 9}})};
    const Interval region{"chr1", kStart, kStart + 20};
    const uint8_t* ref = reinterpret_cast<const uint8_t*>(kRef.data());
    // The caller owns the returned haplotype. GTG at 1005 stands for one reference base, so two
    // bases are inserted before it: 5M2I, then 5M for 1005 to 1009. The empty features at 1010 and
    // 1011 delete those loci as 2D, and 8M covers 1012 to 1019.
    std::unique_ptr<Haplotype> h(
        FeatureGraphAssembler::createHaplotype({}, FeatureSetScaffold(), single, region, ref, false));
    EXPECT_EQ(h->cigar.toString(), "5M2I5M2D8M");
    EXPECT_EQ(std::string(h->bases, h->len), refAt(kStart, 5) + "GTG" + refAt(1006, 4) + refAt(1012, 8));
    EXPECT_FALSE(h->isRef);
    // The reference feature of a multi locus, nothing single: the reference.
    FeatureSetScaffold s;
    // Feature 0 at 1020 is the reference base, and the unset entry for 1040 keeps the reference as
    // well. The result equals the reference and has to be marked as such.
    s.scaffold = {0, -1};
    h.reset(FeatureGraphAssembler::createHaplotype(twoLoci(), s, {}, Interval{"chr1", kStart, kStart + 60},
                                                   ref, true));
    EXPECT_TRUE(h->isRef);
    EXPECT_EQ(std::string(h->bases, h->len), refAt(kStart, 60));
    EXPECT_EQ(h->cigar.toString(), "60M");
}

// Reads of 50 bases from two haplotypes of [1000, 1080), starting 995 to
// 1015, so that each covers 1020 and 1040.
struct Region {
    // The store holds the reads that the clips refer to, so a Region has to live as long as any
    // copy of its clips is in use.
    ReadStore rs;
    std::vector<ReadClip> clips;
    std::string hap1, hap2;
    Region(const std::string& h1, const std::string& h2, int perHap = 10) : hap1(h1), hap2(h2) {
        // Reference flank before the region, for reads that start earlier.
        const std::string pad = "TTTTT";
        // Each round adds one read per haplotype at the same position, so both get perHap reads
        // and equal coverage.
        for (int k = 0; k < perHap; ++k)
            for (const std::string* h : {&hap1, &hap2}) {
                // k * 7 modulo 21 takes the values 0, 7 and 14, so the reads start at 995, 1002
                // and 1009. The last of them ends at 1059, which still covers both SNP loci.
                const int off = (k * 7) % 21 - 5; // 995 .. 1015
                // Base 0 of the haplotype is at index 5 of the padded text, so off + 5 is never
                // negative. A read from 995 starts with the five T's.
                const std::string seq = (pad + *h).substr(static_cast<size_t>(off + 5), 50);
                clips.push_back(wholeClip(rs.add(static_cast<Locus>(kStart + off), "50M", seq, 30,
                                                 "r" + std::to_string(clips.size()))));
            }
    }
};

// Assembles the 80-base region and returns the bases of its haplotypes in output order. It also
// checks what must hold for each of them: it spans the whole region, and its cigar agrees with the
// region's length and with its own. If text is given, the printed haplotypes are appended to it.
std::vector<std::string> assembled(const std::vector<ReadClip>& clips, const FeatureGraphParam& p,
                                   uint32_t debug = 0, std::string* text = nullptr) {
    // The region's reference haplotype; reads start before it, over T's.
    Haplotype ref(kRef.data(), 80, GenomeLoc{1000, 1080, "chr1"}, true);
    ref.cigar.add(80, M);
    FeatureGraphAssembler a(&p, debug);
    AssemblyResultSet result;
    a.assemble(ref, clips, result);
    std::vector<std::string> out;
    for (const Haplotype* h : result.haplotypes) {
        // The bases are copied with their length into a string, so the return value does not
        // depend on the result set, which ends with this function.
        out.emplace_back(h->bases, h->len);
        if (text) *text += h->toString(true) + "\n";
        EXPECT_EQ(h->loc.start, 1000);
        EXPECT_EQ(h->loc.end, 1080);
        EXPECT_EQ(h->cigar.getReferenceLength(), 80);
        EXPECT_EQ(h->cigar.getReadLength(), static_cast<int>(h->len));
    }
    if (!result.haplotypes.empty()) {
        EXPECT_TRUE(result.haplotypes[0]->isRef);
    }
    return out;
}

// The two flags change index 20 (C to G) and index 40 (G to T), the loci 1020 and 1040. Length and
// all other bases stay those of the reference.
std::string withSnps(bool first, bool second) {
    std::string h = kRef.substr(0, 80);
    if (first) h[20] = other(h[20]);
    if (second) h[40] = other(h[40]);
    return h;
}

TEST(FeatureGraphAssembler, PhasesTwoSnps) {
    const FeatureGraphParam p;
    const std::string ref = kRef.substr(0, 80);
    struct Case {
        const char* what;
        std::string h1, h2;
        std::vector<std::string> want;
    };
    // In cis both changes sit on the same reads, so one alternative haplotype carries both. In
    // trans no read has both, and a haplotype with both would be wrong. The reference is in the
    // output even where no read supports it, as with trans and the homozygous SNP.
    const Case cases[] = {
        {"cis", withSnps(true, true), ref, {ref, withSnps(true, true)}},
        {"trans",
         withSnps(true, false),
         withSnps(false, true),
         {ref, withSnps(true, false), withSnps(false, true)}},
        {"one het SNP", withSnps(true, false), ref, {ref, withSnps(true, false)}},
        {"one hom SNP", withSnps(true, false), withSnps(true, false), {ref, withSnps(true, false)}},
        {"no variant", ref, ref, {ref}},
    };
    for (const auto& c : cases) {
        Region r(c.h1, c.h2);
        auto got = assembled(r.clips, p);
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(got[0], ref) << c.what;
        // The reference must come first, so it is left out of the sort. The order of the other
        // haplotypes is not part of this check.
        std::sort(got.begin() + 1, got.end());
        auto want = c.want;
        std::sort(want.begin() + 1, want.end());
        EXPECT_EQ(got, want) << c.what;
    }
    // The third case honours its limits.
    FeatureGraphParam q;
    // The limit does not count the reference: 1 leaves the reference and one alternative, 0 the
    // reference alone.
    q.fg_max_haplotype = 1;
    Region trans(withSnps(true, false), withSnps(false, true));
    EXPECT_EQ(assembled(trans.clips, q).size(), 2u);
    q.fg_max_haplotype = 0;
    EXPECT_EQ(assembled(trans.clips, q).size(), 1u);
    // The haplotype limit is lifted again so that only the support decides. The region has 20
    // reads, far from the 1000 demanded, and no scaffold survives.
    q.fg_max_haplotype = 128;
    q.fg_min_scaffold_support = 1000;
    EXPECT_EQ(assembled(trans.clips, q).size(), 1u);
}

TEST(FeatureGraphAssembler, SameOutputWhateverTheReadAddresses) {
    // The same reads with soft clips, stored in two memory layouts; the
    // haplotypes and the debug trace agree byte for byte.
    FeatureGraphParam p;
    p.fg_extend_softclip = true;
    const std::string inserted = "TTGACCATGGATCCAAGCTTGCATGCAGTC";
    // The insertion sits between loci 1029 and 1030. alt has 30 + 30 + 50 = 110 bases, with the
    // insertion at indexes 30 to 59.
    std::string alt = kRef.substr(0, 30) + inserted + kRef.substr(30, 50);
    auto build = [&](ReadStore& rs, bool reversed) {
        std::vector<std::pair<int, ReadClip>> made;
        for (int k = 0; k < 12; ++k) {
            // The same twelve reads are added to the store in opposite order, so each has a
            // different place in memory. The names and contents depend on i alone.
            const int i = reversed ? 11 - k : k;
            ReadClip c;
            // The aligned and clipped parts add up to 68 bases for every i. For i = 3 the read is
            // 27M41S from 1003, and the clip holds the 30 inserted bases and 11 reference bases
            // after them.
            if (i % 3 == 0) // aligned up to the insertion, the rest clipped
                c = wholeClip(rs.add(1000 + i, std::to_string(30 - i) + "M" + std::to_string(38 + i) + "S",
                                     alt.substr(i, 68), 30, "t" + std::to_string(i)));
            else if (i % 3 == 1) // aligned from the insertion on, the rest clipped
                c = wholeClip(rs.add(1030, std::to_string(38 + i) + "S30M", alt.substr(22 - i, 68 + i), 30,
                                     "l" + std::to_string(i)));
            else
                c = wholeClip(rs.add(1002 + i, "40M", kRef.substr(2 + i, 40), 30, "m" + std::to_string(i)));
            made.push_back({i, c});
        }
        // Restores one common order of the clips. The addresses are then the only difference
        // between the two runs, and code that sorted or iterated by pointer would show it in the
        // output.
        std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ReadClip> clips;
        for (auto& m : made) clips.push_back(m.second);
        return clips;
    };
    ReadStore a, b;
    const auto ca = build(a, false), cb = build(b, true);
    std::string ta, tb;
    // The debug trace goes to stderr. Each capture has to be closed before the next one starts,
    // since only one can be active at a time.
    testing::internal::CaptureStderr();
    const auto ha = assembled(ca, p, 4, &ta);
    const std::string traceA = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const auto hb = assembled(cb, p, 4, &tb);
    const std::string traceB = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ta, tb);
    // Two empty traces would agree as well, so this makes sure that the soft clips were really
    // traced.
    EXPECT_NE(traceA.find("softclip at chr1:"), std::string::npos) << traceA;
    // The logger's line carries a time; the rest must agree.
    auto withoutLog = [](const std::string& s) {
        std::string out;
        size_t p = 0;
        while (p < s.size()) {
            size_t q = s.find('\n', p);
            // A last line without a line break ends at the end of the text; p then passes s.size()
            // and the loop stops.
            if (q == std::string::npos) q = s.size();
            const std::string line = s.substr(p, q - p);
            if (line.find("FeatureGraphAssembler") == std::string::npos) out += line + "\n";
            p = q + 1;
        }
        return out;
    };
    EXPECT_EQ(withoutLog(traceA), withoutLog(traceB));
    // No cigar here contains the insertion. It can only come from the clipped ends, so finding alt
    // shows that they were aligned and used.
    EXPECT_NE(std::find(ha.begin(), ha.end(), alt), ha.end()) << traceA;
}

TEST(FeatureGraphAssembler, SelfTestSortsRegions) {
    FeatureGraphParam p;
    const std::string ref = kRef.substr(0, 80);
    std::string three = ref;
    // Index 20 is C in the reference and G in the first SNP, so this gives T, the third feature at
    // that locus.
    three[20] = other(other(ref[20])); // neither the reference nor the first SNP
    struct Case {
        const char* what;
        // The loop below takes two haplotypes at a time, so the count has to be even.
        std::vector<std::string> haps; // 10 reads each, in pairs
        int slot;
    };
    // In the third case the pairs at 1020 and 1040 are CG, CT and GT. CT agrees with each of the
    // others at one locus and differs at the other, so the reads do not split into two clear
    // haplotypes. In the last case only GG and CT occur, which do.
    const Case cases[] = {
        {"no multi-feature locus", {ref, ref}, 1},
        {"three features at a locus", {withSnps(true, false), three, ref, ref}, 2},
        {"scaffolds that agree and disagree", {ref, withSnps(false, true), withSnps(true, true), ref}, 3},
        {"two SNPs in trans", {withSnps(true, false), withSnps(false, true)}, 4},
    };
    for (const auto& c : cases) {
        // Held by pointer, so that growth of the vector does not move a Region and its read store
        // while clips already refers to those reads.
        std::vector<std::unique_ptr<Region>> parts;
        std::vector<ReadClip> clips;
        for (size_t k = 0; k < c.haps.size(); k += 2) {
            parts.push_back(std::make_unique<Region>(c.haps[k], c.haps[k + 1]));
            clips.insert(clips.end(), parts.back()->clips.begin(), parts.back()->clips.end());
        }
        Haplotype refHap(kRef.data(), 80, GenomeLoc{1000, 1080, "chr1"}, true);
        // Slot 0 takes the total and slots 1 to 4 one class each. A region must be counted in slot
        // 0 and in exactly one class, with its 80 bases and its observations under the same slot.
        uint64_t regions[5] = {}, bases[5] = {}, obs[5] = {};
        std::vector<Interval> failed;
        FeatureGraphAssembler(&p, 0).selfTest(refHap, clips, regions, bases, obs, failed);
        EXPECT_EQ(regions[0], 1u) << c.what;
        EXPECT_EQ(regions[c.slot], 1u) << c.what;
        EXPECT_EQ(regions[1] + regions[2] + regions[3] + regions[4], 1u) << c.what;
        EXPECT_EQ(bases[c.slot], 80u) << c.what;
        EXPECT_EQ(obs[0], obs[c.slot]) << c.what;
        EXPECT_GT(obs[0], 0u) << c.what;
        // Only the classes 2 and 3 put the region on the list of failed ones.
        EXPECT_EQ(failed.size(), c.slot == 2 || c.slot == 3 ? 1u : 0u) << c.what;
    }
}

// Random windows, random reads with random cigars (clips, insertions,
// deletions, hard clips), qualities and mapping qualities, random settings:
// never a crash, the reference first, every haplotype over the whole window,
// the same output twice.
TEST(FeatureGraphAssembler, RandomRegionsNeverFail) {
    // The fixed seed gives the same 300 rounds in every run, so the round number printed with a
    // failure is enough to find it again. An added or removed call of rng() changes all the input
    // after it.
    std::mt19937 rng(91);
    for (int round = 0; round < 300; ++round) {
        const int len = 1 + int(rng() % 120);
        // Every fourth round uses a text of A and C only, which has many more repeats. The extra
        // 200 bases leave 100 on either side of the window.
        std::string ref = testutil::lcgText(size_t(len) + 200, rng(), round % 4 ? "ACGT" : "AC");
        const Locus start = 2000, end = start + Locus(len);
        // ref[100] is the window's first base; reads may start up to 100
        // bases before it.
        ReadStore rs;
        std::vector<ReadClip> clips;
        for (int k = 0, n = int(rng() % 50); k < n; ++k) {
            std::string cigar, bases;
            // Positions run from 40 bases before the window to 9 past its end, so some reads only
            // touch the window or miss it.
            const Locus pos = start - 40 + Locus(rng() % Locus(len + 50));
            Locus at = pos;
            // Appends m bases read from the reference at the current locus and does not move at;
            // the caller does that. About one base in twenty is replaced by a random letter, N
            // included. A long read can run past the text, and the size check then supplies random
            // letters instead of reading out of bounds.
            auto take = [&](int m) {
                for (int j = 0; j < m; ++j) {
                    const size_t i = size_t(at) - (start - 100) + size_t(j);
                    bases += rng() % 20 == 0 || i >= ref.size() ? "ACGTN"[rng() % 5] : ref[i];
                }
            };
            // Hard-clipped bases are not stored in a read, so nothing is added to bases, unlike
            // for the soft clip below.
            if (rng() % 5 == 0) cigar += std::to_string(1 + rng() % 5) + "H";
            if (rng() % 3 == 0) {
                const int s = 1 + int(rng() % 30);
                cigar += std::to_string(s) + "S";
                bases += testutil::lcgText(size_t(s), rng(), "ACGT");
            }
            for (int e = 0, ne = 1 + int(rng() % 5); e < ne; ++e) {
                const int m = 1 + int(rng() % 40);
                cigar += std::to_string(m) + "M";
                take(m);
                at += Locus(m);
                if (e + 1 == ne) break;
                const int g = 1 + int(rng() % 10);
                // An insertion adds bases and leaves the locus alone; a deletion moves the locus
                // and adds no bases. Mixing these up would make the cigar disagree with the read's
                // length.
                if (rng() % 2) {
                    cigar += std::to_string(g) + "I";
                    bases += testutil::lcgText(size_t(g), rng(), "ACGT");
                } else {
                    cigar += std::to_string(g) + "D";
                    at += Locus(g);
                }
            }
            if (rng() % 3 == 0) {
                const int s = 1 + int(rng() % 30);
                cigar += std::to_string(s) + "S";
                bases += testutil::lcgText(size_t(s), rng(), "ACGT");
            }
            if (rng() % 5 == 0) cigar += std::to_string(1 + rng() % 5) + "H";
            Read* r = rs.add(pos, cigar, bases, uint8_t(rng() % 45), "q" + std::to_string(k));
            for (int q = 0; q < r->len; ++q) r->quals[q] = uint8_t(rng() % 45);
            r->mapq = uint8_t(rng() % 70);
            ReadClip c = wholeClip(r);
            if (rng() % 4 == 0) {
                // Picks any part of the read with soff <= eoff <= len, also an empty one. The + 1
                // lets the end be reached and keeps the modulus above zero.
                c.soff = int32_t(rng() % uint32_t(r->len + 1));
                c.eoff = c.soff + int32_t(rng() % uint32_t(r->len - c.soff + 1));
            }
            if (rng() % 4 == 0) { // a window of its own, maybe off the alignment
                // eloc is at least sloc + 1, so the window is never empty, though it may not
                // overlap the read's alignment.
                c.sloc = start - 50 + Locus(rng() % Locus(len + 100));
                c.eloc = c.sloc + 1 + Locus(rng() % 80);
            }
            clips.push_back(c);
        }
        FeatureGraphParam p;
        p.fg_extend_softclip = rng() % 2;
        p.fg_extend_softclip_thresh = int(rng() % 30) - 10;
        p.fg_min_base_qual = int(rng() % 30);
        p.fg_min_snp_support = int(rng() % 3);
        p.fg_min_indel_support = int(rng() % 3);
        // The values run from -2 to 7 and so include the negative ones, which mean no limit, and
        // 0, which leaves the reference alone.
        p.fg_max_haplotype = int(rng() % 10) - 2;
        p.min_clip_len = int(rng() % 20);
        p.use_sw_cigar = rng() % 4 != 0;
        Haplotype refHap(ref.data() + 100, size_t(len), GenomeLoc{int32_t(start), int32_t(end), "chrF"},
                         true);
        refHap.cigar.add(len, M);
        std::string first, second;
        // Both passes get the same input and a new assembler and result set, so a difference
        // between the two texts means that the output depends on something else.
        for (std::string* out : {&first, &second}) {
            AssemblyResultSet set;
            FeatureGraphAssembler(&p, 0).assemble(refHap, clips, set);
            ASSERT_GE(set.haplotypes.size(), 1u) << round;
            EXPECT_TRUE(set.haplotypes[0]->isRef) << round;
            EXPECT_EQ(std::string(set.haplotypes[0]->bases, set.haplotypes[0]->len),
                      ref.substr(100, size_t(len)));
            for (const Haplotype* h : set.haplotypes) {
                EXPECT_EQ(h->cigar.getReferenceLength(), len) << round << " " << h->toString(true);
                EXPECT_EQ(h->cigar.getReadLength(), int(h->len)) << round;
                *out += h->toString(true) + "\n";
            }
            uint64_t a[5] = {}, b[5] = {}, o[5] = {};
            std::vector<Interval> failed;
            FeatureGraphAssembler(&p, 0).selfTest(refHap, clips, a, b, o, failed);
            EXPECT_EQ(a[0], 1u);
            // Whatever the reads look like, the region falls into exactly one of the four classes.
            EXPECT_EQ(a[1] + a[2] + a[3] + a[4], 1u);
        }
        EXPECT_EQ(first, second) << round;
    }
}

// Positions far into a long region need no special width: a deletion past
// base 32,768 of a 33 kb region comes out.
TEST(FeatureGraphAssembler, LongRegion) {
    const int len = 33000;
    const std::string ref = testutil::lcgText(len, 5, "ACGT");
    const Locus start = 5000;
    std::string alt = ref;
    // Removes the reference indexes 32900 to 32902. Everything before the deletion has the same
    // index in alt and ref, so both kinds of read below can use the same start.
    alt.erase(32900, 3);
    ReadStore rs;
    std::vector<ReadClip> clips;
    for (int k = 0; k < 20; ++k) {
        // The reads start at 32850 to 32869, all before the deletion. Odd ones match the
        // reference, even ones carry the deletion: k = 0 gives 50M3D50M and k = 18 gives 32M3D68M,
        // each with 100 bases.
        const int at = 32850 + k;
        if (k % 2)
            clips.push_back(wholeClip(rs.add(start + Locus(at), "100M", ref.substr(size_t(at), 100))));
        else
            clips.push_back(wholeClip(
                rs.add(start + Locus(at),
                       std::to_string(32900 - at) + "M3D" + std::to_string(100 - (32900 - at)) + "M",
                       alt.substr(size_t(at), 100))));
    }
    Haplotype refHap(ref.data(), ref.size(), GenomeLoc{int32_t(start), int32_t(start) + len, "chrL"}, true);
    FeatureGraphParam p;
    AssemblyResultSet set;
    FeatureGraphAssembler(&p, 0).assemble(refHap, clips, set);
    ASSERT_EQ(set.haplotypes.size(), 2u);
    EXPECT_EQ(std::string(set.haplotypes[1]->bases, set.haplotypes[1]->len), alt);
    // After 32900 matched bases and 3 deleted ones, 33000 - 32903 = 97 are left.
    EXPECT_EQ(set.haplotypes[1]->cigar.toString(), "32900M3D97M");
}

TEST(FeatureGraphAssembler, SettingsOutsideTheirRangeAreRefused) {
    struct Case {
        const char* field;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*set)(FeatureGraphParam&);
    };
    // The qualities 256 and -1 lie just outside 0 to 255, and the ratios outside 0 to 1. NaN has a
    // case of its own because every ordered comparison with it is false, so a test of the form
    // "below 0 or above 1" would let it pass.
    const Case cases[] = {
        {"fg_min_base_qual", [](FeatureGraphParam& p) { p.fg_min_base_qual = 256; }},
        {"fg_min_base_qual", [](FeatureGraphParam& p) { p.fg_min_base_qual = -1; }},
        {"fg_min_snp_ratio", [](FeatureGraphParam& p) { p.fg_min_snp_ratio = 1.5; }},
        {"fg_min_indel_ratio", [](FeatureGraphParam& p) { p.fg_min_indel_ratio = -0.1; }},
        {"fg_min_indel_ratio", [](FeatureGraphParam& p) { p.fg_min_indel_ratio = std::nan(""); }},
    };
    FeatureGraphParam ok;
    EXPECT_NO_THROW(checkFeatureGraphParam(ok));
    for (const auto& c : cases) {
        // Each case starts from the defaults, which were accepted above, so the one changed field
        // is the only reason to refuse.
        FeatureGraphParam p;
        c.set(p);
        try {
            checkFeatureGraphParam(p);
            ADD_FAILURE() << c.field << " accepted";
        } catch (const InvalidArgument& e) {
            // The message has to name the field, so that an exception raised for another setting
            // does not count as success.
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
    // Only 1 turns the switch on; 2 is off just like 0, so it is not a test for non-zero.
    EXPECT_TRUE(featureGraphSoftClipSwitch(1));
    EXPECT_FALSE(featureGraphSoftClipSwitch(2));
    EXPECT_FALSE(featureGraphSoftClipSwitch(0));
}

} // namespace
} // namespace quiravel
