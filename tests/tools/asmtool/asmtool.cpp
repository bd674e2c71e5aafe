// Test-only driver of the local assembler: assembles one region of a BAM
// against its reference and prints what the haplotype callers would get.
//
// usage: asmtool --ref REF.fa --bam IN.bam --region CONTIG:START-END
//                [--kmers 10,25] [--prune N] [--min-bq N] [--max-depth N]
//                [--dot DIR] [--check]
//                [--assembler readthreading|multikmer|featuregraph]
//                [--iterative-cigar] [--realign-dangling] [--max-haplotypes N]
//                [--expect-depth N] [--ploidy N] [--kmer-missing-rate R]
//                [--clean-nocall-base POS,...] [--debug N]
//                [--fg-min-base-qual N] [--fg-min-depth N]
//                [--fg-min-indel-support N] [--fg-min-indel-ratio R]
//                [--fg-min-snp-support N] [--fg-min-snp-ratio R]
//                [--fg-min-scaffold-support N] [--fg-max-haplotype N]
//                [--fg-extend-softclip N] [--fg-extend-softclip-thresh N]
//                [--min-clip-len N] [--min-map-qual N] [--no-sw-cigar]
//
// Output (standard output): one line per haplotype in assembly order (the
// reference first) as Haplotype::print writes it, each followed by its
// events ("  event TYPE CONTIG:START-END ALT"); the coverage table of
// evaluateHaps ("cover INDEX O_COVER O_DISTINCT P_DISTINCT P_COVER"); then
// the trimmed haplotypes ("trimmed ..."), after the active and extended
// regions. With --dot, every stage's graph is written into DIR. With
// --check, the graphs of every stage and the haplotypes are checked, each
// broken invariant prints an "invariant: ..." line (the exit status stays 0)
// and "checked N graphs" follows the haplotypes (the read-threading
// assembler's stages only). With --assembler multikmer, the multi-k-mer
// assembler runs from the smallest of --kmers with the remaining options:
// its cigar strategy, its limit of haplotypes and the depth that drives its
// estimation (the default block's 200 or more switches it on); --ploidy and
// --kmer-missing-rate fill its estimation block as the callers do (allele
// fraction 0.5 / ploidy), and --clean-nocall-base masks read mismatches
// everywhere but at the listed 1-based positions (the active ones). With
// --assembler featuregraph, the feature-graph assembler runs on clips that
// keep their soft clips, with the fg_ options of the callers and the block's
// fixed fields (--min-clip-len, --min-map-qual, --no-sw-cigar); --debug sets
// its debug flags (4: the trace on standard error). Values that no
// assembler can use end the run with a message and status 1.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/Trimmer.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

using namespace quiravel;

namespace {

struct Options {
    std::string ref, bam, region, dotDir;
    std::vector<int32_t> kmers{10, 25};
    int prune = 2;
    int minBaseQuality = 10;
    int maxDepth = 0; // 0: no downsampling
    bool check = false;
    bool multikmer = false;
    bool iterativeCigar = false;
    bool realignDangling = false;
    int maxHaplotypes = 16;
    int expectDepth = 0; // 0: the assembler's own minDp
    bool featuregraph = false;
    FeatureGraphParam fg;
    int debug = 0;
    int ploidy = 0;            // 0: the default estimation block
    double missingRate = 1e-9; // with ploidy
    bool mask = false;
    std::vector<int> activePositions; // 1-based
};

// Edges sit once in their source's out-list, their target's in-list and the
// edge list; the final sequence graph has no cycle.
class InvariantChecker : public HCLocalAssembler::StageObserver {
public:
    int graphsChecked = 0;

    void kmerGraph(const std::string& stage, GRAPH::SeqKmerGraph& g) override {
        ++graphsChecked;
        checkLists(stage, g);
    }
    void seqGraph(const std::string& stage, GRAPH::SeqStringGraph& g) override {
        ++graphsChecked;
        checkLists(stage, g);
        if (stage.size() >= 9 && stage.compare(stage.size() - 9, 9, "final.dot") == 0 && hasCycle(g))
            printf("invariant: %s holds a cycle\n", stage.c_str());
    }

private:
    template <class G>
    static void checkLists(const std::string& stage, G& g) {
        size_t outs = 0, ins = 0;
        for (auto& v : g.vertexNodes()) {
            outs += v.out.size();
            ins += v.in.size();
        }
        for (auto& e : g.edgeNodes()) {
            const auto* self = &e;
            if (std::count(e.source->out.begin(), e.source->out.end(), self) != 1 ||
                std::count(e.target->in.begin(), e.target->in.end(), self) != 1)
                printf("invariant: %s has an edge not once in its source's and target's lists\n",
                       stage.c_str());
        }
        if (outs != g.edgeCount() || ins != g.edgeCount())
            printf("invariant: %s lists %zu out- and %zu in-edges for %zu edges\n", stage.c_str(), outs, ins,
                   g.edgeCount());
    }
    // Kahn's order: a cycle leaves vertices that never reach in-degree 0.
    template <class G>
    static bool hasCycle(G& g) {
        std::vector<typename G::Vertex> ready;
        for (auto& v : g.vertexNodes()) {
            v.color = static_cast<int>(v.in.size());
            if (v.color == 0) ready.push_back(&v);
        }
        size_t done = 0;
        while (!ready.empty()) {
            auto v = ready.back();
            ready.pop_back();
            ++done;
            for (auto e : v->out)
                if (--e->target->color == 0) ready.push_back(e->target);
        }
        return done != g.vertexCount();
    }
};

// The haplotype rebuilt from the reference and its cigar, and whether the
// cigar spans the whole reference.
void checkHaplotype(const Haplotype& h, const Haplotype& ref) {
    std::string rebuilt;
    size_t r = static_cast<size_t>(h.loc.start - ref.loc.start), q = 0;
    for (uint32_t e : h.cigar) {
        const size_t n = Cigar::getLength(e);
        switch (Cigar::getOp(e)) {
            case M:
            case EQ:
            case X:
                // Matches may be mismatches: the haplotype's bases count.
                rebuilt.append(h.bases + q, n);
                r += n;
                q += n;
                break;
            case I:
            case S:
                rebuilt.append(h.bases + q, n);
                q += n;
                break;
            case D: r += n; break;
            default: break;
        }
    }
    if (rebuilt != std::string(h.bases, h.len) || q != h.len)
        printf("invariant: the cigar of a haplotype does not give its bases\n");
    // Clipped haplotypes (the iterative cigars) cover only part of it.
    bool clipped = false;
    for (uint32_t e : h.cigar) clipped |= Cigar::getOp(e) == S;
    if (clipped) {
        if (h.loc.start < ref.loc.start || h.loc.end > ref.loc.end ||
            h.loc.end - h.loc.start != h.cigar.getReferenceLength())
            printf("invariant: a clipped haplotype lies outside the window\n");
    } else if (h.cigar.getReferenceLength() != static_cast<int>(ref.length()) || h.loc.start != ref.loc.start)
        printf("invariant: a haplotype's cigar does not span the window\n");
}

int usage() {
    fprintf(stderr,
            "usage: asmtool --ref REF.fa --bam IN.bam --region CONTIG:START-END [--kmers 10,25] "
            "[--prune N] [--min-bq N] [--max-depth N] [--dot DIR] [--check] [--assembler "
            "readthreading|multikmer|featuregraph] "
            "[--iterative-cigar] [--realign-dangling] [--max-haplotypes N] [--expect-depth N] "
            "[--ploidy N] [--kmer-missing-rate R] [--clean-nocall-base POS,...] [--debug N] "
            "[--fg-min-base-qual N] [--fg-min-depth N] [--fg-min-indel-support N] "
            "[--fg-min-indel-ratio R] [--fg-min-snp-support N] [--fg-min-snp-ratio R] "
            "[--fg-min-scaffold-support N] [--fg-max-haplotype N] [--fg-extend-softclip N] "
            "[--fg-extend-softclip-thresh N] [--min-clip-len N] [--min-map-qual N] [--no-sw-cigar]\n");
    return 2;
}

bool parseInt(const char* s, int& out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || *end || v < 0 || v > 1000000000) return false;
    out = static_cast<int>(v);
    return true;
}

// Any int, negative ones included (limits that a negative value lifts).
bool parseSigned(const char* s, int& out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (end == s || *end || v < -1000000000 || v > 1000000000) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseDouble(const char* s, double& out) {
    char* end = nullptr;
    out = strtod(s, &end);
    return end != s && !*end;
}

bool parseList(const char* text, std::vector<int>& out) {
    out.clear();
    std::string s = text;
    size_t p = 0;
    while (p <= s.size()) {
        size_t q = s.find(',', p);
        if (q == std::string::npos) q = s.size();
        int k;
        if (!parseInt(s.substr(p, q - p).c_str(), k) || k < 1) return false;
        out.push_back(k);
        p = q + 1;
    }
    return true;
}

bool parseFeatureGraphOption(const std::string& a, const char* v, FeatureGraphParam& fg, bool& known) {
    known = true;
    if (a == "--fg-min-base-qual") return parseSigned(v, fg.fg_min_base_qual);
    if (a == "--fg-min-depth") return parseSigned(v, fg.fg_min_depth);
    if (a == "--fg-min-indel-support") return parseSigned(v, fg.fg_min_indel_support);
    if (a == "--fg-min-indel-ratio") return parseDouble(v, fg.fg_min_indel_ratio);
    if (a == "--fg-min-snp-support") return parseSigned(v, fg.fg_min_snp_support);
    if (a == "--fg-min-snp-ratio") return parseDouble(v, fg.fg_min_snp_ratio);
    if (a == "--fg-min-scaffold-support") return parseSigned(v, fg.fg_min_scaffold_support);
    if (a == "--fg-max-haplotype") return parseSigned(v, fg.fg_max_haplotype);
    if (a == "--fg-extend-softclip-thresh") return parseSigned(v, fg.fg_extend_softclip_thresh);
    if (a == "--min-clip-len") return parseSigned(v, fg.min_clip_len);
    if (a == "--min-map-qual") return parseSigned(v, fg.min_map_qual);
    if (a == "--fg-extend-softclip") {
        int x;
        if (!parseSigned(v, x)) return false;
        fg.fg_extend_softclip = featureGraphSoftClipSwitch(x);
        return true;
    }
    known = false;
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool flag =
            a == "--check" || a == "--iterative-cigar" || a == "--realign-dangling" || a == "--no-sw-cigar";
        if (!flag && i + 1 >= argc) return false;
        const char* v = flag ? "" : argv[++i];
        bool known = false;
        if (!parseFeatureGraphOption(a, v, o.fg, known)) return false;
        if (known) continue;
        if (a == "--ref") {
            o.ref = v;
        } else if (a == "--bam") {
            o.bam = v;
        } else if (a == "--region") {
            o.region = v;
        } else if (a == "--dot") {
            o.dotDir = v;
        } else if (a == "--prune") {
            if (!parseInt(v, o.prune)) return false;
        } else if (a == "--min-bq") {
            if (!parseInt(v, o.minBaseQuality)) return false;
        } else if (a == "--max-depth") {
            if (!parseInt(v, o.maxDepth)) return false;
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--iterative-cigar") {
            o.iterativeCigar = true;
        } else if (a == "--realign-dangling") {
            o.realignDangling = true;
        } else if (a == "--max-haplotypes") {
            if (!parseInt(v, o.maxHaplotypes)) return false;
        } else if (a == "--expect-depth") {
            if (!parseInt(v, o.expectDepth)) return false;
        } else if (a == "--no-sw-cigar") {
            o.fg.use_sw_cigar = false;
        } else if (a == "--debug") {
            if (!parseInt(v, o.debug)) return false;
        } else if (a == "--ploidy") {
            if (!parseSigned(v, o.ploidy)) return false;
        } else if (a == "--kmer-missing-rate") {
            if (!parseDouble(v, o.missingRate)) return false;
        } else if (a == "--clean-nocall-base") {
            o.mask = true;
            if (!parseList(v, o.activePositions)) return false;
        } else if (a == "--assembler") {
            o.multikmer = o.featuregraph = false;
            if (std::string(v) == "multikmer")
                o.multikmer = true;
            else if (std::string(v) == "featuregraph")
                o.featuregraph = true;
            else if (std::string(v) != "readthreading")
                return false;
        } else if (a == "--kmers") {
            o.kmers.clear();
            std::string s = v;
            size_t p = 0;
            while (p <= s.size()) {
                size_t q = s.find(',', p);
                if (q == std::string::npos) q = s.size();
                int k;
                if (!parseInt(s.substr(p, q - p).c_str(), k) || k < 1) return false;
                o.kmers.push_back(k);
                p = q + 1;
            }
        } else {
            return false;
        }
    }
    return !o.ref.empty() && !o.bam.empty() && !o.region.empty() && !o.kmers.empty();
}

const char* eventType(int32_t t) {
    switch (t) {
        case Event::EVENT_SNP: return "SNP";
        case Event::EVENT_INSERTION: return "INS";
        case Event::EVENT_DELETION: return "DEL";
        default: return "CLIP";
    }
}

void printEvents(const Haplotype& h, const Haplotype& ref) {
    std::vector<Event> events;
    h.getEvents(ref, events, 0);
    for (const Event& e : events)
        printf("  event %s %s %.*s\n", eventType(e.type), e.loc.toString().c_str(), e.altLength,
               e.haplotype ? e.haplotype->bases + e.altOffset : "");
}

int run(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return usage();
    if (o.featuregraph) checkFeatureGraphParam(o.fg);

    const size_t colon = o.region.rfind(':');
    const size_t dash = o.region.find('-', colon == std::string::npos ? 0 : colon);
    int start1 = 0, end1 = 0;
    if (colon == std::string::npos || dash == std::string::npos ||
        !parseInt(o.region.substr(colon + 1, dash - colon - 1).c_str(), start1) ||
        !parseInt(o.region.substr(dash + 1).c_str(), end1) || start1 < 1 || end1 < start1) {
        fprintf(stderr, "asmtool: bad region %s\n", o.region.c_str());
        return 2;
    }
    const std::string contig = o.region.substr(0, colon);
    const Locus start = static_cast<Locus>(start1 - 1), end = static_cast<Locus>(end1);

    FAHandle fa(o.ref.c_str());
    std::string refBases(end - start, 'N');
    if (fa.fetch(contig.c_str(), start, end, &refBases[0]) != static_cast<int>(end - start)) {
        fprintf(stderr, "asmtool: cannot read %s from %s\n", o.region.c_str(), o.ref.c_str());
        return 1;
    }

    std::unique_ptr<BAMHandle> bam = BAMHandle::open(o.bam.c_str(), &fa, true);
    bam_header_t* hdr = bam ? bam->getHeader() : nullptr;
    if (!hdr) {
        fprintf(stderr, "asmtool: cannot read %s\n", o.bam.c_str());
        return 1;
    }
    int tid = -1;
    for (int i = 0; i < hdr->contig_count; ++i)
        if (contig == hdr->contig_names[i]) tid = i;
    if (tid < 0) {
        fprintf(stderr, "asmtool: contig %s is not in %s\n", contig.c_str(), o.bam.c_str());
        return 1;
    }

    // One sample: the assembler groups sequences by sample only for counting.
    ReadGroup rg;
    rg.sample = "sample";
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::unique_ptr<BAMHandle::FetchState> fs(bam->createFetchState());
    fs->query(tid, start, end, 0);
    for (; fs->current; fs->next()) {
        const bam1_t* b = fs->current;
        if (b->core.flag & (0x4 | 0x100 | 0x200 | 0x400 | 0x800)) continue;
        reads.push_back(std::make_unique<BAMRead>(b, &rg, 0));
    }
    std::vector<ReadClip> clips;
    for (auto& r : reads) {
        ReadClip c;
        // The feature-graph assembler sees the soft clips as well.
        if (o.featuregraph ? r->getQualTrimmedClip(start, end, 0, c, 0) : r->getWindowClip(start, end, c))
            clips.push_back(c);
    }
    std::sort(clips.begin(), clips.end(), ReadClip::less);
    if (o.maxDepth > 0) {
        std::vector<ReadClip> kept;
        downsampleReadClips(clips, kept, static_cast<int>(end - start), o.maxDepth);
        clips.swap(kept);
    }

    Haplotype ref(refBases.data(), refBases.size(),
                  GenomeLoc{static_cast<int32_t>(start), static_cast<int32_t>(end), contig.c_str()}, true);
    // The callers hand over a reference haplotype aligned to itself.
    ref.cigar.add(static_cast<int>(ref.length()), M);
    HCLocalAssembler hc;
    hc.kmerSizes = &o.kmers;
    InvariantChecker checker;
    if (o.check) hc.stageObserver = &checker;
    int minK = o.kmers.front();
    for (int k : o.kmers) minK = std::min(minK, k);
    MultiKmerAssembler mk;
    mk.minKmerSize = mk.maxKmerSize = minK;
    mk.maxHaplotypes = o.maxHaplotypes;
    mk.iterativeCigar = o.iterativeCigar;
    mk.realignDanglingHaplotypes = o.realignDangling;
    if (o.ploidy != 0 || o.missingRate != 1e-9) {
        // As the callers fill it: the allele fraction of one copy in a
        // ploidy, the missing rate, reads of 80 bases.
        const int ploidy = o.ploidy != 0 ? o.ploidy : 2;
        if (ploidy < 1) {
            fprintf(stderr, "asmtool: --ploidy must be at least 1, not %d\n", ploidy);
            return 1;
        }
        KmerEstimateParams block;
        initKmerEstimateParams(block);
        calcActiveRegionThresholds(minK, o.prune, block, 0.5 / ploidy, o.missingRate, 80.0);
        mk.estimateParams = block;
    }
    if (o.expectDepth > 0) mk.init(mk.estimateParams, o.expectDepth);
    mk.debugFlags = o.debug;
    if (o.mask) {
        mk.maskInactiveMismatches = true;
        mk.activeThreshold = 90.0;
    }
    AssemblerBase& assembler = o.multikmer ? static_cast<AssemblerBase&>(mk) : hc;
    assembler.pruneFactor = o.prune;
    assembler.minBaseQuality = o.minBaseQuality;
    assembler.graphOutput = !o.dotDir.empty();
    // Both assemblers take the same read list.
    hc.minBaseQuality = o.minBaseQuality;
    std::unique_ptr<GRAPH::ReadSequenceList> list;
    if (o.multikmer) {
        // Active positions score 0, all others 100.
        std::vector<double> scores(ref.length(), 100.0);
        for (int p : o.activePositions) {
            const int64_t i = static_cast<int64_t>(p) - 1 - static_cast<int64_t>(start);
            if (i >= 0 && i < static_cast<int64_t>(scores.size())) scores[static_cast<size_t>(i)] = 0.0;
        }
        list = mk.addReads(clips, ref, {}, nullptr, minK, scores);
    } else {
        list = hc.addReads(clips, ref, {}, nullptr, minK);
    }

    AssemblyResultSet result;
    {
        // The dumps are written into the working directory.
        std::string cwd(4096, '\0');
        if (!o.dotDir.empty()) {
            if (!getcwd(&cwd[0], cwd.size()) || chdir(o.dotDir.c_str()) != 0) {
                fprintf(stderr, "asmtool: cannot enter %s\n", o.dotDir.c_str());
                return 1;
            }
        }
        if (o.featuregraph) {
            FeatureGraphAssembler fg(&o.fg, static_cast<uint32_t>(o.debug));
            fg.assemble(ref, clips, result);
        } else {
            assembler.assemble(list.get(), ref, result);
        }
        if (!o.dotDir.empty() && chdir(cwd.c_str()) != 0) return 1;
    }

    const Haplotype& refHap = result.refHaplotype ? *result.refHaplotype : ref;
    std::vector<const char*> texts;
    std::vector<std::string> owned;
    for (const Haplotype* h : result.haplotypes) {
        h->print(stdout, refHap, true);
        putchar('\n');
        printEvents(*h, refHap);
        owned.emplace_back(h->bases, h->len);
        if (o.check) checkHaplotype(*h, refHap);
    }
    for (const auto& s : owned) texts.push_back(s.c_str());
    if (o.check && !o.multikmer) printf("checked %d graphs\n", checker.graphsChecked);
    std::vector<AssemblerBase::HapCoverInfo> cover;
    AssemblerBase::evaluateHaps(*list, texts, cover);
    for (const auto& c : cover)
        printf("cover %d %d %d %d %d\n", c.hapIndex, c.o_cover, c.o_distinct, c.p_distinct, c.p_cover);

    fflush(stdout); // what was assembled stays visible should trimming fail
    Trimmer trimmer;
    GenomeLoc active, extended;
    std::vector<Haplotype*> trimmed;
    trimmer.trim(ref.loc, 100, refHap, result.haplotypes, {}, active, extended, trimmed, nullptr);
    // Nothing to trim (the reference alone) leaves the regions unplaced.
    auto text = [](const GenomeLoc& l) { return l.contigName ? l.toString() : std::string("none"); };
    printf("active %s extended %s\n", text(active).c_str(), text(extended).c_str());
    // The trimmer hands its haplotypes over by pointer.
    std::vector<std::unique_ptr<Haplotype>> ownedTrimmed(trimmed.begin(), trimmed.end());
    for (const auto& h : ownedTrimmed) {
        printf("trimmed ");
        h->print(stdout, refHap, false);
        putchar('\n');
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        int r = run(argc, argv);
        if (fflush(stdout) != 0) return 1;
        return r;
    } catch (const Exception& e) {
        fprintf(stderr, "asmtool: %s\n", e.what());
        return 1;
    }
}
