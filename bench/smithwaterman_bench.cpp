// Smith-Waterman throughput on pairs shaped like the callers' work, built and
// run by bench/smithwaterman.sh:
//  - reads (150 bases) against haplotypes (200 to 400 bases), CLIP_OVERHANG;
//  - padded haplotypes against the padded reference window (300 to 600
//    bases) in batches of 32 to 128, each haplotype a combination of a few
//    variant sites as assembly yields them, prepared, with stitch 0 and 1;
//  - parasail's semi-global striped SSE4.1 16-bit aligner with traceback and
//    cigar on the same read pairs and scores, as the peer.
// Prints cells per second for every engine at 1 and N threads, each vector
// engine's speed-up over its plain engine, and the default engine's wall
// time against parasail's.
#include <parasail.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/SmithWaterman.h"

using namespace quiravel;
using namespace quiravel::SMITHWATERMAN;

namespace {

struct Pair {
    std::string ref, alt;
};

std::string randomSeq(std::mt19937& rng, int n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

std::string mutate(std::mt19937& rng, std::string s, int events) {
    for (int e = 0; e < events; ++e) {
        size_t at = 12 + rng() % (s.size() - 24);
        switch (rng() % 3) {
            case 0: s[at] = "ACGT"[rng() % 4]; break;
            case 1: s.insert(at, randomSeq(rng, 1 + rng() % 8)); break;
            default: s.erase(at, 1 + rng() % 8);
        }
    }
    return s;
}

std::vector<Pair> readPairs(int n) {
    std::mt19937 rng(1);
    std::vector<Pair> v;
    for (int k = 0; k < n; ++k) {
        std::string hap = randomSeq(rng, 200 + rng() % 201);
        size_t at = rng() % (hap.size() - 150);
        v.push_back({hap, mutate(rng, hap.substr(at, 150), 2)});
    }
    return v;
}

struct Batch {
    std::string ref;
    std::vector<std::string> haps;
    std::vector<int> hints;
    int maxLen = 0;
};

std::vector<Batch> batches(int n, int size) {
    std::mt19937 rng(2);
    std::vector<Batch> out;
    for (int b = 0; b < n; ++b) {
        Batch bt;
        std::string window = randomSeq(rng, 300 + rng() % 301);
        bt.ref = "NNNNNNNNNN" + window + "NNNNNNNNNN";
        // Haplotypes as an assembly graph yields them: combinations of a
        // few variant sites of the window (one bubble per site).
        struct Site {
            size_t at;
            std::string from, to;
        };
        std::vector<Site> sites;
        const int nsites = 5 + rng() % 4;
        for (int k = 0; k < nsites; ++k) {
            size_t at = 12 + (window.size() - 40) * k / nsites + rng() % 16;
            std::string from = window.substr(at, 1 + rng() % 4);
            std::string to = rng() % 2 ? randomSeq(rng, 1 + rng() % 8) : from.substr(0, 1);
            sites.push_back({at, from, to});
        }
        for (int k = 0; k < size; ++k) {
            std::string h = window;
            const uint32_t pick = rng();
            for (int e = nsites - 1; e >= 0; --e)
                if (pick >> e & 1) h.replace(sites[e].at, sites[e].from.size(), sites[e].to);
            bt.haps.push_back("NNNNNNNNNN" + h + "NNNNNNNNNN");
        }
        std::sort(bt.haps.begin(), bt.haps.end());
        for (size_t k = 0; k < bt.haps.size(); ++k) {
            bt.maxLen = std::max(bt.maxLen, int(bt.haps[k].size()));
            int hint = -1;
            if (k + 1 < bt.haps.size()) {
                const std::string &a = bt.haps[k], &c = bt.haps[k + 1];
                int s = 0, m = int(std::min(a.size(), c.size()));
                while (s < m && a[a.size() - 1 - s] == c[c.size() - 1 - s]) ++s;
                hint = int(a.size()) - s;
            }
            bt.hints.push_back(hint);
        }
        out.push_back(std::move(bt));
    }
    return out;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs work(thread, engine) on `threads` threads, each with its own engine;
// returns the wall time of the slowest.
template <class F>
double timed(int threads, const char* engine, F work) {
    std::vector<std::thread> ts;
    std::atomic<int> ready{0};
    double t0 = 0;
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            auto e = engine ? SWEngine::createByName(engine) : nullptr;
            SWEngine* eng = e ? e.get() : SWEngine::create();
            ++ready;
            while (!go) std::this_thread::yield();
            work(t, *eng);
        });
    while (ready < threads) std::this_thread::yield();
    t0 = now();
    go = true;
    for (auto& t : ts) t.join();
    return now() - t0;
}

} // namespace

int main(int argc, char** argv) {
    int nthreads = argc > 1 ? atoi(argv[1]) : 8;
    const int kReads = 4000, kBatches = 24;
    auto reads = readPairs(kReads);
    double readCells = 0;
    for (auto& p : reads) readCells += double(p.ref.size()) * p.alt.size();
    Parameters param(200, -150, -260, -11);
    const char* engines[] = {"orig", "base-ra", "sse2-ra", "sse4-ra", "base-ar", "sse2-ar", "sse4-ar"};

    printf("reads against haplotypes (%d pairs, CLIP_OVERHANG), Mcells/s\n", kReads);
    printf("%-8s %10s %10s\n", "engine", "1 thread", "threads");
    double rate1[7] = {0}, rateN[7] = {0};
    for (int k = 0; k < 7; ++k) {
        if (std::string(engines[k]).rfind("sse4", 0) == 0 && !SWEngine::hasSse41()) continue;
        for (int tc : {1, nthreads}) {
            int reps = k == 0 ? 1 : 3;
            double t = timed(tc, engines[k], [&](int, SWEngine& e) {
                Cigar c;
                SWPairwiseAlignmentResult r;
                for (int rep = 0; rep < reps; ++rep)
                    for (auto& p : reads) {
                        c.clear();
                        r.reset(&c);
                        e.align(r, p.ref.data(), int(p.ref.size()), p.alt.data(), int(p.alt.size()), param,
                                CLIP_OVERHANG);
                    }
            });
            double rate = readCells * reps * tc / t / 1e6;
            (tc == 1 ? rate1 : rateN)[k] = rate;
        }
        printf("%-8s %10.1f %10.1f\n", engines[k], rate1[k], rateN[k]);
    }
    printf("vector speed-up over the plain engine of the family (8-lane limit 8.0):\n");
    printf("  sse2-ra %.2f  sse4-ra %.2f  sse2-ar %.2f  sse4-ar %.2f\n", rate1[2] / rate1[1],
           rate1[3] / rate1[1], rate1[5] / rate1[4], rate1[6] / rate1[4]);

    // Peer: parasail, semi-global, striped SSE4.1, 16-bit lanes, with trace
    // and cigar, the same pairs and scores.
    parasail_matrix_t* m = parasail_matrix_create("ACGTN", 200, -150);
    for (int tc : {1, nthreads}) {
        double tp = 0, tq = 0;
        std::vector<std::thread> ts;
        auto t0 = now();
        for (int t = 0; t < tc; ++t)
            ts.emplace_back([&] {
                for (auto& p : reads) {
                    parasail_result_t* res = parasail_sg_trace_striped_sse41_128_16(
                        p.alt.data(), int(p.alt.size()), p.ref.data(), int(p.ref.size()), 260, 11, m);
                    parasail_cigar_t* cg = parasail_result_get_cigar(res, p.alt.data(), int(p.alt.size()),
                                                                     p.ref.data(), int(p.ref.size()), m);
                    parasail_cigar_free(cg);
                    parasail_result_free(res);
                }
            });
        for (auto& t : ts) t.join();
        tp = now() - t0;
        tq = timed(tc, nullptr, [&](int, SWEngine& e) {
            Cigar c;
            SWPairwiseAlignmentResult r;
            for (auto& p : reads) {
                c.clear();
                r.reset(&c);
                e.align(r, p.ref.data(), int(p.ref.size()), p.alt.data(), int(p.alt.size()), param,
                        CLIP_OVERHANG);
            }
        });
        printf("default engine vs parasail_sg_trace_striped_sse41_128_16, %d thread(s): ours %.3f s, "
               "parasail %.3f s, "
               "ratio %.2f\n",
               tc, tq, tp, tq / tp);
    }
    parasail_matrix_free(m);

    for (int size : {32, 64, 128}) {
        auto bs = batches(kBatches, size);
        double cells = 0;
        for (auto& b : bs)
            for (auto& h : b.haps) cells += double(b.ref.size()) * h.size();
        for (const char* eng : {"base-ar", "sse4-ar"}) {
            if (std::string(eng).rfind("sse4", 0) == 0 && !SWEngine::hasSse41()) continue;
            double t[2];
            for (int mode : {0, 1}) {
                t[mode] = timed(1, eng, [&](int, SWEngine& e) {
                    static_cast<SWEngineAR&>(e).setStitchMode(mode);
                    Cigar c;
                    SWPairwiseAlignmentResult r;
                    for (auto& b : bs) {
                        e.prepare(b.ref.data(), int(b.ref.size()), b.maxLen, param, CLIP_OVERHANG);
                        for (size_t k = 0; k < b.haps.size(); ++k) {
                            c.clear();
                            r.reset(&c);
                            e.align(b.haps[k].data(), int(b.haps[k].size()), r, b.hints[k]);
                        }
                    }
                });
            }
            printf("batches of %3d haplotypes, %s: unstitched %.1f Mcells/s, stitched %.1f Mcells/s, "
                   "speed-up %.2f\n",
                   size, eng, cells / t[0] / 1e6, cells / t[1] / 1e6, t[0] / t[1]);
        }
    }
    return 0;
}
