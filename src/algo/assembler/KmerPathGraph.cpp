/*
 * Keeps a compact graph of k-mers in which only forks, joins and ends are vertices and the base
 * strings between them are paths, and rebuilds it for k + 1. convertKmerGraphToKmerPathGraph makes
 * such a graph from a SeqKmerGraph; fixupKmerPathGraph derives the next one by turning paths into
 * vertices, linking them where the evidence or a forced link allows, and merging linear runs.
 * Vertices and paths refer to each other by index, and evidence lists live in a pool of records. A
 * fixup step uses up its source, since strings and lists are swapped out of it. markLoops and
 * hasLongIndel test a graph, and findPaths lists its haplotypes.
 */
#include "algo/assembler/KmerPathGraph.h"

#include <cmath>
#include <utility>

#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/SeqKmerGraph.h"
#include "base/Check.h"
#include "base/Timer.h"

namespace quiravel {
namespace GRAPH {

// Leaves infos at its full size and marks every record free again, so the evidence buffers are
// reused. ref_source and ref_sink keep their old ids, which mean nothing for the new graph until
// they are assigned again.
void KmerPathGraph::reset(int kmerSize) {
    k = kmerSize;
    kmers.clear();
    paths.clear();
    free_info_top = static_cast<int>(infos.size()) - 1;
}

// Records 0 to free_info_top are free and go out from the top down: with 5 records after a reset
// the calls return 4, 3, 2, 1, 0, and the next call appends record 5. Because a call may grow
// infos, take all the records needed before keeping pointers into it, as spread does.
int KmerPathGraph::takeInfo(int kmerSize) {
    if (free_info_top >= 0) {
        KmerThreadingInfo& info = infos[static_cast<size_t>(free_info_top)];
        info.evidence.clear();
        info.kmerSize = kmerSize;
        return free_info_top--;
    }
    infos.emplace_back();
    infos.back().kmerSize = kmerSize;
    return static_cast<int>(infos.size()) - 1;
}

// Takes the bases by swap, so `seq` comes back with whatever the new path's string held before. k
// and both vertices must be in place first, because the checks rely on them. A path from a vertex
// to itself is entered in both lists of that vertex.
void KmerPathGraph::addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef) {
    paths.emplace_back();
    KmerPath& curr = paths.back();
    curr.start_kmer_id = start_kmer_id;
    curr.end_kmer_id = end_kmer_id;
    curr.is_ref = isRef;
    curr.seq.swap(seq);
    QV_CHECK((int)curr.seq.size() > k);
    QV_CHECK(start_kmer_id >= 0 && start_kmer_id < (int)kmers.size());
    QV_CHECK(end_kmer_id >= 0 && end_kmer_id < (int)kmers.size());
    const int id = static_cast<int>(paths.size()) - 1;
    kmers[static_cast<size_t>(start_kmer_id)].out_paths.push_back(id);
    kmers[static_cast<size_t>(end_kmer_id)].in_paths.push_back(id);
}

// Run this after both ends are named and the evidence is filled in. A reference vertex is placed
// at the offset of its first listed occurrence, even if the reference repeats the k-mer; a vertex
// without reference evidence keeps the refidx it had.
void KmerPathGraph::set_refidx_start_end() {
    QV_CHECK(ref_source >= 0);
    QV_CHECK(ref_sink >= 0);
    QV_CHECK(!kmers[ref_source].not_valid);
    QV_CHECK(!kmers[ref_sink].not_valid);
    for (KmerNode& v : kmers) {
        if (!v.is_ref || v.ref_info == -1) continue;
        const auto& ev = infos[static_cast<size_t>(v.ref_info)].evidence;
        if (!ev.empty()) v.refidx = ev.front().offset;
    }
    // An end gets its flag only when its k-mer has exactly one reference occurrence; a repeated
    // k-mer could also lie inside the reference. Flags are set here but not cleared, so those
    // addLowerPaths carried over from the previous graph remain.
    KmerNode& src = kmers[static_cast<size_t>(ref_source)];
    if (src.ref_info >= 0 && infos[static_cast<size_t>(src.ref_info)].evidence.size() == 1)
        src.is_start = true;
    KmerNode& snk = kmers[static_cast<size_t>(ref_sink)];
    if (snk.ref_info >= 0 && infos[static_cast<size_t>(snk.ref_info)].evidence.size() == 1) snk.is_end = true;
}

// One pass is enough: a join removes v but leaves its neighbours with as many in- and out-paths as
// before, so no vertex already passed becomes linear. Removed vertices and paths are only flagged,
// which keeps all indices stable, and a removed vertex still has its old lists, so test not_valid
// before reading them.
void KmerPathGraph::mergeLinearPaths() {
    for (size_t i = 0; i < kmers.size(); ++i) {
        KmerNode& v = kmers[i];
        if (v.not_valid || static_cast<int>(i) == ref_source || static_cast<int>(i) == ref_sink) continue;
        if (v.in_paths.size() != 1 || v.out_paths.size() != 1) continue;
        const int a = v.in_paths[0], b = v.out_paths[0];
        KmerPath& P = paths[static_cast<size_t>(a)];
        KmerPath& Q = paths[static_cast<size_t>(b)];
        // Larger unbranched rings end up here too: with two vertices in a ring, merging the first
        // leaves one path from the second to itself.
        if (a == b) {
            // A cycle of one path through this vertex: nothing is left to join.
            P.not_valid = true;
            v.not_valid = true;
            continue;
        }
        // P ends with v's k-mer and Q begins with it, so Q's first k bases are skipped. For k = 3,
        // ACGT and CGTAA give ACGTAA.
        P.seq.append(Q.seq, static_cast<size_t>(k), std::string::npos);
        const bool isRef = P.is_ref && Q.is_ref;
        // The joined path stays in the slot with the lower index, and the far vertex that named
        // the other slot is renamed to match. With a = 2 and b = 5, path 2 survives and the end
        // vertex of 5 has its in-path 5 changed to 2.
        if (a < b) {
            Q.not_valid = true;
            P.end_kmer_id = Q.end_kmer_id;
            P.is_ref = isRef;
            for (int& id : kmers[static_cast<size_t>(Q.end_kmer_id)].in_paths)
                if (id == b) id = a;
        } else {
            Q.seq.swap(P.seq);
            P.not_valid = true;
            Q.start_kmer_id = P.start_kmer_id;
            Q.is_ref = isRef;
            for (int& id : kmers[static_cast<size_t>(P.start_kmer_id)].out_paths)
                if (id == a) id = b;
        }
        v.not_valid = true;
    }
}

// Depth-first walk with an explicit stack, so long graphs cannot exhaust the call stack. visit is
// 0 for unseen, 1 for on the current walk and 2 for finished. Every valid vertex serves as a root
// if still unseen, so cycles that no source reaches are found as well.
bool KmerPathGraph::markLoops() {
    for (KmerPath& p : paths) p.in_loop = false;
    for (KmerNode& v : kmers) v.visit = 0;
    if (kmers.empty()) return false;
    bool found = false;
    std::vector<std::pair<int, size_t>> stack; // vertex, next out-path
    for (size_t root = 0; root < kmers.size(); ++root) {
        if (kmers[root].not_valid || kmers[root].visit != 0) continue;
        kmers[root].visit = 1;
        stack.push_back({static_cast<int>(root), 0});
        while (!stack.empty()) {
            auto& top = stack.back();
            KmerNode& v = kmers[static_cast<size_t>(top.first)];
            if (top.second == v.out_paths.size()) {
                v.visit = 2;
                stack.pop_back();
                continue;
            }
            KmerPath& p = paths[static_cast<size_t>(v.out_paths[top.second++])];
            KmerNode& t = kmers[static_cast<size_t>(p.end_kmer_id)];
            // A path back to a vertex still on the walk closes a cycle. Only this closing path is
            // marked, not the others in the cycle, and which one it is depends on the order of the
            // walk.
            if (t.visit == 1) {
                p.in_loop = true;
                found = true;
            } else if (t.visit == 0) {
                t.visit = 1;
                stack.push_back({p.end_kmer_id, 0});
            }
        }
    }
    return found;
}

// Walks from the reference source and compares the length of each non-reference path with the
// reference distance between its ends. It overwrites visit, and also refidx of the non-reference
// vertices it reaches. An unset or out-of-range source yields false.
bool KmerPathGraph::hasLongIndel(int maxIndel) {
    for (KmerNode& v : kmers) v.visit = 0;
    if (ref_source < 0 || ref_source >= static_cast<int>(kmers.size())) return false;
    std::vector<std::pair<int, size_t>> stack;
    kmers[static_cast<size_t>(ref_source)].visit = 1;
    stack.push_back({ref_source, 0});
    while (!stack.empty()) {
        auto& top = stack.back();
        KmerNode& v = kmers[static_cast<size_t>(top.first)];
        if (top.second == v.out_paths.size()) {
            v.visit = 2;
            stack.pop_back();
            continue;
        }
        const KmerPath& p = paths[static_cast<size_t>(v.out_paths[top.second++])];
        KmerNode& t = kmers[static_cast<size_t>(p.end_kmer_id)];
        // Bases gained by walking the path, the same as the distance between the offsets of its
        // first and last k-mer: 13 bases with k = 10 advance by 3.
        const int64_t len = static_cast<int64_t>(p.seq.size()) - k;
        // The target needs a settled position: a reference vertex has one, and a finished vertex
        // got one when first reached. A non-reference vertex still on the walk is not compared, as
        // that path closes a cycle.
        if (!p.is_ref && (t.is_ref || t.visit == 2)) {
            // A difference of exactly maxIndel is still allowed. From refidx 100 to 160 w is 60; a
            // path with len 40 passes for maxIndel 20 but returns true for 19, since 40 < 41.
            const int64_t w = static_cast<int64_t>(t.refidx) - v.refidx;
            if (len < w - maxIndel || len > w + maxIndel) return true;
        }
        if (t.visit == 0) {
            // Off the reference, a vertex is placed by the first path that reaches it. Later paths
            // into it are measured against that position, so an indel spread over several paths
            // adds up.
            if (!t.is_ref) t.refidx = static_cast<int32_t>(v.refidx + len);
            t.visit = 1;
            stack.push_back({p.end_kmer_id, 0});
        }
    }
    return false;
}

// Each vertex gets a list of all the sequences from it to a dead end, built once and then reused
// by every path that leads there. The walk is depth first with its own stack, starting from valid
// vertices without in-paths, so a part of the graph that no such vertex reaches adds nothing. Past
// the budget the result is false and `out` is empty.
bool KmerPathGraph::findPaths(std::vector<HaplotypeInfo>& out, bool debug) {
    const size_t n = kmers.size();
    std::vector<std::vector<HaplotypeInfo>> memo(n);
    std::vector<char> visited(n, 0);
    std::vector<HaplotypeInfo> result;
    size_t entries = 0;
    bool overflow = false;

    // Appends to v's list the entries of path p followed by t's list; t's
    // list may be v's own (a cycle of one path), so only what it held
    // before counts.
    auto extend = [&](int v, const KmerPath& p) {
        const KmerNode& vn = kmers[static_cast<size_t>(v)];
        std::vector<HaplotypeInfo>& mine = memo[static_cast<size_t>(v)];
        const std::vector<HaplotypeInfo>& theirs = memo[static_cast<size_t>(p.end_kmer_id)];
        const size_t m = theirs.size();
        // The budget counts the entries of all the intermediate lists, not just the finished
        // haplotypes, and is tested before copying so that a bushy graph stops before the copies
        // are made.
        if (entries + m > kMaxEnumeratedPaths) {
            overflow = true;
            return;
        }
        entries += m;
        for (size_t j = 0; j < m; ++j) {
            // h is looked up anew in each round: when both lists are the same one, the push_back
            // below may move its elements. h is not used after that push_back.
            const HaplotypeInfo& h = theirs[j];
            HaplotypeInfo e;
            e.bases = p.seq;
            // An empty string means the path ends at a dead end and already holds every base.
            // Otherwise the first k bases of h repeat the end of p.seq.
            if (!h.bases.empty()) e.bases.append(h.bases, static_cast<size_t>(k), std::string::npos);
            e.isRef = p.is_ref && h.isRef;
            // The start flag comes from v itself and not from h, so in a finished haplotype it
            // describes the root vertex. The end flag is handed up unchanged from the dead end,
            // and isRef survives only if every path and the last vertex are reference.
            e.startsAtSource = vn.is_ref && vn.is_start;
            e.endsAtSink = h.endsAtSink;
            mine.push_back(std::move(e));
        }
    };
    auto report = [&](int v) {
        if (!debug) return;
        const KmerNode& vn = kmers[static_cast<size_t>(v)];
        fprintf(stderr, "kmer %d%s\n", v, vn.in_paths.empty() ? "*" : "");
        const auto& list = memo[static_cast<size_t>(v)];
        for (size_t j = 0; j < list.size(); ++j) {
            char buf[1024];
            // The text is cut at 1023 characters, so the flags and the score of a long haplotype
            // may be missing from the trace.
            snprintf(buf, sizeof buf, "bases=%s,%s%s%s,score=%d*.00000001", list[j].bases.c_str(),
                     list[j].isRef ? "R" : "", list[j].startsAtSource ? "S" : "",
                     list[j].endsAtSink ? "E" : "", static_cast<int>(std::lround(list[j].score * 1e8)));
            fprintf(stderr, "%zu %s\n", j, buf);
        }
    };
    // Enters v: marks it; a vertex without out-paths has its one empty entry
    // at once. False when there is nothing left to walk from v.
    auto enter = [&](int v) {
        visited[static_cast<size_t>(v)] = 1;
        const KmerNode& vn = kmers[static_cast<size_t>(v)];
        if (!vn.out_paths.empty()) return true;
        HaplotypeInfo e;
        e.isRef = vn.is_ref;
        e.startsAtSource = vn.is_ref && vn.is_start;
        e.endsAtSink = vn.is_ref && vn.is_end;
        memo[static_cast<size_t>(v)].push_back(std::move(e));
        ++entries;
        report(v);
        return false;
    };

    std::vector<std::pair<int, size_t>> stack; // vertex, next out-path
    for (size_t s = 0; s < n && !overflow; ++s) {
        const KmerNode& sn = kmers[s];
        if (sn.not_valid || !sn.in_paths.empty()) continue;
        // A vertex with no paths at all gives one entry with empty bases, which goes into the
        // result. mergeAndDropIsolated invalidates such vertices, so graphs from
        // fixupKmerPathGraph have none.
        if (!visited[s] && enter(static_cast<int>(s))) stack.push_back({static_cast<int>(s), 0});
        while (!stack.empty() && !overflow) {
            auto& top = stack.back();
            const int v = top.first;
            const KmerNode& vn = kmers[static_cast<size_t>(v)];
            if (top.second == vn.out_paths.size()) {
                // v's list is complete: the parent takes it through the
                // out-path that led here.
                report(v);
                stack.pop_back();
                if (!stack.empty()) {
                    auto& parent = stack.back();
                    const KmerNode& pn = kmers[static_cast<size_t>(parent.first)];
                    extend(parent.first, paths[static_cast<size_t>(pn.out_paths[parent.second - 1])]);
                }
                continue;
            }
            const KmerPath& p = paths[static_cast<size_t>(vn.out_paths[top.second++])];
            const int t = p.end_kmer_id;
            // If t is finished, its list is complete. If t is still on the walk, the path closes a
            // cycle and takes just the entries t has so far, perhaps none; this is what keeps the
            // enumeration finite.
            if (visited[static_cast<size_t>(t)]) {
                extend(v, p);
            } else if (enter(t)) {
                stack.push_back({t, 0});
            } else {
                extend(v, p);
            }
        }
        if (overflow) break;
        const auto& list = memo[s];
        result.insert(result.end(), list.begin(), list.end());
        if (entries + list.size() > kMaxEnumeratedPaths) overflow = true;
        entries += list.size();
    }
    out.clear();
    if (overflow) return false;
    out.swap(result);
    return true;
}

// Writes the graph to f, but the consistency messages go to stderr whatever f is. Invalid vertices
// and paths are left out, while the printed indices stay those of the vectors.
void KmerPathGraph::print(FILE* f) const {
    int nk = 0, np = 0;
    for (const KmerNode& v : kmers) nk += !v.not_valid;
    for (const KmerPath& p : paths) np += !p.not_valid;
    fprintf(f, "PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", k, nk, np, ref_source, ref_sink);
    for (size_t j = 0; j < paths.size(); ++j) {
        const KmerPath& p = paths[j];
        if (p.not_valid) continue;
        fprintf(f, "P%zu[%d(%d) ", j, p.start_kmer_id, kmers[static_cast<size_t>(p.start_kmer_id)].refidx);
        fputs(p.seq.c_str(), f);
        fprintf(f, " %d(%d)]%c%c\n", p.end_kmer_id, kmers[static_cast<size_t>(p.end_kmer_id)].refidx,
                p.is_ref ? 'R' : ' ', p.in_loop ? 'L' : ' ');
    }
    for (size_t j = 0; j < kmers.size(); ++j) {
        const KmerNode& v = kmers[j];
        if (v.not_valid) continue;
        for (int id : v.in_paths) fprintf(f, "%d ", id);
        fprintf(f, "> V%zu(%d)[%d,%d]%s%s%s >", j, v.refidx, v.ref_info, v.read_info, v.is_ref ? "R" : "",
                v.is_start ? "S" : "", v.is_end ? "E" : "");
        for (int id : v.out_paths) fprintf(f, " %d", id);
        fprintf(f, "\n");
    }
    fprintf(f, "}\n");
    // Checks that each path a valid vertex lists is itself valid and names that vertex at the
    // matching end, which is the link that mergeLinearPaths has to preserve when it renames paths.
    for (size_t b = 0; b < kmers.size(); ++b) {
        const KmerNode& v = kmers[b];
        if (v.not_valid) continue;
        const int B = static_cast<int>(b);
        for (int d : v.in_paths) {
            const KmerPath& p = paths[static_cast<size_t>(d)];
            if (p.not_valid)
                fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", d, B);
            else if (p.end_kmer_id != B)
                fprintf(stderr, "error : in edge %d of kmer %d , end kmer id is %d\n", d, B, p.end_kmer_id);
        }
        for (int d : v.out_paths) {
            const KmerPath& p = paths[static_cast<size_t>(d)];
            if (p.not_valid)
                fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", d, B);
            else if (p.start_kmer_id != B)
                fprintf(stderr, "error : in edge %d of kmer %d , start kmer id is %d\n", d, B,
                        p.start_kmer_id);
        }
    }
}

namespace {

// A vertex stays a vertex of the path graph unless it has exactly one edge in and one out. The
// reference ends count as branches even when linear, so that they always receive an id.
bool isBranch(const SeqKmerGraph& g, const SeqKmerGraph::VertexNode& v) {
    return v.out.size() != 1 || v.in.size() != 1 || v.data.kmerId == g.refSourceKmerId ||
           v.data.kmerId == g.refSinkKmerId;
}

} // namespace

void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& graph,
                                     KmerPathGraph& out, ReadSequenceKmerGraphBuilder& builder) {
    int non_path_vertex_num = 0;
    for (const auto& v : graph.vertexNodes()) non_path_vertex_num += isBranch(graph, v);
    QV_CHECK(non_path_vertex_num > 0);
    const int n = non_path_vertex_num;
    // Maps a factory k-mer id to its new vertex index, with -1 for k-mers that vanish inside a
    // path. Indices follow the order of vertexNodes().
    std::vector<int> idMap(static_cast<size_t>(factory.kmerCount()), -1);
    std::vector<bool> isRef;
    isRef.reserve(static_cast<size_t>(n));
    for (const auto& v : graph.vertexNodes()) {
        if (!isBranch(graph, v)) continue;
        idMap[static_cast<size_t>(v.data.kmerId)] = static_cast<int>(isRef.size());
        isRef.push_back(v.data.isRef);
    }
    out.k = graph.kmerSize;
    out.kmers.clear();
    out.paths.clear();
    out.kmers.resize(static_cast<size_t>(n));
    out.free_info_top = static_cast<int>(out.infos.size()) - 1;
    for (int i = 0; i < 2 * n; ++i) out.takeInfo(graph.kmerSize);
    builder.collectDistinctEvidence(idMap, out.infos, n);
    for (int i = 0; i < n; ++i) {
        KmerPathGraph::KmerNode& v = out.kmers[static_cast<size_t>(i)];
        v.is_ref = isRef[static_cast<size_t>(i)];
        // Vertex i uses record i for reference evidence and n + i for reads: with n = 3, vertex 1
        // has records 1 and 4. A vertex off the reference has no reference record.
        v.ref_info = v.is_ref ? i : -1;
        v.read_info = n + i;
    }
    KmerPathGraph& kmerPathGraph = out;
    kmerPathGraph.ref_source =
        graph.refSourceKmerId >= 0 ? idMap[static_cast<size_t>(graph.refSourceKmerId)] : -1;
    kmerPathGraph.ref_sink = graph.refSinkKmerId >= 0 ? idMap[static_cast<size_t>(graph.refSinkKmerId)] : -1;
    QV_CHECK(kmerPathGraph.ref_source >= 0);
    QV_CHECK(kmerPathGraph.ref_sink >= 0);
    const size_t k = static_cast<size_t>(graph.kmerSize);
    for (const auto& u : graph.vertexNodes()) {
        if (!isBranch(graph, u)) continue;
        // Each edge out of a branch vertex starts one path, which follows the unbranched vertices
        // up to the next branch vertex. The reference mark is that of the first edge.
        for (const auto* e : u.out) {
            std::string seq(u.data.kmer->bases, k);
            const bool flag = e->data.isRef;
            const SeqKmerGraph::VertexNode* v = e->target;
            // Neighbouring k-mers overlap in k - 1 bases, so each step adds one base. For k = 3,
            // ACG, CGT, GTA become ACGTA.
            seq.push_back(v->data.kmer->bases[k - 1]);
            // A cycle of unbranched vertices cannot occur: every cycle that
            // no branch vertex interrupts is unreachable from u.
            while (!isBranch(graph, *v)) {
                v = v->out.front()->target;
                seq.push_back(v->data.kmer->bases[k - 1]);
            }
            out.addPath(idMap[static_cast<size_t>(u.data.kmerId)], idMap[static_cast<size_t>(v->data.kmerId)],
                        seq, flag);
        }
    }
    out.set_refidx_start_end();
}

namespace {

// The phases of fixupKmerPathGraph. Each path of src becomes a vertex of
// dst (a single k-mer) or two vertices joined by the path; `ends` holds the
// new vertices of each path, `kmerText` each new vertex's (k+1)-mer text.
void addLowerPaths(KmerPathGraph& src, KmerPathGraph& dst, std::vector<std::pair<int, int>>& ends,
                   std::vector<const char*>& kmerText, bool debug) {
    static Timer* tAdd = Timer::get("\"kmerpath_add_lower_path\"");
    const int K = src.k + 1;
    // Adds to dst.kmers and kmerText together, so an index is good for both; this relies on dst
    // having been reset.
    auto newVertex = [&](const char* text) {
        dst.kmers.emplace_back();
        kmerText.push_back(text);
        return static_cast<int>(dst.kmers.size()) - 1;
    };
    ScopedTimer st(tAdd, ScopedTimer::kSampled);
    for (size_t i = 0; i < src.paths.size(); ++i) {
        KmerPathGraph::KmerPath& p = src.paths[i];
        if (p.not_valid) continue;
        const int L = static_cast<int>(p.seq.size());
        const bool startFlag = src.kmers[static_cast<size_t>(p.start_kmer_id)].is_start;
        const bool endFlag = src.kmers[static_cast<size_t>(p.end_kmer_id)].is_end;
        // addPath guarantees at least k + 1 bases, so this is the shortest path: its whole text is
        // one (k+1)-mer, and its single vertex serves as both first and last. Its string stays in
        // src, and kmerText points there.
        if (L == K) {
            const int X = newVertex(p.seq.data());
            KmerPathGraph::KmerNode& x = dst.kmers.back();
            x.is_ref = p.is_ref;
            x.is_start = startFlag;
            x.is_end = endFlag;
            ends[i] = {X, X};
        } else {
            const int A = newVertex(nullptr);
            dst.kmers.back().is_ref = p.is_ref;
            dst.kmers.back().is_start = startFlag;
            const int B = newVertex(nullptr);
            dst.kmers.back().is_ref = p.is_ref;
            dst.kmers.back().is_end = endFlag;
            const bool isRef = p.is_ref;
            // The swap takes the bases away from src, so p.seq must not be read for this path
            // afterwards; L was taken beforehand.
            dst.addPath(A, B, p.seq, isRef);
            // The pointer is taken after the swap, because the bases now belong to dst's string.
            // With L = 6 and K = 4 the last (k+1)-mer starts at text + 2.
            const char* text = dst.paths.back().seq.data();
            kmerText[static_cast<size_t>(A)] = text;
            kmerText[static_cast<size_t>(B)] = text + (L - K);
            ends[i] = {A, B};
        }
        // A first choice of the reference ends from the paths at the old ends. sidesOf names them
        // again from the reference's own first and last k-mer where that evidence is present.
        if (p.start_kmer_id == src.ref_source) {
            if (p.is_ref) {
                dst.ref_source = ends[i].first;
                if (p.end_kmer_id == src.ref_sink) dst.ref_sink = ends[i].second;
            }
        } else if (p.end_kmer_id == src.ref_sink && p.is_ref) {
            dst.ref_sink = ends[i].second;
        }
    }
    if (debug) {
        fprintf(stderr, "After kmerpth add path:\n");
        dst.print(stderr);
    }
}

// Links the new vertices through each valid k-mer of src, with the
// evidence of its occurrences.
void connectLowerPaths(KmerPathGraph& src, KmerPathGraph& dst, const std::vector<std::pair<int, int>>& ends,
                       const std::vector<const char*>& kmerText, bool debug, bool connectSingle) {
    static Timer* tConnect = Timer::get("\"kmerpath_connect\"");
    const int k = src.k, K = k + 1;
    ScopedTimer st(tConnect, ScopedTimer::kSampled);
    std::vector<int> F;
    std::vector<int> inInfo, outInfo;
    struct Sides {
        int a, c; // in- and out-path index of an occurrence, -1 for none
    };
    std::vector<Sides> refSides, readSides;
    std::vector<char> keepIn, keepOut;
    std::vector<std::vector<KmerEvidence>*> inTo, outTo;
    std::string linkSeq;
    // New vertices ever named a reference end (the ends may still hold
    // ids from the graph's previous use until they are named again).
    std::vector<char> pinned(dst.kmers.size(), 0);
    for (int end : {dst.ref_source, dst.ref_sink})
        if (end >= 0 && static_cast<size_t>(end) < pinned.size()) pinned[static_cast<size_t>(end)] = 1;
    for (size_t xi = 0; xi < src.kmers.size(); ++xi) {
        const KmerPathGraph::KmerNode& x = src.kmers[xi];
        if (x.not_valid) continue;
        const std::vector<int>& I = x.in_paths;
        const std::vector<int>& O = x.out_paths;
        const size_t nI = I.size(), nO = O.size();
        // An in-path is recognised by the base just before x, the first base of its last
        // (k+1)-mer; an out-path by the base just after x, at position k of its first (k+1)-mer.
        // This lets an occurrence find its paths from one base on either side.
        int inByBase[5] = {-1, -1, -1, -1, -1}, outByBase[5] = {-1, -1, -1, -1, -1};
        for (size_t j = 0; j < nI; ++j)
            inByBase[baseCode[kmerText[static_cast<size_t>(ends[static_cast<size_t>(I[j])].second)][0]]] =
                static_cast<int>(j);
        for (size_t j = 0; j < nO; ++j)
            outByBase[baseCode[kmerText[static_cast<size_t>(ends[static_cast<size_t>(O[j])].first)][k]]] =
                static_cast<int>(j);
        // One cell for each pair of in-path (row) and out-path (column). Bit 1 means a read spans
        // the pair, 2 the reference, 4 a link forced by connectSingle; a cell of 0 makes no link.
        F.assign(nI * nO, 0);
        auto takeRecords = [&](std::vector<int>& v, size_t count) {
            v.resize(count);
            for (auto& r : v) r = dst.takeInfo(K);
        };
        // The in- and out-path an occurrence continues into, -1 for none.
        auto inOf = [&](const KmerEvidence& e) {
            const ReadSequence& s = *e.sequence;
            const int p = e.offset;
            return s.start < p && p + k <= s.stop ? inByBase[baseCode[s.bases[p - 1]]] : -1;
        };
        auto outOf = [&](const KmerEvidence& e) {
            const ReadSequence& s = *e.sequence;
            const int p = e.offset;
            return s.start <= p && p + k < s.stop ? outByBase[baseCode[s.bases[p + k]]] : -1;
        };
        // First every occurrence's in- and out-path, the links they
        // make and the reference ends; then the occurrences are copied
        // to the new vertices that outlive the merge of linear paths.
        auto sidesOf = [&](int info, bool ref, std::vector<Sides>& sides) {
            const std::vector<KmerEvidence>& ev = src.infos[static_cast<size_t>(info)].evidence;
            sides.resize(ev.size());
            for (size_t i = 0; i < ev.size(); ++i) {
                const KmerEvidence& e = ev[i];
                const ReadSequence& s = *e.sequence;
                const int p = e.offset;
                Sides& sd = sides[i];
                sd.a = inOf(e);
                sd.c = outOf(e);
                if (!(s.start <= p && p + k <= s.stop)) continue;
                // Only an occurrence with a path on both sides is evidence for a link, so a
                // sequence must cover k + 2 usable bases around x.
                if (sd.a >= 0 && sd.c >= 0)
                    F[static_cast<size_t>(sd.a) * nO + static_cast<size_t>(sd.c)] |= ref ? 2 : 1;
                // The reference's first and last k-mers name the new
                // ends; every reference occurrence has its neighbours
                // among the paths, since reference edges survive pruning.
                if (!ref) continue;
                if (p == s.start) {
                    QV_CHECK(sd.c >= 0);
                    dst.ref_source = ends[static_cast<size_t>(O[static_cast<size_t>(sd.c)])].first;
                    pinned[static_cast<size_t>(dst.ref_source)] = 1;
                }
                if (p + k == s.stop) {
                    QV_CHECK(sd.a >= 0);
                    dst.ref_sink = ends[static_cast<size_t>(I[static_cast<size_t>(sd.a)])].second;
                    pinned[static_cast<size_t>(dst.ref_sink)] = 1;
                }
            }
        };
        // The target list of each side, shifted by one so that slot 0 (no
        // path on that side) and the sides not kept are null: the loop over
        // the occurrences then neither tests the side nor looks it up.
        auto targets = [&](const std::vector<int>& records, const std::vector<char>& keep,
                           std::vector<std::vector<KmerEvidence>*>& to) {
            to.assign(records.size() + 1, nullptr);
            for (size_t j = 0; j < records.size(); ++j)
                if (keep[j]) to[j + 1] = &dst.infos[static_cast<size_t>(records[j])].evidence;
        };
        // `sides` as sidesOf left them, or null: then each occurrence's
        // sides are found here, and only those a kept vertex needs.
        auto spread = [&](int info, bool ref, const Sides* sides) {
            // Both sets of records are taken before `targets` stores pointers into dst.infos,
            // since takeInfo may grow it. No record is taken again while those pointers are in
            // use.
            takeRecords(inInfo, nI);
            takeRecords(outInfo, nO);
            targets(inInfo, keepIn, inTo);
            targets(outInfo, keepOut, outTo);
            std::vector<KmerEvidence>& ev = src.infos[static_cast<size_t>(info)].evidence;
            const size_t n = ev.size();
            std::vector<KmerEvidence>* only = nullptr;
            int onlyIn = -1, onlyOut = -1, kept = 0;
            // `only`, `onlyIn` and `onlyOut` remember the last kept side. When more than one is
            // kept, the last two merely tell whether any in-side or out-side needs looking up.
            for (size_t j = 1; j <= nI; ++j)
                if (inTo[j]) ++kept, only = inTo[j], onlyIn = static_cast<int>(j) - 1;
            for (size_t j = 1; j <= nO; ++j)
                if (outTo[j]) ++kept, only = outTo[j], onlyOut = static_cast<int>(j) - 1;
            auto inSide = [&](size_t i, const KmerEvidence& e) { return sides ? sides[i].a : inOf(e); };
            auto outSide = [&](size_t i, const KmerEvidence& e) { return sides ? sides[i].c : outOf(e); };
            if (kept == 1) {
                // The one kept side takes src's list over and filters it in
                // place: src is not read again, and its buffer goes back to
                // dst's pool in exchange.
                std::vector<KmerEvidence>& to = *only;
                to.swap(ev);
                size_t w = 0;
                if (onlyIn >= 0) {
                    // w never passes i, so each entry is read before its place can be overwritten.
                    // The (k+1)-mer of an in-path starts one base before x, hence offset - 1; that
                    // of an out-path starts where x does.
                    for (size_t i = 0; i < n; ++i)
                        if (inSide(i, to[i]) == onlyIn) to[w++] = {to[i].sequence, to[i].offset - 1};
                } else {
                    for (size_t i = 0; i < n; ++i)
                        if (outSide(i, to[i]) == onlyOut) to[w++] = to[i];
                }
                to.resize(w);
            } else if (kept > 1) {
                for (size_t i = 0; i < n; ++i) {
                    const KmerEvidence& e = ev[i];
                    const int a = onlyIn >= 0 ? inSide(i, e) : -1;
                    const int c = onlyOut >= 0 ? outSide(i, e) : -1;
                    if (std::vector<KmerEvidence>* to = inTo[static_cast<size_t>(a + 1)])
                        to->push_back({e.sequence, e.offset - 1});
                    if (std::vector<KmerEvidence>* to = outTo[static_cast<size_t>(c + 1)])
                        to->push_back({e.sequence, e.offset});
                }
            }
            // A record is attached only if it holds something. A single-(k+1)-mer vertex can be
            // served twice, from its first and its last k-mer, with the same offsets: a 4-mer at
            // 10 gets 10 from the 3-mer at 10 and 11 - 1 from the 3-mer at 11. The later record
            // replaces the earlier one.
            for (size_t j = 0; j < nI; ++j)
                if (inTo[j + 1] && !inTo[j + 1]->empty()) {
                    KmerPathGraph::KmerNode& v =
                        dst.kmers[static_cast<size_t>(ends[static_cast<size_t>(I[j])].second)];
                    (ref ? v.ref_info : v.read_info) = inInfo[j];
                }
            for (size_t j = 0; j < nO; ++j)
                if (outTo[j + 1] && !outTo[j + 1]->empty()) {
                    KmerPathGraph::KmerNode& v =
                        dst.kmers[static_cast<size_t>(ends[static_cast<size_t>(O[j])].first)];
                    (ref ? v.ref_info : v.read_info) = outInfo[j];
                }
        };
        const bool withRef = x.is_ref && x.ref_info >= 0, withReads = x.read_info >= 0;
        const int xid = static_cast<int>(xi);
        // With connectSingle, a k-mer with a single path on one side links it to all paths on the
        // other, even if no read spans them. At the reference ends links still need evidence.
        const bool forced = connectSingle && xid != src.ref_source && xid != src.ref_sink;
        // The reads' links count only where a link is not made anyway: with
        // a side of one path every link is forced, with a side of none
        // there is no link. The trace prints every link's flags in full.
        const bool readLinks = debug || (nI > 1 && nO > 1) || (nI > 0 && nO > 0 && !forced);
        // The reference goes through sidesOf before keepIn and keepOut are worked out, because it
        // pins the new reference ends, and a pinned vertex must keep its evidence.
        if (withRef) sidesOf(x.ref_info, true, refSides);
        if (withReads && readLinks) sidesOf(x.read_info, false, readSides);
        if (forced) {
            if (nI == 1)
                for (size_t c = 0; c < nO; ++c) F[c] |= 4;
            if (nO == 1)
                for (size_t j = 0; j < nI; ++j) F[j * nO] |= 4;
        }
        // The end vertex of a longer in-path has that path as its only
        // in-path and gets its out-paths only here; with exactly one it
        // is merged away below and nothing reads its occurrences again.
        // The same holds for the start vertex of a longer out-path and
        // its in-paths. Reference ends and single-k-mer paths (whose
        // vertex has links elsewhere) keep theirs, and so does every
        // vertex when the graph is printed.
        keepIn.assign(nI, 1);
        keepOut.assign(nO, 1);
        if (!debug) {
            for (size_t j = 0; j < nI; ++j) {
                const auto& e = ends[static_cast<size_t>(I[j])];
                if (e.first == e.second || pinned[static_cast<size_t>(e.second)]) continue;
                // Counts linked pairs, not flag bits: the row {3, 0} is one link and its vertex is
                // skipped, whereas {1, 2} has two and {0, 0} none, and both are kept.
                size_t links = 0;
                for (size_t c = 0; c < nO; ++c) links += F[j * nO + c] != 0;
                keepIn[j] = links != 1;
            }
            for (size_t c = 0; c < nO; ++c) {
                const auto& e = ends[static_cast<size_t>(O[c])];
                if (e.first == e.second || pinned[static_cast<size_t>(e.first)]) continue;
                size_t links = 0;
                for (size_t j = 0; j < nI; ++j) links += F[j * nO + c] != 0;
                keepOut[c] = links != 1;
            }
        }
        if (withRef) spread(x.ref_info, true, refSides.data());
        if (withReads) spread(x.read_info, false, readLinks ? readSides.data() : nullptr);
        for (size_t j = 0; j < nI; ++j)
            for (size_t c = 0; c < nO; ++c) {
                const int flag = F[j * nO + c];
                if (!flag) continue;
                const int from = ends[static_cast<size_t>(I[j])].second;
                const int to = ends[static_cast<size_t>(O[c])].first;
                // addPath swaps in the bases and hands back the kept
                // buffer of a recycled path, ready for the next link.
                linkSeq.assign(kmerText[static_cast<size_t>(from)], static_cast<size_t>(K));
                linkSeq.push_back(kmerText[static_cast<size_t>(to)][k]);
                dst.addPath(from, to, linkSeq, (flag & 2) != 0);
                if (debug) fprintf(stderr, "link vertex %d to %d with flag %d\n", from, to, flag);
            }
    }
    // Waits until all vertices are done, since any of them may have named a reference end or
    // supplied the evidence that places a vertex.
    dst.set_refidx_start_end();
    if (debug) {
        fprintf(stderr, "After kmerpath add connect path:\n");
        dst.print(stderr);
    }
}

// Merges linear paths and drops the vertices left without paths (collected
// as isolated haplotypes when asked).
void mergeAndDropIsolated(KmerPathGraph& dst, int K, const std::vector<const char*>& kmerText,
                          std::vector<HaplotypeInfo>& isolated, bool collectIsolated, bool debug) {
    static Timer* tMerge = Timer::get("\"kmerpath_merge\"");
    ScopedTimer st(tMerge, ScopedTimer::kSampled);
    dst.mergeLinearPaths();
    for (size_t i = 0; i < dst.kmers.size(); ++i) {
        KmerPathGraph::KmerNode& v = dst.kmers[i];
        if (v.not_valid || !v.in_paths.empty() || !v.out_paths.empty()) continue;
        // Only single-(k+1)-mer vertices get here, as the vertices of a longer path always list
        // that path. Their text points into src, which merging leaves alone; pointers into dst's
        // strings may be stale by now, since mergeLinearPaths appends to those strings and swaps
        // them.
        const std::string text(kmerText[i], static_cast<size_t>(K));
        if (collectIsolated) {
            HaplotypeInfo h;
            h.bases = text;
            isolated.push_back(std::move(h));
        }
        if (debug) fprintf(stderr, "remove iso kmer : %s\n", text.c_str());
        // Without this, findPaths would take the vertex for a root and report a haplotype with
        // empty bases.
        v.not_valid = true;
    }
    if (debug) {
        fprintf(stderr, "After kmerpth merge path:\n");
        dst.print(stderr);
    }
}

} // namespace

// src and dst must be different graphs, and src is spent afterwards: longer paths have lost their
// bases and some evidence lists have been swapped away. It has to outlive the call's three phases,
// because kmerText points into its strings. Haplotypes are appended to `isolated`, which is not
// cleared here.
void fixupKmerPathGraph(KmerPathGraph& src, KmerPathGraph& dst, std::vector<HaplotypeInfo>& isolated,
                        bool collectIsolated, bool debug, bool connectSingle) {
    const int k = src.k, K = k + 1;
    if (debug) {
        fprintf(stderr, "prev kmerpath graph:\n");
        src.print(stderr);
    }
    dst.reset(K);
    // Indexed by src path; invalid paths keep {-1, -1}. Those values are not looked up, because
    // the valid k-mers list valid paths only.
    std::vector<std::pair<int, int>> ends(src.paths.size(), {-1, -1});
    std::vector<const char*> kmerText;
    addLowerPaths(src, dst, ends, kmerText, debug);
    connectLowerPaths(src, dst, ends, kmerText, debug, connectSingle);
    mergeAndDropIsolated(dst, K, kmerText, isolated, collectIsolated, debug);
}

} // namespace GRAPH
} // namespace quiravel
