// Local assembly throughput, built and run by bench/assembly.sh: windows of
// 300 to 400 bases with planted SNPs and indels, reads simulated from two
// haplotypes at about 30x with 0.5% errors, assembled with k-mer sizes 10
// and 25 and prune factor 2, one region per task at 1 and N threads.
// Prints regions per second, the median and 99th-percentile time per
// region, the peak resident size after the first hundred regions and at the
// end, and the named-timer breakdown.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/HCLocalAssembler.h"
#include "base/Timer.h"
#include "base/thread_coop.h"

using namespace quiravel;

namespace {

struct Window {
    std::string ref, contig = "chrB";
    std::vector<std::string> reads;
};

std::string randomSeq(std::mt19937& rng, int n) {
    std::string s(size_t(n), 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

Window makeWindow(std::mt19937& rng) {
    Window w;
    w.ref = randomSeq(rng, 300 + int(rng() % 101));
    std::string h1 = w.ref, h2 = w.ref;
    for (int e = 0; e < 3; ++e) {
        std::string& h = rng() % 2 ? h1 : h2;
        const size_t at = 40 + rng() % (h.size() - 80);
        switch (rng() % 3) {
            case 0: h[at] = h[at] == 'A' ? 'C' : 'A'; break;
            case 1: h.insert(at, randomSeq(rng, 1 + int(rng() % 10))); break;
            default: h.erase(at, 1 + rng() % 10);
        }
    }
    for (const std::string* h : {&h1, &h2})
        for (int k = 0; k < int(h->size()) * 15 / 150; ++k) {
            const size_t at = rng() % (h->size() - 150);
            std::string r = h->substr(at, 150);
            for (char& c : r)
                if (rng() % 200 == 0) c = "ACGT"[rng() % 4];
            w.reads.push_back(r);
        }
    return w;
}

double assembleOne(const Window& w, const std::vector<uint8_t>& quals) {
    const auto t0 = std::chrono::steady_clock::now();
    static const std::vector<int32_t> sizes{10, 25};
    Haplotype ref(w.ref.data(), w.ref.size(), GenomeLoc{0, int32_t(w.ref.size()), w.contig.c_str()}, true);
    ref.cigar.add(int(w.ref.size()), M);
    GRAPH::ReadSequenceList list(10, 10);
    list.addReference(w.ref.data(), int(w.ref.size()));
    for (auto& r : w.reads) list.addRead("s", "r", r.data(), quals.data(), 0, int(r.size()));
    HCLocalAssembler a;
    a.kmerSizes = &sizes;
    AssemblyResultSet set;
    a.assemble(&list, ref, set);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? atoi(argv[1]) : 8;
    const int n = argc > 2 ? atoi(argv[2]) : 1000;
    std::mt19937 rng(5);
    std::vector<Window> windows;
    for (int i = 0; i < n; ++i) windows.push_back(makeWindow(rng));
    const std::vector<uint8_t> quals(200, 30);
    for (int tc : {1, threads}) {
        std::vector<double> times(windows.size());
        long after100 = 0;
        // One region per task on the run's task queue, as the callers
        // assemble them.
        thread_coop pool;
        for (int t = 0; t < tc; ++t) pool.start(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::future<void>> done;
        done.reserve(windows.size());
        for (size_t i = 0; i < windows.size(); ++i)
            done.push_back(pool.submit([&, i] {
                times[i] = assembleOne(windows[i], quals);
                if (i == 100) after100 = peakKb();
            }));
        for (auto& f : done) pool.get(f);
        pool.shutdown();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::sort(times.begin(), times.end());
        printf(
            "%d thread(s): %.1f regions/s, median %.2f ms, p99 %.2f ms per region; peak RSS %ld KB after 100 "
            "regions, %ld KB at the end\n",
            tc, windows.size() / wall, times[times.size() / 2] * 1e3, times[times.size() * 99 / 100] * 1e3,
            after100, peakKb());
        if (tc == 1) Timer::dumpAll(std::cout, true);
    }
    return 0;
}
