/*
 * Phases the events of one region from the reads over it and appends at most one phase block.
 * Events are cut into short windows whose reads are clustered into local haplotypes; a graph of
 * these, with each read as a thread through the windows, then yields two haplotypes across the
 * region. Windows called homozygous cut the event haplotypes into ranges, which are grown, linked
 * from left to right and clipped to the region. Windows, their status bytes and the called
 * haplotypes share one index, and event indices run unbroken through the windows, so each phase
 * can address the results of the one before.
 */
#include "algo/phaser/RegionPhaser.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "algo/phaser/EvtPhaseBlock.h"
#include "algo/phaser/FeatureThreadGraphSplit.h"
#include "algo/phaser/PhaseBlockBuilder.h"
#include "algo/phaser/PhaseBlockMerge.h"
#include "algo/phaser/ReadEvtThread.h"
#include "algo/phaser/WindowClustering.h"
#include "base/Exception.h"
#include "base/Timer.h"

namespace quiravel {

namespace {

constexpr uint32_t kWindowSpan = 2000;
// The status bits of a window. Clustering sets the first two, and the haplotype call adds the
// third afterwards, so they must be combined and not overwritten.
constexpr uint8_t kWindowPoor = 0x01;
constexpr uint8_t kWindowSingle = 0x02;
constexpr uint8_t kWindowHomo = 0x04;

// One stretch of neighbouring events. we is one past the last event's position, so a window of a
// single event still spans one base. weights maps a read name to one value per entry of haps, in
// the same order.
struct Window {
    size_t first = 0, last = 0; // event indices [first, last)
    uint32_t ws = 0, we = 0;
    std::vector<AlleleVector> haps; // local haplotypes
    std::map<std::string, std::vector<double>> weights;
};

// Unsets the events outside [hc_s, hc_e) in each haplotype; -1 is the value linkBlock takes as no
// allele known.
void clearOutside(EvtPhaseBlock& b) {
    for (std::vector<int>& h : b.haps)
        for (int i = 0; i < static_cast<int>(h.size()); ++i)
            if (i < b.hc_s || i >= b.hc_e) h[static_cast<size_t>(i)] = -1;
}

// Links event block b into the combined block m.
void linkBlock(EvtPhaseBlock& m, EvtPhaseBlock& b, int debugLevel, size_t k) {
    // Haplotype numbers are arbitrary within each block, so the reads phased in both decide
    // whether they correspond. Each such read votes with the smaller of its two weights: k_wt sums
    // the votes for keeping the order, f_wt those for swapping it.
    double k_wt = 0, f_wt = 0;
    for (size_t u = 0; u < m.phase_ret.size(); ++u) {
        if (m.phase_ret[u] == 0 || b.phase_ret[u] == 0) continue;
        const double w = std::min(b.read_wt[u], m.read_wt[u]);
        (m.phase_ret[u] == b.phase_ret[u] ? k_wt : f_wt) += w;
    }
    double losing = 0;
    bool flipped = false;
    if (k_wt == 0 && f_wt == 0) {
        losing = 0;
    } else if (k_wt < f_wt) {
        // Haplotypes and read phases must be swapped together, since a read's phase names one of
        // the two. 3 - p turns 1 into 2 and 2 into 1, and 0 stays unphased. A tie does not swap.
        std::swap(m.haps[0], m.haps[1]);
        for (int& p : m.phase_ret)
            if (p != 0) p = 3 - p;
        losing = k_wt;
        flipped = true;
    } else {
        losing = f_wt;
    }
    // A join is poor when the losing side has at least a twentieth of the winning side: votes of 3
    // against 40 are poor, 1 against 40 are not. Without shared reads both sums are 0 and the test
    // holds, so a join with no evidence counts as poor.
    const bool poor = losing >= 0.05 * std::max(k_wt, f_wt);
    if (debugLevel >= 2)
        fprintf(stderr, "Link block %d k_wt %f f_wt %f %s %s\n", static_cast<int>(k), k_wt, f_wt,
                flipped ? "FLIP" : "KEEP", poor ? "POOR" : "");
    if (poor) {
        // At a poor join the two facing ends go back to the blocks' own limits, m.e and b.s, and
        // what lies outside is erased before the merge. The blocks are still combined, in the
        // order chosen above.
        m.hc_e = m.e;
        b.hc_s = b.s;
        clearOutside(m);
        clearOutside(b);
    }
    // Where only one block has alleles, those stand. Where both have them and they differ, the
    // event is unset in both haplotypes. This comparison needs the swap to be done already.
    for (int u = b.hc_s; u < b.hc_e; ++u) {
        const size_t i = static_cast<size_t>(u);
        if (b.haps[0][i] == -1) continue;
        if (m.haps[0][i] == -1) {
            m.haps[0][i] = b.haps[0][i];
            m.haps[1][i] = b.haps[1][i];
        } else if (m.haps[0][i] != b.haps[0][i] || m.haps[1][i] != b.haps[1][i]) {
            m.haps[0][i] = m.haps[1][i] = -1;
        }
    }
    // A read phased by one block keeps that phase, and agreement keeps the larger weight.
    // Contradicting phases clear the read, though a later block may phase it again.
    for (size_t u = 0; u < b.phase_ret.size(); ++u) {
        if (b.phase_ret[u] == 0) continue;
        if (m.phase_ret[u] == 0) {
            m.phase_ret[u] = b.phase_ret[u];
            m.read_wt[u] = b.read_wt[u];
        } else if (m.phase_ret[u] == b.phase_ret[u]) {
            m.read_wt[u] = std::max(m.read_wt[u], b.read_wt[u]);
        } else {
            m.phase_ret[u] = 0;
        }
    }
    // m now ends where b ends, while its start stays, so blocks have to be linked in ascending
    // order.
    m.e = b.e;
    m.hc_e = b.hc_e;
    m.ext_e = b.ext_e;
}

// The timers of the phases, made in this order on first use.
struct PhaseTimers {
    Timer* clustering = Timer::get("clustering");
    Timer* prepare = Timer::get("cluster_prepare");
    Timer* clusterStep = Timer::get("cluster_clustering");
    Timer* after = Timer::get("cluster_after");
    Timer* threads = Timer::get("get_read_thead");
    Timer* split = Timer::get("graph_split");
    Timer* dp = Timer::get("callDipoldyByDP");
};
const PhaseTimers& phaseTimers() {
    // The static is initialised once, even when several threads arrive here together.
    static const PhaseTimers timers;
    return timers;
}

// --- Debug dumps (standard error), by the debug level's bits -------------

void dumpReadThreads(const std::vector<ReadEvtThread>& threads, const std::vector<SNPEvent>& events) {
    for (size_t t = 0; t < threads.size(); ++t) {
        const ReadEvtThread& r = threads[t];
        fprintf(stderr, "R%d %s (%d,%d) ", static_cast<int>(t), r.name ? r.name : "",
                static_cast<int>(r.iEvt_s), static_cast<int>(r.iEvt_e));
        for (uint64_t k = r.iEvt_s; k < r.iEvt_e; ++k) {
            // k counts over all events of the region, while basequals starts at the read's first
            // event, hence the offset.
            const auto& bq = r.basequals[k - r.iEvt_s];
            if (events[k].flags == 0 && events[k].ref != bq.first)
                fprintf(stderr, " %d/%d/%d/%c/%c", static_cast<int>(k), static_cast<int>(events[k].pos),
                        bq.second, events[k].ref, bq.first);
        }
        const double mw = mismatchWeight(r, events);
        const int mask = mw > 2.0 * r.len ? 0x01 : 0;
        fprintf(stderr, " mismatch %f readlen %d mask %d\n", mw, r.len, mask);
    }
}

void dumpWindowReads(const Window& w, size_t totalReads, const std::vector<size_t>& readIdx,
                     const std::vector<SNPEvent>& events) {
    const size_t n = w.last - w.first;
    fprintf(stderr, "Region %d-%d, total reads %d, valid reads %d : ", static_cast<int>(w.ws),
            static_cast<int>(w.we), static_cast<int>(totalReads), static_cast<int>(readIdx.size()));
    for (size_t ti : readIdx) fprintf(stderr, " %d", static_cast<int>(ti));
    fprintf(stderr, "\n");
    fprintf(stderr, "Features %d : ", static_cast<int>(n));
    for (size_t k = 0; k < n; ++k) fprintf(stderr, "%d ", static_cast<int>(events[w.first + k].pos));
    fprintf(stderr, "\n");
}

void dumpWindowCenters(const Window& w, const std::vector<int32_t>& assignment,
                       const std::vector<int32_t>& distance, const std::vector<size_t>& readIdx,
                       const std::vector<AlleleVector>& vectors) {
    fprintf(stderr, "Centers for %d-%d: %d\n", static_cast<int>(w.ws), static_cast<int>(w.we),
            static_cast<int>(w.haps.size()));
    for (size_t h = 0; h < w.haps.size(); ++h) {
        for (int32_t a : w.haps[h]) fprintf(stderr, "%d ", static_cast<int>(a));
        fprintf(stderr, " x%d\n",
                static_cast<int>(std::count(assignment.begin(), assignment.end(), static_cast<int32_t>(h))));
    }
    fprintf(stderr, "Reads : %d\n", static_cast<int>(assignment.size()));
    for (size_t r = 0; r < assignment.size(); ++r) {
        fprintf(stderr, "R%d %d %d :", static_cast<int>(readIdx[r]), static_cast<int>(assignment[r]),
                static_cast<int>(distance[r]));
        for (int32_t a : vectors[r]) fprintf(stderr, " %d", static_cast<int>(a));
        fprintf(stderr, "\n");
    }
    fprintf(stderr, "\n");
}

void dumpWindowVerdict(const Window& w, size_t nPoorRead, size_t totRead) {
    fprintf(stderr, "nCenter %d, nPoorRead %d, totRead %d, %s\n", static_cast<int>(w.haps.size()),
            static_cast<int>(nPoorRead), static_cast<int>(totRead),
            static_cast<double>(nPoorRead) >= 0.1 * static_cast<double>(totRead) ? "PoorRegion" : "");
}

// The window as a block of its own, for the dump only.
void dumpWindowBlock(const RegionInput& in, const Window& w) {
    PhaseBlock rec;
    rec.chr = in.contig;
    rec.s = w.ws;
    rec.e = w.we;
    rec.variants.assign(in.events.begin() + static_cast<std::ptrdiff_t>(w.first),
                        in.events.begin() + static_cast<std::ptrdiff_t>(w.last));
    rec.variant_tags.assign(w.last - w.first, 0);
    for (const AlleleVector& h : w.haps) rec.haps.emplace_back(h.begin(), h.end());
    // The weights were computed against these same haplotypes, so their order matches rec.haps.
    for (const auto& [name, wt] : w.weights) rec.reads[name].weights = wt;
    fprintf(stderr, "PhaseBlock for clustered evts %d-%d\n:", static_cast<int>(w.ws), static_cast<int>(w.we));
    debugoutPhaseBlock(rec, in.debugLevel);
    fprintf(stderr, "\n");
}

void dumpFeatureThreads(const std::vector<Feature>& features, const std::vector<FeatureThread>& ftThreads) {
    fprintf(stderr, "Features : %d\n", static_cast<int>(features.size()));
    for (const Feature& f : features) fprintf(stderr, "%d_%d ", static_cast<int>(f.locus), f.allele);
    fprintf(stderr, "\n");
    fprintf(stderr, "ReadThreds : %d\n", static_cast<int>(ftThreads.size()));
    for (size_t t = 0; t < ftThreads.size(); ++t) {
        fprintf(stderr, "R%d %s :", static_cast<int>(t), ftThreads[t].name.c_str());
        for (const Feature& f : ftThreads[t].features)
            fprintf(stderr, " %d/%d", static_cast<int>(f.locus), f.allele);
        fprintf(stderr, "\n");
    }
}

void dumpGraph(const FeatureThreadGraphSplit& split, const char* stage) {
    char path[4096];
    // The files go to the working directory, one per stage and region. A file that cannot be
    // opened is skipped without a message.
    snprintf(path, sizeof path, "split_%s_%s.dot", split.name.c_str(), stage);
    if (FILE* f = fopen(path, "w")) {
        split.dumpFtGraph(f);
        fclose(f);
    }
}

// Per window: homozygous by the call, poor, single, and whether the two
// haplotypes differ there.
void dumpWindowStates(size_t windows, const std::vector<unsigned char>& homo,
                      const std::vector<uint8_t>& windowStatus,
                      const std::vector<std::vector<Feature>>& haps) {
    // The mark # stands for a window that is not single, P for a poor one and * for one where the
    // two haplotypes take different local haplotypes. homo may be shorter than the window list,
    // and 0 is printed for the rest.
    for (size_t k = 0; k < windows; ++k)
        fprintf(stderr, "%d%s%s%s ", k < homo.size() ? static_cast<int>(homo[k]) : 0,
                (windowStatus[k] & kWindowPoor) ? "P" : "", (windowStatus[k] & kWindowSingle) ? "" : "#",
                haps[0][k].allele != haps[1][k].allele ? "*" : "");
    fprintf(stderr, "\n");
}

// --- Phase 1: local haplotypes per window --------------------------------

// The window of events [first, last): its reads clustered into local
// haplotypes, each read's weight against each of them, and its status.
Window clusterWindow(const RegionInput& in, const std::vector<ReadEvtThread>& threads, size_t first,
                     size_t last, uint8_t& status) {
    const PhaseTimers& timers = phaseTimers();
    const std::vector<SNPEvent>& events = in.events;
    const int L = in.debugLevel;
    Window w;
    w.first = first;
    w.last = last;
    w.ws = events[first].pos;
    w.we = events[last - 1].pos + 1;
    const size_t n = last - first;
    ScopedTimer prepare(timers.prepare);
    std::vector<AlleleVector> vectors;
    std::vector<const char*> names;
    std::vector<size_t> readIdx;
    for (size_t ti = 0; ti < threads.size(); ++ti) {
        const ReadEvtThread& t = threads[ti];
        // Both ranges are half-open, so a read that ends exactly at w.ws does not take part.
        if (!(t.start < w.we && w.ws < t.end)) continue;
        AlleleVector v(n);
        // Gives each read one allele code per event of the window, with -1 where it shows nothing
        // usable. vectors, names and readIdx grow together, so r below means the same read in each
        // of them.
        for (size_t k = 0; k < n; ++k) v[k] = alleleCode(t, first + k, events[first + k]);
        vectors.push_back(std::move(v));
        names.push_back(t.name);
        readIdx.push_back(ti);
    }
    prepare.stop();
    if (L & 4) dumpWindowReads(w, threads.size(), readIdx, events);
    ScopedTimer clusteringStep(timers.clusterStep);
    std::vector<int32_t> assignment, distance;
    // Without reads there is nothing to cluster; one haplotype of zeros stands in, so that haps is
    // not empty.
    if (vectors.empty())
        w.haps.assign(1, AlleleVector(n, 0));
    else
        clusterReads(ClusterLimits{4, 10}, vectors, w.haps, assignment, distance);
    clusteringStep.stop();
    ScopedTimer after(timers.after);
    const size_t nCenter = w.haps.size();
    const size_t totRead = assignment.size();
    size_t nPoorRead = 0;
    // A read more than one step from its centre counts as badly explained.
    for (int32_t d : distance) nPoorRead += d > 1;
    if (L & 4) dumpWindowCenters(w, assignment, distance, readIdx, vectors);
    status = 0;
    // More than three centres, or a tenth of the reads badly explained, discards the clustering:
    // with 20 reads, 1 is accepted and 2 are not. A window without reads ends here as well,
    // because 0 >= 0 holds. The single haplotype of -1 keeps the window in the list without
    // claiming any allele.
    if (nCenter > 3 || static_cast<double>(nPoorRead) >= 0.1 * static_cast<double>(totRead)) {
        w.haps.assign(1, AlleleVector(n, -1));
        status = kWindowPoor | kWindowSingle;
    } else if (nCenter == 1) {
        status = kWindowSingle;
    }
    if (L & 4) dumpWindowVerdict(w, nPoorRead, totRead);
    // Has to run after the verdict, so that the weights fit the haplotypes that remain. Mismatches
    // are negated to make the largest value the best. The map is keyed by name, so a later read of
    // the same name replaces the entry of an earlier one.
    for (size_t r = 0; r < vectors.size(); ++r) {
        std::vector<double> wt;
        for (const AlleleVector& h : w.haps) wt.push_back(-mismatchCount(vectors[r], h));
        w.weights[names[r] ? names[r] : ""] = std::move(wt);
    }
    if (L & 8) dumpWindowBlock(in, w);
    return w;
}

// Windows of at most 2000 bases from their first event.
void clusterWindows(const RegionInput& in, const std::vector<ReadEvtThread>& threads,
                    std::vector<Window>& windows, std::vector<uint8_t>& windowStatus) {
    ScopedTimer timer(phaseTimers().clustering);
    const std::vector<SNPEvent>& events = in.events;
    // Relies on events sorted by position. With events at 1000, 2500, 3000 and 3001, the first
    // three share a window, since 1000 + 2000 is still included, and 3001 opens the next. Windows
    // neither overlap nor leave out events, which highConfidenceRanges needs to line its output up
    // with the event indices.
    for (size_t i = 0; i < events.size();) {
        size_t j = i + 1;
        while (j < events.size() && events[j].pos <= events[i].pos + kWindowSpan) ++j;
        uint8_t status = 0;
        windows.push_back(clusterWindow(in, threads, i, j, status));
        windowStatus.push_back(status);
        i = j;
    }
}

// --- Phase 2: the two haplotypes through the windows ----------------------

// Every read as a thread of local haplotypes, the threads' graph pruned and
// split, and the two haplotypes by dynamic programming; marks the windows
// the call finds homozygous. False when there is no call.
bool callHaplotypes(const RegionInput& in, const std::vector<ReadEvtThread>& threads,
                    const std::vector<Window>& windows, std::vector<uint8_t>& windowStatus,
                    std::vector<std::vector<Feature>>& haps) {
    const PhaseTimers& timers = phaseTimers();
    const VariantPhaserParam& param = *in.param;
    // A feature is one local haplotype, named by its window's start and its number there. The
    // threads use the same pair, so the two must be built alike.
    std::vector<Feature> features;
    for (const Window& w : windows)
        for (size_t h = 0; h < w.haps.size(); ++h) features.push_back({w.ws, static_cast<int32_t>(h)});
    std::vector<FeatureThread> ftThreads(threads.size());
    {
        ScopedTimer timer(timers.threads);
        for (size_t t = 0; t < threads.size(); ++t) {
            FeatureThread& ft = ftThreads[t];
            ft.name = threads[t].name ? threads[t].name : "";
            for (const Window& w : windows) {
                // A window the read overlaps adds a feature even when no haplotype can be chosen,
                // so a thread shows its undecided windows as -1.
                if (!(w.ws < threads[t].end && threads[t].start < w.we)) continue;
                int32_t a = -1;
                const auto it = w.weights.find(ft.name);
                if (it != w.weights.end() && !it->second.empty()) {
                    const auto best = std::max_element(it->second.begin(), it->second.end());
                    // Only a unique best counts: weights 0 and -3 give haplotype 0, while -1 and
                    // -1 are a tie and give -1.
                    if (std::count(it->second.begin(), it->second.end(), *best) == 1)
                        a = static_cast<int32_t>(best - it->second.begin());
                }
                ft.features.push_back({w.ws, a});
            }
        }
    }
    if (in.debugLevel & 4) dumpFeatureThreads(features, ftThreads);
    FeatureThreadGraphSplit split(features, ftThreads);
    split.prune_factor = param.prune_factor;
    split.prune_ratio = param.prune_ratio;
    split.debug = (in.debugLevel & 0x04) != 0;
    // lastLocus is inclusive, so the name carries the end as one past it.
    split.name = "A" + std::to_string(in.firstLocus) + "_" + std::to_string(in.lastLocus + 1);
    {
        ScopedTimer timer(timers.split);
        // The graph has to be built and its features indexed before pruning. Pruning reads the
        // current graph while it fills a second one, which then takes its place, and the split
        // works on the pruned graph.
        split.initFtGraph();
        split.indexFeatures();
        if (split.debug) dumpGraph(split, "init");
        auto pruned = std::make_unique<FeatureThreadGraph>();
        buildFeatureThreadGraph(*split.graph, param.prune_factor, *pruned, param.prune_ratio);
        split.graph = std::move(pruned);
        if (split.debug) dumpGraph(split, "prune");
        split.splitByReadThread();
        if (split.debug) dumpGraph(split, "done");
    }
    // What follows is written for exactly two haplotypes, so another ploidy ends the call with an
    // exception.
    if (param.ploidy != 2) throw RuntimeError("Not support yet!\n");

    std::vector<unsigned char> homo;
    std::vector<std::set<int>> readSets;
    bool ok = false;
    {
        ScopedTimer timer(timers.dp);
        ok = split.callDipoldyByDP(haps, homo, readSets);
    }
    // The marks are set before the result is tested, so windowStatus may carry them even when
    // false is returned.
    for (size_t k = 0; k < homo.size() && k < windowStatus.size(); ++k)
        if (homo[k]) windowStatus[k] |= kWindowHomo;
    if (!ok) return false;
    QV_CHECK(haps.size() == 2 && haps[0].size() == haps[1].size());
    // One feature per window and haplotype is required, because highConfidenceRanges reads
    // haps[0][k] and haps[1][k] for window k.
    QV_CHECK(haps[0].size() == windows.size());
    if (in.debugLevel) dumpWindowStates(windows.size(), homo, windowStatus, haps);
    return true;
}

// --- Phase 3: the phase block ---------------------------------------------

// The two haplotypes as event haplotypes, cut at the windows both pass
// alike; the ranges between the cuts, [first, second) in event indices.
std::vector<std::pair<int, int>> highConfidenceRanges(const std::vector<Window>& windows,
                                                      const std::vector<uint8_t>& windowStatus,
                                                      const std::vector<std::vector<Feature>>& haps,
                                                      std::vector<std::vector<int>>& eventHaps) {
    eventHaps.assign(2, {});
    std::vector<std::pair<int, int>> hcRanges;
    int open = -1;
    for (size_t k = 0; k < windows.size(); ++k) {
        const Window& w = windows[k];
        int h0 = haps[0][k].allele, h1 = haps[1][k].allele;
        // A haplotype without a choice borrows that of the other, so -1 and 2 become 2 and 2. When
        // both are -1, both take local haplotype 0, which keeps the index into w.haps from being
        // negative.
        int u0 = h0 == -1 ? h1 : h0, u1 = h1 == -1 ? h0 : h1;
        if (u0 == -1) u0 = u1 = 0;
        const int len = static_cast<int>(eventHaps[0].size());
        const size_t n = w.last - w.first;
        // A homozygous window says nothing about which side is which, so it closes the open range.
        // It still adds one -1 per event, which keeps eventHaps aligned with the events: windows
        // of 3, 2 and 4 events with the middle one homozygous give the ranges [0, 3) and [5, 9).
        if (windowStatus[k] & kWindowHomo) {
            if (k > 0 && open >= 0) {
                hcRanges.emplace_back(open, len);
                open = -1;
            }
            eventHaps[0].insert(eventHaps[0].end(), n, -1);
            eventHaps[1].insert(eventHaps[1].end(), n, -1);
        } else {
            // A poor window that is not homozygous does not cut the range; its events just enter
            // as -1.
            if (open < 0) open = len;
            const AlleleVector& a = w.haps[static_cast<size_t>(u0)];
            const AlleleVector& b = w.haps[static_cast<size_t>(u1)];
            eventHaps[0].insert(eventHaps[0].end(), a.begin(), a.end());
            eventHaps[1].insert(eventHaps[1].end(), b.begin(), b.end());
        }
    }
    // The last range has no window after it to close it, so it is closed at the end of the events.
    if (open >= 0) hcRanges.emplace_back(open, static_cast<int>(eventHaps[0].size()));
    return hcRanges;
}

// Each range grown into an event phase block, the blocks linked into one,
// and that one made the region's phase block (appended to `blocks`) when
// anything of it stays inside the region.
void buildPhaseBlock(const RegionInput& in, const std::vector<ReadEvtThread>& threads,
                     const std::vector<std::pair<int, int>>& hcRanges,
                     const std::vector<std::vector<int>>& eventHaps, std::deque<PhaseBlock>& blocks,
                     std::deque<std::deque<PhaseRegion>>& blockRegions) {
    const std::vector<SNPEvent>& events = in.events;
    const int nEvents = static_cast<int>(events.size());
    std::vector<EvtPhaseBlock> evtBlocks(hcRanges.size());
    for (size_t k = 0; k < hcRanges.size(); ++k) {
        EvtPhaseBlock& b = evtBlocks[k];
        b.s = hcRanges[k].first;
        b.e = hcRanges[k].second;
        // A block may grow into the gaps beside it but not into the neighbouring ranges. For the
        // ranges [0, 3) and [5, 9) of 9 events, the first may reach over [0, 5) and the second
        // over [3, 9). Both may thus cover the same gap, which linkBlock settles event by event.
        b.ext_s = k == 0 ? 0 : hcRanges[k - 1].second;
        b.ext_e = k + 1 == hcRanges.size() ? nEvents : hcRanges[k + 1].first;
        b.debugLevel = in.debugLevel;
        b.extend(events, threads, eventHaps);
    }
    // hcRanges must not be empty here; phaseRegion returns before this call when it is.
    EvtPhaseBlock combined = evtBlocks[0];
    clearOutside(combined);
    for (size_t k = 1; k < evtBlocks.size(); ++k) linkBlock(combined, evtBlocks[k], in.debugLevel, k);

    // Tested both before and after update, so that an empty range ends the work before anything is
    // appended.
    if (combined.hc_s >= combined.hc_e) return;
    combined.update(events, threads);
    if (combined.hc_s >= combined.hc_e) return;
    // blocks and blockRegions are parallel lists, so an entry is added to both first and removed
    // from both on each failing path.
    blocks.emplace_back();
    blockRegions.emplace_back();
    PhaseBlock& pb = blocks.back();
    if (!generatePhaseBlock(combined, *in.param, in.contig, events, threads, *in.tracker, pb,
                            blockRegions.back())) {
        blocks.pop_back();
        blockRegions.pop_back();
        return;
    }
    // Clips the block to the region, with lastLocus + 1 as the exclusive end. A block that lies
    // wholly outside ends with s >= e and is dropped.
    pb.s = std::max(pb.s, in.firstLocus);
    pb.e = std::min(pb.e, in.lastLocus + 1);
    if (pb.s < pb.e) {
        pb.check();
    } else {
        if (in.debugLevel) fprintf(stderr, "Invalid block\n");
        blocks.pop_back();
        blockRegions.pop_back();
    }
}

} // namespace

void phaseRegion(const RegionInput& in, std::deque<PhaseBlock>& blocks,
                 std::deque<std::deque<PhaseRegion>>& blockRegions) {
    // Called for its effect only: the timers then exist before any work on the region begins.
    phaseTimers();
    const std::vector<SNPEvent>& events = in.events;
    std::vector<uint32_t> totLocus;
    // Holds one position per event in the same order, so the event indices stored in a thread are
    // valid for both lists.
    for (const SNPEvent& e : events) totLocus.push_back(e.pos);
    std::vector<ReadEvtThread> threads(in.reads.size());
    // The threads only borrow their reads and names, so in.reads must stay alive until this
    // function returns.
    for (size_t t = 0; t < in.reads.size(); ++t) getReadEvtThread(*in.reads[t], totLocus, threads[t]);
    // The level is compared as a number here, while the window dumps test single bits, so level 4
    // or 8 prints the threads too.
    if (in.debugLevel >= 3) dumpReadThreads(threads, events);

    std::vector<Window> windows;
    std::vector<uint8_t> windowStatus;
    clusterWindows(in, threads, windows, windowStatus);

    std::vector<std::vector<Feature>> haps;
    // Without a call nothing has been appended yet, so blocks and blockRegions are left as they
    // were.
    if (!callHaplotypes(in, threads, windows, windowStatus, haps)) return;

    std::vector<std::vector<int>> eventHaps;
    const std::vector<std::pair<int, int>> hcRanges =
        highConfidenceRanges(windows, windowStatus, haps, eventHaps);
    if (in.debugLevel >= 2)
        fprintf(stderr, "TotEvts %d HighConfEvtRanges %d :\n", static_cast<int>(events.size()),
                static_cast<int>(hcRanges.size()));
    // Happens when every window was called homozygous: there is then no range to build a block
    // from.
    if (hcRanges.empty()) return;
    buildPhaseBlock(in, threads, hcRanges, eventHaps, blocks, blockRegions);
}

} // namespace quiravel
