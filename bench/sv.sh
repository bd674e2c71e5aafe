#!/usr/bin/env bash
# Somatic SV benchmark: TestSomaticSV (the evidence pass of VUdi, then the deletion and duplication
# detection) at 1 and 8 threads beside delly (call -g ref.fa on tumor and normal, then
# filter -f somatic) at 1 and 2 threads (one thread per sample), on the data of make-sv-data.sh.
# Prints wall time, peak memory, the ratios, the scores of both against the truth (score-sv.py)
# and the shares of the evidence pass's timers.
#
# Then the later detection stages: the evidence pass alone (--algo VUdi) and the detection alone
# from its files (tests/tools/svdetect, the mapper apart), the pileup writing's share of the
# evidence pass, every type's score with breakend pairs written at once (pairend_mode 0) beside
# delly's, and the breakend pairing of a synthetic evidence file (make-sv-pairing-data.py).
#
# The whole road with the default options (read-pair mode: evidence, detection and the bwa mapper) at
# 1, 2 and 8 threads beside delly call + filter at 1 and 2: wall time, peak memory, the pair-clustering
# stage's share (it reads the BAM again), -t 1 against -t 8, and both scored for every type with our
# first twenty misses. Goal: ours at most delly's time at equal threads; our PASS F1 at least delly's
# minus 0.05.
#
# Usage: bench/sv.sh [DATA=/work/data-sv] [BUILD=build] [MB=10] [COV=30] [PURITY=0.5] [ERR]
# Goals: the evidence pass at 1 thread below 0.5 of delly call; 8 threads at least 5 times faster than 1;
# the detection without the mapper below 0.3 of the evidence pass; 200,000 records paired in under
# 30 s at 8 threads.
set -euo pipefail
BENCH_NAME=sv
. "$(dirname "$0")/common.sh"
data=${1:-/work/data-sv}; build=$(bench_in_repo "${2:-build}")
mb=${3:-10}; cov=${4:-30}; purity=${5:-0.5}; err=${6:-}
bench_need delly; bench_need /usr/bin/time "GNU time not installed"
bash "$BENCH_REPO/bench/make-sv-data.sh" "$data" "$mb" "$cov" "$purity" "$err" >&2
drv=$build/tests/tools/driver-test/driver-test
[ -x "$drv" ] || ninja -C "$build" driver-test >/dev/null
svd=$build/tests/tools/svdetect
[ -x "$svd" ] || ninja -C "$build" svdetect >/dev/null
bench_workdir sv
score() { /usr/bin/python3 "$BENCH_REPO/bench/score-sv.py" "$1" "$data/somatic.vcf" --types "$2" 2>/dev/null | head -1; }
run() { # label threads command...
  local label=$1 t0 t
  shift
  t0=$(bench_now)
  /usr/bin/time -f '%M' -o "$BENCH_WORK/mem" "$@" >"$BENCH_WORK/$label.out" 2>"$BENCH_WORK/$label.err"
  t=$(bench_since "$t0")
  printf '%-22s %8.2f s %8d MB\n' "$label" "$t" "$(( $(cat "$BENCH_WORK/mem") / 1024 ))"
  echo "$t" > "$BENCH_WORK/$label.t"
}
for t in 1 8; do
  run "TestSomaticSV-t$t" "$drv" -r "$data/ref.fa" -i "$data/tn.bam" -t "$t" --algo TestSomaticSV \
    --tumor_sample TUMOR --normal_sample NORMAL --sv_type DEL,DUP "$BENCH_WORK/ours$t.vcf.gz"
done
for t in 1 2; do
  run "delly-call-t$t" env OMP_NUM_THREADS=$t delly call -g "$data/ref.fa" -o "$BENCH_WORK/delly$t.bcf" \
    "$data/T.bam" "$data/N.bam"
done
run "delly-filter" delly filter -f somatic -s "$data/samples.tsv" -o "$BENCH_WORK/delly.somatic.bcf" \
  "$BENCH_WORK/delly1.bcf"

echo "--- the whole road with the default options (read-pair mode; evidence, detection and mapper)"
df=$(cat "$BENCH_WORK/delly-filter.t")
timer() { awk -v k="$1:" '$1 == k {print $(NF-1)}' "$2"; }
for t in 1 2 8; do
  run "road-t$t" "$drv" -r "$data/ref.fa" -i "$data/tn.bam" -t "$t" --algo TestSomaticSV \
    --tumor_sample TUMOR --normal_sample NORMAL --sv_map_cmd "$BENCH_REPO/scripts/sv-map-bwa.sh" \
    "$BENCH_WORK/road$t.vcf.gz"
  e="$BENCH_WORK/road-t$t.err"
  echo "  read-pair stage (BAMTrav) $(timer BAMTrav "$e") s, pair clustering (DCResolve) $(timer DCResolve "$e") s" \
    "of $(timer overall "$e") s: share $(bench_div "$(timer DCResolve "$e")" "$(timer overall "$e")" 3)"
  if [ "$t" -le 2 ]; then
    dt=$(awk -v a="$(cat "$BENCH_WORK/delly-call-t$t.t")" -v b="$df" 'BEGIN {print a + b}')
    echo "  ours / delly call+filter at $t threads: $(bench_div "$(cat "$BENCH_WORK/road-t$t.t")" "$dt" 3) (goal <= 1.0)"
  fi
done
cmp -s <(zcat "$BENCH_WORK/road1.vcf.gz") <(zcat "$BENCH_WORK/road8.vcf.gz") && echo "-t 1 and -t 8: same VCF" ||
  echo "-t 1 and -t 8: DIFFERENT VCFs"
echo "ours (default options), every type; the first twenty truth SVs without a PASS call:"
/usr/bin/python3 "$BENCH_REPO/bench/score-sv.py" "$BENCH_WORK/road1.vcf.gz" "$data/somatic.vcf" --misses 20 2>/dev/null
echo "delly (call + filter -f somatic), every type:"
/usr/bin/python3 "$BENCH_REPO/bench/score-sv.py" "$BENCH_WORK/delly.somatic.bcf" "$data/somatic.vcf" 2>/dev/null
echo "---"
t1=$(cat "$BENCH_WORK/TestSomaticSV-t1.t"); t8=$(cat "$BENCH_WORK/TestSomaticSV-t8.t")
d1=$(cat "$BENCH_WORK/delly-call-t1.t")
echo "ours 1 thread / delly call 1 thread: $(bench_div "$t1" "$d1" 3) (goal < 0.5)"
echo "ours 1 thread / 8 threads: $(bench_div "$t1" "$t8" 2) (goal >= 5)"
echo "ours  (DEL,DUP): $(score "$BENCH_WORK/ours1.vcf.gz" DEL,DUP)"
echo "delly (DEL,DUP): $(score "$BENCH_WORK/delly.somatic.bcf" DEL,DUP)"
echo "timer shares at 1 thread:"
grep -E '^(SCDet|HAPCMP|fetch|SVTrav|TranCount|TranCount1|VARFINALFILTERING|overall):' \
  "$BENCH_WORK/TestSomaticSV-t1.err" || true

echo "--- detection stages"
run "VUdi-evidence-t1" "$drv" -r "$data/ref.fa" -i "$data/tn.bam" -t 1 --algo VUdi --tumor_sample TUMOR \
  --normal_sample NORMAL "$BENCH_WORK/ev"
run "svdetect-t1" "$svd" -t 0 --sv_type ALL --pairend_mode 0 --tmp "$BENCH_WORK" "$data/ref.fa.fai" \
  "$BENCH_WORK/ev.data.vcf.gz" "$BENCH_WORK/ev.mat.vcf.gz" "$BENCH_WORK/det.vcf.gz"
ev=$(cat "$BENCH_WORK/VUdi-evidence-t1.t"); det=$(cat "$BENCH_WORK/svdetect-t1.t")
echo "detection alone / evidence pass: $(bench_div "$det" "$ev" 3) (goal < 0.3)"
run "TestSomaticSV-pileup-t1" "$drv" -r "$data/ref.fa" -i "$data/tn.bam" -t 1 --algo TestSomaticSV \
  --tumor_sample TUMOR --normal_sample NORMAL --sv_pileup "$BENCH_WORK/pu_n,$BENCH_WORK/pu_t" \
  "$BENCH_WORK/pileup.vcf.gz"
pu=$(awk '$1 == "SVPileup:" {print $(NF-1)}' "$BENCH_WORK/TestSomaticSV-pileup-t1.err")
trav=$(awk '$1 == "SVTrav:" {print $(NF-1)}' "$BENCH_WORK/TestSomaticSV-pileup-t1.err")
echo "pileup writing (SVPileup) ${pu:-?} s of the evidence scan (SVTrav) ${trav:-?} s: $(bench_div "${pu:-0}" "${trav:-1}" 3)"
run "TestSomaticSV-all-t8" "$drv" -r "$data/ref.fa" -i "$data/tn.bam" -t 8 --algo TestSomaticSV \
  --tumor_sample TUMOR --normal_sample NORMAL --sv_type ALL --pairend_mode 0 "$BENCH_WORK/all.vcf.gz"
echo "ours, every kind (--sv_type ALL --pairend_mode 0; score-sv-kinds.py, all calls):"
/usr/bin/python3 "$BENCH_REPO/bench/score-sv-kinds.py" "$BENCH_WORK/all.vcf.gz" "$data/somatic.vcf" 2>/dev/null
echo "delly, every kind (its translocations are single records, not counted as pairs):"
/usr/bin/python3 "$BENCH_REPO/bench/score-sv-kinds.py" "$BENCH_WORK/delly.somatic.bcf" "$data/somatic.vcf" 2>/dev/null
/usr/bin/python3 "$BENCH_REPO/bench/make-sv-pairing-data.py" "$BENCH_WORK/pair" 200000 1000
run "pairing-200k-t8" "$svd" -t 8 --sv_type FUS --pairend_mode 0 --tmp "$BENCH_WORK" \
  "$BENCH_WORK/pair/ref.fa.fai" "$BENCH_WORK/pair/ev.data.vcf.gz" "$BENCH_WORK/pair/ev.mat.vcf.gz" \
  "$BENCH_WORK/pair.vcf.gz"
echo "200,000 records, 1000 planted pairs: $(zcat "$BENCH_WORK/pair.vcf.gz" | grep -c 'bnd_') breakend lines" \
  "(2000 expected) (goal: under 30 s at 8 threads)"
grep 'progress 100%' "$BENCH_WORK/pairing-200k-t8.err" || true
echo "--- events with a breakpoint in a copied stretch (20_cp; syn mode loads the low-MAPQ records)"
for m in plain map; do
  extra=()
  [ "$m" = map ] && extra=(--sv_map_cmd "$BENCH_REPO/scripts/sv-map-bwa.sh")
  run "syn-$m-t8" "$drv" -r "$data/ref.fa" -i "$data/tn.bam" -t 8 --algo TestSomaticSV --tumor_sample TUMOR \
    --normal_sample NORMAL --syn_mode "${extra[@]}" "$BENCH_WORK/syn-$m.vcf.gz"
  /usr/bin/python3 - "$BENCH_WORK/syn-$m.vcf.gz" "$data/somatic.vcf" "$m" <<'PY'
import sys
import pysam
calls = [(r.chrom, r.pos, r.stop, r.alts[0]) for r in pysam.VariantFile(sys.argv[1]) if r.chrom == "20_cp"]
truth = [(r.chrom, r.pos, r.stop, r.alts[0]) for r in pysam.VariantFile(sys.argv[2]) if r.chrom == "20_cp"]
found = sum(any(c[3] == t[3] and abs(c[1] - t[1]) <= 100 and abs(c[2] - t[2]) <= 100 for c in calls)
            for t in truth)
print("%s: %d of %d copied-stretch events called (%d calls on 20_cp)" % (sys.argv[3], found, len(truth), len(calls)))
PY
done
