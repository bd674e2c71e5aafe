// The multi-k-mer assembler: its settings, its depth-driven estimation, the
// path graph of a region, haplotype selection with both cigar strategies and
// the cigar clean-up of the iterative one.
#include "algo/assembler/MultiKmerAssembler.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

TEST(MultiKmerAssembler, NormalizeHapCigar) {
    struct Case {
        const char* what;
        std::string hap;   // bases
        int offset;        // hap start - ref start
        const char* cigar; // against the reference
        const char* want;
        int wantStart, wantEnd; // offsets from the reference start
    };
    // Reference ACGTTGCA at 100.
    const Case cases[] = {
        {"a deletion and an insertion of equal length become matches", "ACGGAGCA", 0, "3M2D2I3M", "8M", 0, 8},
        {"mismatches stay M", "ACTTTGGA", 0, "8M", "8M", 0, 8},
        {"a leading unmatched block becomes a soft clip and moves the start", "GGGTTGCA", 0, "8M", "2S6M", 2,
         8},
        {"a trailing unmatched block becomes a soft clip", "ACGTTGCA", 0, "5M3I", "5M3S", 0, 5},
        {"a longer insertion keeps the difference", "ACGAAAAGCA", 0, "3M2D4I3M", "5M2I3M", 0, 8},
        {"a longer deletion keeps the difference", "ACGAGCA", 0, "3M2D1I3M", "4M1D3M", 0, 8},
        {"a haplotype starting inside the reference", "TTGCA", 3, "5M", "5M", 3, 8},
    };
    const std::string ref = "ACGTTGCA";
    Haplotype H(ref.data(), ref.size(), GenomeLoc{100, 108, "c"}, true);
    for (const auto& c : cases) {
        Haplotype X(c.hap.data(), c.hap.size(), GenomeLoc{100 + c.offset, 0, "c"});
        X.cigar = Cigar(c.cigar);
        MultiKmerAssembler::normalizeHapCigar(H, X);
        EXPECT_EQ(X.cigar.toString(), c.want) << c.what;
        EXPECT_EQ(X.loc.start, 100 + c.wantStart) << c.what;
        EXPECT_EQ(X.loc.end, 100 + c.wantEnd) << c.what;
        EXPECT_EQ(X.cigar.getReadLength(), int(c.hap.size())) << c.what;
    }
}

TEST(MultiKmerAssemblerDeath, UnknownCigarOperationStops) {
    const std::string ref = "ACGTTGCA";
    Haplotype H(ref.data(), ref.size(), GenomeLoc{100, 108, "c"}, true);
    Haplotype X(ref.data(), ref.size(), GenomeLoc{100, 108, "c"});
    X.cigar = Cigar("4M2N4M");
    EXPECT_DEATH(MultiKmerAssembler::normalizeHapCigar(H, X), "invalid orgCigar op 3 in haplotype");
}

using Settings = MultiKmerAssembler;

TEST(MultiKmerAssembler, EstimationRunsOnlyWhenDeep) {
    Settings a;
    EXPECT_EQ(a.estimateParams.minDepth, 200);
    EXPECT_EQ(a.minDp, 10);
    // Below the block's depth: nothing changes.
    a.minKmerSize = 25;
    EXPECT_FALSE(a.estimateParameterIfDeep(150));
    EXPECT_EQ(a.minKmerSize, 25);

    KmerEstimateParams p;
    initKmerEstimateParams(p);
    a.init(p, 1000);
    EXPECT_TRUE(a.estimateParameterIfDeep(150));
    EXPECT_EQ(a.minKmerSize, 90);
    EXPECT_EQ(a.pruneFactor, 15);

    Settings b;
    b.init(p, 200);
    b.estimateParameter(150);
    EXPECT_EQ(b.minKmerSize, 65);
    EXPECT_EQ(b.pruneFactor, 2);
}

struct Region {
    std::string ref;
    std::vector<std::string> haps; // the truth
    std::vector<std::string> reads;
    std::vector<uint8_t> quals = std::vector<uint8_t>(1000, 30);
    GenomeLoc loc{1000, 0, "chr1"};

    // Error-free reads of `len` bases every `step` bases from each truth
    // haplotype over [from, to), a few with one error.
    void simulate(int len, int step, uint32_t seed, size_t from = 0, size_t to = std::string::npos) {
        std::mt19937 rng(seed);
        for (auto& h : haps)
            for (size_t at = from; at + len <= std::min(h.size(), to); at += step) {
                std::string r = h.substr(at, len);
                if (rng() % 10 == 0) r[rng() % len] = "ACGT"[rng() % 4];
                reads.push_back(r);
            }
        loc.end = loc.start + int(ref.size());
    }

    // One line per haplotype: bases, start, cigar, "ref" for the reference.
    std::vector<std::string> assemble(MultiKmerAssembler& a, AssemblyResultSet& set) {
        Haplotype refHap(ref.data(), ref.size(), loc, true);
        refHap.cigar.add(int(ref.size()), M);
        GRAPH::ReadSequenceList list(a.minKmerSize, 10);
        list.addReference(ref.data(), int(ref.size()));
        for (auto& r : reads) list.addRead("s1", "read", r.data(), quals.data(), 0, int(r.size()));
        a.assemble(&list, refHap, set);
        std::vector<std::string> out;
        for (Haplotype* h : set.haplotypes)
            out.push_back(std::string(h->bases, h->len) + " " + std::to_string(h->loc.start) + " " +
                          h->cigar.toString() + (h->isRef ? " ref" : ""));
        return out;
    }
};

Region plantedRegion(uint32_t seed, size_t length = 320) {
    Region r;
    r.ref = testutil::lcgText(length, seed, "ACGT");
    std::string snp = r.ref, del = r.ref;
    snp[100] = snp[100] == 'A' ? 'C' : 'A';
    snp[120] = snp[120] == 'G' ? 'T' : 'G';
    del.erase(200, 3);
    r.haps = {snp, del};
    r.simulate(100, 4, seed);
    return r;
}

bool hasHaplotype(const AssemblyResultSet& set, const std::string& bases) {
    for (const Haplotype* h : set.haplotypes)
        if (std::string(h->bases, h->len) == bases) return true;
    return false;
}

TEST(MultiKmerAssembler, FindsPlantedHaplotypesWithEitherCigarStrategy) {
    for (uint32_t seed : {11u, 12u, 13u})
        for (bool iterative : {false, true}) {
            SCOPED_TRACE(std::to_string(seed) + (iterative ? " iterative" : ""));
            Region r = plantedRegion(seed);
            MultiKmerAssembler a;
            a.minKmerSize = a.maxKmerSize = 10;
            a.iterativeCigar = iterative;
            AssemblyResultSet set;
            const auto text = r.assemble(a, set);
            ASSERT_GE(set.haplotypes.size(), 3u);
            EXPECT_TRUE(set.haplotypes[0]->isRef);
            EXPECT_EQ(std::string(set.haplotypes[0]->bases, set.haplotypes[0]->len), r.ref);
            for (const auto& truth : r.haps) EXPECT_TRUE(hasHaplotype(set, truth));
            // The same input gives the same haplotypes, cigars and order.
            MultiKmerAssembler b;
            b.minKmerSize = b.maxKmerSize = 10;
            b.iterativeCigar = iterative;
            AssemblyResultSet again;
            EXPECT_EQ(r.assemble(b, again), text);
            // The read length raised the largest k-mer size.
            EXPECT_EQ(a.maxKmerSize, 100);
        }
}

TEST(MultiKmerAssembler, OneStepWhenTheSizesAreEqual) {
    Region r = plantedRegion(31);
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 25;
    Haplotype refHap(r.ref.data(), r.ref.size(), r.loc, true);
    GRAPH::ReadSequenceList list(25, 10);
    list.addReference(r.ref.data(), int(r.ref.size()));
    auto p = a.buildKmerPathGraph(&list, refHap);
    ASSERT_EQ(p->status, AssemblyResult::HAS_VARIATION);
    EXPECT_EQ(p->graph->k, 26);
    // Sizes that do not fit give no graph.
    a.maxKmerSize = 400;
    p = a.buildKmerPathGraph(&list, refHap);
    EXPECT_EQ(p->status, AssemblyResult::FAILED);
    EXPECT_FALSE(p->graph);
}

TEST(MultiKmerAssembler, TooManyBranchesGiveTheReferenceAlone) {
    Region r = plantedRegion(41);
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    a.maxNonPathVertices = 2;
    AssemblyResultSet set;
    r.assemble(a, set);
    ASSERT_EQ(set.haplotypes.size(), 1u);
    EXPECT_TRUE(set.haplotypes[0]->isRef);
}

TEST(MultiKmerAssembler, IndelPastSixteenBitPositions) {
    // A 33 kb window with a deletion across position 32,768 and reads only
    // around it.
    Region r;
    r.ref = testutil::lcgText(33000, 77, "ACGT");
    std::string del = r.ref;
    del.erase(32760, 20);
    r.haps = {del};
    r.simulate(100, 3, 77, 32500, 32999);
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 25;
    AssemblyResultSet set;
    r.assemble(a, set);
    EXPECT_TRUE(hasHaplotype(set, del));
    for (const Haplotype* h : set.haplotypes) {
        if (std::string(h->bases, h->len) == del) {
            EXPECT_NE(h->cigar.toString().find("20D"), std::string::npos) << h->cigar.toString();
        }
    }
}

// Random small windows, repeats, random reads and qualities, empty reads,
// windows shorter than k, both cigar strategies: never a crash, always the
// reference first, every cigar giving its haplotype's length inside the
// window, and the same output twice.
TEST(MultiKmerAssembler, RandomRegionsNeverFail) {
    std::mt19937 rng(78);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        Region r;
        const int len = 5 + int(rng() % 120);
        if (round % 3 == 0) {
            std::string unit = testutil::lcgText(1 + rng() % 4, rng(), "ACGT");
            while (int(r.ref.size()) < len) r.ref += unit;
            r.ref.resize(size_t(len));
        } else {
            r.ref = testutil::lcgText(size_t(len), rng(), "ACGTN");
        }
        r.loc.end = r.loc.start + len;
        for (int k = 0, n = int(rng() % 40); k < n; ++k) {
            std::string read = testutil::lcgText(rng() % 60, rng(), "ACGTN");
            if (rng() % 2 && len > 10) {
                const size_t at = rng() % size_t(len - 5);
                read = r.ref.substr(at, std::min<size_t>(rng() % 60, r.ref.size() - at));
                if (!read.empty() && rng() % 2) read[rng() % read.size()] = "ACGT"[rng() % 4];
            }
            r.reads.push_back(read);
        }
        for (auto& q : r.quals) q = uint8_t(rng() % 45);
        const int k = 3 + int(rng() % 20);
        const bool iterative = rng() % 2, realign = rng() % 2;
        std::vector<std::string> first;
        for (int run = 0; run < 2; ++run) {
            MultiKmerAssembler a;
            a.minKmerSize = a.maxKmerSize = k;
            a.iterativeCigar = iterative;
            a.realignDanglingHaplotypes = realign;
            AssemblyResultSet set;
            const auto text = r.assemble(a, set);
            ASSERT_GE(set.haplotypes.size(), 1u);
            EXPECT_TRUE(set.haplotypes[0]->isRef);
            for (Haplotype* h : set.haplotypes) {
                EXPECT_EQ(h->cigar.getReadLength(), int(h->len));
                EXPECT_GE(h->loc.start, r.loc.start);
                EXPECT_LE(h->loc.end, r.loc.end);
            }
            if (run == 0)
                first = text;
            else
                EXPECT_EQ(text, first);
        }
    }
}

// Between k-mer sizes, the occurrences of a vertex that is about to be
// merged into a longer path are not copied unless the graph is printed.
// Printing must not change the outcome: planted regions, deep ones (where
// the growth runs many steps) and repetitive ones give the same haplotypes
// and cigars either way.
TEST(MultiKmerAssembler, PrintedAndQuietAssembliesAgree) {
    std::vector<Region> regions;
    for (uint32_t seed : {21u, 22u}) regions.push_back(plantedRegion(seed));
    Region deep = plantedRegion(23);
    deep.simulate(100, 1, 24);
    regions.push_back(deep);
    Region repeat;
    while (repeat.ref.size() < 200) repeat.ref += "ACGTTACG";
    repeat.ref.insert(90, "GATTACA");
    repeat.haps = {repeat.ref.substr(0, 120) + "T" + repeat.ref.substr(121)};
    repeat.simulate(60, 3, 25);
    regions.push_back(repeat);
    for (size_t i = 0; i < regions.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> texts[2];
        for (int printed = 0; printed < 2; ++printed) {
            MultiKmerAssembler a;
            a.minKmerSize = a.maxKmerSize = 10; // grown to the read length
            a.debugFlags = printed ? 4 : 0;
            AssemblyResultSet set;
            testing::internal::CaptureStderr();
            texts[printed] = regions[i].assemble(a, set);
            const std::string printedText = testing::internal::GetCapturedStderr();
            EXPECT_EQ(printedText.empty(), printed == 0);
        }
        EXPECT_GE(texts[0].size(), 1u);
        EXPECT_EQ(texts[0], texts[1]);
    }
}

// The lines of a debug trace without the log lines' time stamps.
std::vector<std::string> traceLines(const std::string& text) {
    static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9:.]+ ");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
}

// Deep data with many copies of each read: the assembler works on distinct
// reads (threading, path growth and haplotype ranking), and the copies must
// count exactly as a list holding each read once with their summed weight.
// Enough error paths survive to rank more haplotypes than are kept.
TEST(MultiKmerAssembler, CopiesOfReadsAssembleAsOneWeightedEntry) {
    for (uint32_t seed : {41u, 42u})
        for (bool iterative : {false, true}) {
            SCOPED_TRACE(std::to_string(seed) + (iterative ? " iterative" : ""));
            Region r;
            r.ref = testutil::lcgText(240, seed, "ACGT");
            std::string snp = r.ref, del = r.ref;
            snp[80] = snp[80] == 'A' ? 'C' : 'A';
            del.erase(150, 3);
            r.haps = {snp, del};
            r.simulate(80, 6, seed);
            // Read i has 1 to 5 copies.
            auto copies = [](size_t i) { return 1 + int(i * 7 % 5); };
            std::vector<std::string> trace[3], texts[3];
            for (int weighted = 0; weighted < 3; ++weighted) {
                MultiKmerAssembler a;
                a.minKmerSize = a.maxKmerSize = 10;
                a.maxHaplotypes = weighted == 2 ? 100 : 3;
                a.iterativeCigar = iterative;
                a.debugFlags = 4;
                Haplotype refHap(r.ref.data(), r.ref.size(), r.loc, true);
                refHap.cigar.add(int(r.ref.size()), M);
                GRAPH::ReadSequenceList list(a.minKmerSize, 10);
                list.addReference(r.ref.data(), int(r.ref.size()));
                // The copies of every read far apart; or each read once
                // with its number of copies as its weight.
                for (int copy = 0; copy < (weighted ? 1 : 5); ++copy)
                    for (size_t i = 0; i < r.reads.size(); ++i) {
                        if (copy >= copies(i)) continue;
                        const std::string& read = r.reads[i];
                        list.addRead("s1", "read", read.data(), r.quals.data(), 0, int(read.size()));
                        if (weighted) list.sequences.back().count = copies(i);
                    }
                AssemblyResultSet set;
                testing::internal::CaptureStderr();
                a.assemble(&list, refHap, set);
                trace[weighted] = traceLines(testing::internal::GetCapturedStderr());
                for (Haplotype* h : set.haplotypes)
                    texts[weighted].push_back(std::string(h->bases, h->len) + " " +
                                              std::to_string(h->loc.start) + " " + h->cigar.toString() + " " +
                                              std::to_string(h->score));
            }
            // The reference and maxHaplotypes paths, ranked out of more.
            EXPECT_EQ(texts[0].size(), 4u);
            EXPECT_GT(texts[2].size(), 4u);
            EXPECT_EQ(texts[0], texts[1]);
            ASSERT_EQ(trace[0].size(), trace[1].size());
            for (size_t i = 0; i < trace[0].size(); ++i) ASSERT_EQ(trace[0][i], trace[1][i]) << "line " << i;
        }
}

// A periodic window whose reads repeat the period far beyond it: the graph
// keeps a cycle at every k-mer size up to the window's length, and the
// region ends with the reference alone.
TEST(MultiKmerAssembler, CycleAtEverySizeGivesTheReferenceAlone) {
    Region r;
    const std::string unit = "ACGTTGCA";
    for (int i = 0; i < 6; ++i) r.ref += unit;
    r.loc.end = r.loc.start + int(r.ref.size());
    std::string read;
    for (int i = 0; i < 20; ++i) read += unit;
    for (int i = 0; i < 5; ++i) r.reads.push_back(read);
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    Haplotype refHap(r.ref.data(), r.ref.size(), r.loc, true);
    GRAPH::ReadSequenceList list(10, 10);
    list.addReference(r.ref.data(), int(r.ref.size()));
    for (auto& x : r.reads) list.addRead("s1", "read", x.data(), r.quals.data(), 0, int(x.size()));
    a.maxKmerSize = int(r.ref.size());
    auto p = a.buildKmerPathGraph(&list, refHap);
    EXPECT_EQ(p->status, AssemblyResult::FAILED);
    MultiKmerAssembler b;
    b.minKmerSize = b.maxKmerSize = 10;
    AssemblyResultSet set;
    r.assemble(b, set);
    ASSERT_EQ(set.haplotypes.size(), 1u);
    EXPECT_TRUE(set.haplotypes[0]->isRef);
}

// Twenty independent bubbles enumerate about a million paths: the region is
// skipped with a warning and keeps the reference alone.
TEST(MultiKmerAssembler, TooManyPathsSkipTheRegion) {
    const std::string ref = testutil::lcgText(100, 3, "ACGT");
    Haplotype H(ref.data(), ref.size(), GenomeLoc{0, 100, "c"}, true);
    H.cigar.add(100, M);
    KmerPathAssembly assembly;
    assembly.status = AssemblyResult::HAS_VARIATION;
    assembly.graph = std::make_unique<GRAPH::KmerPathGraph>();
    GRAPH::KmerPathGraph& g = *assembly.graph;
    g.reset(2);
    g.kmers.resize(21);
    for (int i = 0; i < 20; ++i)
        for (const char* seq : {"ACAGT", "ACTGT"}) {
            std::string s = seq;
            g.addPath(i, i + 1, s, false);
        }
    GRAPH::ReadSequenceList list(10, 10);
    list.addReference(ref.data(), 100);
    AssemblyResultSet set;
    set.add(&H);
    MultiKmerAssembler a;
    testing::internal::CaptureStderr();
    a.selectHaplotypes(&assembly, H, set, &list);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Too many paths in k-mer path graph, region c:1-100 skipped"), std::string::npos)
        << err;
    EXPECT_EQ(set.haplotypes.size(), 1u);
}

TEST(MultiKmerAssembler, ComputeCigarDropsShortOrPartialPaths) {
    // A reference of 40 bases; a complete path that aligns over all of it is
    // kept, one whose alignment would need an N or a shorter span is not.
    const std::string ref = testutil::lcgText(40, 9, "ACGT");
    Haplotype H(ref.data(), ref.size(), GenomeLoc{0, 40, "c"}, true);
    H.cigar.add(40, M);
    std::string alt = ref;
    alt[20] = alt[20] == 'A' ? 'C' : 'A';
    std::vector<HaplotypeInfo> paths(3);
    paths[0].bases = ref;
    paths[0].isRef = paths[0].startsAtSource = paths[0].endsAtSink = true;
    paths[1].bases = alt;
    paths[1].startsAtSource = paths[1].endsAtSink = true;
    paths[2].bases = ref.substr(0, 20); // dangling: spliced into the reference
    AssemblyResultSet set;
    set.add(&H);
    MultiKmerAssembler::computeCigar(paths, set, H, 0, false, 10);
    ASSERT_EQ(set.haplotypes.size(), 2u);
    EXPECT_EQ(std::string(set.haplotypes[1]->bases, set.haplotypes[1]->len), alt);
    EXPECT_EQ(set.haplotypes[1]->cigar.toString(), "40M");
    // A reference of 20 bases: too short for any alternative haplotype.
    Haplotype Hs(ref.data(), 20, GenomeLoc{0, 20, "c"}, true);
    std::vector<HaplotypeInfo> shortPaths(1);
    shortPaths[0].bases = alt.substr(0, 20);
    shortPaths[0].startsAtSource = shortPaths[0].endsAtSink = true;
    AssemblyResultSet set2;
    set2.add(&Hs);
    MultiKmerAssembler::computeCigar(shortPaths, set2, Hs, 0, false, 10);
    EXPECT_EQ(set2.haplotypes.size(), 1u);
}

} // namespace
} // namespace quiravel
