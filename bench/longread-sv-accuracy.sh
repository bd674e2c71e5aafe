#!/usr/bin/env bash
# Accuracy of LongReadSV stage -1 beside sniffles, cuteSV and svim on the sets of
# make-longread-sv-data.sh: precision, recall and F1 by size class, genotypes and inserted-sequence
# identity on the true positives, and the first errors with their cause (longread-sv-score.py).
#
# Usage: longread-sv-accuracy.sh DATADIR [MODEL=keep-all] [THREADS=8] [SETS="ccs.hom ccs.het clr.hom clr.het"]
# A model file given as MODEL is used as it is; without one a model that keeps every candidate and
# calls through region consensus (call_mode 0, group_mode 0) is made. Goals: F1 over INS and DEL at
# most 0.03 below the best peer; GT right on at least 0.9 of true positives; inserted sequences of
# true positive insertions at least 95% identical.
set -euo pipefail
BENCH_NAME=longread-sv-accuracy
. "$(dirname "$0")/common.sh"
data=${1:?usage: longread-sv-accuracy.sh DATADIR [MODEL] [THREADS] [SETS]}
model=${2:-}
threads=${3:-8}
sets=${4:-ccs.hom ccs.het clr.hom clr.het}
driver=${DRIVER:-$BENCH_REPO/build/src/driver/driver}
here=$(cd "$(dirname "$0")" && pwd)
for t in sniffles cuteSV svim; do bench_need "$t" "$t not installed (scripts/install-deps.sh)"; done
work=$(mktemp -d "${TMPDIR:-/tmp}/longread-sv-accuracy.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$model" ]; then
  printf '%s' '{"model_id": "keep", "train_data": "", "valid_data": "", "other_options": {"call_mode": "0", "group_mode": "0"}}' \
    >"$work/keep.json"
  "$driver" -r "$data/ref.fa" --algo LongReadSV --train_param "$work/keep.json" "$work/keep.model" >/dev/null 2>&1
  model=$work/keep.model
fi
for set in $sets; do
  bam=$data/$set.bam
  truth=$data/truth.vcf.gz
  [ "${set#*.}" = het ] && truth=$data/truth.het.vcf.gz
  echo "== $set"
  "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV --model "$model" "$work/ours.vcf.gz" \
    >"$work/ours.log" 2>&1 || { cat "$work/ours.log" >&2; bench_die "LongReadSV failed"; }
  sniffles --input "$bam" --vcf "$work/sniffles.vcf" --reference "$data/ref.fa" -t "$threads" --allow-overwrite \
    >/dev/null 2>&1
  if [ "${set%%.*}" = ccs ]; then
    cute="--max_cluster_bias_INS 1000 --diff_ratio_merging_INS 0.9 --max_cluster_bias_DEL 1000 --diff_ratio_merging_DEL 0.5"
  else
    cute="--max_cluster_bias_INS 100 --diff_ratio_merging_INS 0.3 --max_cluster_bias_DEL 200 --diff_ratio_merging_DEL 0.5"
  fi
  rm -rf "$work/cute"; mkdir -p "$work/cute"
  # shellcheck disable=SC2086
  cuteSV $cute --genotype -t "$threads" "$bam" "$data/ref.fa" "$work/cute.vcf" "$work/cute" >/dev/null 2>&1
  rm -rf "$work/svim"
  svim alignment --insertion_sequences "$work/svim" "$bam" "$data/ref.fa" >/dev/null 2>&1
  /usr/bin/python3 "$here/longread-sv-score.py" "$truth" ours="$work/ours.vcf.gz" sniffles="$work/sniffles.vcf" \
    cuteSV="$work/cute.vcf" svim="$work/svim/variants.vcf" --min-qual svim=10 --errors 20
done
