#!/usr/bin/env bash
# LongReadSV stages 0 and 1 (reads to SV candidates), then stage 2 and stage -1 (reads to calls),
# against full sniffles and cuteSV runs at equal
# threads on the long-read sets of make-longread-sv-data.sh: wall time and peak memory, the ratio
# of our time to sniffles', and the recall of the planted SVs by size class (our filter-0
# candidates beside sniffles' calls). Then one signature group of 20,000 signatures clustered
# alone (stage 1): time and peak memory.
#
# Usage: longread-sv.sh DATADIR [THREADS=8] [SETS="ccs.hom clr.hom"]
# Goal: stages 0 + 1 take at most 0.5 of sniffles' time.
set -euo pipefail
BENCH_NAME=longread-sv
. "$(dirname "$0")/common.sh"
data=${1:?usage: longread-sv.sh DATADIR [THREADS] [SETS]}
threads=${2:-8}
sets=${3:-ccs.hom clr.hom}
driver=${DRIVER:-$BENCH_REPO/build/src/driver/driver}
bench_readable "$data/ref.fa"
bench_need sniffles "sniffles not installed (scripts/install-deps.sh)"
bench_need cuteSV "cuteSV not installed (scripts/install-deps.sh)"
work=$(mktemp -d "${TMPDIR:-/tmp}/longread-sv.XXXXXX")
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)

# timed NAME COMMAND...: runs it, prints "NAME wall_s peak_MiB".
timed() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; bench_die "$name failed"; }
  read -r wall kb <"$work/time"
  printf '%s %s %d\n' "$name" "$wall" $((kb / 1024))
}

for set in $sets; do
  bam=$data/$set.bam
  bench_readable "$bam"
  echo "== $set ($threads threads)"
  a=$(timed stage0 "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV --stage 0 \
    --signature "$work/sig.txt" "$work/o.vcf")
  b=$(timed stage1 "$driver" -t "$threads" -r "$data/ref.fa" --algo LongReadSV --stage 1 \
    --signature "$work/sig.txt" --candidate "$work/cand.txt" "$work/o.vcf")
  c=$(timed sniffles sniffles --input "$bam" --vcf "$work/sniffles.vcf" --reference "$data/ref.fa" -t "$threads" --allow-overwrite)
  if [ "${set%%.*}" = ccs ]; then
    cute="--max_cluster_bias_INS 1000 --diff_ratio_merging_INS 0.9 --max_cluster_bias_DEL 1000 --diff_ratio_merging_DEL 0.5"
  else
    cute="--max_cluster_bias_INS 100 --diff_ratio_merging_INS 0.3 --max_cluster_bias_DEL 200 --diff_ratio_merging_DEL 0.5"
  fi
  mkdir -p "$work/cute"
  # shellcheck disable=SC2086
  d=$(timed cuteSV cuteSV $cute -t "$threads" "$bam" "$data/ref.fa" "$work/cute.vcf" "$work/cute")
  echo "$a"; echo "$b"; echo "$c"; echo "$d"
  ours=$(echo "$a $b" | awk '{printf "%.2f", $2 + $5}')
  snif=$(echo "$c" | awk '{print $2}')
  echo "stages 0+1 ${ours}s, sniffles ${snif}s, ratio $(awk -v a="$ours" -v b="$snif" 'BEGIN{printf "%.2f", a / b}') (goal <= 0.5)"
  # The same files at one thread.
  mkdir -p "$work/t1"
  "$driver" -t 1 -r "$data/ref.fa" -i "$bam" --algo LongReadSV --stage 0 --signature "$work/t1/sig.txt" \
    "$work/o.vcf" >/dev/null 2>&1
  "$driver" -t 1 -r "$data/ref.fa" --algo LongReadSV --stage 1 --signature "$work/t1/sig.txt" \
    --candidate "$work/t1/cand.txt" "$work/o.vcf" >/dev/null 2>&1
  same=yes
  for f in sig.txt sig.txt.align sig.txt.cov cand.txt; do cmp -s "$work/$f" "$work/t1/$f" || same="no ($f differs)"; done
  echo "files at -t 1 and -t $threads identical: $same"
  echo "LongReadSV candidates: $(python3 "$here/longread-sv-recall.py" "$data/truth.vcf.gz" candidates "$work/cand.txt")"
  echo "sniffles calls:        $(python3 "$here/longread-sv-recall.py" "$data/truth.vcf.gz" vcf "$work/sniffles.vcf")"
  echo "cuteSV calls:          $(python3 "$here/longread-sv-recall.py" "$data/truth.vcf.gz" vcf "$work/cute.vcf")"
  # Calling: stage 2 on the candidates above, and stage -1 (all stages in memory), with a model that
  # keeps every candidate and calls through region consensus (call_mode 0, group_mode 0).
  printf '%s' '{"model_id": "keep", "train_data": "", "valid_data": "", "other_options": {"call_mode": "0", "group_mode": "0"}}' \
    >"$work/keep.json"
  "$driver" -r "$data/ref.fa" --algo LongReadSV --train_param "$work/keep.json" "$work/keep.model" >/dev/null 2>&1
  e=$(timed stage2 "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV --stage 2 \
    --candidate "$work/cand.txt" --model "$work/keep.model" "$work/s2.vcf.gz")
  g=$(timed stage-1 "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV \
    --model "$work/keep.model" "$work/all.vcf.gz")
  # With the haplotype BAM: the same calls, a sound file.
  h=$(timed stage-1+bam "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV \
    --model "$work/keep.model" --bam_output "$work/hap.bam" "$work/allb.vcf.gz")
  echo "$e"; echo "$g"; echo "$h"
  echo "haplotype BAM: $(samtools view -c "$work/hap.bam") records, quickcheck $(samtools quickcheck "$work/hap.bam" && echo ok || echo FAILED)"
  echo "stage -1 $(echo "$g" | awk '{print $2}')s, ratio to sniffles $(awk -v a="$(echo "$g" | awk '{print $2}')" -v b="$snif" 'BEGIN{printf "%.2f", a / b}') (goal < 1.0); load average $(cut -d' ' -f1 /proc/loadavg)"
  echo "LongReadSV calls:      $(python3 "$here/longread-sv-recall.py" "$data/truth.vcf.gz" vcf "$work/all.vcf.gz")"
done

# One group of 20,000 insertion signatures of distinct reads over 100 kb.
echo "== one group of 20,000 signatures"
python3 - "$work/group.txt" <<'PY'
import random, sys
rng = random.Random(3)
with open(sys.argv[1], "w") as f:
    rows = []
    for i in range(20000):
        p = 1000000 + rng.randint(0, 100000)
        rows.append((p, p + rng.randint(0, 20), rng.randint(100, 3000), "g%05d" % i))
    for p0, p1, ln, name in sorted(rows):
        f.write("chr20\t%d\t+\tchr20\t%d\t-\t%d\tS\t%s\n" % (p0, p1, ln, name))
PY
cp "$work/sig.txt.cov" "$work/group.txt.cov"
timed cluster_group "$driver" -t "$threads" -r "$data/ref.fa" --algo LongReadSV --stage 1 \
  --signature "$work/group.txt" --candidate "$work/group.cand" "$work/o.vcf"
grep -h "^cluster:" "$work/cluster_group.log" || true
