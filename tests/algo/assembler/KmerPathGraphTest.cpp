// The k-mer path graph of the multi-k-mer assembler: its edits, checks,
// path enumeration and dump, the conversion from a threaded k-mer graph and
// the step from one k-mer size to the next.
#include "algo/assembler/KmerPathGraph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqKmerGraph.h"

namespace quiravel {
namespace GRAPH {
namespace {

std::string dump(const KmerPathGraph& g) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    g.print(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Takes the sequence by value, because the member function needs a modifiable string and empties
// it. This lets the tests pass literals.
void addPath(KmerPathGraph& g, int from, int to, std::string seq, bool isRef = false) {
    g.addPath(from, to, seq, isRef);
}

TEST(KmerPathGraph, NewGraphPrintsHeadOnly) {
    KmerPathGraph g;
    EXPECT_EQ(dump(g), "PathGraph_K0_KC0_EC0_RS-1_RE-1{\n}\n");
}

TEST(KmerPathGraph, AddPathTakesTheSequence) {
    KmerPathGraph g;
    // Sets k, against which addPath checks the length. The vertices must exist before the call
    // too, since the new path's id is entered in their lists.
    g.reset(3);
    g.kmers.resize(2);
    std::string seq = "ACGTA";
    g.addPath(0, 1, seq, true);
    EXPECT_TRUE(seq.empty());
    EXPECT_EQ(g.paths[0].seq, "ACGTA");
    EXPECT_EQ(g.kmers[0].out_paths, std::vector<int>{0});
    EXPECT_EQ(g.kmers[1].in_paths, std::vector<int>{0});
    // Exactly k bases: a path must be longer than the k-mer it shares with its end vertices.
    std::string shortSeq = "ACG";
    EXPECT_DEATH(g.addPath(0, 1, shortSeq, false), "curr.seq.size\\(\\) > k");
}

// Neighbouring paths share k bases, so each join appends the next sequence without its first two:
// ACGT, then CA, then GG make ACGTCAGG. The surviving id is the lowest in the chain, not that of
// its first path, which is why the middle path gets id 2.
TEST(KmerPathGraph, MergeLinearPathsKeepsTheLowerId) {
    // Paths 5, 2, 7 in a chain 0 -> 1 -> 2 -> 3 (k 2); the others are filler.
    KmerPathGraph g;
    g.reset(2);
    g.kmers.resize(6);
    g.ref_source = 0;
    g.ref_sink = 3;
    // Creates ids 0 to 7, so that wire can choose which slots form the chain.
    for (int i = 0; i < 8; ++i) addPath(g, 4, 5, "TTT");
    auto& P = g.paths;
    // Links an existing slot by hand the way addPath links a new one, including both vertex lists.
    auto wire = [&](int id, int from, int to, const char* seq) {
        P[id].start_kmer_id = from;
        P[id].end_kmer_id = to;
        P[id].seq = seq;
        g.kmers[from].out_paths.push_back(id);
        g.kmers[to].in_paths.push_back(id);
    };
    // The filler calls entered all eight ids here, among them 5, 2 and 7, which now belong to
    // other vertices.
    g.kmers[4].out_paths.clear();
    g.kmers[5].in_paths.clear();
    for (int i : {0, 1, 3, 4, 6}) P[i].not_valid = true;
    wire(5, 0, 1, "ACGT");
    wire(2, 1, 2, "GTCA");
    wire(7, 2, 3, "CAGG");
    g.mergeLinearPaths();
    EXPECT_FALSE(P[2].not_valid);
    EXPECT_TRUE(P[5].not_valid);
    EXPECT_TRUE(P[7].not_valid);
    EXPECT_EQ(P[2].seq, "ACGTCAGG");
    EXPECT_EQ(P[2].start_kmer_id, 0);
    EXPECT_EQ(P[2].end_kmer_id, 3);
    // The outer vertices have to name the survivor; a leftover 5 or 7 would point at a retired
    // path.
    EXPECT_EQ(g.kmers[0].out_paths, std::vector<int>{2});
    EXPECT_EQ(g.kmers[3].in_paths, std::vector<int>{2});
    EXPECT_TRUE(g.kmers[1].not_valid && g.kmers[2].not_valid);
    EXPECT_EQ(dump(g).find("error"), std::string::npos);
}

// Vertex 1 has one path in and one out, which looks like a link in a chain, but both are the same
// path. There is nothing to join it to, so vertex and path are retired together.
TEST(KmerPathGraph, MergeLinearPathsDropsACycleOfOnePath) {
    KmerPathGraph g;
    g.reset(2);
    g.kmers.resize(3);
    g.ref_source = 0;
    g.ref_sink = 2;
    addPath(g, 1, 1, "ACAC");
    g.mergeLinearPaths();
    EXPECT_TRUE(g.kmers[1].not_valid);
    EXPECT_TRUE(g.paths[0].not_valid);
}

TEST(KmerPathGraph, LoopsAreMarked) {
    KmerPathGraph g;
    g.reset(2);
    g.kmers.resize(3);
    addPath(g, 0, 1, "AAC");
    addPath(g, 1, 2, "ACG");
    EXPECT_FALSE(g.markLoops());
    // Closes the circle 1 -> 2 -> 1. The mark goes to this closing path alone, not to the path 1
    // -> 2 that also lies on the circle.
    addPath(g, 2, 1, "CGAC");
    EXPECT_TRUE(g.markLoops());
    EXPECT_TRUE(g.paths[2].in_loop);
    EXPECT_FALSE(g.paths[0].in_loop || g.paths[1].in_loop);
    EXPECT_NE(dump(g).find("L\n"), std::string::npos);
}

TEST(KmerPathGraph, LongIndelMeasuresTheDetour) {
    // Reference vertices at 100 and 110; a non-reference path between them
    // with 11 + k bases implies an insertion of one base.
    const int k = 3;
    // The detour has 14 bases, less k = 11, against a reference distance of 110 - 100 = 10, so the
    // indel is 1. The limit itself is still allowed: 0 reports a long indel, 1 does not.
    struct Case {
        int maxIndel;
        bool want;
    } cases[] = {{0, true}, {1, false}, {5, false}};
    for (const auto& c : cases) {
        KmerPathGraph g;
        g.reset(k);
        g.kmers.resize(2);
        g.ref_source = 0;
        g.ref_sink = 1;
        for (auto& v : g.kmers) v.is_ref = true;
        g.kmers[0].refidx = 100;
        g.kmers[1].refidx = 110;
        addPath(g, 0, 1, std::string(10 + k, 'A'), true);
        addPath(g, 0, 1, std::string(11 + k, 'C'), false);
        EXPECT_EQ(g.hasLongIndel(c.maxIndel), c.want) << c.maxIndel;
    }
}

// The position is taken from the offset of the reference evidence, and 40000 does not fit a signed
// 16-bit value. It also lies far past the four bases of s, so the test relies on the offset being
// used without reading bases there.
TEST(KmerPathGraph, ReferencePositionsBeyondSixteenBits) {
    KmerPathGraph g;
    g.reset(3);
    g.kmers.resize(2);
    g.ref_source = 0;
    g.ref_sink = 1;
    const std::string bases = "ACGT";
    // The evidence stores the address of s, so s must outlive its use by the graph.
    ReadSequence s{kUnnamedSample, "ref", bases.c_str(), 0, 4, 1, true};
    for (int i = 0; i < 2; ++i) {
        g.kmers[i].is_ref = true;
        // takeInfo hands out an index into g.infos, not a pointer.
        g.kmers[i].ref_info = g.takeInfo(3);
    }
    g.infos[g.kmers[0].ref_info].evidence.push_back({&s, 0});
    g.infos[g.kmers[1].ref_info].evidence.push_back({&s, 40000});
    g.set_refidx_start_end();
    EXPECT_EQ(g.kmers[1].refidx, 40000);
    EXPECT_TRUE(g.kmers[0].is_start);
    EXPECT_TRUE(g.kmers[1].is_end);
}

TEST(KmerPathGraph, FindPathsEnumeratesEverySequence) {
    {
        KmerPathGraph g;
        g.reset(2);
        g.kmers.resize(1);
        // Three stale entries, which findPaths must discard. A lone vertex without paths then
        // gives one result with no bases.
        std::vector<HaplotypeInfo> out(3);
        ASSERT_TRUE(g.findPaths(out, false));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(out[0].bases.empty());
    }
    // A bubble: 0 -> 1 by two paths, then 1 -> 2.
    KmerPathGraph g;
    g.reset(2);
    g.kmers.resize(3);
    g.ref_source = 0;
    g.ref_sink = 2;
    for (auto& v : g.kmers) v.is_ref = true;
    g.kmers[0].is_start = true;
    g.kmers[2].is_end = true;
    // With k 2 the second path adds its last two bases, so ACAGT and GTTC become ACAGTTC. The
    // other branch ends on the same reference path but is not a reference sequence, as one
    // non-reference path on the way is enough to clear isRef.
    addPath(g, 0, 1, "ACAGT", true);
    addPath(g, 0, 1, "ACTGT", false);
    addPath(g, 1, 2, "GTTC", true);
    std::vector<HaplotypeInfo> out;
    ASSERT_TRUE(g.findPaths(out, false));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bases, "ACAGTTC");
    EXPECT_TRUE(out[0].isRef && out[0].startsAtSource && out[0].endsAtSink);
    EXPECT_EQ(out[1].bases, "ACTGTTC");
    EXPECT_FALSE(out[1].isRef);
    EXPECT_TRUE(out[1].startsAtSource && out[1].endsAtSink);
}

// Each bubble doubles the count: 20 give 1048576 sequences and 15 give 32768, so the cap lies
// somewhere between. Past it the call returns false and leaves the output empty rather than partly
// filled. The path texts do not overlap at the vertices, as the test looks at the counts alone.
TEST(KmerPathGraph, FindPathsStopsPastTheCap) {
    // Twenty bubbles in a row: about a million sequences.
    KmerPathGraph g;
    g.reset(2);
    g.kmers.resize(21);
    for (int i = 0; i < 20; ++i) {
        addPath(g, i, i + 1, "ACAGT");
        addPath(g, i, i + 1, "ACTGT");
    }
    std::vector<HaplotypeInfo> out(1);
    EXPECT_FALSE(g.findPaths(out, false));
    EXPECT_TRUE(out.empty());
    // Fifteen bubbles stay below it.
    KmerPathGraph h;
    h.reset(2);
    h.kmers.resize(16);
    for (int i = 0; i < 15; ++i) {
        addPath(h, i, i + 1, "ACAGT");
        addPath(h, i, i + 1, "ACTGT");
    }
    EXPECT_TRUE(h.findPaths(out, false));
    EXPECT_EQ(out.size(), 32768u);
}

// The reference and reads threaded at k, converted, and stepped to k + 1.
struct Threaded {
    // The reads are copied into texts first, so the pointers given to list stay good as long as
    // this object. The reference is not copied, so the caller's string has to outlive it.
    explicit Threaded(const std::string& ref, const std::vector<std::string>& reads, int k) : list(1, 0) {
        texts = reads;
        list.addReference(ref.c_str(), static_cast<int32_t>(ref.size()));
        // One quality buffer serves all reads, which limits a read to 1000 bases.
        quals.assign(1000, 30);
        for (const auto& r : texts)
            list.addRead("s", "r", r.c_str(), quals.data(), 0, static_cast<int32_t>(r.size()));
        builder = std::make_unique<ReadSequenceKmerGraphBuilder>(factory, list, k, false, false, 0, 1, true);
        graph = builder->buildThreadingGraph(ids, 0);
        convertKmerGraphToKmerPathGraph(factory, *graph, pg, *builder);
    }
    std::vector<std::string> texts;
    std::vector<uint8_t> quals;
    // The members from here on are declared in order of use: builder takes factory and list, and
    // graph comes from builder. Destruction runs in reverse, so the users go before what they use.
    ReadSequenceList list;
    KMerFactory factory;
    IdFactory ids;
    std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
    std::unique_ptr<SeqKmerGraph> graph;
    KmerPathGraph pg;
};

// At every vertex the last k bases of each in-path equal the first k bases
// of each out-path, and every list entry points back at its vertex.
void expectConsistent(const KmerPathGraph& g) {
    // Expects a stderr capture to be running already and leaves a new one running on return. The
    // first check thus covers whatever the caller did since the last capture, such as a step to
    // the next k, and the second covers print.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // The text is thrown away; what counts is that print writes nothing to stderr.
    dump(g);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    for (const auto& v : g.kmers) {
        if (v.not_valid) continue;
        for (int i : v.in_paths)
            for (int o : v.out_paths) {
                // Paths are longer than k, so the subtraction cannot wrap around.
                const auto& a = g.paths[i].seq;
                EXPECT_EQ(a.substr(a.size() - g.k), g.paths[o].seq.substr(0, g.k));
            }
    }
}

TEST(KmerPathGraph, LinearGraphConvertsIntoOnePath) {
    const std::string ref = "ACGTTGCATGCAAGCTTAGC";
    Threaded t(ref, {}, 5);
    int valid = 0;
    for (const auto& v : t.pg.kmers) valid += !v.not_valid;
    EXPECT_EQ(valid, 2);
    ASSERT_EQ(t.pg.paths.size(), 1u);
    EXPECT_EQ(t.pg.paths[0].seq, ref);
    EXPECT_TRUE(t.pg.paths[0].is_ref);
    EXPECT_EQ(t.pg.kmers[t.pg.ref_source].refidx, 0);
    // The last 5-mer of the 20 bases starts at 15.
    EXPECT_EQ(t.pg.kmers[t.pg.ref_sink].refidx, static_cast<int>(ref.size()) - 5);
    EXPECT_TRUE(t.pg.kmers[t.pg.ref_source].is_start);
}

TEST(KmerPathGraph, StepsKeepSupportedConnections) {
    // A SNP bubble supported by a read; every step keeps both sequences and
    // the reference path, and only the reference path is flagged.
    const std::string ref = "GATTACAGGCTTAACGGTACCATGTCAGGATCC";
    std::string alt = ref;
    alt[16] = 'C';
    Threaded t(ref, {alt, alt}, 6);
    // Must come before the first expectConsistent, which reads a running capture.
    testing::internal::CaptureStderr();
    expectConsistent(t.pg);
    KmerPathGraph other;
    // The two graphs swap roles after each step, so from the second step on the target still holds
    // an older graph that the step has to replace.
    KmerPathGraph* cur = &t.pg;
    KmerPathGraph* next = &other;
    std::vector<HaplotypeInfo> isolated;
    // From k 17 on every k-mer of the 33 bases covers the SNP at 16, so reference and alternate
    // share no vertex any more. Both must still come out, reference first.
    for (int k = 7; k <= 20; ++k) {
        fixupKmerPathGraph(*cur, *next, isolated, true, false, true);
        std::swap(cur, next);
        EXPECT_EQ(cur->k, k);
        expectConsistent(*cur);
        std::vector<HaplotypeInfo> paths;
        ASSERT_TRUE(cur->findPaths(paths, false));
        std::vector<std::string> seqs;
        for (const auto& p : paths) seqs.push_back(p.bases);
        EXPECT_EQ(seqs, (std::vector<std::string>{ref, alt})) << k;
        ASSERT_EQ(paths.size(), 2u);
        EXPECT_TRUE(paths[0].isRef && paths[0].startsAtSource && paths[0].endsAtSink);
        EXPECT_FALSE(paths[1].isRef);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(isolated.empty());
}

// Every occurrence a vertex carries spells that vertex's k-mer inside its
// sequence's usable run.
void expectOccurrencesOnTheirKmers(const KmerPathGraph& g) {
    const size_t K = static_cast<size_t>(g.k);
    for (const auto& v : g.kmers) {
        // A vertex without paths has no text to compare with.
        if (v.not_valid || (v.in_paths.empty() && v.out_paths.empty())) continue;
        std::string text;
        if (!v.out_paths.empty()) {
            text = g.paths[static_cast<size_t>(v.out_paths[0])].seq.substr(0, K);
        } else {
            // With no path leaving, the k-mer is read from the last K bases of a path coming in.
            const std::string& in = g.paths[static_cast<size_t>(v.in_paths[0])].seq;
            text = in.substr(in.size() - K);
        }
        for (int info : {v.ref_info, v.read_info}) {
            // A negative index means the vertex has no such list.
            if (info < 0) continue;
            for (const KmerEvidence& e : g.infos[static_cast<size_t>(info)].evidence) {
                const ReadSequence& s = *e.sequence;
                // Must stay fatal and ahead of the next line, which would otherwise read K bases
                // from beyond the run.
                ASSERT_TRUE(s.start <= e.offset && e.offset + g.k <= s.stop) << g.k;
                EXPECT_EQ(std::string(s.bases + e.offset, K), text) << g.k;
            }
        }
    }
}

// The suffixes bring the reference and sink flags into the comparison along with the bases. The
// check is an EXPECT because gtest's fatal assertions need a function that returns void.
std::vector<std::string> pathTexts(KmerPathGraph& g) {
    std::vector<HaplotypeInfo> paths;
    EXPECT_TRUE(g.findPaths(paths, false));
    std::vector<std::string> seqs;
    for (const auto& p : paths) seqs.push_back(p.bases + (p.isRef ? " R" : "") + (p.endsAtSink ? " E" : ""));
    return seqs;
}

TEST(KmerPathGraph, StepsAgreeWithTheTracedStepsAndKeepOccurrencesOnTheirKmers) {
    // A SNP and a one-base insertion carried by reads that start and end at
    // different places, one read with an error near its end, one that
    // covers only the SNP's side: vertices with one or several paths on a
    // side, occurrences at the ends of their runs. The untraced step finds
    // sides only where they count and hands lists over; the traced one
    // keeps every list and every side, so both must give the same paths.
    const std::string ref = "GATTACAGGCTTAACGGTACCATGTCAGGATCCTTGACCAGTA";
    std::string alt = ref;
    alt[16] = 'C';
    alt.insert(30, "T");
    std::string err = alt;
    err[alt.size() - 4] = 'A';
    const std::vector<std::string> reads = {
        alt,           alt.substr(3),      alt.substr(0, 25), ref.substr(5, 30),
        err.substr(8), alt.substr(12, 20), ref.substr(1)};
    for (bool connectSingle : {true, false}) {
        // Each variant gets its own starting graph, because a step may take lists out of its
        // input.
        Threaded plain(ref, reads, 6), traced(ref, reads, 6);
        KmerPathGraph plainNext, tracedNext;
        KmerPathGraph *p = &plain.pg, *pn = &plainNext, *t = &traced.pg, *tn = &tracedNext;
        std::vector<HaplotypeInfo> plainIsolated, tracedIsolated;
        // Beyond k 20 the read alt.substr(12, 20) is shorter than a k-mer, so the range also
        // covers a read dropping out.
        for (int k = 7; k <= 24; ++k) {
            fixupKmerPathGraph(*p, *pn, plainIsolated, true, false, connectSingle);
            // The traced step may write to stderr; its output is captured and dropped to keep the
            // test log short.
            testing::internal::CaptureStderr();
            fixupKmerPathGraph(*t, *tn, tracedIsolated, true, true, connectSingle);
            testing::internal::GetCapturedStderr();
            std::swap(p, pn);
            std::swap(t, tn);
            expectOccurrencesOnTheirKmers(*p);
            expectOccurrencesOnTheirKmers(*t);
            EXPECT_EQ(pathTexts(*p), pathTexts(*t)) << k << " " << connectSingle;
        }
        // The isolated sequences pile up over all steps, so this compares them for the whole run,
        // order included.
        std::vector<std::string> a, b;
        for (const auto& h : plainIsolated) a.push_back(h.bases);
        for (const auto& h : tracedIsolated) b.push_back(h.bases);
        EXPECT_EQ(a, b) << connectSingle;
        // Guards against the two variants agreeing merely because both ended up with no paths.
        EXPECT_FALSE(pathTexts(*p).empty());
    }
}

} // namespace
} // namespace GRAPH
} // namespace quiravel
