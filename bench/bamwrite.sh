#!/usr/bin/env bash
# Writing speed of the BAM writers: copies every record of a large BAM file
# (read, decoded, re-encoded, compressed, indexed) with our writers, beside
# `samtools view -O bam,level=L [-@N] -o` of the same records at the same
# compression level, at one thread and at all threads. Prints the best of a
# few runs and our time divided by theirs (below 1.0 means we are faster).
#
# Our figures:
#   single  one standalone BamWriter (header, records, .bai)
#   parts   a part writer reopened for every 1,000,000-base shard, each part
#           handed to a ParallelBamWriter as it is finished (the layout of a
#           sharded run), ending with the merged .bai
#   read    reading alone (what both copies spend before writing)
#
#   bench/bamwrite.sh [file.bam] [threads] [runs]
#
# Environment: BUILD (build directory with the static libraries; default the
# first of build-h8 and build beside this script that has them), LEVEL
# (compression level, default 6), TMPDIR (where the copies go).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bam="${1:-/tmp/benchdata/sample.bam}"
threads="${2:-$(nproc)}"
runs="${3:-3}"
level="${LEVEL:-6}"
build="${BUILD:-}"
if [ -z "$build" ]; then
  for d in "$here/build-h8" "$here/build"; do
    if [ -f "$d/src/readdata/libreaddata.a" ]; then build="$d"; break; fi
  done
fi
[ -n "$build" ] || { echo "bamwrite: no build directory (set BUILD)" >&2; exit 1; }
[ -r "$bam" ] || { echo "bamwrite: cannot read $bam" >&2; exit 1; }
command -v samtools >/dev/null || { echo "bamwrite: samtools not installed" >&2; exit 1; }

ninja -C "$build" readdata base >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/bamwrite.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The copy program, built against the libraries of the build directory.
cat >"$work/bamwrite.cpp" <<'EOF'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "base/coop.h"
#include "readdata/BamWriter.h"
#include "readdata/ParallelBamWriter.h"
#include "readdata/bam.h"
#include "readdata/bamimpl.h"

// bamwrite MODE INPUT OUTPUT THREADS LEVEL; prints the number of records.
int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: bamwrite single|parts|read in.bam out.bam threads level\n");
        return 2;
    }
    const std::string mode = argv[1], in = argv[2], out = argv[3];
    const int threads = atoi(argv[4]);
    try {
        std::unique_ptr<thread_coop> pool;
        if (threads > 1) {
            pool.reset(new thread_coop(thread_coop::kLevels));
            for (int i = 0; i < threads; ++i) pool->start(nullptr);
        }
        BAMImpl reader(in.c_str());
        reader.open("r");
        if (reader.readHeader() < 0) throw RuntimeError(reader.getErrorMessage());
        if (pool) reader.setReadAhead(pool.get(), 4 * threads);
        bam_header_t* header = reader.getHeader();
        ReadWriterOptions opts{{"bam_compression", argv[5]}};

        std::unique_ptr<BamWriter> writer(new BamWriter(out, opts));
        std::unique_ptr<ParallelBamWriter> merged;
        const bool parts = mode == "parts";
        if (mode == "single") {
            writer->open(nullptr, header, 1, 1);
            if (pool) writer->setThreadPool(pool.get());
        } else if (parts) {
            merged.reset(new ParallelBamWriter(out, opts));
            merged->open(header);
            if (pool) writer->setThreadPool(pool.get());
        }
        int shard = 0;
        int32_t shardTid = -2, shardEnd = 0;
        auto endPart = [&]() {
            if (writer->doneBam() < 0) throw RuntimeError(writer->getErrorMessage());
            merged->addResult(new ParallelReadWriter::Result(writer->getPath(), writer->takeIndexData()));
        };
        long n = 0;
        bam1_t* b = nullptr;
        int r;
        while ((r = reader.bam_read1(b)) > 0) {
            ++n;
            if (mode == "read") continue;
            if (parts && (b->core.tid != shardTid || (b->core.tid >= 0 && b->core.pos >= shardEnd))) {
                if (shardTid != -2) endPart();
                shardTid = b->core.tid;
                shardEnd = b->core.tid < 0 ? 0 : (b->core.pos / 1000000 + 1) * 1000000;
                writer->open((out + "_" + std::to_string(shard++)).c_str(), header, 0, 1);
            }
            if (writer->write(b) < 0) throw RuntimeError(writer->getErrorMessage());
        }
        bam_record_free(b);
        if (r < 0) throw RuntimeError(reader.getErrorMessage());
        if (mode == "single" && writer->doneBam() < 0) throw RuntimeError(writer->getErrorMessage());
        if (parts) {
            if (shardTid != -2) endPart();
            merged->close();
        }
        writer.reset();
        if (pool) pool->shutdown();
        printf("%ld\n", n);
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
EOF
c++ -std=c++17 -O2 -I"$here/src" "$work/bamwrite.cpp" -o "$work/bamwrite" \
  "$build/src/readdata/libreaddata.a" "$build/src/base/libbase.a" -lz -ldeflate -lpthread

# Best wall-clock seconds of `runs` runs into BEST_T; every run must print the
# same last line (the record count), kept in LAST_OUT.
best() {
  local bestT="" out first=""
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.bam*
    local t0 t1 t
    t0=$(date +%s.%N)
    out=$("$@" 2>/dev/null | tail -n 1)
    t1=$(date +%s.%N)
    [ -z "$first" ] && first="$out"
    [ "$out" = "$first" ] || { echo "bamwrite: runs disagree: $first vs $out" >&2; exit 1; }
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$bestT" ] || [ "$(echo "$t < $bestT" | bc -l)" = 1 ]; then bestT=$t; fi
  done
  LAST_OUT="$first"
  BEST_T=$(printf "%.3f" "$bestT")
}

# Best wall-clock seconds of samtools copying the same file.
peerTime() {
  local bestT="" t0 t1 t
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.bam*
    t0=$(date +%s.%N)
    if [ "$1" = 1 ]; then samtools view -O "bam,level=$level" -o "$work/out.bam" "$bam"
    else samtools view -O "bam,level=$level" -@ "$1" -o "$work/out.bam" "$bam"; fi
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$bestT" ] || [ "$(echo "$t < $bestT" | bc -l)" = 1 ]; then bestT=$t; fi
  done
  printf "%.3f" "$bestT"
}

echo "file: $bam ($(du -h "$bam" | cut -f1)), level: $level, runs: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %10s %10s %10s %12s %12s %12s\n" threads "read(s)" "single(s)" "parts(s)" "samtools(s)" \
  "single/st" "parts/st"
for n in 1 "$threads"; do
  best "$work/bamwrite" read "$bam" "$work/out.bam" "$n" "$level"; rd=$BEST_T; count=$LAST_OUT
  best "$work/bamwrite" single "$bam" "$work/out.bam" "$n" "$level"; s=$BEST_T
  [ "$LAST_OUT" = "$count" ] || { echo "bamwrite: single copied $LAST_OUT of $count records" >&2; exit 1; }
  got=$(samtools view -c "$work/out.bam")
  [ "$got" = "$count" ] || { echo "bamwrite: single output holds $got of $count records" >&2; exit 1; }
  best "$work/bamwrite" parts "$bam" "$work/out.bam" "$n" "$level"; p=$BEST_T
  got=$(samtools view -c "$work/out.bam")
  [ "$got" = "$count" ] || { echo "bamwrite: parts output holds $got of $count records" >&2; exit 1; }
  t=$(peerTime "$n")
  got=$(samtools view -c "$work/out.bam")
  [ "$got" = "$count" ] || { echo "bamwrite: samtools output holds $got of $count records" >&2; exit 1; }
  printf "%-8s %10s %10s %10s %12s %12.2f %12.2f\n" "$n" "$rd" "$s" "$p" "$t" \
    "$(echo "$s / $t" | bc -l)" "$(echo "$p / $t" | bc -l)"
done
echo "records: $count"
