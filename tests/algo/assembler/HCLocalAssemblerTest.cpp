#include "algo/assembler/HCLocalAssembler.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "TestUtil.h"
#include "algo/assembler/KBestPaths.h"
#include "algo/assembler/SeqStringGraphUtil.h"

namespace quiravel {
namespace {

// Rebuilds the haplotype from the reference and its cigar.
std::string rebuild(const std::string& ref, const Cigar& c, const std::string& hap) {
    std::string out;
    size_t r = 0, h = 0;
    for (uint32_t e : c) {
        const uint32_t n = Cigar::getLength(e);
        switch (Cigar::getOp(e)) {
            case M: out += hap.substr(h, n), r += n, h += n; break;
            case I: out += hap.substr(h, n), h += n; break;
            case D: r += n; break;
            default: break;
        }
    }
    (void)r;
    return out;
}

struct Region {
    std::string ref;
    std::vector<std::string> haps; // the truth
    std::vector<std::string> reads;
    std::vector<uint8_t> quals = std::vector<uint8_t>(1000, 30);
    GenomeLoc loc{1000, 0, "chr/1"};

    // Error-free reads of `len` bases every `step` bases from each truth
    // haplotype, a few with one error.
    void simulate(int len, int step, uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto& h : haps)
            for (size_t at = 0; at + len <= h.size(); at += step) {
                std::string r = h.substr(at, len);
                if (rng() % 10 == 0) r[rng() % len] = "ACGT"[rng() % 4];
                reads.push_back(r);
            }
        loc.end = loc.start + int(ref.size());
    }

    // Assembles and returns the result set's text: one line per haplotype.
    std::string assemble(AssemblyResultSet& set, std::vector<int32_t> sizes = {10, 25}, bool recover = true,
                         bool graphOutput = false) {
        Haplotype refHap(ref.data(), ref.size(), loc, true);
        refHap.cigar.add(int(ref.size()), M);
        GRAPH::ReadSequenceList list(*std::min_element(sizes.begin(), sizes.end()), 10);
        list.addReference(ref.data(), int(ref.size()));
        for (auto& r : reads) list.addRead("s1", "read", r.data(), quals.data(), 0, int(r.size()));
        HCLocalAssembler a;
        a.kmerSizes = &sizes;
        a.recoverDangling = recover;
        a.graphOutput = graphOutput;
        a.assemble(&list, refHap, set);
        std::string text;
        for (Haplotype* h : set.haplotypes)
            text +=
                std::string(h->bases, h->len) + " " + h->cigar.toString() + (h->isRef ? " ref" : "") + "\n";
        return text;
    }
};

Region plantedRegion(uint32_t seed) {
    Region r;
    r.ref = testutil::lcgText(320, seed, "ACGT");
    std::string snp = r.ref, del = r.ref;
    snp[100] = snp[100] == 'A' ? 'C' : 'A';
    snp[120] = snp[120] == 'G' ? 'T' : 'G';
    del.erase(200, 3);
    r.haps = {snp, del};
    r.simulate(100, 4, seed);
    return r;
}

TEST(HCLocalAssembler, FindsPlantedHaplotypes) {
    for (uint32_t seed : {11u, 12u, 13u}) {
        Region r = plantedRegion(seed);
        AssemblyResultSet set;
        r.assemble(set);
        ASSERT_GE(set.haplotypes.size(), 3u);
        EXPECT_TRUE(set.haplotypes[0]->isRef);
        EXPECT_EQ(std::string(set.haplotypes[0]->bases, set.haplotypes[0]->len), r.ref);
        for (const std::string& truth : r.haps) {
            bool found = false;
            for (Haplotype* h : set.haplotypes) found = found || std::string(h->bases, h->len) == truth;
            EXPECT_TRUE(found) << "seed " << seed;
        }
        // Every cigar spans the window and rebuilds its haplotype.
        for (Haplotype* h : set.haplotypes) {
            const std::string bases(h->bases, h->len);
            EXPECT_EQ(h->cigar.getReferenceLength(), int(r.ref.size()));
            EXPECT_EQ(rebuild(r.ref, h->cigar, bases), bases);
        }
    }
}

TEST(HCLocalAssembler, SameOutputEveryTimeAndEvaluation) {
    Region r = plantedRegion(21);
    AssemblyResultSet a, b;
    const std::string first = r.assemble(a), second = r.assemble(b);
    EXPECT_EQ(first, second);
    // The truth haplotypes contain the most reads.
    std::vector<const char*> haps;
    std::vector<std::string> texts;
    for (Haplotype* h : a.haplotypes) texts.emplace_back(h->bases, h->len);
    for (auto& t : texts) haps.push_back(t.c_str());
    GRAPH::ReadSequenceList list(10, 10);
    list.addReference(r.ref.data(), int(r.ref.size()));
    for (auto& x : r.reads) list.addRead("s1", "read", x.data(), r.quals.data(), 0, int(x.size()));
    std::vector<AssemblerBase::HapCoverInfo> info;
    AssemblerBase::evaluateHaps(list, haps, info);
    ASSERT_EQ(info.size(), haps.size());
    for (size_t i = 0; i < 2 && i < info.size(); ++i) {
        const std::string& top = texts[size_t(info[i].hapIndex)];
        EXPECT_TRUE(top == r.haps[0] || top == r.haps[1]) << i;
    }
    EXPECT_EQ(info.back().p_cover, [&] {
        int s = 0;
        for (auto& x : info) s += x.p_distinct;
        return s;
    }());
}

TEST(HCLocalAssembler, EvaluationCountsReadsAPlainSearchFinds) {
    // Repetitive haplotypes (many equal eight-base seeds) and reads of every
    // length around the seed size, at the ends, longer than a haplotype or
    // absent: each haplotype's cover is the weight of the reads a plain
    // substring search finds in it.
    std::mt19937 rng(7);
    auto randomText = [&](size_t n, const char* letters, size_t k) {
        std::string t(n, 'A');
        for (char& c : t) c = letters[rng() % k];
        return t;
    };
    std::vector<std::string> texts = {randomText(60, "AC", 2), randomText(90, "ACGT", 4),
                                      std::string(40, 'A') + "CG" + std::string(40, 'A'), "ACGTACG",
                                      randomText(33, "ACG", 3)};
    std::vector<std::string> reads;
    for (const std::string& t : texts)
        for (size_t len : {1, 5, 7, 8, 9, 16, 31})
            if (len <= t.size()) {
                reads.push_back(t.substr(0, len));
                reads.push_back(t.substr(t.size() - len));
                reads.push_back(t.substr(rng() % (t.size() - len + 1), len));
            }
    for (int i = 0; i < 40; ++i) reads.push_back(randomText(1 + rng() % 20, "AC", 2));
    reads.push_back(texts[0] + "A");
    reads.push_back(std::string(8, 'A') + "T");
    GRAPH::ReadSequenceList list(1, 0);
    const std::vector<uint8_t> quals(200, 30);
    for (const std::string& x : reads) list.addRead("s1", "read", x.data(), quals.data(), 0, int(x.size()));
    ASSERT_EQ(list.sequences.size(), reads.size());
    std::vector<const char*> haps;
    for (const std::string& t : texts) haps.push_back(t.c_str());
    std::vector<AssemblerBase::HapCoverInfo> info;
    AssemblerBase::evaluateHaps(list, haps, info);
    ASSERT_EQ(info.size(), texts.size());
    for (const auto& i : info) {
        int want = 0;
        for (const std::string& x : reads) want += texts[size_t(i.hapIndex)].find(x) != std::string::npos;
        EXPECT_EQ(i.o_cover, want) << texts[size_t(i.hapIndex)];
    }
}

TEST(HCLocalAssembler, ShortReferenceAndNoReads) {
    // Shorter than every k-mer size: nothing but the reference, no retries.
    Region tiny;
    tiny.ref = "ACGTACGTAC";
    tiny.loc.end = tiny.loc.start + 10;
    AssemblyResultSet set;
    tiny.assemble(set, {25, 35});
    EXPECT_EQ(set.haplotypes.size(), 1u);
    // No reads: the reference alone.
    Region empty;
    empty.ref = testutil::lcgText(200, 5, "ACGT");
    empty.loc.end = empty.loc.start + 200;
    AssemblyResultSet set2;
    empty.assemble(set2);
    EXPECT_EQ(set2.haplotypes.size(), 1u);
}

// Indels inside repeats can sit at several positions; the events of the
// assembled truth haplotypes must be the planted variants once bcftools norm
// has put both sides in the same place.
TEST(HCLocalAssembler, RepeatIndelsMatchBcftoolsNorm) {
    if (!testutil::haveTool("bcftools")) GTEST_SKIP() << "bcftools not installed";
    Region r;
    const std::string left = testutil::lcgText(150, 51, "CGT"), mid = testutil::lcgText(70, 52, "CGT"),
                      right = testutil::lcgText(90, 53, "ACGT");
    r.ref = left + "AAAAAAAA" + mid + "ACACACACAC" + right;
    r.loc = GenomeLoc{0, int32_t(r.ref.size()), "w"};
    // One more A in the homopolymer; one AC unit less in the repeat.
    const std::string ins = left + "AAAAAAAAA" + mid + "ACACACACAC" + right;
    const std::string del = left + "AAAAAAAA" + mid + "ACACACAC" + right;
    r.haps = {ins, del};
    r.simulate(100, 3, 5);
    AssemblyResultSet set;
    r.assemble(set);
    const std::string dir = testutil::makeTempDir("norm");
    testutil::writeFile(dir + "/w.fa", ">w\n" + r.ref + "\n");
    auto vcf = [&](const std::string& name, const std::vector<std::string>& lines) {
        std::string t = "##fileformat=VCFv4.2\n##contig=<ID=w,length=" + std::to_string(r.ref.size()) +
                        ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (auto& l : lines) t += l + "\n";
        testutil::writeFile(dir + "/" + name + ".vcf", t);
        return testutil::capture("bcftools norm -f " + dir + "/w.fa " + dir + "/" + name +
                                 ".vcf 2>/dev/null | grep -v '^#' | cut -f2,4,5 | sort");
    };
    // Planted at the start of each repeat, anchored on the base before it.
    const int hp = int(left.size()), ac = hp + 8 + int(mid.size());
    const std::string want = vcf("planted", {"w\t" + std::to_string(hp) + "\t.\t" + r.ref.substr(hp - 1, 1) +
                                                 "\t" + r.ref.substr(hp - 1, 1) + "A\t.\t.\t.",
                                             "w\t" + std::to_string(ac) + "\t.\t" + r.ref.substr(ac - 1, 3) +
                                                 "\t" + r.ref.substr(ac - 1, 1) + "\t.\t.\t."});
    std::vector<std::string> found;
    for (Haplotype* h : set.haplotypes) {
        const std::string b(h->bases, h->len);
        if (b != ins && b != del) continue;
        std::vector<Event> evs;
        Haplotype refHap(r.ref.data(), r.ref.size(), r.loc, true);
        h->getEvents(refHap, evs, 0);
        for (const Event& e : evs)
            found.push_back("w\t" + std::to_string(e.loc.start + 1) + "\t.\t" +
                            r.ref.substr(size_t(e.loc.start), size_t(e.loc.end - e.loc.start)) + "\t" +
                            b.substr(size_t(e.altOffset), size_t(e.altLength)) + "\t.\t.\t.");
    }
    std::sort(found.begin(), found.end(), [](const std::string& x, const std::string& y) {
        return std::stoi(x.substr(2)) < std::stoi(y.substr(2));
    });
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(vcf("found", found), want);
    EXPECT_FALSE(want.empty());
}

// Eight regions at once, one per thread, give what each gives alone.
TEST(HCLocalAssembler, SameOutputOnManyThreads) {
    std::vector<Region> regions;
    std::vector<std::string> alone(8), together(8);
    for (uint32_t i = 0; i < 8; ++i) regions.push_back(plantedRegion(100 + i));
    for (size_t i = 0; i < 8; ++i) {
        AssemblyResultSet set;
        alone[i] = regions[i].assemble(set);
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            AssemblyResultSet set;
            together[i] = regions[i].assemble(set);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(alone, together);
}

// Random small windows, repeats, random reads and qualities, empty reads,
// windows shorter than k: never a crash, always the reference first, every
// cigar spanning the window.
TEST(HCLocalAssembler, RandomRegionsNeverFail) {
    std::mt19937 rng(77);
    for (int round = 0; round < 150; ++round) {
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
            }
            r.reads.push_back(read);
        }
        for (auto& q : r.quals) q = uint8_t(rng() % 45);
        AssemblyResultSet set;
        std::vector<int32_t> sizes{int32_t(3 + rng() % 20), int32_t(5 + rng() % 30)};
        r.assemble(set, sizes);
        ASSERT_GE(set.haplotypes.size(), 1u) << round;
        EXPECT_TRUE(set.haplotypes[0]->isRef);
        for (Haplotype* h : set.haplotypes) EXPECT_EQ(h->cigar.getReferenceLength(), len) << round;
    }
}

// Reads that carry a SNP end a few bases after it (a dangling tail), or
// start a few bases before it (a dangling head): only recovery finds it.
TEST(HCLocalAssembler, DanglingEndsRecovered) {
    for (bool tail : {true, false}) {
        Region r;
        r.ref = testutil::lcgText(300, 31, "ACGT");
        r.loc.end = r.loc.start + 300;
        std::string alt = r.ref;
        alt[150] = alt[150] == 'A' ? 'G' : 'A';
        for (size_t at = 0; at + 80 <= r.ref.size(); at += 3) r.reads.push_back(r.ref.substr(at, 80));
        for (int k = 0; k < 12; ++k) {
            if (tail)
                r.reads.push_back(alt.substr(150 + 6 - 80 + k, 80 - k)); // ends 6 bases after the SNP
            else
                r.reads.push_back(alt.substr(150 - 6, 80 - k)); // starts 6 bases before it
        }
        for (bool recover : {false, true}) {
            AssemblyResultSet set;
            r.assemble(set, {10}, recover);
            bool found = false;
            for (Haplotype* h : set.haplotypes) found = found || (h->len == 300 && h->bases[150] == alt[150]);
            EXPECT_EQ(found, recover) << (tail ? "tail" : "head");
        }
    }
}

// Reads made of one 120-base unit twice repeat most k-mers: each
// configured size and the retries 35 to 75 fail the complexity test; 85 runs
// without it.
TEST(HCLocalAssembler, LargerSizesAfterLowComplexity) {
    Region r;
    r.ref = testutil::lcgText(130, 41, "ACGT");
    r.loc.end = r.loc.start + 130;
    const std::string unit = testutil::lcgText(120, 42, "ACGT");
    for (int k = 0; k < 5; ++k) r.reads.push_back(unit + unit);
    AssemblyResultSet set;
    const std::string dir = testutil::makeTempDir("asm");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0); // dumps go to the working directory
    testing::internal::CaptureStderr();
    r.assemble(set, {10, 25}, true, true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(cwd), 0);
    std::string sizes;
    for (size_t at = 0; (at = err.find("Not using kmer size of ", at)) != std::string::npos; ++at)
        sizes += err.substr(at + 23, err.find(' ', at + 23) - at - 23) + " ";
    EXPECT_EQ(sizes, "10 25 35 45 55 65 75 ");
    EXPECT_NE(err.find("Using kmer size of 85 in read threading assembler"), std::string::npos);
    // Dump names keep the contig's "/" out of the path.
    bool dumped = false;
    for (const std::string& f : testutil::listDir(dir))
        dumped = dumped || f.rfind("chr_1:1001-1130-sequenceGraph.85.", 0) == 0;
    EXPECT_TRUE(dumped);
}

TEST(KBestPaths, WeightsAndLimits) {
    IdFactory ids;
    GRAPH::SeqStringGraph g(3, ids);
    auto s = g.addSeqVertex("AAA"), x = g.addSeqVertex("C"), y = g.addSeqVertex("G"),
         t = g.addSeqVertex("TTT"), dead = g.addSeqVertex("A");
    g.addOrMergeEdge(s, x, GRAPH::SimpleEdge(3, true));
    g.addOrMergeEdge(s, y, GRAPH::SimpleEdge(1, false));
    g.addOrMergeEdge(s, dead, GRAPH::SimpleEdge(7, false)); // reaches no sink: no weight
    g.addOrMergeEdge(x, t, GRAPH::SimpleEdge(3, true));
    g.addOrMergeEdge(y, t, GRAPH::SimpleEdge(0, false));
    std::vector<HaplotypeInfo> paths;
    ASSERT_TRUE(GRAPH::findKBestPaths(g, 128, paths, false));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].bases, "AAACTTT");
    EXPECT_TRUE(paths[0].isRef);
    EXPECT_NEAR(paths[0].score, std::log10(0.75), 1e-12);
    EXPECT_EQ(paths[1].bases, "AAAGTTT");
    EXPECT_NEAR(paths[1].score, std::log10(0.25), 1e-12); // multiplicity 0 below weighs 0.5 of 0.5
    EXPECT_EQ(g.vertexNodes().back().data.id, 4);         // renumbered
    ASSERT_TRUE(GRAPH::findKBestPaths(g, 1, paths, false));
    EXPECT_EQ(paths.size(), 1u);
    // A cycle gives no paths.
    g.addOrMergeEdge(t, x, GRAPH::SimpleEdge(1, false));
    EXPECT_FALSE(GRAPH::findKBestPaths(g, 128, paths, false));
    EXPECT_TRUE(paths.empty());
}

} // namespace
} // namespace quiravel
