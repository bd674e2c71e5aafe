#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <sstream>

#include "TestUtil.h"

namespace quiravel {
namespace GRAPH {
namespace {

// One region: a reference and reads (sample, bases), all qualities 30.
struct Region {
    std::string ref;
    std::vector<std::pair<std::string, std::string>> reads;
    std::vector<std::string> samples; // stable sample-name storage, one per distinct name
    std::vector<uint8_t> quals = std::vector<uint8_t>(1000, 30);
    std::unique_ptr<ReadSequenceList> list;

    Region(std::string r, std::vector<std::pair<std::string, std::string>> rs)
        : ref(std::move(r)), reads(std::move(rs)) {
        samples.reserve(reads.size());
        list = std::make_unique<ReadSequenceList>(1, 0);
        list->addReference(ref.data(), int(ref.size()));
        for (auto& [sample, bases] : reads) {
            auto it = std::find(samples.begin(), samples.end(), sample);
            if (it == samples.end()) it = samples.insert(samples.end(), sample);
            list->addRead(it->c_str(), "r", bases.data(), quals.data(), 0, int(bases.size()));
        }
    }
};

struct Built {
    KMerFactory kmers;
    IdFactory ids;
    std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
    std::unique_ptr<SeqKmerGraph> g;
    Built(Region& r, int k, bool allowRepeats = false, bool startOnlyAtKnown = false, int capacity = 1) {
        builder = std::make_unique<ReadSequenceKmerGraphBuilder>(kmers, *r.list, k, startOnlyAtKnown, false,
                                                                 0, capacity, allowRepeats);
        g = builder->buildGraph(ids, 0);
    }
    // "KMER1>KMER2 multiplicity/pruneWeight[r]" per edge, in edge order.
    std::string edges() const {
        std::string s;
        for (auto& e : g->edgeNodes()) {
            s += std::string(e.source->data.kmer->bases, e.source->data.kmer->length) + ">" +
                 std::string(e.target->data.kmer->bases, e.target->data.kmer->length) + " " + e.data.label() +
                 (e.data.isRef ? "r" : "") + ";";
        }
        return s;
    }
    std::string vertices() const {
        std::string s;
        for (auto& v : g->vertexNodes()) {
            s += std::string(v.data.kmer->bases, v.data.kmer->length);
            if (v.data.mark) s += v.data.mark;
            s += v.data.isRef ? "r " : " ";
        }
        return s;
    }
};

TEST(ReadSequenceKmerGraphBuilder, RepeatedReferenceKmer) {
    Region r("ACGTACGTT", {});
    Built no(r, 4);
    EXPECT_EQ(no.g, nullptr);
    Region r2("ACGTACGTT", {});
    Built yes(r2, 4, true);
    ASSERT_NE(yes.g, nullptr);
    EXPECT_EQ(yes.vertices(), "ACGTr CGTA+r GTAC+r TACG+r ACGTr CGTT+r ");
    EXPECT_EQ(yes.g->get_ref_source(), yes.g->vertices().front());
    EXPECT_EQ(yes.g->get_ref_sink(), yes.g->vertices().back());
    EXPECT_EQ(yes.g->refSourceKmerId, 0);
    EXPECT_EQ(yes.g->refSinkKmerId, 4);
}

TEST(ReadSequenceKmerGraphBuilder, ThreadingCases) {
    struct Case {
        const char* what;
        std::string ref;
        std::vector<std::pair<std::string, std::string>> reads;
        int k;
        std::string edges;
        size_t vertices;
    };
    const Case cases[] = {
        {"a read equal to the reference counts on every reference edge; each sample gave 1",
         "AACCGGTT",
         {{"s", "AACCGGTT"}},
         4,
         "AACC>ACCG 2/1r;ACCG>CCGG 2/1r;CCGG>CGGT 2/1r;CGGT>GGTT 2/1r;",
         5},
        {"two samples: the prune weight is the largest single sample",
         "AACCGGTT",
         {{"s1", "AACCGGTT"}, {"s1", "AACCGGTT"}, {"s2", "AACCGGTT"}},
         4,
         "AACC>ACCG 4/2r;ACCG>CCGG 4/2r;CCGG>CGGT 4/2r;CGGT>GGTT 4/2r;",
         5},
        {"a read with only repeated k-mers adds nothing",
         "AACCGGTT",
         {{"s", "ACACACAC"}},
         2,
         "AA>AC 1/1r;AC>CC 1/1r;CC>CG 1/1r;CG>GG 1/1r;GG>GT 1/1r;GT>TT 1/1r;",
         7},
        {"a read starting mid-reference counts backwards over the k-mers it spells",
         "AACCGGTTA",
         {{"s", "CGGTTA"}},
         4,
         "AACC>ACCG 2/1r;ACCG>CCGG 2/1r;CCGG>CGGT 2/1r;CGGT>GGTT 2/1r;GGTT>GTTA 2/1r;",
         6},
        {"the reference's first k-mer inside a read gets a vertex of its own",
         "AACCGGTT",
         {{"s", "GGTTAACC"}},
         4,
         "AACC>ACCG 1/1r;ACCG>CCGG 2/1r;CCGG>CGGT 2/1r;CGGT>GGTT 2/1r;GGTT>GTTA 1/1;GTTA>TTAA 1/1;TTAA>TAAC "
         "1/1;TAAC>AACC 1/1;",
         9},
        {"a lower-case base follows its upper-case successor",
         "AACCGGTT",
         {{"s", "AACCggtt"}},
         4,
         "AACC>ACCG 2/1r;ACCG>CCGG 2/1r;CCGG>CGGT 2/1r;CGGT>GGTT 2/1r;",
         5},
    };
    for (const auto& c : cases) {
        Region r(c.ref, c.reads);
        Built b(r, c.k);
        ASSERT_NE(b.g, nullptr) << c.what;
        EXPECT_EQ(b.edges(), c.edges) << c.what;
        EXPECT_EQ(b.g->vertexCount(), c.vertices) << c.what;
    }
}

TEST(ReadSequenceKmerGraphBuilder, ThreadingDumpsWithDebugBit32) {
    Region r("AACCGGTT", {{"s", "AACCGGTA"}});
    KMerFactory kmers;
    IdFactory ids;
    ReadSequenceKmerGraphBuilder b(kmers, *r.list, 4, false, false, 0, 1, false);
    EXPECT_EQ(b.toString(), "ReadThreadingAssembler{kmerSize=4}");
    testing::internal::CaptureStderr();
    auto g = b.buildGraph(ids, 32);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("threading_4.0.XXX_UNNAMED_XXX.ref_0_8.dot\ndigraph assemblyGraphs {\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("threading_4.1.s.r_0_8.dot\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("grey"), std::string::npos);
}

// The graph of the multi-k-mer road: nothing counts as repeated, no backward
// counting, and threading merges into any existing vertex of a k-mer, the
// reference's first k-mer and a repeated reference k-mer included.
TEST(ReadSequenceKmerGraphBuilder, ThreadingGraphMergesEveryKmer) {
    struct Case {
        const char* what;
        std::string ref;
        std::vector<std::pair<std::string, std::string>> reads;
        std::string vertices;
        std::string edges;
    };
    const Case cases[] = {
        {"a repeated reference k-mer is one vertex: the graph has a cycle",
         "ACGTACGTT",
         {},
         "ACGT+r CGTA+r GTAC+r TACG+r CGTT+r ",
         "ACGT>CGTA 1/1r;CGTA>GTAC 1/1r;GTAC>TACG 1/1r;TACG>ACGT 1/1r;ACGT>CGTT 1/1r;"},
        {"a read starting mid-reference does not count backwards",
         "AACCGGTTA",
         {{"s", "CGGTTA"}},
         "AACC+r ACCG+r CCGG+r CGGT+r GGTT+r GTTA+r ",
         "AACC>ACCG 1/1r;ACCG>CCGG 1/1r;CCGG>CGGT 1/1r;CGGT>GGTT 2/1r;GGTT>GTTA 2/1r;"},
        {"the reference's first k-mer inside a read merges into the source",
         "AACCGGTT",
         {{"s", "GGTTAACC"}},
         "AACC+r ACCG+r CCGG+r CGGT+r GGTT+r GTTA+ TTAA+ TAAC+ ",
         "AACC>ACCG 1/1r;ACCG>CCGG 1/1r;CCGG>CGGT 1/1r;CGGT>GGTT 1/1r;GGTT>GTTA 1/1;GTTA>TTAA 1/1;TTAA>TAAC "
         "1/1;TAAC>AACC 1/1;"},
    };
    for (const auto& c : cases) {
        Region r(c.ref, c.reads);
        KMerFactory kmers;
        IdFactory ids;
        ReadSequenceKmerGraphBuilder b(kmers, *r.list, 4, false, false, 0, 1, true);
        Built view(r, 4, true); // only for its printers
        view.g = b.buildThreadingGraph(ids, 0);
        ASSERT_NE(view.g, nullptr) << c.what;
        EXPECT_EQ(view.vertices(), c.vertices) << c.what;
        EXPECT_EQ(view.edges(), c.edges) << c.what;
        EXPECT_FALSE(b.countBackwards);
        EXPECT_TRUE(b.alwaysMergeUnique);
        // A second build on the same builder starts from fresh tables.
        IdFactory ids2;
        auto again = b.buildThreadingGraph(ids2, 0);
        EXPECT_EQ(again->vertexCount(), view.g->vertexCount()) << c.what;
        EXPECT_EQ(again->edgeCount(), view.g->edgeCount()) << c.what;
    }
}

// The id of a k-mer by its bases (the factory interns in first-seen order).
int kmerIdOf(const KMerFactory& kmers, const std::string& bases) {
    for (int id = 0; id < int(kmers.kmerCount()); ++id) {
        const Kmer* k = kmers.kmer(id);
        if (std::string(k->bases, k->length) == bases) return id;
    }
    return -1;
}

// "name@offset" for every evidence entry of every queue element.
std::vector<std::string> evidenceText(const std::deque<KmerThreadingInfo>& queue) {
    std::vector<std::string> out;
    for (const auto& info : queue) {
        std::string s;
        for (const auto& e : info.evidence)
            s += std::string(e.sequence->isRef ? "ref" : "read") + "@" + std::to_string(e.offset) + " ";
        out.push_back(s);
    }
    return out;
}

TEST(ReadSequenceKmerGraphBuilder, EvidenceOfPathKmers) {
    // The second read is split by its N into a run too short for a k-mer
    // and the run [3, 8): offsets count from the read's first base.
    Region r("AACCGGTT", {{"s", "CCGGTTA"}, {"s", "TTNACCGG"}});
    KMerFactory kmers;
    IdFactory ids;
    ReadSequenceKmerGraphBuilder b(kmers, *r.list, 4, false, false, 0, 1, true);
    auto g = b.buildThreadingGraph(ids, 0);
    ASSERT_NE(g, nullptr);

    // Path k-mers ACCG (0) and CCGG (1); every other k-mer maps to -1.
    std::vector<int> pathIndex(kmers.kmerCount(), -1);
    pathIndex[size_t(kmerIdOf(kmers, "ACCG"))] = 0;
    pathIndex[size_t(kmerIdOf(kmers, "CCGG"))] = 1;
    std::deque<KmerThreadingInfo> queue(4);
    b.collectEvidence(pathIndex, queue, 2);
    EXPECT_EQ(evidenceText(queue),
              (std::vector<std::string>{"ref@1 ", "ref@2 ", "read@3 ", "read@0 read@4 "}));

    // One sequence at a time: everything goes to element d.
    std::deque<KmerThreadingInfo> one(2);
    const auto& cache = *b.sampleSequences.back().caches.back();
    b.collectSequenceEvidence(cache.kmerIds, pathIndex, one, *cache.sequenceForKmers);
    EXPECT_EQ(evidenceText(one), (std::vector<std::string>{"read@3 ", "read@4 "}));

    // The read positions whose k-mer the reference does not hold.
    std::vector<int64_t> refIds;
    for (const char* k : {"AACC", "ACCG", "CCGG", "CGGT", "GGTT"}) refIds.push_back(kmerIdOf(kmers, k));
    std::sort(refIds.begin(), refIds.end());
    KmerThreadingInfo inv;
    b.getInvEvidence(refIds, inv);
    EXPECT_EQ(inv.kmerSize, 4);
    ASSERT_EQ(inv.evidence.size(), 1u);
    EXPECT_EQ(std::string(inv.evidence[0].sequence->bases + inv.evidence[0].offset, 4), "GTTA");
    EXPECT_EQ(inv.evidence[0].offset, 3);
}

// Copies of a read (same bases, any name) are threaded once with their
// summed weight; the per-read dump (debug flag 32) threads them one by one.
// Both give the same vertices, edges, counts and per-sample weights, and a
// list holding each read once with the copies' count gives them too.
TEST(ReadSequenceKmerGraphBuilder, CopiesOfAReadThreadOnceWithTheirSummedWeight) {
    const std::string ref = "AACCGGTTACGATCCA";
    const std::string a = "CCGGTTACGA", b = "GGTTTCGATC", c = "ACCGGTTACC";
    // Copies apart and in both samples; the reference's bases as a read
    // fold with each other but never into the reference.
    Region copies(ref, {{"s1", a},
                        {"s1", b},
                        {"s1", a},
                        {"s2", a},
                        {"s1", c},
                        {"s1", a},
                        {"s2", b},
                        {"s2", a},
                        {"s1", ref},
                        {"s1", ref}});
    Region weighted(ref, {{"s1", a}, {"s1", b}, {"s2", a}, {"s1", c}, {"s2", b}, {"s1", ref}});
    int w = 0;
    for (int n : {3, 1, 2, 1, 1, 2}) weighted.list->sequences[size_t(1 + w++)].count = n;

    auto build = [](Region& r, int debugFlags, std::string& vertices, std::string& edges) {
        KMerFactory kmers;
        IdFactory ids;
        ReadSequenceKmerGraphBuilder builder(kmers, *r.list, 4, false, false, 0, 2, true);
        Built view(r, 4, true); // only for its printers
        testing::internal::CaptureStderr();
        view.g = builder.buildThreadingGraph(ids, debugFlags);
        const std::string dumped = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dumped.empty(), debugFlags == 0);
        ASSERT_NE(view.g, nullptr);
        vertices = view.vertices();
        edges = view.edges();
    };
    std::string v[3], e[3];
    build(copies, 0, v[0], e[0]);
    build(copies, 32, v[1], e[1]);
    build(weighted, 0, v[2], e[2]);
    EXPECT_EQ(v[0], v[1]);
    EXPECT_EQ(e[0], e[1]);
    EXPECT_EQ(v[0], v[2]);
    EXPECT_EQ(e[0], e[2]);
    // CCGG>CGGT: the reference, a five times (3 + 2 over two samples), c
    // once and the reference's bases twice; the smaller of the two sample
    // totals kept is 2 (s2's two copies of a).
    EXPECT_NE(e[0].find("CCGG>CGGT 9/2r;"), std::string::npos) << e[0];
}

TEST(ReadSequenceList, UsableRuns) {
    const std::string bases = "ACGTNACGTACnTTTAC";
    std::vector<uint8_t> q(bases.size(), 20);
    q[9] = 19; // below the threshold: splits the run
    q[4] = 20;
    ReadSequenceList l(3, 20);
    l.addReference("ACGT", 4);
    l.addActiveAllele("ACGA", 4);
    l.addRead("s", "r", bases.data(), q.data(), 0, int(bases.size()));
    ASSERT_EQ(l.sequences.size(), 5u);
    std::vector<std::pair<int, int>> runs;
    for (size_t i = 2; i < l.sequences.size(); ++i)
        runs.push_back({l.sequences[i].start, l.sequences[i].stop});
    // ACGT | N | ACGT | A(q19) | CnTTTAC (lower-case n usable) to the end.
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 4}, {5, 9}, {10, 17}}));
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.totalLength, 15);
    EXPECT_EQ(l.maxLength, 7);
    EXPECT_EQ(l.sequences[1].count, 1000);
    EXPECT_TRUE(l.sequences[0].isRef);
    // Runs shorter than the minimum add nothing.
    ReadSequenceList s(8, 20);
    s.addRead("s", "r", bases.data(), q.data(), 0, int(bases.size()));
    EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(s.sequences.empty());
}

} // namespace
} // namespace GRAPH
} // namespace quiravel
