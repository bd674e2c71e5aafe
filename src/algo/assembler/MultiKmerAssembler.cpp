/*
 * Turns the reads of one region into candidate haplotypes with cigars against the reference.
 * addReads builds the sequence list that assemble consumes. assemble settles the k-mer limits,
 * puts the reference into the result and has buildKmerPathGraph thread the reads once at the
 * smallest k-mer size and then grow the path graph one base at a time. Only a graph with status
 * HAS_VARIATION reaches selectHaplotypes, which enumerates its paths, ranks them if there are too
 * many, and passes them to computeCigar or computeCigarIterative. The reference must already be in
 * the result by then, because the iterative variant uses it as its first anchor.
 */
#include "algo/assembler/MultiKmerAssembler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqKmerGraph.h"
#include "algo/assembler/SmithWaterman.h"
#include "base/Check.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// The function-local static is built on the first call, so the logger exists no matter which
// static initializer asks for it first.
Logger& hcLogger() {
    static Logger logger("HCAssembler");
    return logger;
}
const Logger& kHcLoggerAtStart = hcLogger(); // made before main

using GRAPH::KmerPathGraph;
using GRAPH::SeqKmerGraph;
using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

// Everything except an interior vertex with one edge in and one out counts, and both reference
// ends count whatever their degree. buildKmerPathGraph adds these up after pruning to judge
// whether the region is too tangled to go on with.
bool isBranch(const SeqKmerGraph& g, const SeqKmerGraph::VertexNode& v) {
    return v.out.size() != 1 || v.in.size() != 1 || v.data.kmerId == g.refSourceKmerId ||
           v.data.kmerId == g.refSinkKmerId;
}

// With a known refSource only that vertex qualifies. Otherwise the source is a vertex where the
// reference begins: no reference edge comes in and at least one goes out.
bool isChainSource(const SeqKmerGraph& g, const SeqKmerGraph::VertexNode& v) {
    if (g.refSource) return &v == g.refSource;
    for (auto e : v.in)
        if (e->data.isRef) return false;
    for (auto e : v.out)
        if (e->data.isRef) return true;
    // A graph of one vertex may have no edge to show where the reference begins, so its sole
    // vertex counts as the source. pruneWeakChains then leaves it in place instead of emptying the
    // graph.
    return g.vertexCount() == 1;
}

// Keeps every unbranched chain that the reference or at least pruneFactor
// reads of one sample support; edges outside any chain (an unbranched cycle
// no chain reaches) go as well.
void pruneWeakChains(SeqKmerGraph& g, int pruneFactor) {
    // Colour 1 will mean "keep". The reset matters because every edge still at 0 after the walks
    // is deleted below.
    for (auto& e : g.edgeNodes()) e.color = 0;
    // A walk stops at a vertex that branches, merges, dead-ends or is a chain source. This bound
    // ends it after at most edgeCount() + 1 edges in any case.
    const size_t maxLen = g.edgeCount();
    for (auto& v : g.vertexNodes()) {
        // A merge vertex with a single out-edge starts a chain too, because the walk below halts
        // in front of any vertex with several in-edges. Without this case the edges behind a merge
        // would never be coloured.
        const bool start =
            v.out.size() > 1 || v.in.size() > 1 || isChainSource(g, v) || (v.in.empty() && v.out.size() == 1);
        if (!start) continue;
        for (auto first : v.out) {
            std::vector<SeqKmerGraph::Edge> chain{first};
            for (auto cur = first->target; cur->out.size() == 1 && cur->in.size() <= 1 &&
                                           !isChainSource(g, *cur) && chain.size() <= maxLen;
                 cur = chain.back()->target)
                chain.push_back(cur->out.front());
            // One strong edge saves its whole chain. With pruneFactor 2, edge weights 1, 1, 3 keep
            // all three edges, while 1, 1, 1 loses all three unless one is a reference edge.
            // Deciding per edge would cut holes into supported chains.
            bool keep = false;
            for (auto e : chain)
                if (e->data.isRef || static_cast<int>(e->data.pruneWeight()) >= pruneFactor) keep = true;
            if (keep)
                for (auto e : chain) e->color = 1;
        }
    }
    for (auto e : g.edges())
        if (!e->color) g.removeEdge(e);
    // Vertices go only after the edges, since removing edges is what isolates them. The chain
    // source stays even when nothing is attached to it.
    for (auto v : g.vertices())
        if (v->in.empty() && v->out.empty() && !isChainSource(g, *v)) g.removeVertex(v);
}

// The k-mer size from which the graph's shape can change again.
int nextTopologyChange(const KmerPathGraph& g, int maxKmerSize) {
    // Two things can alter the shape: a vertex with several paths in and several out, which can
    // change at the very next size and so returns g.k, and a path from a merging vertex to a
    // branching one, which shrinks to a single k-mer once k reaches its length. With g.k 25,
    // maxKmerSize 100 and such a path of 40 bases the answer is 40; with neither it is 100.
    int best = maxKmerSize;
    for (const auto& v : g.kmers)
        if (!v.not_valid && v.in_paths.size() >= 2 && v.out_paths.size() >= 2) return g.k;
    for (const auto& p : g.paths) {
        if (p.not_valid) continue;
        if (g.kmers[static_cast<size_t>(p.start_kmer_id)].in_paths.size() >= 2 &&
            g.kmers[static_cast<size_t>(p.end_kmer_id)].out_paths.size() >= 2)
            best = std::min(best, static_cast<int>(p.seq.size()));
    }
    return best;
}

std::string dumpName(const Haplotype& ref, const std::string& suffix) {
    // The contig name comes from the input files: keep it inside the
    // dump's own file name.
    std::string loc = ref.loc.contigName ? ref.loc.toString() : std::string("region");
    std::replace(loc.begin(), loc.end(), '/', '_');
    return loc + suffix;
}

// The sequences of `reads` with equal bases [start, stop) as one entry
// carrying their summed weight, in first-seen order. Haplotype ranking asks
// of a sequence only its bases and weight, and sequences with the same bases
// meet the same haplotypes, so the folded list ranks exactly as the full one
// while deep data with many identical reads costs what its distinct reads
// cost.
void foldIdenticalSequences(const GRAPH::ReadSequenceList& reads, GRAPH::ReadSequenceList& folded) {
    // The keys are views into the bases of `reads`, so those bases must stay put while the index
    // lives. No sequence text is copied for the lookup.
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(reads.sequences.size());
    folded.sequences.reserve(reads.sequences.size());
    for (const GRAPH::ReadSequence& s : reads.sequences) {
        const std::string_view key(s.bases + s.start, static_cast<size_t>(s.stop - s.start));
        // emplace offers the position the next new entry would get and, for a known key, hands
        // back the stored position instead. ACGT with count 1, ACGG with 1 and ACGT with 2 fold
        // into two entries with counts 3 and 1.
        const auto at = index.emplace(key, folded.sequences.size());
        if (at.second)
            folded.sequences.push_back(s);
        else
            folded.sequences[at.first->second].count += s.count;
    }
}

// For 5S20M3S this gives 5 and trailingClip gives 3. Both return 0 for an empty cigar, so callers
// can use the results directly as offsets into the bases.
int leadingClip(const Cigar& c) {
    return !c.empty() && Cigar::getOp(c.front()) == S ? static_cast<int>(Cigar::getLength(c.front())) : 0;
}
int trailingClip(const Cigar& c) {
    return !c.empty() && Cigar::getOp(c.back()) == S ? static_cast<int>(Cigar::getLength(c.back())) : 0;
}
} // namespace

void MultiKmerAssembler::estimateParameter(int avgReadLen) {
    estimateKmerParameters(estimateParams, minDp, avgReadLen, maxPruneFactor, minKmerSize, pruneFactor);
}

// Below the minimum depth the configured parameters are left untouched, and the return value tells
// the caller so.
bool MultiKmerAssembler::estimateParameterIfDeep(int avgReadLen) {
    static Timer* t = Timer::get("\"estimateParameter\"");
    ScopedTimer st(t);
    if (minDp < estimateParams.minDepth) return false;
    estimateParameter(avgReadLen);
    return true;
}

void MultiKmerAssembler::normalizeHapCigar(const Haplotype& ref, Haplotype& hap) {
    Cigar out;
    auto emit = [&](int n, CigarOperator op) {
        if (n > 0) out.add(n, op);
    };
    int refPos = hap.loc.start - ref.loc.start, hapPos = 0;
    int refStart = -1, hapStart = -1; // the open difference block, if refStart >= 0
    int32_t start = hap.loc.start;
    const int refLen = static_cast<int>(ref.length());
    // A block closes at the first matching base after it.
    auto closeBlock = [&]() {
        // A block that begins at the first haplotype base has no match in front to hold it, so it
        // becomes a soft clip and the start moves to the first matching reference base. If it is a
        // pure deletion, the clip length is 0, nothing is emitted and only the start moves.
        if (hapStart == 0) {
            start = ref.loc.start + refPos;
            emit(hapPos, S);
        } else {
            const int dr = refPos - refStart, dh = hapPos - hapStart;
            if (dr == dh) {
                emit(dr, M);
            } else if (dr < dh) {
                emit(dr, M);
                emit(dh - dr, I);
            } else {
                emit(dh, M);
                emit(dr - dh, D);
            }
        }
        refStart = hapStart = -1;
    };
    // Neighbouring differences, such as an insertion followed by a mismatch, extend a block that
    // is already open, so its start is recorded only once.
    auto openBlock = [&]() {
        if (refStart < 0) {
            refStart = refPos;
            hapStart = hapPos;
        }
    };
    for (uint32_t e : hap.cigar) {
        const int n = static_cast<int>(Cigar::getLength(e));
        switch (Cigar::getOp(e)) {
            case M:
            case EQ:
            case X: {
                int match = 0;
                for (int j = 0; j < n; ++j, ++refPos, ++hapPos) {
                    // Positions outside the reference or past the haplotype's end count as
                    // different. The bounds are tested first, so neither base array is read out of
                    // range.
                    const bool same = refPos >= 0 && refPos < refLen &&
                                      static_cast<size_t>(hapPos) < hap.len &&
                                      hap.bases[hapPos] == ref.bases[refPos];
                    if (same) {
                        if (refStart >= 0) {
                            // The block ends before this base, so the closing runs while refPos
                            // and hapPos still point at it; the base itself then starts a new
                            // match run of length 1.
                            closeBlock();
                            match = 1;
                        } else {
                            ++match;
                        }
                    } else if (refStart < 0) {
                        emit(match, M);
                        match = 0;
                        openBlock();
                    }
                }
                if (match > 0) {
                    // Opening a block zeroes `match` and closing one sets it to 1, so a pending
                    // match run and an open block cannot coexist.
                    QV_CHECK(refStart == -1);
                    emit(match, M);
                }
                break;
            }
            case I:
            case S:
                openBlock();
                hapPos += n;
                break;
            case D:
                openBlock();
                refPos += n;
                break;
            default:
                fprintf(stderr, "invalid orgCigar op %d in haplotype\n", static_cast<int>(Cigar::getOp(e)));
                QV_CHECK(false);
        }
    }
    if (refStart >= 0) emit(hapPos - hapStart, S);
    hap.loc.start = start;
    hap.loc.end = start + out.getReferenceLength();
    hap.cigar = out;
}

// Collects the reference, the active alleles and then the clipped reads into one list. With
// maskInactiveMismatches set, a read base that disagrees with the reference at an inactive
// position keeps its letter but gets quality 0.
std::unique_ptr<GRAPH::ReadSequenceList>
MultiKmerAssembler::addReads(const std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                             const std::vector<Haplotype*>& activeAlleles, FILE* debugFile, int minLength,
                             const std::vector<double>& positionScores) const {
    static Timer* t = Timer::get("\"assemble_addRead\"");
    ScopedTimer st(t);
    auto list = std::make_unique<GRAPH::ReadSequenceList>(minLength, static_cast<int8_t>(minBaseQuality));
    list->addReference(refHaplotype.bases, static_cast<int32_t>(refHaplotype.length()));
    for (const Haplotype* a : activeAlleles)
        list->addActiveAllele(a->bases, static_cast<int32_t>(a->length()));
    const int64_t refStart = refHaplotype.loc.start;
    const int64_t refLen = static_cast<int64_t>(refHaplotype.length());
    // Only positions that have both a reference base and a score can be masked. With no scores
    // this is 0 and the masking pass is skipped.
    const int64_t scored = std::min<int64_t>(refLen, static_cast<int64_t>(positionScores.size()));
    if (debugFile) {
        fprintf(debugFile, "sorted read clips : \n");
        fprintf(debugFile, "active locus in active region:\n");
        for (size_t i = 0; i < positionScores.size(); ++i)
            if (positionScores[i] < activeThreshold)
                fprintf(debugFile, "%lu:%f ", static_cast<unsigned long>(i + static_cast<uint64_t>(refStart)),
                        positionScores[i]);
        fprintf(debugFile, "\n");
    }
    // One buffer for every clip whose qualities change, addressed by query
    // offset like the read's own.
    std::vector<uint8_t> scratch;
    for (size_t k = 0; k < clips.size(); ++k) {
        const ReadClip& c = clips[k];
        const Read& r = *c.read;
        const uint8_t* quals = r.getQuals();
        const char* bases = r.getBases();
        // Switches `quals` from the read's own array to the shared buffer on the first change, so
        // the read itself is never modified and an unchanged clip costs no copy. Later calls for
        // the same clip return at once, which keeps bases already set to 0.
        auto own = [&] {
            if (quals == scratch.data()) return;
            // The buffer is sized to eoff rather than to the clip's length because it is indexed
            // by query offset; entries below soff may hold leftovers from an earlier clip. The
            // next clip that needs the buffer overwrites it, so nothing may rely on these
            // qualities after addRead returns.
            if (scratch.size() < static_cast<size_t>(c.eoff)) scratch.resize(static_cast<size_t>(c.eoff));
            if (c.mate)
                c.getQuals(scratch.data() + c.soff);
            else
                std::copy(quals + c.soff, quals + c.eoff, scratch.data() + c.soff);
            quals = scratch.data();
        };
        // A clip with a mate takes its qualities from the clip, not from the read, so the switch
        // has to come before the masking and before anything reads `quals`.
        if (c.mate) own();
        if (maskInactiveMismatches && scored > 0) {
            CigarIterator it;
            it.init(r, c.sloc, c.eloc, CigarIterator::kMatch);
            while (it.next(r)) {
                for (uint32_t p = it.rstart; p < it.rend; ++p) {
                    // Reference positions become offsets into the region: with refStart 1000,
                    // position 1012 is offset 12. An aligned block may reach beyond the scored
                    // range or the clip, and those bases are skipped.
                    const int64_t i = static_cast<int64_t>(p) - refStart;
                    const int32_t q = static_cast<int32_t>(it.qstart + (p - it.rstart));
                    if (i < 0 || i >= scored || q < c.soff || q >= c.eoff) continue;
                    // A low score marks an active position. Mismatches there may be real variation
                    // and keep their quality.
                    if (positionScores[static_cast<size_t>(i)] < activeThreshold) continue;
                    // Both sides are upper-cased, so a lower-case base does not count as a
                    // mismatch.
                    if (toupper(static_cast<unsigned char>(bases[q])) ==
                        toupper(static_cast<unsigned char>(refHaplotype.bases[i])))
                        continue;
                    own();
                    scratch[static_cast<size_t>(q)] = 0;
                }
            }
        }
        const char* sample = r.rg ? r.rg->sample : nullptr;
        if (debugFile) {
            fprintf(debugFile, "%s %d:%u:%s\n", sample ? sample : "", static_cast<int>(k),
                    static_cast<unsigned>(c.sloc + 1), r.name ? r.name : "");
            for (int32_t q = c.soff; q < c.eoff; ++q) fputc(bases[q], debugFile);
            fprintf(debugFile, " Q:");
            // Qualities are printed as characters offset by 33, so quality 30 appears as '?'.
            for (int32_t q = c.soff; q < c.eoff; ++q) fputc(quals[q] + 33, debugFile);
            fprintf(debugFile, "\n");
        }
        list->addRead(sample, r.name, bases, quals, c.soff, c.eoff);
    }
    return list;
}

void MultiKmerAssembler::assemble(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                                  AssemblyResultSet& result) {
    const int refLen = static_cast<int>(refHaplotype.length());
    // The limit rises to the longest sequence in the list but never exceeds the reference length.
    // A configured 100 with longest sequence 151 gives 151 on a 400-base reference and 80 on an
    // 80-base one. The member itself is overwritten, and buildKmerPathGraph reads it from there.
    maxKmerSize = std::min(std::max(maxKmerSize, reads->maxLength), refLen);
    const int avgReadLen = reads->count ? static_cast<int>(reads->totalLength / reads->count) : 0;
    // This has to run before buildKmerPathGraph, which reads minKmerSize and pruneFactor from the
    // members.
    estimateParameterIfDeep(avgReadLen);
    if (debugFlags & 4)
        fprintf(stderr,
                "MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d "
                "maxKmerSize=%d "
                "pruneFactor=%d\n",
                minDp, estimateParams.af, avgReadLen, minKmerSize, maxKmerSize, pruneFactor);
    // The reference goes in before anything can fail, so the result holds it even when the
    // assembly gives up.
    result.add(&refHaplotype);
    std::unique_ptr<KmerPathAssembly> assembly;
    {
        static Timer* t = Timer::get("\"assemble\"");
        ScopedTimer st(t);
        assembly = buildKmerPathGraph(reads, refHaplotype);
    }
    if (assembly->status == AssemblyResult::HAS_VARIATION) {
        static Timer* t = Timer::get("\"findHaplotype\"");
        ScopedTimer st(t);
        selectHaplotypes(assembly.get(), refHaplotype, result, reads);
    }
}

// Builds and prunes the k-mer graph at minKmerSize, converts it, then raises k until no loop or
// long indel is left and no further change of shape is expected. On the early returns the assembly
// has neither graph nor isolated list, which is why selectHaplotypes tests both pointers.
std::unique_ptr<KmerPathAssembly> MultiKmerAssembler::buildKmerPathGraph(GRAPH::ReadSequenceList* reads,
                                                                         const Haplotype& refHaplotype) {
    auto out = std::make_unique<KmerPathAssembly>();
    const int refLen = static_cast<int>(refHaplotype.length());
    if (maxKmerSize > refLen || maxKmerSize < minKmerSize) return out;
    const bool debug = graphOutput || (debugFlags & 4);
    auto current = std::make_unique<KmerPathGraph>();
    auto scratch = std::make_unique<KmerPathGraph>();
    {
        // The factory, builder and k-mer graph are needed only up to the conversion. This block
        // releases them before the k-mer size grows, and only *current carries on.
        KMerFactory factory;
        IdFactory ids(0);
        GRAPH::ReadSequenceKmerGraphBuilder builder(factory, *reads, minKmerSize, false, graphOutput,
                                                    static_cast<char>(minBaseQuality), 1, true);
        std::unique_ptr<SeqKmerGraph> graph;
        {
            static Timer* t = Timer::get("\"assemble_buildGraph\"");
            ScopedTimer st(t);
            graph = builder.buildThreadingGraph(ids, debugFlags);
        }
        char buf[256];
        if (debug) {
            snprintf(buf, sizeof buf, "-sequenceGraph.%d.0.0.raw_readthreading_graph.dot", minKmerSize);
            dumpGraph(*graph, dumpName(refHaplotype, buf), graphOutput, debugFlags, pruneFactor);
        }
        if (pruneFactor > 0) {
            static Timer* t = Timer::get("\"assemble_kg_op1\"");
            ScopedTimer st(t);
            pruneWeakChains(*graph, pruneFactor);
        }
        // Counted after pruning, so that chains made of weak reads do not push a region over the
        // limit.
        int branches = 0;
        for (const auto& v : graph->vertexNodes()) branches += isBranch(*graph, v);
        if (debug) {
            snprintf(buf, sizeof buf, "-sequenceGraph.%d.0.0.pruneLowWeightChains_%d_%d.dot", minKmerSize,
                     pruneFactor, branches);
            dumpGraph(*graph, dumpName(refHaplotype, buf), graphOutput, debugFlags, pruneFactor);
        }
        if (branches > maxNonPathVertices) {
            hcLogger().warn("failed to assemble %s due to big non_path_vertex_num %d\n",
                            refHaplotype.loc.toString().c_str(), branches);
            return out;
        }
        static Timer* t = Timer::get("\"assemble_convert_kmergarph\"");
        ScopedTimer st(t);
        convertKmerGraphToKmerPathGraph(factory, *graph, *current, builder);
        if (debug) {
            fprintf(stderr, "Converted ");
            current->print(stderr);
        }
    }
    auto isolated = std::make_unique<std::vector<HaplotypeInfo>>();
    // hasLoop starts out true so that the first round examines the converted graph. Once markLoops
    // finds none, the flag stays false and loops are not looked for again.
    bool hasLoop = true, longIndel = false;
    int topChange = 0;
    static Timer* tFixup = Timer::get("\"assemble_kp_fixup\"");
    static Timer* tCheck = Timer::get("\"assemble_kp_check\"");
    // Moves the status, the graph and the isolated list into the result and gives it away. `out`
    // and `isolated` are empty afterwards, so each use must be the last act of the function.
    auto finish = [&](AssemblyResult::AssemblyStatus status, std::unique_ptr<KmerPathGraph> g) {
        out->status = status;
        out->graph = std::move(g);
        out->isolated = std::move(isolated);
        return std::move(out);
    };
    // At the top of a round `current` is the graph for k - 1, and the round builds the one for k
    // in `scratch`. Sizes above maxKmerSize are tried only while a loop or a long indel remains.
    for (int k = minKmerSize + 1;; ++k) {
        if (k > maxKmerSize && !hasLoop && !longIndel)
            return finish(AssemblyResult::HAS_VARIATION, std::move(current));
        // No k-mer longer than the reference can be taken from it. A long indel still present here
        // is accepted, but a loop means failure.
        if (k > refLen) {
            if (!hasLoop) return finish(AssemblyResult::HAS_VARIATION, std::move(current));
            if (debugFlags & 4) fprintf(stderr, "Failed to assemble, still has loop!\n");
            return finish(AssemblyResult::FAILED, std::move(current));
        }
        {
            ScopedTimer st(tFixup, ScopedTimer::kSampled);
            bool connect = true;
            // Long indels are looked for only once the loops are gone, and then each round until
            // none is found. While either problem exists, vertices with a single path in or out
            // are not connected through.
            if (hasLoop) {
                hasLoop = current->markLoops();
                if (hasLoop) {
                    connect = false;
                    if (debugFlags & 4) fprintf(stderr, "Graph has loop\n");
                } else {
                    longIndel = current->hasLongIndel(maxIndelSize);
                }
            } else if (longIndel) {
                longIndel = current->hasLongIndel(maxIndelSize);
            }
            if (longIndel) {
                connect = false;
                if (debugFlags & 4) fprintf(stderr, "Graph has long indel\n");
            }
            // Isolated k-mers are kept only from a third of the maximum size on. With maxKmerSize
            // 150 those met below k = 50 are deleted without becoming candidates.
            GRAPH::fixupKmerPathGraph(*current, *scratch, *isolated, k >= maxKmerSize / 3, debug, connect);
        }
        // The last answer holds until k passes it: after a prediction of 40 the graph is not
        // examined again before k = 41. A prediction at or above maxKmerSize means the remaining
        // rounds would not change the shape, so the graph just built is returned early.
        if (!hasLoop && !longIndel && topChange < k) {
            ScopedTimer st(tCheck, ScopedTimer::kSampled);
            topChange = nextTopologyChange(*scratch, maxKmerSize);
            if (debugFlags & 4) fprintf(stderr, "next_kmersize_top_change is %d\n", topChange);
            if (topChange >= maxKmerSize) return finish(AssemblyResult::HAS_VARIATION, std::move(scratch));
        }
        // The new graph becomes the source of the next round, and the old one becomes the
        // destination that fixupKmerPathGraph resets, so two graphs serve for all sizes.
        std::swap(current, scratch);
    }
}

// Gathers the graph's paths and the isolated k-mers, cuts them down to maxHaplotypes by read
// support when there are more, and aligns what remains. When the path enumeration gives up,
// nothing is added to the result.
void MultiKmerAssembler::selectHaplotypes(KmerPathAssembly* assembly, const Haplotype& refHaplotype,
                                          AssemblyResultSet& result, GRAPH::ReadSequenceList* reads) {
    if (refHaplotype.length() == 0) {
        hcLogger().warn("Warning in Smith-Waterman: zero ref length");
        return;
    }
    std::vector<HaplotypeInfo> paths;
    if (assembly->graph && !assembly->graph->findPaths(paths, (debugFlags & 4) != 0)) {
        hcLogger().warn("Too many paths in k-mer path graph, region %s skipped",
                        refHaplotype.loc.toString().c_str());
        return;
    }
    if (assembly->isolated) paths.insert(paths.end(), assembly->isolated->begin(), assembly->isolated->end());
    if (static_cast<int>(paths.size()) > maxHaplotypes) {
        const size_t nSeq = reads->sequences.size();
        // Ranking costs about paths times sequences. For 20000 paths and 5000 sequences the
        // product is 100000000, just over the limit; ranking is then skipped and all the paths go
        // on to the alignment.
        if (paths.size() * nSeq > 99999999) {
            hcLogger().warn("skip selectHaplotype %s due to big read number %lu and big hap number %lu\n",
                            refHaplotype.loc.toString().c_str(), static_cast<unsigned long>(nSeq),
                            static_cast<unsigned long>(paths.size()));
        } else {
            static Timer* t = Timer::get("\"selectHaplotype\"");
            ScopedTimer st(t);
            std::vector<const char*> texts;
            // These pointers refer to the strings in `paths`, which must therefore stay unchanged
            // until evaluateHaps has returned.
            for (const auto& p : paths) texts.push_back(p.bases.c_str());
            std::vector<HapCoverInfo> ranking;
            GRAPH::ReadSequenceList folded(reads->minLength, reads->minBaseQuality);
            foldIdenticalSequences(*reads, folded);
            evaluateHaps(folded, texts, ranking);
            std::vector<HaplotypeInfo> kept;
            // Takes entries from the front of the ranking, so `paths` ends up in ranking order.
            // The strings are moved out, and the leftovers disappear with the swap.
            for (size_t i = 0; i < ranking.size() && static_cast<int>(kept.size()) < maxHaplotypes; ++i)
                kept.push_back(std::move(paths[static_cast<size_t>(ranking[i].hapIndex)]));
            paths.swap(kept);
        }
    }
    static Timer* t = Timer::get("\"assemble_computecigar\"");
    ScopedTimer st(t);
    if (iterativeCigar)
        computeCigarIterative(paths, result, refHaplotype, debugFlags);
    else
        computeCigar(paths, result, refHaplotype, debugFlags, realignDanglingHaplotypes, minKmerSize);
}

// Sorts the paths into three cases. A reference path gets a plain full-length match, a path from
// source to sink is queued as it is, and a dangling path is first placed by local alignment. The
// queued ones are then aligned to the whole reference together.
void MultiKmerAssembler::computeCigar(std::vector<HaplotypeInfo>& paths, AssemblyResultSet& result,
                                      const Haplotype& refHaplotype, int debugFlags, bool realignDangling,
                                      int minKmerSize) {
    const SMITHWATERMAN::Parameters danglingParameters(1, -4, -6, -1);
    const int L = static_cast<int>(refHaplotype.length());
    const std::string H(refHaplotype.bases, refHaplotype.length());
    const bool dbg = (debugFlags & 4) != 0;
    std::vector<size_t> queued;
    for (size_t i = 0; i < paths.size(); ++i) {
        HaplotypeInfo& hi = paths[i];
        if (hi.isRef) {
            QV_CHECK(refHaplotype.length() == hi.bases.size());
            Haplotype h(hi.bases.data(), hi.bases.size(), refHaplotype.loc, true);
            h.score = hi.score;
            h.cigar.add(L, M);
            result.add(&h);
            continue;
        }
        if (hi.startsAtSource && hi.endsAtSink) {
            queued.push_back(i);
            continue;
        }
        const std::string D = hi.bases;
        Cigar c;
        SWPairwiseAlignmentResult r;
        r.reset(&c);
        SWPairwiseAlignment(SMITHWATERMAN::LOCAL_ALIGNMENT)
            .align(r, H.data(), L, D.data(), static_cast<int>(D.size()), danglingParameters);
        if (dbg)
            fprintf(stderr, "DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", D.c_str(),
                    r.alignment_offset, c.toString().c_str(), r.score);
        // No usable position was found, so the path is dropped: it is neither queued nor added.
        if (r.alignment_offset < 0) {
            if (dbg)
                fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n", D.c_str(),
                        r.alignment_offset);
            hi.bases.clear();
            continue;
        }
        const int stop = r.alignment_offset;
        const int end = stop + c.getReferenceLength();
        QV_CHECK(end <= L);
        // A clip is harmless only where it hangs over an end of the reference. A leading clip with
        // stop 0 has no reference beside it, but the same clip with stop 50 may hide a difference
        // and sets innerClip.
        bool innerClip = false;
        for (size_t j = 0; j < c.size(); ++j) {
            if (Cigar::getOp(c[j]) != S) continue;
            if ((j == 0 && stop == 0) || (j + 1 == c.size() && end == L)) continue;
            innerClip = true;
        }
        const int ls = leadingClip(c), ts = trailingClip(c);
        if (innerClip && realignDangling) {
            Cigar c2;
            SWPairwiseAlignmentResult r2;
            r2.reset(&c2);
            SWPairwiseAlignment(SMITHWATERMAN::LEADING_GAP_OVERHANG)
                .align(r2, H.data() + stop, end - stop, D.data() + ls, static_cast<int>(D.size()) - ls - ts,
                       CigarUtils::swParameters);
            // The unclipped middle has to cover exactly the range the local alignment found.
            // Otherwise the pieces joined below would not line up with the reference.
            if (r2.alignment_offset == 0 && c2.getReferenceLength() == end - stop) {
                if (dbg)
                    fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", D.c_str(),
                            stop, end, c2.toString().c_str());
                // A clipped side keeps its own bases and limits the location, while an unclipped
                // side is filled up from the reference. With L 300, range 50 to 130 and a leading
                // clip of 10, the bases are the path plus 170 reference bases, the cigar is 10S,
                // the realigned part and 170M, and the location starts 50 bases in.
                std::string bases = ls > 0 ? D : H.substr(0, static_cast<size_t>(stop)) + D;
                Cigar cigar;
                if (ls > 0)
                    cigar.add(ls, S);
                else if (stop > 0)
                    cigar.add(stop, M);
                for (uint32_t e : c2) cigar.add(static_cast<int>(Cigar::getLength(e)), Cigar::getOp(e));
                if (ts > 0) {
                    cigar.add(ts, S);
                } else if (end < L) {
                    cigar.add(L - end, M);
                    bases += H.substr(static_cast<size_t>(end));
                }
                GenomeLoc loc = refHaplotype.loc;
                if (ls > 0) loc.start = refHaplotype.loc.start + stop;
                if (ts > 0) loc.end = refHaplotype.loc.start + end;
                Haplotype h(bases.data(), bases.size(), loc, false);
                h.score = hi.score;
                h.cigar = cigar;
                result.add(&h);
            } else if (dbg) {
                fprintf(stderr,
                        "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                        D.c_str(), stop, end, stop + r2.alignment_offset,
                        stop + r2.alignment_offset + c2.getReferenceLength());
            }
            hi.bases.clear();
            continue;
        }
        // Clipped bases are discarded and reference flanks take their place, so the path now spans
        // the region like one from source to sink. For range 50 to 130 of 300 this joins 50 flank
        // bases, the unclipped middle and 170 flank bases.
        hi.bases =
            H.substr(0, static_cast<size_t>(stop)) +
            D.substr(static_cast<size_t>(ls), D.size() - static_cast<size_t>(ls) - static_cast<size_t>(ts)) +
            H.substr(static_cast<size_t>(end));
        queued.push_back(i);
    }
    if (queued.empty()) return;
    std::vector<std::pair<const char*, int>> altSeqs;
    // The pairs point into the strings in `paths`, so these must not change until the alignment is
    // done. The cigars come back in the order of `queued`.
    for (size_t i : queued)
        altSeqs.push_back({paths[i].bases.data(), static_cast<int>(paths[i].bases.size())});
    const std::vector<Cigar> cigars = alignAllToReference(H.data(), L, altSeqs);
    QV_CHECK(altSeqs.size() == cigars.size());
    for (size_t q = 0; q < queued.size(); ++q) {
        const HaplotypeInfo& hi = paths[queued[q]];
        const Cigar& c = cigars[q];
        if (c.empty() || cigarHasNOp(c)) continue;
        const int refSpan = c.getReferenceLength();
        // The alignment must consume the whole reference, because the haplotype is given the full
        // region as its location. With a reference shorter than 30 bases no queued path passes.
        if (refSpan < 30 || refSpan != L) continue;
        Haplotype h(hi.bases.data(), hi.bases.size(), refHaplotype.loc, false);
        h.score = hi.score;
        h.cigar = c;
        result.add(&h);
        if (dbg)
            hcLogger().info("Adding haplotype %s from graph with kmer %d", c.toString().c_str(), minKmerSize);
    }
}

// Accepts one path per round and makes it the next anchor, so a path that resembles an accepted
// haplotype can align to that instead of the reference. Each round with a winner retires exactly
// one path, so 4 paths need at most 4 + 3 + 2 + 1 = 10 scoring alignments.
void MultiKmerAssembler::computeCigarIterative(std::vector<HaplotypeInfo>& paths, AssemblyResultSet& result,
                                               const Haplotype& refHaplotype, int debugFlags) {
    QV_CHECK(result.getHaplotypeCount() == 1);
    const SMITHWATERMAN::Parameters danglingParameters(1, -4, -6, -1);
    const bool dbg = (debugFlags & 4) != 0;
    const Haplotype* refInSet = result.refHaplotype ? result.refHaplotype : result.haplotypes.front();
    // The best alignment of one path over all the anchors tried so far. `offset` and `cigar` are
    // relative to `anchor`, which may be older than the current one.
    struct Record {
        const Haplotype* anchor = nullptr;
        int score = 0;
        int offset = -1;
        Cigar cigar;
        bool done = false;
    };
    std::vector<Record> rec(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) rec[i].done = paths[i].isRef;
    // The accepted haplotypes serve as anchors until the end; their bases
    // live beside them.
    std::deque<std::string> acceptedBases;
    // Appending to a deque leaves existing elements where they are. Y, the recorded anchors and
    // the base pointers into acceptedBases all depend on that.
    std::deque<Haplotype> accepted;
    const Haplotype* Y = refInSet;
    for (;;) {
        if (dbg) {
            fprintf(stderr, "Align to hap :");
            Y->print(stderr, *refInSet, true);
            fprintf(stderr, "\n");
        }
        int winner = -1;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (rec[i].done) continue;
            const HaplotypeInfo& p = paths[i];
            const bool dangling = !(p.startsAtSource && p.endsAtSink);
            Cigar c;
            SWPairwiseAlignmentResult r;
            r.reset(&c);
            SWPairwiseAlignment(dangling ? SMITHWATERMAN::LOCAL_ALIGNMENT
                                         : SMITHWATERMAN::LEADING_GAP_OVERHANG)
                .align(r, Y->bases, static_cast<int>(Y->len), p.bases.data(),
                       static_cast<int>(p.bases.size()),
                       dangling ? danglingParameters : CigarUtils::swParameters);
            if (dbg)
                fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n",
                        dangling ? "Dangling Hap" : "Hap", static_cast<unsigned long>(i), p.bases.c_str(),
                        r.alignment_offset, c.toString().c_str(), r.score);
            // A path that fails against the current anchor cannot win this round, even with a good
            // record from an earlier one, but it stays in play for later anchors.
            if (r.alignment_offset < 0 || r.score < 0) {
                if (dbg)
                    fprintf(
                        stderr,
                        "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                        static_cast<unsigned long>(i), p.bases.c_str(), r.alignment_offset, r.score);
                continue;
            }
            if (c.getReferenceLength() < 30) {
                if (dbg)
                    fprintf(stderr,
                            "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                            static_cast<unsigned long>(i), p.bases.c_str(), c.toString().c_str(),
                            c.getReferenceLength());
                continue;
            }
            // The deduction makes paths from source to sink win first: a dangling score of 200
            // becomes -999800 and loses to any of them, since their scores are at least 0 here.
            const int score = dangling ? r.score - 1000000 : r.score;
            // Only a strictly better score replaces the record, so on a tie the earlier anchor
            // stays.
            if (!rec[i].anchor || rec[i].score < score) {
                rec[i].anchor = Y;
                rec[i].score = score;
                rec[i].offset = r.alignment_offset;
                rec[i].cigar = c;
            }
            if (winner < 0 || rec[i].score > rec[static_cast<size_t>(winner)].score)
                winner = static_cast<int>(i);
        }
        if (winner < 0) break;
        Record& w = rec[static_cast<size_t>(winner)];
        const HaplotypeInfo& p = paths[static_cast<size_t>(winner)];
        const Haplotype& Q = *w.anchor;
        const bool dangling = !(p.startsAtSource && p.endsAtSink);
        int o = w.offset;
        std::string bases;
        Cigar cigar;
        int ts = 0;
        int score = w.score;
        if (!dangling) {
            // The path starts inside the anchor, so the anchor's first bases are put in front as
            // matches. The haplotype then begins where the anchor does, hence the offset 0.
            if (o > 0) {
                bases.assign(Q.bases, static_cast<size_t>(o));
                cigar.add(o, M);
                o = 0;
            }
            bases += p.bases;
            for (uint32_t e : w.cigar) cigar.add(static_cast<int>(Cigar::getLength(e)), Cigar::getOp(e));
        } else {
            // The clips only say where the path's middle lies. That part is aligned again, end to
            // end, to the anchor range it covered, because a local alignment does not have to
            // explain both ends.
            const int ls = leadingClip(w.cigar);
            ts = trailingClip(w.cigar);
            const int wlen = w.cigar.getReferenceLength();
            Cigar c2;
            SWPairwiseAlignmentResult r2;
            r2.reset(&c2);
            SWPairwiseAlignment(SMITHWATERMAN::LEADING_GAP_OVERHANG)
                .align(r2, Q.bases + o, wlen, p.bases.data() + ls, static_cast<int>(p.bases.size()) - ls - ts,
                       CigarUtils::swParameters);
            const char* contig = Q.loc.contigName ? Q.loc.contigName : "";
            if (r2.alignment_offset != 0 || c2.getReferenceLength() != wlen) {
                if (dbg)
                    fprintf(stderr,
                            "DanglingHap %d %s failed to realign to hap %s:%d-%d %s expected range(%d,%d), "
                            "got range "
                            "(%d,%d)\n",
                            winner, p.bases.c_str(), contig, Q.loc.start, Q.loc.end,
                            Q.cigar.toString().c_str(), o, o + wlen, o + r2.alignment_offset,
                            o + r2.alignment_offset + c2.getReferenceLength());
                // The path is retired for good. The anchor stays the same, and the next round
                // picks another winner.
                w.done = true;
                continue;
            }
            if (dbg)
                fprintf(stderr,
                        "DanglingHap %d %s realign to hap %s:%d-%d %s at range (%d, %d) and got %s, sc_s=%d "
                        "sc_e=%d\n",
                        winner, p.bases.c_str(), contig, Q.loc.start, Q.loc.end, Q.cigar.toString().c_str(),
                        o, o + wlen, c2.toString().c_str(), ls, ts);
            // A leading clip is kept and o stays at the aligned position, so the haplotype starts
            // inside the anchor. Without a clip the anchor's bases fill the gap.
            if (ls > 0) {
                cigar.add(ls, S);
            } else if (o > 0) {
                bases.assign(Q.bases, static_cast<size_t>(o));
                cigar.add(o, M);
                o = 0;
            }
            bases += p.bases;
            for (uint32_t e : c2) cigar.add(static_cast<int>(Cigar::getLength(e)), Cigar::getOp(e));
            // Replaces the recorded score, which also removes the deduction of 1000000.
            score = r2.score;
        }
        if (ts > 0) {
            cigar.add(ts, S);
        } else {
            // The first anchor position not yet covered. With o 50 and cigar 10S80M it is 130, and
            // an anchor of 300 bases supplies the last 170.
            const int e = o + cigar.getReferenceLength();
            if (e < static_cast<int>(Q.len)) {
                bases.append(Q.bases + e, Q.len - static_cast<size_t>(e));
                cigar.add(static_cast<int>(Q.len) - e, M);
            }
        }
        acceptedBases.push_back(std::move(bases));
        const std::string& b = acceptedBases.back();
        accepted.emplace_back(b.data(), b.size(), refHaplotype.loc, false);
        Haplotype& h = accepted.back();
        // A cigar against the reference can be used as it stands. One against another haplotype
        // has to be translated through that haplotype's own cigar, and its start shifted by the
        // offset this yields.
        if (&Q == refInSet) {
            h.loc.start = refHaplotype.loc.start + o;
            h.cigar = cigar;
        } else {
            Cigar projected;
            const int off = CigarUtils::projectCigar(cigar, Q.cigar, projected, o);
            h.loc.start = Q.loc.start + off;
            h.cigar = projected;
        }
        h.loc.end = h.loc.start + h.cigar.getReferenceLength();
        h.score = score * 0.001;
        // Runs once bases, start and cigar are in place and before the haplotype is added or
        // becomes an anchor, so later projections go through the normalized cigar.
        normalizeHapCigar(refHaplotype, h);
        result.add(&h);
        w.done = true;
        if (dbg) {
            fprintf(stderr, "Add haplotype %d : ", winner);
            h.print(stderr, *refInSet, true);
            fprintf(stderr, "\n");
        }
        Y = &h;
    }
}

} // namespace quiravel
