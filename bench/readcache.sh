#!/usr/bin/env bash
# Read-cache throughput: walks a coordinate-sorted, indexed BAM through one
# ReadCache clone per thread, shards of 1,000,000 bases taken from a shared
# counter and pieces of 1,000 bases inside each shard (the driver's default
# traversal), then the unplaced records in batches of 100,000. Prints reads
# per second beside `samtools view -c -@N` on the same file, and their ratio.
#
# Usage: bench/readcache.sh [BAM] [THREADS] [BUILD_DIR]
#   BAM        default /tmp/benchdata/sample.bam (made with
#              /work/shared/data/make-bench-data.sh /tmp/benchdata when absent)
#   THREADS    default: number of processors
#   BUILD_DIR  default: build (relative to the repository)
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

bam=${1:-/tmp/benchdata/sample.bam}
threads=${2:-$(nproc)}
build=$(bench_in_repo "${3:-build}")

if [ ! -s "$bam" ]; then
  [ "$bam" = /tmp/benchdata/sample.bam ] || bench_die "no such BAM: $bam"
  bench_data /tmp/benchdata
fi
[ -s "$bam.bai" ] || [ -s "${bam%.bam}.bai" ] || samtools index -@ "$threads" "$bam"

bench_libs "$build"

bench_workdir readcache
work=$BENCH_WORK
cat > "$work/readcache_bench.cpp" <<'EOF'
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int threads = atoi(argv[2]);
    std::unique_ptr<BAMHandle> in(BAMHandle::open(argv[1], nullptr, true));
    std::vector<BAMHandle*> inputs{in.get()};
    auto t0 = std::chrono::steady_clock::now();
    ReadCache main(inputs);
    const ReadFileHeader& h = *main.getHeader();

    struct Shard { int contig; Locus start, end; };
    std::vector<Shard> shards;
    for (size_t c = 0; c < h.contigs.size(); ++c)
        for (Locus s = 0; s < h.contigs[c].end; s += 1000000)
            shards.push_back({int(c), s, std::min<Locus>(s + 1000000, h.contigs[c].end)});
    shards.push_back({-1, 0, 0}); // the unplaced records
    std::atomic<size_t> nextShard{0};
    std::atomic<uint64_t> records{0}, handed{0};

    thread_coop pool(thread_coop::kLevels);
    for (int t = 0; t < threads; ++t) pool.start({});
    std::vector<std::future<void>> walkers;
    for (int t = 0; t < threads; ++t) {
        walkers.push_back(pool.submit([&] {
            std::unique_ptr<ReadCache> cache(main.clone(nullptr));
            std::vector<Read*> reads;
            uint64_t mine = 0;
            for (size_t k; (k = nextShard++) < shards.size();) {
                const Shard& sh = shards[k];
                if (sh.contig < 0) {
                    cache->setContig("NO_COOR");
                    while (cache->fetchUnmapped(100000) > 0) {
                        reads.clear();
                        mine += cache->getAllReads(0, reads);
                    }
                    continue;
                }
                cache->setContig(h.contigs[sh.contig].name);
                for (Locus p = sh.start; p < sh.end; p += 1000) {
                    Locus e = std::min<Locus>(p + 1000, sh.end);
                    cache->advance(p, e);
                    reads.clear();
                    cache->getReads(p, e, 0, reads);
                    // Each record is counted in the piece where it starts.
                    for (Read* r : reads)
                        if (r->pos >= p && r->pos < e) ++mine;
                }
            }
            records += cache->getReadCount();
            handed += mine;
        }));
    }
    for (auto& f : walkers) pool.get(f);
    pool.shutdown();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Reads counted where they start, then records taken into the caches
    // (records across shard boundaries enter two clones).
    printf("%lu %.3f %lu\n", (unsigned long)handed.load(), secs, (unsigned long)records.load());
    return 0;
}
EOF
bench_compile "$work/readcache_bench.cpp" "$work/readcache_bench" "$build" -DNDEBUG

read -r ours secs taken < <("$work/readcache_bench" "$bam" "$threads")
start=$(bench_now)
peer=$(samtools view -c -@ "$threads" "$bam")
peer_secs=$(bench_since "$start")

awk -v n="$ours" -v s="$secs" -v m="$peer" -v ps="$peer_secs" -v t="$threads" -v f="$bam" -v tk="$taken" 'BEGIN {
  printf "file %s, %d threads\n", f, t
  printf "read cache:        %d reads in %.2f s, %.0f reads/s (%d records taken in)\n", n, s, n / s, tk
  printf "samtools view -c:  %d reads in %.2f s, %.0f reads/s\n", m, ps, m / ps
  printf "ratio (ours/peer): %.2f\n", (n / s) / (m / ps)
  if (n != m) printf "WARNING: record counts differ\n"
}'
