// Local assembly on bench-data regions, built and run by bench/assembly.sh
// --assembler: windows of 350 bases around the first truth variants (at
// least 1,000 bases apart), their reads taken from the bench BAM, assembled
// by the read-threading assembler and by the chosen one (multikmer or
// featuregraph) at 1 and N threads, one region per task. Prints for each
// regions per second and the median and 99th-percentile time per region,
// then the ratio of the chosen assembler's time to the read-threading one.
// For the multi-k-mer assembler a third run takes the reads of DEEP.bam
// (the same genome sequenced at about 300x, with errors of its own), or
// without it every read ten times under new names, downsampled to an
// expected depth of 200 and estimated at that depth, and prints its ratio
// to its own 30x time. Ten copies repeat every sequencing error ten times,
// so errors survive pruning as no independent deep reads' errors would.
//
// usage: asmregions ASSEMBLER THREADS WINDOWS REF.fa SAMPLE.bam TRUTH.vcf [DEEP.bam]
//
// ASSEMBLER "multikmer-dump" instead writes, one thread, every region's
// multi-k-mer haplotypes (bases, span, cigar, score) at 30x and 300x, with
// and without iterative cigars, to standard output and the assembler's
// debug trace to standard error, so that two builds can be compared byte
// for byte.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

using namespace quiravel;

namespace {

struct Region {
    std::string contig, ref;
    Locus start = 0, end = 0;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<std::unique_ptr<Read>> copies;       // the 300x duplicates
    std::vector<std::unique_ptr<BAMRead>> deepReads; // or DEEP.bam's reads
    std::vector<std::string> names;
    std::vector<ReadClip> windowClips, softClips, deepClips;
};

const std::vector<int32_t> kSizes{10, 25};

enum class Kind { ReadThreading, MultiKmer, FeatureGraph, MultiKmerDeep };

// The haplotypes and debug trace of one multi-k-mer assembly, for
// comparing builds.
void dumpOne(const Region& r, size_t index, bool deep, bool iterative) {
    Haplotype ref(r.ref.data(), r.ref.size(), GenomeLoc{int32_t(r.start), int32_t(r.end), r.contig.c_str()},
                  true);
    ref.cigar.add(int(r.ref.size()), M);
    AssemblyResultSet set;
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    a.minBaseQuality = 10;
    a.debugFlags = 4;
    a.iterativeCigar = iterative;
    const std::vector<ReadClip>* clips = &r.windowClips;
    std::vector<ReadClip> kept;
    if (deep) {
        a.init(a.estimateParams, 200);
        downsampleReadClips(r.deepClips, kept, int(r.ref.size()), 200);
        clips = &kept;
    }
    fprintf(stderr, "== region %zu %s deep=%d iterative=%d\n", index, ref.loc.toString().c_str(), deep,
            iterative);
    fflush(stderr);
    auto list = a.addReads(*clips, ref, {}, stderr, 10, {});
    a.assemble(list.get(), ref, set);
    fflush(stderr);
    printf("== region %zu %s deep=%d iterative=%d reads=%zu sequences=%zu\n", index,
           ref.loc.toString().c_str(), deep, iterative, clips->size(), list->sequences.size());
    for (const Haplotype* h : set.haplotypes)
        printf("%d %d %d %s %.17g %.*s\n", h->isRef, h->loc.start, h->loc.end, h->cigar.toString().c_str(),
               h->score, int(h->len), h->bases);
}

double assembleOne(const Region& r, Kind kind) {
    const auto t0 = std::chrono::steady_clock::now();
    Haplotype ref(r.ref.data(), r.ref.size(), GenomeLoc{int32_t(r.start), int32_t(r.end), r.contig.c_str()},
                  true);
    ref.cigar.add(int(r.ref.size()), M);
    AssemblyResultSet set;
    if (kind == Kind::FeatureGraph) {
        FeatureGraphParam p;
        p.fg_extend_softclip = true;
        FeatureGraphAssembler(&p, 0).assemble(ref, r.softClips, set);
    } else if (kind == Kind::ReadThreading) {
        HCLocalAssembler a;
        a.kmerSizes = &kSizes;
        a.minBaseQuality = 10;
        auto list = a.addReads(r.windowClips, ref, {}, nullptr, 10);
        a.assemble(list.get(), ref, set);
    } else {
        MultiKmerAssembler a;
        a.minKmerSize = a.maxKmerSize = 10;
        a.minBaseQuality = 10;
        const std::vector<ReadClip>* clips = &r.windowClips;
        std::vector<ReadClip> kept;
        if (kind == Kind::MultiKmerDeep) {
            a.init(a.estimateParams, 200);
            downsampleReadClips(r.deepClips, kept, int(r.ref.size()), 200);
            clips = &kept;
        }
        auto list = a.addReads(*clips, ref, {}, nullptr, 10, {});
        a.assemble(list.get(), ref, set);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    double wall = 0, median = 0, p99 = 0;
};

Figures runAll(const std::vector<Region>& regions, Kind kind, int threads) {
    std::vector<double> times(regions.size());
    // One region per task on the run's task queue, as the callers assemble
    // them.
    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.start(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::future<void>> done;
    done.reserve(regions.size());
    for (size_t i = 0; i < regions.size(); ++i)
        done.push_back(pool.submit([&, i] { times[i] = assembleOne(regions[i], kind); }));
    for (auto& f : done) pool.get(f);
    pool.shutdown();
    Figures f;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::sort(times.begin(), times.end());
    f.median = times[times.size() / 2];
    f.p99 = times[times.size() * 99 / 100];
    return f;
}

void print(const char* what, int threads, size_t n, const Figures& f) {
    printf("%-14s %d thread(s): %.1f regions/s, median %.2f ms, p99 %.2f ms per region\n", what, threads,
           double(n) / f.wall, f.median * 1e3, f.p99 * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        fprintf(stderr,
                "usage: asmregions multikmer|featuregraph THREADS WINDOWS REF.fa SAMPLE.bam TRUTH.vcf "
                "[DEEP.bam]\n");
        return 2;
    }
    std::string which = argv[1];
    const bool dump = which == "multikmer-dump";
    if (dump) which = "multikmer";
    if (which != "multikmer" && which != "featuregraph") {
        fprintf(stderr, "asmregions: unknown assembler %s\n", argv[1]);
        return 2;
    }
    const Kind kind = which == "multikmer" ? Kind::MultiKmer : Kind::FeatureGraph;
    const int threads = std::max(1, atoi(argv[2]));
    const size_t want = size_t(std::max(1, atoi(argv[3])));

    FAHandle fa(argv[4]);
    std::unique_ptr<BAMHandle> bam = BAMHandle::open(argv[5], &fa, true);
    bam_header_t* hdr = bam ? bam->getHeader() : nullptr;
    if (!hdr) {
        fprintf(stderr, "asmregions: cannot read %s\n", argv[5]);
        return 1;
    }
    std::unique_ptr<BAMHandle> deepBam;
    if (argc == 8) {
        deepBam = BAMHandle::open(argv[7], &fa, true);
        bam_header_t* deepHdr = deepBam ? deepBam->getHeader() : nullptr;
        if (!deepHdr || deepHdr->contig_count != hdr->contig_count) {
            fprintf(stderr, "asmregions: cannot read %s, or its contigs differ from %s\n", argv[7], argv[5]);
            return 1;
        }
    }
    static ReadGroup rg;
    rg.sample = "sample";
    std::vector<Region> regions;
    std::ifstream vcf(argv[6]);
    std::string line, lastContig;
    long last = -100000;
    while (regions.size() < want && std::getline(vcf, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        const std::string contig = line.substr(0, tab);
        const long pos = atol(line.c_str() + tab + 1) - 1;
        if ((contig == lastContig && pos - last < 1000) || pos < 200) continue;
        int tid = -1;
        for (int i = 0; i < hdr->contig_count; ++i)
            if (contig == hdr->contig_names[i]) tid = i;
        if (tid < 0) continue;
        Region r;
        r.contig = contig;
        r.start = Locus(pos - 175);
        r.end = Locus(pos + 175);
        r.ref.assign(r.end - r.start, 'N');
        if (fa.fetch(contig.c_str(), r.start, r.end, &r.ref[0]) != int(r.end - r.start)) continue;
        std::unique_ptr<BAMHandle::FetchState> fs(bam->createFetchState());
        fs->query(tid, r.start, r.end, 0);
        for (; fs->current; fs->next()) {
            const bam1_t* b = fs->current;
            if (b->core.flag & (0x4 | 0x100 | 0x200 | 0x400 | 0x800)) continue;
            r.reads.push_back(std::make_unique<BAMRead>(b, &rg, 0));
        }
        for (auto& rd : r.reads) {
            ReadClip c;
            if (rd->getWindowClip(r.start, r.end, c)) r.windowClips.push_back(c);
            if (rd->getQualTrimmedClip(r.start, r.end, 0, c, 0)) r.softClips.push_back(c);
        }
        std::sort(r.windowClips.begin(), r.windowClips.end(), ReadClip::less);
        std::sort(r.softClips.begin(), r.softClips.end(), ReadClip::less);
        if (kind == Kind::MultiKmer && deepBam) {
            std::unique_ptr<BAMHandle::FetchState> deep(deepBam->createFetchState());
            deep->query(tid, r.start, r.end, 0);
            for (; deep->current; deep->next()) {
                const bam1_t* b = deep->current;
                if (b->core.flag & (0x4 | 0x100 | 0x200 | 0x400 | 0x800)) continue;
                r.deepReads.push_back(std::make_unique<BAMRead>(b, &rg, 0));
                ReadClip c;
                if (r.deepReads.back()->getWindowClip(r.start, r.end, c)) r.deepClips.push_back(c);
            }
            std::sort(r.deepClips.begin(), r.deepClips.end(), ReadClip::less);
        } else if (kind == Kind::MultiKmer) {
            // Ten copies of every read under new names.
            r.names.reserve(r.reads.size() * 10);
            for (int copy = 0; copy < 10; ++copy)
                for (auto& rd : r.reads) {
                    rd->getBases(); // decoded before the copy shares them
                    auto dup = std::make_unique<Read>(static_cast<const Read&>(*rd));
                    r.names.push_back(std::string(rd->name) + "_dup" + std::to_string(copy));
                    dup->name = r.names.back().c_str();
                    ReadClip c;
                    if (dup->getWindowClip(r.start, r.end, c)) r.deepClips.push_back(c);
                    r.copies.push_back(std::move(dup));
                }
            std::sort(r.deepClips.begin(), r.deepClips.end(), ReadClip::less);
        }
        regions.push_back(std::move(r));
        lastContig = contig;
        last = pos;
    }
    if (regions.empty()) {
        fprintf(stderr, "asmregions: no region around the variants of %s\n", argv[6]);
        return 1;
    }
    if (dump) {
        for (size_t i = 0; i < regions.size(); ++i)
            for (bool deep : {false, true})
                for (bool iterative : {false, true}) dumpOne(regions[i], i, deep, iterative);
        return 0;
    }
    size_t reads = 0;
    for (auto& r : regions) reads += r.windowClips.size();
    printf("%zu regions of 350 bases, %.0f reads per region\n", regions.size(),
           double(reads) / regions.size());
    for (int tc : {1, threads}) {
        const Figures base = runAll(regions, Kind::ReadThreading, tc);
        const Figures mine = runAll(regions, kind, tc);
        print("readthreading", tc, regions.size(), base);
        print(which.c_str(), tc, regions.size(), mine);
        printf("%-14s %d thread(s): %.2f x the read-threading time (goal: at most 2)\n", which.c_str(), tc,
               mine.wall / base.wall);
        if (kind == Kind::MultiKmer) {
            const Figures deep = runAll(regions, Kind::MultiKmerDeep, tc);
            print("multikmer 300x", tc, regions.size(), deep);
            printf("multikmer 300x %d thread(s): %.2f x its 30x time (goal: at most 2)\n", tc,
                   deep.wall / mine.wall);
        }
        fflush(stdout);
    }
    return 0;
}
