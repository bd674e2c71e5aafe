#!/usr/bin/env bash
# Cost of applying a recalibration table to every read (`-q`): ReadWriter on
# the bench BAM at 1 and all threads, without `-q`, with `-q TABLE,indel=false`
# and with the indel qualities on, beside `samtools view -b -@N` as the anchor.
# The table is synthetic, written by the script, with rows for every quality,
# context and cycle of the bench read group rg1. Prints wall times, the ratio
# to the plain run and the nanoseconds per read the filter adds.
#
# Then the cost of making a table: `--algo QualCal` (with the truth VCF as
# known sites when the data has one) at 1 and 8 threads beside
# `samtools stats -r ref.fa -@N` on the same BAM (goal: below 1.5 at 8
# threads), and ReadWriter applying QualCal's own table.
#
# Usage: bench/qualcal.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=qualcal

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
driver=$build/src/driver/driver

bench_data "$data"
[ -x "$driver" ] || bench_die "$driver is not built (make build BUILD_DIR=...)"
bench_workdir qualcal
work=$BENCH_WORK
mkdir -p "$work/tmp"

# A table in the five-table report layout: flat empirical qualities near the
# reported ones, with small random shifts per context and cycle.
/usr/bin/python3 - "$work/table.txt" <<'PY'
import itertools, random, sys
random.seed(1)
N = 10**7
def rate(q): return N * 10 ** (-q / 10)
r0, r1, r2 = [], [], []
for ev in "MID":
    est = 30 if ev == "M" else 45
    r0.append(f"rg1\t{ev}\t{est}\t{est}\t{N}\t{rate(est):.2f}")
for ev in "MID":
    for q in range(0, 94):
        r1.append(f"rg1\t{q}\t{ev}\t{q}\t{N}\t{rate(q):.2f}")
        k = 2 if ev == "M" else 3
        for ctx in itertools.product("ACGT", repeat=k):
            qq = max(0, min(60, q + random.randint(-2, 2)))
            r2.append(f"rg1\t{q}\t{''.join(ctx)}\tContext\t{ev}\t{qq}\t{N}\t{rate(qq):.2f}")
        for c in list(range(1, 151)) + list(range(-150, 0)):
            qq = max(0, min(60, q + random.randint(-2, 2)))
            r2.append(f"rg1\t{q}\t{c}\tCycle\t{ev}\t{qq}\t{N}\t{rate(qq):.2f}")
o = ["#:GATKReport.v1.1:5", "#:GATKTable:2:1:%s:%s:;", "#:GATKTable:Arguments:x", "Argument\tValue",
     "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate", "",
     "#:GATKTable:3:0:%d:%d:%d:;", "#:GATKTable:Quantized:x", "QualityScore\tCount\tQuantizedScore", ""]
def table(name, cols, rows, n):
    o.extend([f"#:GATKTable:{n}:{len(rows)}:x:;", f"#:GATKTable:{name}:", cols] + rows + [""])
table("RecalTable0", "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors", r0, 6)
table("RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors", r1, 6)
table("RecalTable2", "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors", r2, 8)
open(sys.argv[1], "w").write("\n".join(o) + "\n")
PY

seconds() {
  local t0
  t0=$(bench_now)
  "$@" >/dev/null 2>"$work/err.log" || { cat "$work/err.log" >&2; bench_die "failed: $*"; }
  bench_since "$t0"
}

reads=$(samtools view -c "$data/sample.bam")
echo "qualcal: $data/sample.bam, $reads reads"
printf '%-8s %9s %9s %9s %9s %11s %11s %13s\n' threads plain_s noindel_s indel_s view_s noindel/pl indel/pl noindel_ns/rd
all=$(nproc)
for n in $(printf '%s\n' 1 "$all" | awk '!seen[$0]++'); do
  run() { "$driver" -t "$n" -r "$data/ref.fa" -i "$data/sample.bam" --temp_dir "$work/tmp" "$@" --algo ReadWriter "$work/out.bam"; }
  plain=$(seconds run)
  noindel=$(seconds run -q "$work/table.txt,indel=false")
  indel=$(seconds run -q "$work/table.txt")
  view=$(seconds samtools view -b -@ "$n" -o "$work/view.bam" "$data/sample.bam")
  awk -v n="$n" -v p="$plain" -v a="$noindel" -v b="$indel" -v v="$view" -v r="$reads" \
    'BEGIN { printf "%-8s %9.2f %9.2f %9.2f %9.2f %11.2f %11.2f %13.0f\n", n, p, a, b, v, a / p, b / p, (a - p) * n * 1e9 / r }'
  rm -f "$work"/*.bam "$work"/*.bai
done
echo "qualcal: ns/read is CPU-time per read the filter adds (wall difference times threads)."

# ---- making a table --------------------------------------------------------
known=()
if [ -s "$data/sample.truth.vcf" ]; then
  bcftools sort -Oz -o "$work/truth.vcf.gz" "$data/sample.truth.vcf" 2>/dev/null
  tabix -f -p vcf "$work/truth.vcf.gz"
  known=(-k "$work/truth.vcf.gz")
fi
printf '%-8s %10s %10s %10s\n' threads qualcal_s stats_s qualcal/stats
for n in 1 8; do
  qc=$(seconds "$driver" -t "$n" -r "$data/ref.fa" -i "$data/sample.bam" --algo QualCal "${known[@]}" "$work/table$n.txt")
  st=$(seconds samtools stats -@ "$n" -r "$data/ref.fa" "$data/sample.bam")
  awk -v n="$n" -v q="$qc" -v s="$st" 'BEGIN { printf "%-8s %10.2f %10.2f %10.2f\n", n, q, s, (s > 0 ? q / s : 0) }'
done
cmp -s "$work/table1.txt" "$work/table8.txt" || bench_die "QualCal tables at 1 and 8 threads differ"
applied=$(seconds "$driver" -t "$all" -r "$data/ref.fa" -i "$data/sample.bam" --temp_dir "$work/tmp" \
  -q "$work/table8.txt" --algo ReadWriter "$work/out.bam")
echo "qualcal: applying QualCal's own table at $all threads: ${applied}s"
echo "qualcal: goal for QualCal/stats at 8 threads: below 1.5."
