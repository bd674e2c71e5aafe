// Pair-HMM throughput on batches shaped like a haplotype caller's, built and
// run by bench/pairhmm.sh:
//  - 150-base reads whose base, insertion and deletion qualities are taken
//    from real reads (one quality string per line, Phred+33), against 16 and
//    64 haplotypes of 300 to 500 bases that differ by a few SNPs and indels;
//  - the same reads against unrelated random haplotypes (nothing to reuse).
// For every engine at 1 and N threads it prints cell updates per second,
// counted as read length x haplotype length per pair and as the cells
// actually computed after prefix and suffix reuse, the share of cells that
// the float engine hands to the double engine, each vector engine's
// speed-up over the plain engine of its loop order and precision beside its
// lane count, and the N-thread speed-up. It also counts heap allocations in
// calc() after the first batch of a thread.
//
// Work items are chunks of 8 reads of one batch (calc's first..last), taken
// by the threads in turn, as a caller's task queue hands them out. Each point
// is the best of REPEATS runs. The machine may be shared: beside the
// N-thread speed-up it prints the cores the run actually had (process CPU
// time over wall time), and the goals are checked as ratios. PAIRHMM_ENGINES
// (comma-separated names) limits the engines run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/PairHMM.h"
#include "algo/vcall/PairHMMEngine.h"
#include "readdata/reads/Read.h"

using namespace quiravel;

namespace {
std::atomic<long> g_allocs{0};
}

void* operator new(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

class MemRead : public Read {
public:
    MemRead(std::string b, std::vector<uint8_t> q, std::string bi, std::string bd)
        : b_(std::move(b)), q_(std::move(q)), bi_(std::move(bi)), bd_(std::move(bd)) {
        bases = &b_[0];
        quals = q_.data();
        len = static_cast<int32_t>(b_.size());
        name = "bench";
        mapq = 60;
    }
    const char* getBIQuals() const override { return bi_.data(); }
    const char* getBDQuals() const override { return bd_.data(); }

private:
    std::string b_;
    std::vector<uint8_t> q_;
    std::string bi_, bd_;
};

struct Batch {
    std::vector<std::string> haps;
    std::vector<std::unique_ptr<MemRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<Allele> alleles;
};

std::string randomSeq(std::mt19937& rng, int n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

std::string mutate(std::mt19937& rng, std::string s, int events) {
    for (int e = 0; e < events; ++e) {
        const size_t at = 20 + rng() % (s.size() - 40);
        switch (rng() % 3) {
            case 0: s[at] = "ACGT"[rng() % 4]; break;
            case 1: s.insert(at, randomSeq(rng, 1 + rng() % 6)); break;
            default: s.erase(at, 1 + rng() % 6);
        }
    }
    return s;
}

// nHaps haplotypes (variants of one, or unrelated) and nReads reads.
Batch makeBatch(std::mt19937& rng, int nHaps, bool related, int nReads,
                const std::vector<std::string>& quals) {
    Batch b;
    const std::string base = randomSeq(rng, 300 + rng() % 201);
    for (int i = 0; i < nHaps; ++i)
        b.haps.push_back(related ? (i == 0 ? base : mutate(rng, base, 1 + rng() % 3))
                                 : randomSeq(rng, 300 + rng() % 201));
    for (int i = 0; i < nReads; ++i) {
        const std::string& h = b.haps[rng() % b.haps.size()];
        const size_t at = rng() % (h.size() - 150);
        std::string r = h.substr(at, 150);
        for (char& c : r)
            if (rng() % 100 == 0) c = "ACGT"[rng() % 4];
        const std::string& qs = quals[rng() % quals.size()];
        std::vector<uint8_t> q(150);
        for (int k = 0; k < 150; ++k) q[k] = static_cast<uint8_t>(qs[k % qs.size()] - 33);
        b.reads.push_back(std::make_unique<MemRead>(r, q, std::string(150, 'N'), std::string(150, 'N')));
        ReadClip c;
        c.read = b.reads.back().get();
        c.eoff = 150;
        b.clips.push_back(c);
    }
    for (auto& h : b.haps) b.alleles.push_back(Allele{h.data(), static_cast<int32_t>(h.size()), 0});
    b.alleles[0].tag = 1;
    return b;
}

struct Counts {
    double nominal = 0, computed = 0, cells = 0, recomputed = 0;
};

// Cells per batch with and without reuse, and the cells the float engine
// leaves to the double engine, from a plain float engine in calc's order.
Counts countCells(const std::vector<Batch>& batches) {
    Counts c;
    auto e = PairHMM::createEngine("frh");
    auto* probe = dynamic_cast<PairHMMEngineBase<float>*>(e.get());
    for (auto& b : batches) {
        std::vector<int> order(b.haps.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int x, int y) { return b.haps[x] < b.haps[y]; });
        int maxH = 0;
        for (auto& h : b.haps) maxH = std::max(maxH, static_cast<int>(h.size()));
        e->resize(150, maxH, 0);
        for (auto& clip : b.clips) {
            for (int i = 0; i < 150; ++i) e->setReadPosition(150, i, clip.read->quals[i], 45, 45, 10);
            for (int a : order) {
                const std::string& h = b.haps[a];
                const double v =
                    e->compute(150, clip.read->bases, static_cast<int>(h.size()), h.data(), false);
                const PairHMMProbe& p = probe->probe();
                const int rows =
                    std::max(0, p.fwdTo - p.fwdFrom + 1) + std::max(0, p.bwdTo - p.bwdFrom + 1) + p.afterEnd;
                c.nominal += 150.0 * h.size();
                c.computed += 150.0 * rows;
                c.cells += 1;
                if (PairHMM::recomputeInDouble(v)) c.recomputed += 1;
            }
        }
    }
    return c;
}

constexpr unsigned kChunk = 8; // reads per work item

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Timing {
    double wall = 0, cores = 0;
};

// Wall seconds to run every batch with `threads` workers taking chunks of
// reads in turn, and the cores the run had on average; also the allocations
// made in calc after the worker's first item (one worker only, so other
// threads' allocations do not count).
Timing runAll(const PairHMM& hmm, const std::vector<Batch>& batches, int threads, long* allocsAfterFirst) {
    std::vector<std::vector<double>> outs(batches.size());
    std::vector<std::pair<size_t, unsigned>> items;
    for (size_t i = 0; i < batches.size(); ++i) {
        outs[i].assign(batches[i].clips.size() * batches[i].haps.size(), 0);
        for (unsigned j = 0; j < batches[i].clips.size(); j += kChunk) items.emplace_back(i, j);
    }
    std::atomic<size_t> next{0};
    long allocs = 0;
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            bool first = true;
            for (size_t k; (k = next.fetch_add(1)) < items.size();) {
                const Batch& b = batches[items[k].first];
                const unsigned from = items[k].second;
                const unsigned to = std::min<unsigned>(from + kChunk, static_cast<unsigned>(b.clips.size()));
                const long before = g_allocs.load();
                hmm.calc(b.clips, b.alleles, outs[items[k].first].data(), from, to, 0);
                if (!first && threads == 1 && t == 0) allocs += g_allocs.load() - before;
                first = false;
            }
        });
    for (auto& th : pool) th.join();
    if (allocsAfterFirst) *allocsAfterFirst = allocs;
    Timing r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cores = (cpuSeconds() - c0) / r.wall;
    return r;
}

// The best of `repeats` runs (after one warm-up run that builds the
// engines and grows their buffers).
Timing bestOf(const PairHMM& hmm, const std::vector<Batch>& batches, int threads, int repeats, long* allocs) {
    runAll(hmm, batches, threads, nullptr);
    Timing best;
    for (int i = 0; i < repeats; ++i) {
        long a = 0;
        const Timing t = runAll(hmm, batches, threads, &a);
        if (i == 0 || t.wall < best.wall) best = t;
        if (allocs) *allocs += a;
    }
    return best;
}

int lanes(const std::string& name) {
    const bool f = name[0] == 'f';
    if (name.find("avx") != std::string::npos) return f ? 8 : 4;
    if (name.find("sse") != std::string::npos) return f ? 4 : 2;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: pairhmm_bench QUALS_FILE THREADS [BATCHES [REPEATS]]\n");
        return 2;
    }
    std::vector<std::string> quals;
    {
        std::ifstream in(argv[1]);
        for (std::string line; std::getline(in, line);)
            if (line.size() >= 50 && line != "*") quals.push_back(line);
    }
    if (quals.empty()) {
        fprintf(stderr, "pairhmm_bench: no quality strings in %s\n", argv[1]);
        return 1;
    }
    const int threads = atoi(argv[2]);
    const int nBatches = argc > 3 ? atoi(argv[3]) : 24;
    const int repeats = argc > 4 ? std::max(1, atoi(argv[4])) : 3;
    std::vector<std::string> names = {"frh", "fhr", "drh", "dhr"};
    if (PairHMM::haveSse41()) names.insert(names.end(), {"frhsse", "fhrsse", "drhsse", "dhrsse"});
    if (PairHMM::haveAvx()) names.insert(names.end(), {"frhavx", "fhravx", "drhavx", "dhravx"});
    if (const char* only = getenv("PAIRHMM_ENGINES")) {
        std::vector<std::string> keep;
        std::stringstream ss(only);
        for (std::string n; std::getline(ss, n, ',');)
            if (std::find(names.begin(), names.end(), n) != names.end()) keep.push_back(n);
        names = keep;
    }
    const std::string best = PairHMM::threadEngineName();

    const struct {
        const char* label;
        int haps;
        bool related;
    } shapes[] = {{"16 related haplotypes", 16, true},
                  {"64 related haplotypes", 64, true},
                  {"16 unrelated haplotypes", 16, false}};
    printf("default engine here: %s; best of %d runs per point\n", best.c_str(), repeats);
    for (auto& shape : shapes) {
        std::mt19937 rng(17);
        std::vector<Batch> batches;
        for (int i = 0; i < nBatches; ++i)
            batches.push_back(makeBatch(rng, shape.haps, shape.related, 32, quals));
        const Counts c = countCells(batches);
        printf("\n%s: %d batches of 32 reads x %d haplotypes; %.1f%% of cells computed after reuse, %.3f%% "
               "recomputed in double\n",
               shape.label, nBatches, shape.haps, 100 * c.computed / c.nominal, 100 * c.recomputed / c.cells);
        printf("%-8s %5s %8s %14s %14s %10s %10s %12s %7s\n", "engine", "lanes", "threads", "Mcells/s",
               "Mcomputed/s", "vs plain", "vs frh", "vs 1 thread", "cores");
        std::map<std::string, double> oneThread, nThreads;
        for (auto& n : names) {
            PairHMM::overrideEngineSetting(n.c_str());
            PairHMM hmm(static_cast<uint8_t>(45), static_cast<uint8_t>(10));
            for (int t : {1, threads}) {
                long allocs = 0;
                const Timing tm = bestOf(hmm, batches, t, repeats, t == 1 ? &allocs : nullptr);
                const double s = tm.wall;
                (t == 1 ? oneThread : nThreads)[n] = s;
                const std::string plain = n.substr(0, 3);
                char vsPlain[32] = "", vsFrh[32] = "", vsOne[32] = "";
                if (t == 1 && plain != n && oneThread.count(plain))
                    snprintf(vsPlain, sizeof vsPlain, "%.2fx", oneThread[plain] / s);
                if (t == 1 && n != "frh" && oneThread.count("frh"))
                    snprintf(vsFrh, sizeof vsFrh, "%.2fx", oneThread["frh"] / s);
                if (t != 1) snprintf(vsOne, sizeof vsOne, "%.2fx", oneThread[n] / s);
                printf("%-8s %5d %8d %14.1f %14.1f %10s %10s %12s %7.1f", n.c_str(), lanes(n), t,
                       c.nominal / s / 1e6, c.computed / s / 1e6, vsPlain, vsFrh, vsOne, tm.cores);
                if (t == 1) printf("  allocations after first item: %ld", allocs);
                printf("\n");
                fflush(stdout);
                if (t == threads) break;
            }
        }
        PairHMM::overrideEngineSetting(nullptr);
        auto ratio = [&](const std::string& a, const std::string& b) {
            return oneThread.count(a) && oneThread.count(b) ? oneThread[b] / oneThread[a] : 0.0;
        };
        printf("goals: fhravx/frh %.2fx (>= 3), frhsse/frh %.2fx (>= 2)", ratio("fhravx", "frh"),
               ratio("frhsse", "frh"));
        if (threads > 1 && nThreads.count(best))
            printf(", %s %d threads/1 thread %.2fx (>= %d)", best.c_str(), threads,
                   oneThread[best] / nThreads[best], threads - 1);
        printf("\n");
    }
    return 0;
}
