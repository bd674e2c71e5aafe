#include "algo/vcall/AssemblyTask.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/Trimmer.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Logger.h"
#include "base/Timer.h"

namespace quiravel {

AssemblyTask::~AssemblyTask() {
    for (Haplotype* h : haplotypes) delete h;
}

void buildGivenHaplotypes(const VarMap& given, const Haplotype& ref, std::vector<char>& buffer,
                          std::vector<std::unique_ptr<Haplotype>>& haps, std::vector<Event>& events) {
    const int32_t W = ref.loc.start, E = ref.loc.end;
    // One buffer for every haplotype, sized first so that no pointer moves.
    size_t total = 0;
    for (const auto& [p, recs] : given)
        for (const VarRecord& r : recs)
            if ((int64_t)p + r.ref.length <= E && r.alt.length > 0)
                total += (size_t)(E - W + r.alt.length - r.ref.length);
    buffer.assign(total + 1, '\0');
    size_t used = 0;
    for (const auto& [pos, recs] : given) {
        const int32_t p = (int32_t)pos;
        for (const VarRecord& rec : recs) {
            const int32_t r = rec.ref.length, a = rec.alt.length;
            if ((int64_t)p + r > E || p < W) continue;
            Event ev;
            ev.loc = GenomeLoc{p, p + r, ref.loc.contigName};
            ev.altOffset = 0;
            ev.altLength = a > 0 ? a : 0;
            if (a <= 0) {
                ev.type = Event::EVENT_DELETION;
                ev.haplotype = &ref;
                events.push_back(ev);
                continue;
            }
            char* b = &buffer[used];
            const size_t n = (size_t)(E - W + a - r);
            memcpy(b, ref.bases, (size_t)(p - W));
            memcpy(b + (p - W), rec.alt.bases, (size_t)a);
            memcpy(b + (p - W) + a, ref.bases + (p - W) + r, (size_t)(E - p - r));
            used += n;
            auto h = std::make_unique<Haplotype>(b, n, GenomeLoc{W, E, ref.loc.contigName}, false);
            if (a > r) {
                h->cigar.add(p - W + r, M);
                h->cigar.add(a - r, I);
                h->cigar.add(E - p - r, M);
                ev.type = Event::EVENT_INSERTION;
            } else if (a < r) {
                h->cigar.add(p - W + a, M);
                h->cigar.add(r - a, D);
                h->cigar.add(E - p - r, M);
                ev.type = Event::EVENT_DELETION;
            } else {
                h->cigar.add(E - W, M);
                ev.type = Event::EVENT_SNP;
            }
            ev.haplotype = h.get();
            events.push_back(ev);
            haps.push_back(std::move(h));
        }
    }
}

namespace {

// The CIGAR of a haplotype with a length change of `delta` bases (positive:
// inserted) after haplotype offset `o`; false when h's CIGAR cannot take it.
bool spliceCigar(const Cigar& in, int o, int delta, Cigar& out) {
    out.clear();
    int count = 0;
    bool done = false;
    for (uint32_t w : in) {
        const CigarOperator op = Cigar::getOp(w);
        const int n = (int)Cigar::getLength(w);
        if (done || op == I || op == D || count + n <= o) {
            out.add(n, op);
            if (op != D) count += n;
            continue;
        }
        // The first element that is neither an insertion nor a deletion and
        // ends beyond o.
        if (count > o) return false;
        const int head = o - count + 1;
        const int deleted = delta < 0 ? -delta : 0;
        if (n <= head + (delta > 0 ? 0 : deleted)) return false;
        out.add(head, op);
        out.add(delta > 0 ? delta : deleted, delta > 0 ? I : D);
        out.add(n - head - deleted, op);
        count += n;
        done = true;
    }
    return done;
}

} // namespace

void addGivenHaplotypes(AssemblyResultSet& result, const Haplotype& ref, const VarMap& given, int maxMnp) {
    const size_t N = std::min<size_t>(5, result.haplotypes.size());
    std::vector<std::vector<Event>> events(result.haplotypes.size());
    for (size_t i = 0; i < result.haplotypes.size(); ++i)
        if (!result.haplotypes[i]->isRef) result.haplotypes[i]->getEvents(ref, events[i], maxMnp);
    struct Made {
        std::string bases;
        Cigar cigar;
        GenomeLoc loc;
    };
    std::vector<Made> made;
    for (const auto& [pos, recs] : given) {
        const int64_t p = pos;
        for (const VarRecord& rec : recs) {
            const int rl = rec.ref.length, al = rec.alt.length;
            if (al <= 0) continue;
            bool carried = false;
            for (const auto& list : events)
                for (const Event& ev : list) {
                    if (ev.loc.start != p) continue;
                    if ((ev.type == Event::EVENT_SNP || ev.type == Event::EVENT_INSERTION) &&
                        ev.altLength == al &&
                        memcmp(ev.haplotype->bases + ev.altOffset, rec.alt.bases, (size_t)al) == 0)
                        carried = true;
                    if (ev.type == Event::EVENT_DELETION && ev.loc.end - ev.loc.start == rl) carried = true;
                }
            if (carried) continue;
            for (size_t c = 0; c < N; ++c) {
                const Haplotype& h = *result.haplotypes[c];
                if (p < h.loc.start || p + rl > h.loc.end) continue;
                int64_t o = p - h.loc.start;
                bool blocked = false;
                for (const Event& ev : events[c]) {
                    if (ev.loc.start >= p + rl) break;
                    if (ev.loc.end > p || (ev.loc.end == p && rl != al)) {
                        blocked = true;
                        break;
                    }
                    o += ev.altLength - (ev.loc.end - ev.loc.start);
                }
                if (blocked || o < 0 || o + rl > (int64_t)h.len) continue;
                Made m;
                m.loc = h.loc;
                m.bases.assign(h.bases, (size_t)o);
                m.bases.append(rec.alt.bases, (size_t)al);
                m.bases.append(h.bases + o + rl, h.len - (size_t)(o + rl));
                if (rl == al)
                    m.cigar = h.cigar;
                else if (!spliceCigar(h.cigar, (int)o, al - rl, m.cigar))
                    continue;
                auto same =
                    std::find_if(made.begin(), made.end(), [&](const Made& x) { return x.bases == m.bases; });
                if (same == made.end())
                    made.push_back(std::move(m));
                else if (h.isRef)
                    *same = std::move(m);
            }
        }
    }
    for (const Made& m : made) {
        Haplotype h(m.bases.c_str(), m.bases.size(), m.loc, false);
        h.cigar = m.cigar;
        result.add(&h);
    }
}

namespace {

// Read sequences of the list whose bases occur in no haplotype.
int unmatchedSequences(const GRAPH::ReadSequenceList& list, const AssemblyResultSet& set) {
    std::vector<std::string> texts;
    for (const Haplotype* h : set.haplotypes) texts.emplace_back(h->bases, h->len);
    int u = 0;
    for (const GRAPH::ReadSequence& s : list.sequences) {
        const std::string seq(s.bases + s.start, (size_t)(s.stop - s.start));
        bool found = false;
        for (const std::string& t : texts)
            if (t.find(seq) != std::string::npos) {
                found = true;
                break;
            }
        if (!found) ++u;
    }
    return u;
}

// The longest insertion or deletion element over the haplotypes' cigars.
uint32_t longestIndel(const AssemblyResultSet& set) {
    uint32_t longest = 0;
    for (const Haplotype* h : set.haplotypes)
        for (uint32_t e : h->cigar) {
            const CigarOperator op = Cigar::getOp(e);
            if (op == I || op == D) longest = std::max(longest, Cigar::getLength(e));
        }
    return longest;
}

Logger& logger() {
    static Logger log("Haplotyper");
    return log;
}
const Logger& kLoggerAtStart = logger(); // made before main

} // namespace

void AssemblyTask::operator()() {
    state = 1;
    if (region.end <= region.start) return;
    static Timer* const asmTimer = Timer::get("assemble_region");
    static Timer* const trimTimer = Timer::get("trim_region");
    const HaplotyperParam& P = *param;

    const int level = HaplotyperDebug::active() || debugTracesAll
                          ? HaplotyperDebug::levelFor(paddedRegion.name, paddedRegion.start, paddedRegion.end,
                                                      debugTracesAll)
                          : 0;
    std::unique_lock<std::mutex> debugLock;
    if (level != 0) debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());
    if (level >= 1)
        fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", region.name, region.start + 1, region.end, paddedRegion.name,
                paddedRegion.start + 1, paddedRegion.end);
    if (level & 2) dumpClips(stderr, clips);
    FILE* dbg = (level & 4) ? stderr : nullptr;

    Haplotype ref(refBases.data(), refBases.size(),
                  GenomeLoc{(int32_t)paddedRegion.start, (int32_t)paddedRegion.end, paddedRegion.name}, true);
    if (paddedRegion.end > paddedRegion.start) ref.cigar.add((int)(paddedRegion.end - paddedRegion.start), M);
    if (dbg) {
        fprintf(dbg, "extened active region %s:%u-%u\nrefHaplotype : ", paddedRegion.name,
                paddedRegion.start + 1, paddedRegion.end);
        ref.print(dbg, ref, true);
        fputc('\n', dbg);
    }

    const bool multiKmer = (P.assemble_mode & 8) != 0;
    const int m = P.assemble_mode & ~8;
    bool local = false, featureGraph = false;
    if ((!givenAlleles.empty() && !givenIntoAssembly) || m == 0) {
        local = true;
    } else if (m == 1 || m == 4) {
        // Deep regions go to the feature-graph assembler, whose cost does
        // not grow with the k-mer graph of thousands of reads.
        local = minMeanDepth < P.resample_depth;
        featureGraph = !local;
    } else if (m == 2) {
        featureGraph = true;
    } else if (m == 3) {
        local = featureGraph = true;
    }
    Logger& L = callerLog ? *callerLog : logger();
    if (dbg)
        L.info("%s:%d-%d, %zu reads, doFeatureAssemble=%c doHCAssemble=%c", paddedRegion.name,
               (int)paddedRegion.start, (int)paddedRegion.end, clips.size(), featureGraph ? 't' : 'f',
               local ? 't' : 'f');

    std::vector<char> givenBuffer;
    std::vector<std::unique_ptr<Haplotype>> givenHaps;
    std::vector<Event> givenEvents;
    if (local && !givenAlleles.empty() && !givenIntoAssembly)
        buildGivenHaplotypes(givenAlleles, ref, givenBuffer, givenHaps, givenEvents);
    std::vector<Haplotype*> givenPtrs;
    for (auto& h : givenHaps) givenPtrs.push_back(h.get());

    AssemblyResultSet result;
    if (local) {
        ScopedTimer st(asmTimer);
        const int k = P.smallestKmer();
        std::unique_ptr<GRAPH::ReadSequenceList> list;
        std::unique_ptr<AssemblerBase> assembler;
        if (multiKmer) {
            auto mk = std::make_unique<MultiKmerAssembler>();
            mk->minKmerSize = mk->maxKmerSize = k;
            mk->init(P.kmerEstimate, std::min(P.expect_dcov_MK, minMeanDepth));
            mk->minBaseQuality = P.asm_min_base_qual;
            // Unaligned haplotype ends are kept as soft clips only when
            // breakends are called; the cigar of each path follows the
            // haplotypes already accepted with coalign_hap; clean_nocall_base
            // silences mismatches away from the region's active positions.
            mk->realignDanglingHaplotypes = (varTypes & 8) != 0;
            mk->iterativeCigar = P.coalign_hap;
            mk->maskInactiveMismatches = P.clean_nocall_base;
            mk->activeThreshold = 90.0;
            std::vector<ReadClip> reduced;
            downsampleReadClips(clips, reduced, (int)(paddedRegion.end - paddedRegion.start),
                                P.expect_dcov_MK);
            list = mk->addReads(reduced, ref, givenPtrs, dbg, k, activityValues);
            assembler = std::move(mk);
        } else {
            auto hc = std::make_unique<HCLocalAssembler>();
            hc->minBaseQuality = P.asm_min_base_qual;
            hc->kmerSizes = &P.kmer_sizes;
            hc->adaptivePruning = P.adaptive_pruning;
            hc->pruneInitError = P.prune_init_err;
            hc->pruneMinLod = P.prune_min_lod;
            hc->pruneMinSeedLod = P.prune_min_seed_lod;
            hc->pruneMaxVariants = P.prune_max_variants;
            hc->cycleCheckAfterPruning = P.cycle_check_after_pruning;
            hc->minDanglingLength = P.min_dangling_length;
            list = hc->addReads(clips, ref, givenPtrs, dbg, k);
            assembler = std::move(hc);
        }
        // Adaptive pruning belongs to the read-threading assembler; the
        // multi-k-mer one prunes by a fixed factor. Shallow regions keep
        // their weak paths.
        assembler->pruneFactor = minMeanDepth < P.prune_min_depth                         ? 1
                                 : multiKmer && P.adaptive_pruning && P.prune_factor == 0 ? 2
                                                                                          : P.prune_factor;
        assembler->debugFlags = level;
        assembler->assemble(list.get(), ref, result);
        if (level != 0 && P.long_indel_warning) {
            const uint32_t longest = longestIndel(result);
            if (longest > 100)
                fprintf(stderr, "WARN : detect long indel len = %u at %s:%d-%d\n", longest, paddedRegion.name,
                        (int)paddedRegion.start + 1, (int)paddedRegion.end);
        }
        if (P.output_assemble_metric && stats) {
            const size_t n = result.getHaplotypeCount();
            const int t = (int)list->sequences.size();
            const int u = t > 0 ? unmatchedSequences(*list, result) : 0;
            std::lock_guard<std::mutex> g(HaplotyperDebug::statsMutex());
            ++stats->hist_org_hcnt[std::min<size_t>(n, 128)];
            if (t > 0) ++stats->hist_unmatched_read_ratio[(size_t)(u * 100 / t)];
        }
        if (dbg)
            L.info("after local assembler, got %d haplotypes on %s:%d-%d", (int)result.getHaplotypeCount(),
                   paddedRegion.name, (int)paddedRegion.start, (int)paddedRegion.end);
    }
    if (givenIntoAssembly && !givenAlleles.empty())
        addGivenHaplotypes(result, ref, givenAlleles, givenMnpDistance);
    // Mode 4 falls back on the feature graph where local assembly found no
    // variation.
    const bool fallback = fallbackOnlyInMode4 ? P.assemble_mode == 4 : m == 4;
    if (featureGraph || (fallback && local && result.getHaplotypeCount() < 2)) {
        static Timer* const fgTimer = Timer::get("fg_assemble");
        ScopedTimer st(fgTimer);
        FeatureGraphAssembler fg(&P.featureGraph, (uint32_t)level);
        fg.assemble(ref, clips, result);
        if (dbg)
            L.info("after fg assembler, got %d haplotypes on %s:%d-%d", (int)result.getHaplotypeCount(),
                   paddedRegion.name, (int)paddedRegion.start, (int)paddedRegion.end);
    }
    if (dbg) {
        fprintf(dbg, "haplotype after assembleReads:%zu\n", result.getHaplotypeCount());
        std::vector<Haplotype*> sorted = result.haplotypes;
        std::sort(sorted.begin(), sorted.end(), HaplotypeOrder());
        for (size_t i = 0; i < sorted.size(); ++i) {
            fprintf(dbg, "%d : ", (int)i);
            sorted[i]->print(dbg, ref, true);
            fputc('\n', dbg);
        }
    }

    {
        ScopedTimer st(trimTimer);
        Trimmer trimmer;
        trimmer.maxRegionExtension = givenAlleles.empty() ? 25 : 300;
        // Reference-confidence output trims to the span of the events.
        trimmer.useEventSpan = gvcf;
        trimmer.extendOverIndels = multiKmer;
        trimmer.extendOverDeletions = P.widen_deletions;
        GenomeLoc active, extended;
        const GenomeLoc r{(int32_t)region.start, (int32_t)region.end, region.name};
        if (eventTrimPads) {
            trimmer.indelPad = eventTrimPads[0];
            trimmer.snpPad = eventTrimPads[1];
            trimmer.repeatPad = eventTrimPads[2];
            trimmer.maxRegionExtension = eventTrimPads[3];
            trimmer.trimWithEvents(r, ref, result.haplotypes, givenEvents, active, extended, haplotypes, dbg);
        } else {
            trimmer.trim(r, P.region_extension, ref, result.haplotypes, givenEvents, active, extended,
                         haplotypes, dbg);
        }
        if (!haplotypes.empty()) {
            trimmedRegion = Interval{region.name, (Locus)active.start, (Locus)active.end};
            trimmedPaddedRegion = Interval{region.name, (Locus)extended.start, (Locus)extended.end};
        }
    }
    if (level >= 1 && !haplotypes.empty())
        fprintf(stderr, "#%s:%u-%u R%zu H%zu\n", trimmedRegion.name, trimmedRegion.start + 1,
                trimmedRegion.end, clips.size(), haplotypes.size());
    if (afterAssembly && !haplotypes.empty()) {
        debugLock = std::unique_lock<std::mutex>();
        afterAssembly(*this);
    }
}

} // namespace quiravel
