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
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=bamwrite

bam="${1:-/tmp/benchdata/sample.bam}"
threads="${2:-$(nproc)}"
runs="${3:-3}"
level="${LEVEL:-6}"
build="${BUILD:-$(bench_first_build src/readdata/libreaddata.a "$BENCH_REPO/build-h8" "$BENCH_REPO/build")}"
[ -n "$build" ] || bench_die "no build directory (set BUILD)"
bench_readable "$bam"
bench_need samtools

bench_libs "$build"
bench_workdir bamwrite
work=$BENCH_WORK

# The copy program, built against the libraries of the build directory.
cat >"$work/bamwrite.cpp" <<'EOF'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/detail/BAMImpl.h"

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
bench_compile "$work/bamwrite.cpp" "$work/bamwrite" "$build"

# Each timed run starts without the last run's output.
clear_output() { rm -f "$work"/out.bam*; }
BENCH_BEFORE_RUN=clear_output

# samtools copying the same file with N threads (no -@ for one).
peer_copy() {
  if [ "$1" = 1 ]; then samtools view -O "bam,level=$level" -o "$work/out.bam" "$bam"
  else samtools view -O "bam,level=$level" -@ "$1" -o "$work/out.bam" "$bam"; fi
}

echo "file: $bam ($(bench_size "$bam")), level: $level, runs: $runs, load: $(bench_load)"
printf "%-8s %10s %10s %10s %12s %12s %12s\n" threads "read(s)" "single(s)" "parts(s)" "samtools(s)" \
  "single/st" "parts/st"
for n in 1 "$threads"; do
  bench_best "$runs" "$work/bamwrite" read "$bam" "$work/out.bam" "$n" "$level"; rd=$BEST_T; count=$LAST_OUT
  bench_best "$runs" "$work/bamwrite" single "$bam" "$work/out.bam" "$n" "$level"; s=$BEST_T
  [ "$LAST_OUT" = "$count" ] || bench_die "single copied $LAST_OUT of $count records"
  bench_count_is "$work/out.bam" "$count" "single output holds"
  bench_best "$runs" "$work/bamwrite" parts "$bam" "$work/out.bam" "$n" "$level"; p=$BEST_T
  bench_count_is "$work/out.bam" "$count" "parts output holds"
  bench_best "$runs" peer_copy "$n"; t=$BEST_T
  bench_count_is "$work/out.bam" "$count" "samtools output holds"
  printf "%-8s %10s %10s %10s %12s %12.2f %12.2f\n" "$n" "$rd" "$s" "$p" "$t" \
    "$(bench_div "$s" "$t")" "$(bench_div "$p" "$t")"
done
echo "records: $count"
