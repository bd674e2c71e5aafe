/*
 * Turns sequences into a k-mer graph in two stages joined by integer k-mer ids. The constructor
 * caches the id at each position of every long enough sequence, grouped by sample; buildGraph or
 * buildThreadingGraph then sizes the per-k-mer tables and lets thread walk the cached ids, adding
 * edges or counting on existing ones. During the walk nonUniqueCount decides whether a k-mer may
 * own a shared vertex, and uniqueVertex holds that vertex. The reference is expected ahead of the
 * reads, since the repeat test looks at the first cached sequence. Evidence collectors that scan
 * the samples read the same caches, so they find nothing once these are cleared.
 */
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "algo/assembler/Haplotype.h"
#include "base/Check.h"
#include "base/Logger.h"
#include "base/Timer.h"

namespace quiravel {
namespace GRAPH {

namespace {

// The builder's logger, made before main with the other assembly loggers.
Logger kmerGraphBuilderLogger("KmerGraphBuilder");

// The static pointer makes the lookup by name run once per process, on first use, and not for each
// builder.
Timer* timerPrepare() {
    static Timer* t = Timer::get("\"assemble_kg_build_prepare\"");
    return t;
}
Timer* timerClear() {
    static Timer* t = Timer::get("\"assemble_kg_build_clear\"");
    return t;
}
Timer* timerCalcsize() {
    static Timer* t = Timer::get("\"assemble_kg_build_calcsize\"");
    return t;
}
Timer* timerThreading() {
    static Timer* t = Timer::get("\"assemble_kg_build_threading\"");
    return t;
}

// Plain char is signed on some platforms and unsigned on others. The cast fixes the sign, so a
// base byte above 127 enters the rolling hash the same way everywhere; it has to match how
// kmerHash weighs bases.
int64_t signedBase(char c) {
    return static_cast<signed char>(c);
}

} // namespace

ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KMerFactory& kmers, const ReadSequenceList& list,
                                                           int kmerSize, bool startOnlyAtKnownVertex, bool,
                                                           char, int singleSampleCapacity,
                                                           bool allowNonUniqueRefKmers)
    : kmerSize(kmerSize), singleSampleCapacity(singleSampleCapacity), kmerFactory(kmers), sequenceList(list),
      allowNonUniqueRefKmers(allowNonUniqueRefKmers), startOnlyAtKnownVertex(startOnlyAtKnownVertex) {
    // Runs before prepare, whose position arithmetic and rolling hash need at least one base per
    // k-mer.
    QV_CHECK(kmerSize >= 1);
    ScopedTimer t(timerPrepare());
    prepare();
}

// Clearing in the body, and not in the implicit member destruction after it, puts the cost of
// freeing the caches under the clear timer.
ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() {
    ScopedTimer t(timerClear());
    clearSequences();
}

void ReadSequenceKmerGraphBuilder::clearSequences() {
    sampleSequences.clear();
}

// Interns the k-mers of each sequence and records their ids. A k-mer's successor by one base is
// remembered in its factory entry, so reads that repeat known stretches follow those links without
// hashing or looking up again.
void ReadSequenceKmerGraphBuilder::prepare() {
    sampleSequences.clear();
    const size_t k = static_cast<size_t>(kmerSize);
    const uint64_t pow33 = kmerPow33(k);
    for (const ReadSequence& s : sequenceList.sequences) {
        if (s.stop - s.start < kmerSize) continue;
        // Sample names are C strings, so this compares pointers: sequences of one sample share a
        // group only if they share the same name pointer.
        auto group = std::find_if(sampleSequences.begin(), sampleSequences.end(),
                                  [&](const SampleGroup& g) { return g.sampleName == s.sampleName; });
        if (group == sampleSequences.end()) {
            sampleSequences.push_back({s.sampleName, {}});
            group = std::prev(sampleSequences.end());
        }
        auto c = std::make_unique<ReadSequenceWithKmerCache>();
        c->sequenceForKmers = &s;
        // Positions count from base 0, not from s.start, so an index into kmerIds is also a base
        // position. With stop 100 and k 25 there are 76 ids, the last at index 75. The length test
        // above keeps n at 1 or more for a start of 0 or later.
        const int n = s.stop - kmerSize + 1;
        c->kmerIds.resize(static_cast<size_t>(n));
        c->kmerIds[0] = kmerFactory.internKmer(s.bases, k, kmerHash(s.bases, k)).first;
        for (int j = 1; j < n; ++j) {
            const int o = static_cast<int>(c->kmerIds[j - 1]);
            const char in = s.bases[j + kmerSize - 1], out = s.bases[j - 1];
            const int code = baseCode[in];
            int& next = kmerFactory.entry(o).nextKmerId[code];
            // The reference always takes the full path through internKmer, even when the link is
            // already known; only reads use the shortcut.
            if (!s.isRef && next >= 0) {
                c->kmerIds[j] = next;
                continue;
            }
            const uint64_t prev = kmerFactory.kmer(o)->hash;
            // Rolls the hash by one base: the leaving base's share is taken off, the rest moves up
            // by a factor of 33 and the new base is added. Unsigned wraparound is harmless because
            // every step is modulo 2^64. The result must equal kmerHash over the same bases, or
            // one k-mer would be interned under two hashes.
            const uint64_t h = (prev - static_cast<uint64_t>(signedBase(out)) * pow33) * 33 +
                               static_cast<uint64_t>(signedBase(in));
            const int id = kmerFactory.internKmer(s.bases + j, k, h).first;
            kmerFactory.entry(o).nextKmerId[code] = id; // the entry vector may have grown
            c->kmerIds[j] = id;
        }
        group->caches.push_back(std::move(c));
    }
}

void ReadSequenceKmerGraphBuilder::countRepeatsInSequence(const ReadSequenceWithKmerCache& c) {
    const ReadSequence& s = *c.sequenceForKmers;
    const int n = s.stop - kmerSize + 1;
    // A sequence with a single k-mer cannot repeat one.
    if (n <= 1) return;
    // Each k-mer held more than once counts once for this sequence.
    if (seenStamp_.size() < nonUniqueCount.size()) seenStamp_.resize(nonUniqueCount.size(), 0);
    // Each sequence owns two stamp values, which spares clearing the table in between. The first
    // sequence uses 2 for seen once and 3 for already counted; the next uses 4 and 5, so a
    // leftover 3 reads as unseen. A k-mer occurring three times goes to 2, then 3, and the third
    // occurrence matches neither branch.
    stamp_ += 2;
    for (int i = 0; i < n; ++i) {
        const size_t id = static_cast<size_t>(c.kmerIds[static_cast<size_t>(i)]);
        uint32_t& seen = seenStamp_[id];
        if (seen < stamp_) {
            seen = stamp_;
        } else if (seen == stamp_) {
            seen = stamp_ + 1;
            ++nonUniqueCount[id];
        }
    }
}

// Returns whether the first cached sequence repeats a k-mer, which describes the reference only if
// that comes first. The test must run right after that sequence, while the counts, zeroed by
// buildGraph, hold nothing from later ones.
bool ReadSequenceKmerGraphBuilder::countNonUniqueKmers() {
    bool first = true, refRepeats = false;
    seenStamp_.assign(nonUniqueCount.size(), 0);
    stamp_ = 0;
    for (auto& g : sampleSequences)
        for (auto& c : g.caches) {
            countRepeatsInSequence(*c);
            if (first) {
                refRepeats =
                    std::any_of(nonUniqueCount.begin(), nonUniqueCount.end(), [](int v) { return v != 0; });
                first = false;
            }
        }
    return refRepeats;
}

// Always adds a new vertex, but registers it for merging only if no sequence repeats the k-mer and
// none is registered yet. A repeated k-mer can therefore have several vertices, one for each place
// where the walk found no edge to follow.
ReadSequenceKmerGraphBuilder::Vertex ReadSequenceKmerGraphBuilder::createVertex(SeqKmerGraph& g,
                                                                                int64_t kmerId) {
    MultiSampleKmerVertex v;
    v.kmer = kmerFactory.kmer(static_cast<int>(kmerId));
    v.id = g.idFactory.take();
    v.kmerId = static_cast<int>(kmerId);
    Vertex h = g.addVertex(v);
    const size_t x = static_cast<size_t>(kmerId);
    if (nonUniqueCount[x] == 0 && uniqueVertex[x] == nullptr) uniqueVertex[x] = h;
    return h;
}

// Finds the position where a sequence enters the graph, or -1 if it is not to be threaded.
int ReadSequenceKmerGraphBuilder::threadingStart(const ReadSequenceWithKmerCache& c) const {
    const ReadSequence& s = *c.sequenceForKmers;
    if (s.isRef) return 0;
    // The last k-mer is left out, since a walk starting there would have no edge to add. With
    // start 0, stop 12 and k 10, positions 0 and 1 are tried but not 2; a read of exactly k bases
    // is never threaded.
    for (int i = s.start; i < s.stop - kmerSize; ++i) {
        const size_t id = static_cast<size_t>(c.kmerIds[i]);
        if (startOnlyAtKnownVertex ? uniqueVertex[id] != nullptr : nonUniqueCount[id] == 0) return i;
    }
    return -1;
}

// Credits the edges leading into a read's start vertex, which the forward walk does not touch
// although the first k-mer's bases support them. The k-mer k stays that of the start while pos
// moves left: for ACGT the sources must end in G, then C, then A, so at most three edges are
// counted along one path. Without countBackwardsThroughForks the walk ends at a vertex with
// several incoming edges. It adds s.count, not the summed weight of folded copies.
void ReadSequenceKmerGraphBuilder::addCountsBackwards(SeqKmerGraph& g, const ReadSequence& s, Vertex v,
                                                      const Kmer& k, int pos) {
    if (pos == -1) return;
    for (auto e : SeqKmerGraph::inEdges(v)) {
        Vertex u = SeqKmerGraph::source(e);
        const Kmer& uk = *g[u].kmer;
        if (uk.bases[uk.length - 1] == k.bases[pos] &&
            (countBackwardsThroughForks || SeqKmerGraph::in_degree(v) == 1)) {
            g[e].countTraversal(static_cast<size_t>(s.count));
            addCountsBackwards(g, s, u, k, pos - 1);
        }
    }
}

// Extends the walk when no outgoing edge leads to the k-mer at pos: it joins the registered vertex
// if merging is allowed, else creates one, and adds the edge with the given count.
ReadSequenceKmerGraphBuilder::Vertex
ReadSequenceKmerGraphBuilder::traceNextKmerNotFound(SeqKmerGraph& g, Vertex current,
                                                    ReadSequenceWithKmerCache& c, int pos, int count) {
    const ReadSequence& s = *c.sequenceForKmers;
    const int64_t id = c.kmerIds[static_cast<size_t>(pos)];
    Vertex next = nullptr;
    if (alwaysMergeUnique) {
        next = uniqueVertex[static_cast<size_t>(id)];
    } else if (id != refSourceIdx) {
        Vertex uniqueMergeVertex = uniqueVertex[static_cast<size_t>(id)];
        // Holds only if the reference is threaded before any read: its unique k-mers then have no
        // vertex yet, and its repeated ones are never registered.
        if (s.isRef) QV_CHECK(uniqueMergeVertex == SeqKmerGraph::null_vertex());
        next = uniqueMergeVertex;
    }
    if (!next) next = createVertex(g, id);
    auto edge = g.createEdge(s.isRef, count);
    g.addEdge(current, next, *edge);
    if (s.isRef) {
        g[current].isRef = true;
        g[next].isRef = true;
    }
    return next;
}

void ReadSequenceKmerGraphBuilder::handleReadSequence(SeqKmerGraph& g, ReadSequenceWithKmerCache& c) {
    handleReadSequence(g, c, c.sequenceForKmers->count);
}

// Walks one sequence from its threading start to its last k-mer, giving each edge the weight
// count, which exceeds s.count when identical reads were folded.
void ReadSequenceKmerGraphBuilder::handleReadSequence(SeqKmerGraph& g, ReadSequenceWithKmerCache& c,
                                                      int count) {
    const ReadSequence& s = *c.sequenceForKmers;
    const int p = threadingStart(c);
    if (p < 0) return;
    Vertex start = uniqueVertex[static_cast<size_t>(c.kmerIds[p])];
    if (!start) start = createVertex(g, c.kmerIds[p]);
    if (countBackwards) addCountsBackwards(g, s, start, *g[start].kmer, kmerSize - 2);
    Vertex cur = start;
    for (int q = p + 1; q <= s.stop - kmerSize; ++q) {
        const int64_t id = c.kmerIds[static_cast<size_t>(q)];
        SeqKmerGraph::Edge found = nullptr;
        for (auto e : SeqKmerGraph::outEdges(cur))
            if (g[SeqKmerGraph::target(e)].kmerId == id) {
                found = e;
                break;
            }
        if (found) {
            g[found].countTraversal(static_cast<size_t>(count));
            cur = SeqKmerGraph::target(found);
        } else {
            cur = traceNextKmerNotFound(g, cur, c, q, count);
        }
    }
    if (s.isRef) {
        // Allows one reference per graph; a second would overwrite source and sink.
        QV_CHECK(refSourceIdx == -1);
        refSourceIdx = static_cast<int>(c.kmerIds[static_cast<size_t>(s.start)]);
        g.set_ref_source(start);
        g.set_ref_sink(cur);
        g.refSourceKmerId = static_cast<int>(c.kmerIds[p]);
        g.refSinkKmerId = static_cast<int>(c.kmerIds[static_cast<size_t>(s.stop - kmerSize)]);
    }
}

std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::thread(IdFactory& ids, int debugFlags) {
    auto g = std::make_unique<SeqKmerGraph>(kmerSize, ids, singleSampleCapacity);
    // When every k-mer has one vertex, a sequence whose bases [start, stop)
    // repeat an earlier one's of the same sample walks the edges that one
    // made or took and adds its weight to each: the first copy is threaded
    // with the copies' summed weight, and the others are skipped. Edge
    // counts come out the same, and deep data with many identical reads
    // costs what its distinct reads cost. The per-sequence dumps keep the
    // one-by-one order.
    const bool fold = alwaysMergeUnique && !(debugFlags & 32);
    std::vector<int> weight;
    std::vector<char> copy;
    std::unordered_map<std::string_view, size_t> firstCopy;
    {
        ScopedTimer t(timerThreading());
        for (auto& group : sampleSequences) {
            weight.assign(group.caches.size(), 0);
            copy.assign(group.caches.size(), 0);
            // Copies are folded within one sample only, because edge counts are flushed per sample
            // below.
            firstCopy.clear();
            for (size_t i = 0; i < group.caches.size(); ++i) {
                const ReadSequence& s = *group.caches[i]->sequenceForKmers;
                weight[i] = s.count;
                if (!fold || s.isRef) continue;
                // The keys are views into the reads' own bases, so nothing is copied. Reads with
                // counts 1, 1 and 2 and equal bases leave weight 4 on the first. The reference is
                // kept out, as its edges carry the reference flag.
                const auto at = firstCopy.emplace(
                    std::string_view(s.bases + s.start, static_cast<size_t>(s.stop - s.start)), i);
                if (at.second) continue;
                copy[i] = 1;
                weight[at.first->second] += s.count;
            }
            for (size_t i = 0; i < group.caches.size(); ++i) {
                auto& c = group.caches[i];
                if (copy[i]) continue;
                handleReadSequence(*g, *c, weight[i]);
                if (debugFlags & 32) {
                    const ReadSequence& s = *c->sequenceForKmers;
                    fprintf(stderr, "threading_%d.%d.%s.%s_%d_%d.dot\n", kmerSize, dumpCounter++,
                            group.sampleName, s.name, s.start, s.stop);
                    // The name goes through stdio and the graph through std::cerr; flushing keeps
                    // the name ahead of its graph.
                    fflush(stderr);
                    printDot(*g, std::cerr);
                }
            }
            // Closes the counts of this sample before the next one adds to the same edges.
            for (auto& e : g->edgeNodes()) e.data.flushSample();
        }
    }
    for (Vertex v : uniqueVertex)
        if (v) (*g)[v].mark = '+';
    return g;
}

// Builds the graph with repeated k-mers kept apart, unless alwaysMergeUnique is set. Returns null
// if the reference repeats a k-mer and that is not allowed; the caches are then gone too, so a
// retry needs a new prepare.
std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraph(IdFactory& ids, int debugFlags) {
    nonUniqueCount.clear();
    uniqueVertex.clear();
    refSourceIdx = -1;
    dumpCounter = 0;
    const size_t n = static_cast<size_t>(kmerFactory.kmerCount());
    {
        ScopedTimer t(timerPrepare());
        nonUniqueCount.assign(n, 0);
        uniqueVertex.assign(n, nullptr);
    }
    bool refRepeats;
    {
        ScopedTimer t(timerCalcsize());
        refRepeats = countNonUniqueKmers();
    }
    if (refRepeats && !allowNonUniqueRefKmers) {
        ScopedTimer t(timerClear());
        clearSequences();
        return nullptr;
    }
    return thread(ids, debugFlags);
}

// Builds a graph with one vertex per k-mer: the repeat counts stay zero, so each k-mer's first
// vertex is registered and later visits join it. Repeats thus become cycles and not a null result.
// Both switches set here stay set on the builder.
std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildThreadingGraph(IdFactory& ids,
                                                                                int debugFlags) {
    countBackwards = false;
    alwaysMergeUnique = true;
    refSourceIdx = -1;
    dumpCounter = 0;
    const size_t n = static_cast<size_t>(kmerFactory.kmerCount());
    nonUniqueCount.assign(n, 0);
    uniqueVertex.assign(n, nullptr);
    return thread(ids, debugFlags);
}

// Records where one sequence touches the path. kmerIds must be indexed from base 0, and pathIndex
// by k-mer id, with a negative value for k-mers off the path. The evidence keeps a pointer to seq,
// which must outlive the queue.
void ReadSequenceKmerGraphBuilder::collectSequenceEvidence(const std::vector<int64_t>& kmerIds,
                                                           const std::vector<int>& pathIndex,
                                                           std::deque<KmerThreadingInfo>& queue,
                                                           const ReadSequence& seq) {
    for (int i = seq.start; i <= seq.stop - kmerSize; ++i) {
        const int d = pathIndex[static_cast<size_t>(kmerIds[static_cast<size_t>(i)])];
        if (d >= 0) queue[static_cast<size_t>(d)].evidence.push_back({&seq, i});
    }
}

void ReadSequenceKmerGraphBuilder::collectEvidence(const std::vector<int>& pathIndex,
                                                   std::deque<KmerThreadingInfo>& queue, int n) {
    for (auto& group : sampleSequences)
        for (auto& c : group.caches) {
            const ReadSequence& s = *c->sequenceForKmers;
            for (int i = s.start; i <= s.stop - kmerSize; ++i) {
                const int d = pathIndex[static_cast<size_t>(c->kmerIds[static_cast<size_t>(i)])];
                if (d < 0) continue;
                // Reference and read evidence for one path k-mer go to separate slots, n apart:
                // with n = 5 and d = 2, the reference fills slot 2 and reads fill slot 7. For path
                // indexes below n the queue needs 2n entries.
                queue[static_cast<size_t>(s.isRef ? d : d + n)].evidence.push_back({&s, i});
            }
        }
}

// Like collectEvidence, but reads with equal bases between start and stop contribute once, even
// across samples, since seen is not reset per group. The reference is not entered in seen, so a
// read identical to it still counts.
void ReadSequenceKmerGraphBuilder::collectDistinctEvidence(const std::vector<int>& pathIndex,
                                                           std::deque<KmerThreadingInfo>& queue, int n) {
    std::unordered_set<std::string_view> seen;
    for (auto& group : sampleSequences)
        for (auto& c : group.caches) {
            const ReadSequence& s = *c->sequenceForKmers;
            if (!s.isRef && !seen.emplace(s.bases + s.start, static_cast<size_t>(s.stop - s.start)).second)
                continue;
            for (int i = s.start; i <= s.stop - kmerSize; ++i) {
                const int d = pathIndex[static_cast<size_t>(c->kmerIds[static_cast<size_t>(i)])];
                if (d < 0) continue;
                queue[static_cast<size_t>(s.isRef ? d : d + n)].evidence.push_back({&s, i});
            }
        }
}

// Collects the read positions whose k-mer is not among ids, leaving the reference out. The ids
// must be sorted in ascending order for the binary search; with an empty list every read position
// is collected.
void ReadSequenceKmerGraphBuilder::getInvEvidence(const std::vector<int64_t>& ids, KmerThreadingInfo& info) {
    info.kmerSize = kmerSize;
    for (auto& group : sampleSequences)
        for (auto& c : group.caches) {
            const ReadSequence& s = *c->sequenceForKmers;
            if (s.isRef) continue;
            for (int i = s.start; i <= s.stop - kmerSize; ++i)
                if (!std::binary_search(ids.begin(), ids.end(), c->kmerIds[static_cast<size_t>(i)]))
                    info.evidence.push_back({&s, i});
        }
}

} // namespace GRAPH
} // namespace quiravel
