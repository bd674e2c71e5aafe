#!/usr/bin/env bash
# Read-filter cost: walks a coordinate-sorted, indexed BAM through one
# ReadCache clone per thread (shards of 1,000,000 bases, pieces of 1,000, as
# readcache.sh does), once without filters and once with the keep/drop chain
#   ReadFlagFilter,0x2:0x2
#   AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL+SUPPLEMENTARY
#   MapQualFilter,min_map_qual=20
# at 1 and 8 threads, beside `samtools view -c -@N -f 2 -F 0xF00 -q 20`.
# Prints the wall-time ratios and the nanoseconds per read the chain adds.
# Then times ReadNameFilter over 200,000 names, in memory and in a .db file,
# beside `samtools view -c -N`.
#
# Usage: bench/readfilter.sh [BAM] [BUILD_DIR]
#   BAM        default /tmp/benchdata/sample.bam (made with
#              /work/shared/data/make-bench-data.sh /tmp/benchdata when absent)
#   BUILD_DIR  default: build (relative to the repository)
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

bam=${1:-/tmp/benchdata/sample.bam}
build=$(bench_in_repo "${2:-build}")

if [ ! -s "$bam" ]; then
  [ "$bam" = /tmp/benchdata/sample.bam ] || bench_die "no such BAM: $bam"
  bench_data /tmp/benchdata
fi
[ -s "$bam.bai" ] || [ -s "${bam%.bam}.bai" ] || samtools index -@ "$(nproc)" "$bam"
bench_need mdb_load

[ -f "$build/build.ninja" ] || cmake -S "$BENCH_REPO" -B "$build" -G Ninja >/dev/null
ninja -C "$build" readdata_filter readdata_vcf base >/dev/null

bench_workdir readfilter
work=$BENCH_WORK
cat > "$work/readfilter_bench.cpp" <<'CPP'
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

using namespace quiravel;

// argv: BAM, threads, then filter texts. Prints reads kept and seconds.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int threads = atoi(argv[2]);
    std::unique_ptr<BAMHandle> in(BAMHandle::open(argv[1], nullptr, true));
    std::vector<BAMHandle*> inputs{in.get()};
    auto t0 = std::chrono::steady_clock::now();
    ReadCache main(inputs);
    std::vector<ReadFilter*> filters;
    for (int i = 3; i < argc; ++i) {
        std::unique_ptr<ReadFilter> f = createReadFilter(argv[i]);
        if (!f || !f->prepare(*main.getHeader(), nullptr, nullptr)) return 1;
        filters.push_back(f.release());
    }
    main.setReadFilters(filters);
    const ReadFileHeader& h = *main.getHeader();
    struct Shard { int contig; Locus start, end; };
    std::vector<Shard> shards;
    for (size_t c = 0; c < h.contigs.size(); ++c)
        for (Locus s = 0; s < h.contigs[c].end; s += 1000000)
            shards.push_back({int(c), s, std::min<Locus>(s + 1000000, h.contigs[c].end)});
    std::atomic<size_t> nextShard{0};
    std::atomic<uint64_t> handed{0};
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
                cache->setContig(h.contigs[sh.contig].name);
                for (Locus p = sh.start; p < sh.end; p += 1000) {
                    Locus e = std::min<Locus>(p + 1000, sh.end);
                    cache->advance(p, e);
                    reads.clear();
                    cache->getReads(p, e, 0, reads);
                    for (Read* r : reads)
                        if (r->pos >= p && r->pos < e) ++mine;
                }
            }
            handed += mine;
        }));
    }
    for (auto& f : walkers) pool.get(f);
    pool.shutdown();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("%lu %.3f\n", (unsigned long)handed.load(), secs);
    return 0;
}
CPP
deflate=$(pkg-config --libs libdeflate 2>/dev/null || echo -ldeflate)
# The filters register from static initialisers: their library goes in whole.
# shellcheck disable=SC2086
c++ -std=c++17 -O2 -DNDEBUG -I"$BENCH_REPO/src" "$work/readfilter_bench.cpp" -o "$work/readfilter_bench" \
  -Wl,--whole-archive "$build/src/readdata/filter/libreaddata_filter.a" -Wl,--no-whole-archive \
  "$build/src/readdata/vcf/libreaddata_vcf.a" "$build/src/readdata/reads/libreaddata_reads.a" \
  "$build/src/readdata/genome/libreaddata_genome.a" "$build/src/readdata/bam/libreaddata_bam.a" \
  "$build/src/readdata/io/libreaddata_io.a" "$build/src/base/libbase.a" -llmdb $deflate -lz -lpthread -ldl

chain=("ReadFlagFilter,0x2:0x2" "AlgoFlagFilterModifier,drop=DUP+SECONDARY+QCFAIL+SUPPLEMENTARY"
       "MapQualFilter,min_map_qual=20")

echo "file $bam"
for t in 1 8; do
  read -r n0 s0 < <("$work/readfilter_bench" "$bam" "$t")
  read -r n1 s1 < <("$work/readfilter_bench" "$bam" "$t" "${chain[@]}")
  start=$(bench_now)
  peer=$(samtools view -c -@ "$t" -f 2 -F 0xF00 -q 20 "$bam")
  ps=$(bench_since "$start")
  awk -v t="$t" -v n0="$n0" -v s0="$s0" -v n1="$n1" -v s1="$s1" -v m="$peer" -v ps="$ps" 'BEGIN {
    printf "%d threads: unfiltered %d reads %.2f s; chain %d reads %.2f s; samtools %d reads %.2f s\n", t, n0, s0, n1, s1, m, ps
    printf "  ratio chain/samtools %.2f, chain/unfiltered %.3f, chain adds %.1f ns/read\n", s1 / ps, s1 / s0, (s1 - s0) * 1e9 * t / n0
    if (n1 != m) printf "  WARNING: record counts differ\n"
  }'
done

# 200,000 names from the file, in memory and in an LMDB file.
samtools view "$bam" | cut -f1 | awk '!seen[$1]++' | head -n 200000 > "$work/names.txt"
awk '{ print; print "" }' "$work/names.txt" > "$work/pairs.txt"
mdb_load -n -T -f "$work/pairs.txt" "$work/names.db"
for src in names.txt names.db; do
  read -r n s < <("$work/readfilter_bench" "$bam" 8 "ReadNameFilter,read_name_file=$work/$src")
  start=$(bench_now)
  peer=$(samtools view -c -@ 8 -N "$work/names.txt" "$bam")
  ps=$(bench_since "$start")
  awk -v src="$src" -v n="$n" -v s="$s" -v m="$peer" -v ps="$ps" 'BEGIN {
    printf "ReadNameFilter (%s), 8 threads: %d reads %.2f s; samtools -N %d reads %.2f s; ratio %.2f\n", src, n, s, m, ps, s / ps
    if (n != m) printf "  WARNING: record counts differ\n"
  }'
done
