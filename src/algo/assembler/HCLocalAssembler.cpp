/*
 * Builds k-mer graphs from a region's reads and turns their paths into candidate haplotypes. A
 * caller first makes a read list with one of the addReads overloads, where the reference and the
 * active alleles go in ahead of the reads, and then hands that list to assemble. There each k-mer
 * size gives a graph that is pruned, repaired and turned into a sequence graph, and the graphs
 * marked as holding variation are searched for paths that are aligned back to the reference. A
 * k-mer size that yields no result is dropped, and larger sizes are tried only when no size gave
 * one. Thinning deep read sets is a separate step that works on clips alone.
 */
#include "algo/assembler/HCLocalAssembler.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/KBestPaths.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqBaseGraphUtil.h"
#include "algo/assembler/SeqKmerGraph.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"
#include "algo/assembler/SeqStringGraphUtil.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

using GRAPH::KmerGraphUtil;
using GRAPH::SeqKmerGraph;
using GRAPH::SeqStringGraph;
using GRAPH::StringGraphUtil;

namespace {

Logger& hcLogger() {
    static Logger logger("HCAssembler");
    return logger;
}
const Logger& kHcLoggerAtStart = hcLogger(); // made before main

Timer* timer(const char* name) {
    return Timer::get(name);
}

// A source recorded in the graph wins over the search, which otherwise takes the first vertex that
// qualifies as a reference start. Null means the graph has no reference start, and callers must
// test for it.
SeqStringGraph::Vertex locateSource(SeqStringGraph& g) {
    if (g.refSource) return g.refSource;
    for (auto v : g.vertices())
        if (StringGraphUtil::isReferenceStart(g, v)) return v;
    return nullptr;
}
SeqStringGraph::Vertex locateSink(SeqStringGraph& g) {
    if (g.refSink) return g.refSink;
    for (auto v : g.vertices())
        if (StringGraphUtil::isReferenceEnd(g, v)) return v;
    return nullptr;
}

} // namespace

namespace {

// Both addReads overloads start here, so the reference is always the first sequence of the list
// and the active alleles follow in the caller's order, before any read.
std::unique_ptr<GRAPH::ReadSequenceList>
startList(const Haplotype& ref, const std::vector<Haplotype*>& alleles, int minLength, int minBaseQuality) {
    auto list = std::make_unique<GRAPH::ReadSequenceList>(minLength, static_cast<int8_t>(minBaseQuality));
    list->addReference(ref.bases, static_cast<int32_t>(ref.length()));
    for (const Haplotype* a : alleles) list->addActiveAllele(a->bases, static_cast<int32_t>(a->length()));
    return list;
}

// Null when the read has no read group; the debug trace prints an empty name in that case.
const char* sampleOf(const Read& r) {
    return r.rg ? r.rg->sample : nullptr;
}

} // namespace

// Adds the aligned part [soff, eoff) of each clip. Base and quality pointers are both indexed by
// query offset, so the same offsets serve the two arrays whichever source the qualities come from.
std::unique_ptr<GRAPH::ReadSequenceList>
HCLocalAssembler::addReads(const std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                           const std::vector<Haplotype*>& activeAlleles, FILE* debugFile,
                           int minLength) const {
    static Timer* t = timer("\"assemble_addRead\"");
    ScopedTimer st(t);
    auto list = startList(refHaplotype, activeAlleles, minLength, minBaseQuality);
    if (debugFile) fprintf(debugFile, "sorted read clips : \n");
    std::vector<uint8_t> scratch; // one buffer for the capped qualities of every clip
    for (size_t k = 0; k < clips.size(); ++k) {
        const ReadClip& c = clips[k];
        const Read& r = *c.read;
        const uint8_t* quals = r.getQuals();
        // Only a clip with a mate takes its qualities from the clip itself, written into scratch.
        // The next such clip overwrites that buffer, so a quality pointer is good only for the
        // current turn of the loop.
        if (c.mate) {
            if (scratch.size() < static_cast<size_t>(c.length()))
                scratch.resize(static_cast<size_t>(c.length()));
            quals = c.getQuals(scratch.data()) - c.soff; // addressed by query offset
        }
        const char* bases = r.getBases();
        if (debugFile) {
            const char* sample = sampleOf(r);
            fprintf(debugFile, "%s %d:%u:%s\n", sample ? sample : "", static_cast<int>(k),
                    static_cast<unsigned>(c.sloc + 1), r.name ? r.name : "");
            for (int32_t q = c.soff; q < c.eoff; ++q) fputc(bases[q], debugFile);
            fprintf(debugFile, " Q:");
            // Qualities are written as characters in the Phred+33 manner: a quality of 30 becomes
            // code 63, a question mark.
            for (int32_t q = c.soff; q < c.eoff; ++q) fputc(quals[q] + 33, debugFile);
            fprintf(debugFile, "\n");
        }
        list->addRead(sampleOf(r), r.name, bases, quals, c.soff, c.eoff);
    }
    return list;
}

// The records bring their own qualities and query range, so nothing is capped here and no trace is
// written; the list is otherwise built the same way as from clips.
std::unique_ptr<GRAPH::ReadSequenceList>
HCLocalAssembler::addReads(const std::vector<ReadRecord>& reads, const Haplotype& refHaplotype,
                           const std::vector<Haplotype*>& activeAlleles, int minLength) const {
    static Timer* t = timer("\"assemble_addRead\"");
    ScopedTimer st(t);
    auto list = startList(refHaplotype, activeAlleles, minLength, minBaseQuality);
    for (const ReadRecord& rec : reads)
        list->addRead(sampleOf(*rec.read), rec.read->name, rec.read->getBases(), rec.quals, rec.queryStart,
                      rec.queryEnd);
    return list;
}

// Limits the clips to about maxDepth by cutting the start positions that hold the most reads and
// leaving sparse ones whole. `out` is cleared before `clips` is read, so the two must be different
// vectors. The result is ordered by read start, and a bucket that was cut comes out in shuffled
// order.
void downsampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int regionLength,
                         int maxDepth) {
    out.clear();
    if (clips.empty()) return;
    uint64_t minStart = UINT64_MAX;
    int maxLen = 0;
    for (const ReadClip& c : clips) {
        minStart = std::min<uint64_t>(minStart, static_cast<uint64_t>(c.read->pos));
        maxLen = std::max(maxLen, c.read->getLength());
    }
    // With no read length there is nothing to divide by below; `out` stays empty.
    if (maxLen == 0) return;
    // Reads that overlap the region may start up to a read length before it, so the range of
    // starts is the region plus the longest read.
    const int32_t span = regionLength + maxLen;
    // The number of reads that gives maxDepth over the span. A region of 300 with reads of 100 and
    // a depth of 50 has a span of 400 and a target of 50 * 400 / 100 = 200; with 200 clips or
    // fewer all are kept. The product is taken in 64 bits so that a large depth does not overflow
    // it.
    const int32_t target = static_cast<int32_t>(static_cast<int64_t>(maxDepth) * span / maxLen);
    if (target >= static_cast<int32_t>(clips.size()) || span <= 0) {
        out = clips;
        return;
    }
    std::vector<std::vector<size_t>> buckets(static_cast<size_t>(span));
    for (size_t i = 0; i < clips.size(); ++i) {
        int64_t b = static_cast<int64_t>(static_cast<uint64_t>(clips[i].read->pos) - minStart);
        // Starts are offsets from the lowest one; an offset past the span is put into the last
        // bucket so that the index stays in range.
        b = std::min<int64_t>(std::max<int64_t>(b, 0), span - 1);
        buckets[static_cast<size_t>(b)].push_back(i);
    }
    std::vector<size_t> counts;
    for (auto& b : buckets) counts.push_back(b.size());
    std::sort(counts.begin(), counts.end());
    // Finds the cap by levelling: buckets below the cap are kept whole and what they leave unused
    // is shared among the rest. With a target of 12 and counts 0, 1, 5, 10 the cap starts at 3,
    // rises to 4 after the 0 and to 11 / 2 = 5 after the 1, and stops there, which keeps 0 + 1 + 5
    // + 5 = 11 reads. The ascending sort is what lets the loop stop at the first count that
    // reaches the cap.
    int64_t remaining = target, n = span, cap = remaining / n;
    for (size_t i = 0; i < counts.size() && static_cast<int64_t>(counts[i]) < cap; ++i) {
        remaining -= static_cast<int64_t>(counts[i]);
        if (--n > 0) cap = remaining / n;
    }
    // A target below the span would cut every bucket to nothing: keep one.
    cap = std::max<int64_t>(cap, 1);
    // The generator starts from the same value in every call and runs on from bucket to bucket, so
    // the same clips in the same order give the same selection.
    uint64_t t = 1;
    for (auto& b : buckets) {
        if (static_cast<int64_t>(b.size()) > cap) {
            for (size_t i = b.size() - 1; i >= 1; --i) {
                const uint64_t m = i + 1;
                do {
                    // Redraws the lowest values so that those left are a multiple of m and each
                    // index is equally likely. For m = 4, 2147483646 % 4 is 2, so t - 1 of 0 or 1
                    // is drawn again.
                    t = t * 48271 % 2147483647;
                } while (t - 1 < 2147483646 % m);
                std::swap(b[i], b[static_cast<size_t>((t - 1) % m)]);
            }
            // The bucket was shuffled as a whole, so its first `cap` entries are a random sample
            // of it.
            b.resize(static_cast<size_t>(cap));
        }
        for (size_t i : b) out.push_back(clips[i]);
    }
}

std::string HCLocalAssembler::toString() const {
    std::string s = "ReadThreadingAssembler{kmerSizes=[";
    if (kmerSizes)
        for (int k : *kmerSizes) s += std::to_string(k) + " ";
    return s + "}";
}

// `fmt` must take a string and then an int, in that order. A name longer than the buffer is cut,
// not overrun.
std::string HCLocalAssembler::dumpName(const Haplotype& refHaplotype, const char* fmt, int kmerSize) const {
    // The contig name comes from the input files: keep it inside the
    // dump's own file name.
    std::string loc = refHaplotype.loc.contigName ? refHaplotype.loc.toString() : std::string("region");
    std::replace(loc.begin(), loc.end(), '/', '_');
    char buf[1024];
    snprintf(buf, sizeof buf, fmt, loc.c_str(), kmerSize);
    return buf;
}

// The reference goes in first, so it is in the result even when every graph fails. `results` owns
// the graphs while `graphs` only points at them, so `results` must live until the path search is
// over.
void HCLocalAssembler::assemble(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                                AssemblyResultSet& result) {
    result.add(&refHaplotype);
    std::vector<GraphResult> results;
    {
        static Timer* t = timer("\"assemble\"");
        ScopedTimer st(t);
        createGraphs(reads, refHaplotype, results);
    }
    std::vector<SeqStringGraph*> graphs;
    {
        static Timer* t = timer("\"checkGraph\"");
        ScopedTimer st(t);
        for (auto& r : results)
            if (r.result && r.result->status == AssemblyResult::HAS_VARIATION) {
                // The check only logs; a graph whose reference path disagrees is still searched.
                sanityCheckReferenceGraph(*r.graph, refHaplotype);
                graphs.push_back(r.graph.get());
            }
    }
    {
        static Timer* t = timer("\"findHaplotype\"");
        ScopedTimer st(t);
        findBestPaths(graphs, refHaplotype, result);
    }
}

// Tries the configured sizes, then larger ones if none gave a result. A FAILED result counts as a
// result here: it suppresses the retries, or ends them, although assemble will not search it.
void HCLocalAssembler::createGraphs(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                                    std::vector<GraphResult>& results) {
    static const std::vector<int32_t> kNone;
    const std::vector<int32_t>& sizes = kmerSizes ? *kmerSizes : kNone;
    for (int k : sizes) {
        GraphResult r = createGraph(reads, refHaplotype, k, keepKmerSizes, allowNonUniqueRefKmers,
                                    cycleCheckAfterPruning);
        if (r.result) results.push_back(std::move(r));
    }
    if (!results.empty() || keepKmerSizes || sizes.empty()) return;
    // With sizes 10 and 25 the retries use 35, 45, 55, 65, 75 and 85 and stop at the first result.
    // The sixth also accepts low complexity and non-unique reference k-mers, but a cycle still
    // rules it out.
    int k = *std::max_element(sizes.begin(), sizes.end()) + 10;
    for (int attempt = 1; attempt <= 6; ++attempt, k += 10) {
        GraphResult r = attempt < 6 ? createGraph(reads, refHaplotype, k, false, allowNonUniqueRefKmers,
                                                  cycleCheckAfterPruning)
                                    : createGraph(reads, refHaplotype, k, true, true, cycleCheckAfterPruning);
        if (r.result) {
            results.push_back(std::move(r));
            return;
        }
    }
}

// Three outcomes reach the caller: an empty result when this k is given up, FAILED without a graph
// when k is longer than the reference, and otherwise a graph with the status of its cleanup.
HCLocalAssembler::GraphResult HCLocalAssembler::createGraph(GRAPH::ReadSequenceList* reads,
                                                            const Haplotype& refHaplotype, int k,
                                                            bool allowLowComplexity, bool allowNonUniqueRef,
                                                            bool cycleAfterPruning) {
    GraphResult out;
    if (static_cast<size_t>(k) > refHaplotype.length()) {
        out.result = std::make_unique<AssemblyResult>(AssemblyResult::FAILED, nullptr);
        return out;
    }
    // Declared before the builder and the graph, and so destroyed after both.
    KMerFactory kmers;
    GRAPH::ReadSequenceKmerGraphBuilder builder(kmers, *reads, k, !recoverDangling, false, 0,
                                                singleSampleCapacity, allowNonUniqueRef);
    std::unique_ptr<SeqKmerGraph> g;
    {
        static Timer* t = timer("\"assemble_buildGraph\"");
        ScopedTimer st(t);
        g = builder.buildGraph(kmerGraphIds, debugFlags);
    }
    // Dereferences the graph whenever dumps or an observer are on, so it may be called only after
    // the null check below.
    auto dumpK = [&](const char* fmt) {
        if (dumping()) dumpGraph(*g, dumpName(refHaplotype, fmt, k), graphOutput, debugFlags, pruneFactor);
        if (stageObserver) stageObserver->kmerGraph(dumpName(refHaplotype, fmt, k), *g);
    };
    if (!g) return out;
    dumpK("%s-sequenceGraph.%d.0.0.raw_readthreading_graph.dot");
    const char* givenUp = nullptr;
    {
        static Timer* t = timer("\"assemble_kg_op1\"");
        ScopedTimer st(t);
        const char* cycleMsg =
            "Not using kmer size of %d in read threading assembler because it contains a cycle";
        // The cycle test runs either here or after pruning, not both. Testing later accepts more
        // sizes, since pruning can remove the chain that closed a cycle.
        if (!cycleAfterPruning && KmerGraphUtil::containsCycle(*g)) givenUp = cycleMsg;
        if (!givenUp && !allowLowComplexity && !builder.nonUniqueCount.empty()) {
            size_t u = 0, v = 0;
            for (size_t i = 0; i < builder.nonUniqueCount.size(); ++i) {
                if (builder.nonUniqueCount[i]) ++u;
                if (builder.uniqueVertex[i]) ++v;
            }
            // Gives up when non-unique k-mers exceed a quarter of the unique ones: with 100
            // unique, 25 pass (100 > 100 is false) and 26 do not (104 > 100).
            if (4 * u > v)
                givenUp =
                    "Not using kmer size of %d in read threading assembler because it does not produce a "
                    "graph with enough complexity";
        }
        if (!givenUp) {
            if (adaptivePruning)
                KmerGraphUtil::pruneChainsAdaptive(*g, pruneMaxVariants, pruneInitError, pruneMinLod,
                                                   pruneMinSeedLod);
            else
                KmerGraphUtil::pruneLowWeightChains(*g, pruneFactor);
            dumpK("%s-sequenceGraph.%d.0.0.pruneLowWeightChains.dot");
            if (cycleAfterPruning && KmerGraphUtil::containsCycle(*g)) givenUp = cycleMsg;
        }
        if (givenUp && graphOutput) hcLogger().info(givenUp, k);
    }
    if (!givenUp && recoverDangling) {
        static Timer* t = timer("\"assemble_kg_op2\"");
        ScopedTimer st(t);
        GRAPH::SeqKmerGraphDanglingChainMerger merger(*g, kmers);
        merger.maxHeadMismatches = -1;
        merger.recoverDanglingTails(pruneFactor, minDanglingLength);
        dumpK("%s-sequenceGraph.%d.0.0.recoverDanglingTails.dot");
        merger.recoverDanglingHeads(pruneFactor, minDanglingLength);
        dumpK("%s-sequenceGraph.%d.0.0.recoverDanglingHeads.dot");
    }
    {
        static Timer* t = timer("\"assemble_kg_op3\"");
        ScopedTimer st(t);
        // Leaves with neither result nor graph, which createGraphs reads as a size to skip.
        if (givenUp) return out;
        if (cleanKmerGraph && g->vertexCount() > 0) {
            KmerGraphUtil::removePathsNotConnectedToRef(*g);
            dumpK("%s-sequenceGraph.%d.0.1.cleaned_readthreading_graph.dot");
        }
    }
    std::unique_ptr<SeqStringGraph> sg;
    {
        static Timer* t = timer("\"assemble_sg_create\"");
        ScopedTimer st(t);
        sg = g->toSeqStringGraph(seqGraphIds);
        if (dumping())
            dumpGraph(*sg, dumpName(refHaplotype, "%s-sequenceGraph.%d.0.1.initial_seqgraph.dot", k),
                      graphOutput, debugFlags, pruneFactor);
        if (stageObserver)
            stageObserver->seqGraph(dumpName(refHaplotype, "%s-sequenceGraph.%d.0.1.initial_seqgraph.dot", k),
                                    *sg);
    }
    {
        static Timer* t = timer("\"assemble_sg_clean\"");
        ScopedTimer st(t);
        // Without the cleanup this value stands, so the raw sequence graph goes on to the path
        // search.
        AssemblyResult::AssemblyStatus status = AssemblyResult::HAS_VARIATION;
        if (!skipSeqGraphCleanup) {
            if (graphOutput)
                hcLogger().info("Using kmer size of %d in read threading assembler", g->kmerSize);
            if (dumping())
                dumpGraph(*sg, dumpName(refHaplotype, "%s-sequenceGraph.%d.0.2.initial_seqgraph.dot", k),
                          graphOutput, debugFlags, pruneFactor);
            fixRefSourceSink(*sg);
            status = cleanupSeqGraph(*sg);
        }
        // The result keeps a plain pointer to the graph, taken before ownership moves to `out`;
        // the move does not change the address. The two must stay together, as the pointer is good
        // only while `out.graph` lives.
        out.result = std::make_unique<AssemblyResult>(status, sg.get());
        out.graph = std::move(sg);
    }
    return out;
}

// Cuts off what leads into the reference source and what follows the reference sink, so that paths
// can begin and end there. Only edges go; vertices left without edges are removed later by
// cleanupSeqGraph. Without a sink nothing is changed, not even at the source.
void HCLocalAssembler::fixRefSourceSink(SeqStringGraph& g) {
    SeqStringGraph::Vertex source = locateSource(g), sink = locateSink(g);
    if (!sink) return;
    auto strip = [&](SeqStringGraph::Vertex from, bool incoming) {
        const auto& first = incoming ? from->in : from->out;
        // A copy, because removing edges changes the vertex's own lists during the walk.
        std::vector<SeqStringGraph::Edge> queue(first.begin(), first.end());
        std::unordered_set<SeqStringGraph::Edge> gone; // membership only; nothing is added meanwhile
        for (size_t i = 0; i < queue.size(); ++i) {
            SeqStringGraph::Edge e = queue[i];
            // An edge can be queued more than once, and a removed one must not be read again, so
            // `gone` is tested before its data. Reference edges are kept and the walk does not go
            // past them. For a->b->source without reference edges, b->source is removed first and
            // then a->b.
            if (gone.count(e) || e->data.isRef) continue;
            SeqStringGraph::Vertex next = incoming ? SeqStringGraph::source(e) : SeqStringGraph::target(e);
            for (auto x : incoming ? next->in : next->out) queue.push_back(x);
            gone.insert(e);
            g.removeEdge(e);
        }
    };
    if (source) strip(source, true);
    // When no source was found, the sink side is stripped only if the sink came from the search
    // and not from the graph's own record.
    if (source || !g.refSink) strip(sink, false);
}

// Reduces the graph to what is connected to the reference and merges what can be merged. FAILED
// means a simplification did not succeed, and REFERENCE_ONLY that a reference end is missing
// afterwards; assemble searches neither.
AssemblyResult::AssemblyStatus HCLocalAssembler::cleanupSeqGraph(SeqStringGraph& g) {
    char P[64];
    snprintf(P, sizeof P, "sequenceGraph.%d.", g.kmerSize);
    auto dump = [&](const char* suffix) {
        if (dumping()) dumpGraph(g, std::string(P) + suffix, graphOutput, debugFlags, pruneFactor);
        if (stageObserver) stageObserver->seqGraph(std::string(P) + suffix, g);
    };
    dump("1.dot");
    GRAPH::zipGraph(g);
    dump("2.zipped.dot");
    for (auto v : g.vertices()) {
        // Without a recorded source the count is read afresh for each vertex, so a vertex that is
        // the last one left is kept.
        const bool source = g.refSource ? v == g.refSource : g.vertexCount() == 1;
        if (v->in.empty() && v->out.empty() && !source) g.removeVertex(v);
    }
    dump("3.removeSingletonOrphanVertices.dot");
    if (SeqStringGraph::Vertex source = locateSource(g)) {
        // Floods from the source along edges in both directions: 0 is unseen, 1 is waiting on the
        // stack, 4 is done. Colouring on push puts each vertex on the stack once, also where the
        // graph has cycles. What never reaches 4 has no connection to the source and is removed.
        for (auto& n : g.vertexNodes()) n.color = 0;
        std::vector<SeqStringGraph::Vertex> stack{source};
        source->color = 1;
        while (!stack.empty()) {
            auto v = stack.back();
            stack.pop_back();
            v->color = 4;
            for (auto e : v->out)
                if (!e->target->color) {
                    e->target->color = 1;
                    stack.push_back(e->target);
                }
            for (auto e : v->in)
                if (!e->source->color) {
                    e->source->color = 1;
                    stack.push_back(e->source);
                }
        }
        for (auto v : g.vertices())
            if (v->color != 4) g.removeVertex(v);
    } else {
        // No reference start at all: the graph is emptied, and the test for source and sink
        // further down then reports REFERENCE_ONLY.
        for (auto v : g.vertices()) g.removeVertex(v);
    }
    dump("3.pruned.dot");
    if (!GRAPH::simplifyGraph(debugFlags & 4, g, std::string(P) + "1_", 2147483647))
        return AssemblyResult::FAILED;
    dump("4.merged.dot");
    if (!locateSource(g) || !locateSink(g)) return AssemblyResult::REFERENCE_ONLY;
    StringGraphUtil::removePathsNotConnectedToRef(g);
    // Runs a second time because dropping paths can leave vertices that are now mergeable.
    if (!GRAPH::simplifyGraph(debugFlags & 4, g, std::string(P) + "2_", 2147483647))
        return AssemblyResult::FAILED;
    // A graph merged into one vertex has no edge left. The added vertex holds no bases, so a path
    // through it spells the same sequence, and the status is still HAS_VARIATION.
    if (g.vertexCount() == 1) {
        auto only = g.vertices().front();
        auto empty = g.addSeqVertex("");
        g.addOrMergeEdge(only, empty, GRAPH::SimpleEdge(0, true));
    }
    dump("5.final.dot");
    return AssemblyResult::HAS_VARIATION;
}

// Spells the reference path by following the first reference edge out of each vertex. The
// haplotype must be a prefix of it: ACGTAA passes for ACGT, while ACG draws a warning.
void HCLocalAssembler::sanityCheckReferenceGraph(SeqStringGraph& g, const Haplotype& refHaplotype) {
    SeqStringGraph::Vertex source = locateSource(g), sink = locateSink(g);
    if (!source || !sink) {
        hcLogger().warn("Reference path of %s has no %s", g.toString().c_str(), source ? "sink" : "source");
        return;
    }
    std::string path = source->data.sequence;
    for (SeqStringGraph::Vertex v = source; v != sink;) {
        SeqStringGraph::Vertex next = nullptr;
        for (auto e : v->out)
            if (e->data.isRef) {
                next = e->target;
                break;
            }
        if (!next) break;
        path += next->data.sequence;
        v = next;
    }
    const std::string hap(refHaplotype.bases, refHaplotype.length());
    if (path.size() < hap.size() || path.compare(0, hap.size(), hap) != 0)
        hcLogger().warn(
            "Mismatch between the reference haplotype and the reference path. for graph %s graph = %s "
            "haplotype = %s",
            g.toString().c_str(), path.c_str(), hap.c_str());
}

// Adds each usable path as a haplotype with its score and cigar. A graph whose path search fails
// is skipped and the others still count.
void HCLocalAssembler::findBestPaths(const std::vector<SeqStringGraph*>& graphs,
                                     const Haplotype& refHaplotype, AssemblyResultSet& result) {
    if (refHaplotype.length() == 0) {
        hcLogger().warn("Warning in Smith-Waterman: zero ref length");
        return;
    }
    std::unordered_map<std::string, Cigar> aligned; // cigars of single alignments, by path bases
    for (SeqStringGraph* g : graphs) {
        std::vector<HaplotypeInfo> paths;
        if (!GRAPH::findKBestPaths(*g, maxPathsPerGraph, paths, false)) {
            if (graphOutput)
                hcLogger().info("No paths in the graph of kmer size %d: it holds a cycle", g->kmerSize);
            continue;
        }
        static Timer* t = timer("\"assemble_computecigar\"");
        ScopedTimer st(t);
        // Points into `paths`, which must not change until the last loop is done.
        std::vector<const HaplotypeInfo*> alts;
        for (const HaplotypeInfo& p : paths) {
            if (p.isRef) {
                if (p.bases.size() != refHaplotype.length()) continue; // a reference path of another length
                Haplotype h(p.bases.data(), p.bases.size(), refHaplotype.loc, true);
                h.score = p.score;
                // A reference path of equal length needs no alignment; for 300 bases its cigar is
                // 300M.
                h.cigar.add(static_cast<int>(p.bases.size()), M);
                result.add(&h);
            } else {
                alts.push_back(&p);
            }
        }
        if (alts.empty()) continue;
        const bool logging = graphOutput || (debugFlags & 4);
        std::vector<Cigar> cigars;
        // Large sets are aligned together and neither read nor fill the cache, which holds cigars
        // of single alignments only.
        if (alts.size() >= kAlignBatchMinimum) {
            std::vector<std::pair<const char*, int>> seqs;
            for (auto* p : alts) seqs.push_back({p->bases.data(), static_cast<int>(p->bases.size())});
            cigars = alignAllToReference(refHaplotype.bases, static_cast<int>(refHaplotype.length()), seqs);
        } else {
            // Alone, each path's cigar depends on its bases only, and the
            // graphs of the k-mer sizes mostly find the same paths: a path
            // met before reuses its cigar, and one already in the set (which
            // would not be added again) is not aligned at all.
            cigars.resize(alts.size());
            for (size_t i = 0; i < alts.size(); ++i) {
                const std::string& b = alts[i]->bases;
                const Haplotype probe(b.data(), b.size(), refHaplotype.loc);
                // The entry's cigar stays empty, and the last loop passes over it. With logging on
                // the shortcut is off, so that every path that passes the tests is reported for
                // each graph.
                if (!logging && result.uniqueHaplotypes.count(const_cast<Haplotype*>(&probe))) continue;
                auto it = aligned.find(b);
                if (it == aligned.end()) {
                    Cigar c;
                    if (!alignToReference(refHaplotype.bases, static_cast<int>(refHaplotype.length()),
                                          b.data(), static_cast<int>(b.size()), c))
                        c.clear();
                    it = aligned.emplace(b, std::move(c)).first;
                }
                cigars[i] = it->second;
            }
        }
        for (size_t i = 0; i < alts.size(); ++i) {
            const Cigar& c = cigars[i];
            if (c.empty() || cigarHasNOp(c)) continue;
            const int refLen = c.getReferenceLength();
            // The alignment must consume the whole reference. Over 300 bases 100M5D195M does (100
            // + 5 + 195), but 100M5I195M covers only 295 and is dropped. Both tests together mean
            // that a reference shorter than 30 bases gets no alternatives.
            if (refLen < 30 || static_cast<size_t>(refLen) != refHaplotype.length()) continue;
            Haplotype h(alts[i]->bases.data(), alts[i]->bases.size(), refHaplotype.loc, false);
            h.score = alts[i]->score;
            h.cigar = c;
            result.add(&h);
            if (graphOutput || (debugFlags & 4))
                hcLogger().info("Adding haplotype %s from graph with kmer %d", c.toString().c_str(),
                                g->kmerSize);
        }
    }
}

} // namespace quiravel
