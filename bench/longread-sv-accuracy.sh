#!/usr/bin/env bash
# Accuracy of LongReadSV stage -1 beside sniffles, cuteSV and svim on the sets of
# make-longread-sv-data.sh: precision, recall and F1 by size class, genotypes and inserted-sequence
# identity on the true positives, and the first errors with their cause (longread-sv-score.py).
#
# Usage: longread-sv-accuracy.sh DATADIR [MODELS=keep] [THREADS=8] [SETS="ccs.hom ccs.het clr.hom clr.het"]
# MODELS: model files separated by commas, each scored as "ours-<file name>" (as "ours" when there
# is one); the word "keep" stands for a model that keeps every candidate and calls through region
# consensus (call_mode 0, group_mode 0), made here. With ACCURACY_KEEP=DIR every VCF is also copied
# to DIR/<set>.<name>.vcf[.gz] for later scoring. Goals: F1 over INS and DEL at
# most 0.03 below the best peer; GT right on at least 0.9 of true positives; inserted sequences of
# true positive insertions at least 95% identical.
set -euo pipefail
BENCH_NAME=longread-sv-accuracy
. "$(dirname "$0")/common.sh"
data=${1:?usage: longread-sv-accuracy.sh DATADIR [MODEL] [THREADS] [SETS]}
models=${2:-keep}
threads=${3:-8}
sets=${4:-ccs.hom ccs.het clr.hom clr.het}
driver=${DRIVER:-$BENCH_REPO/build/src/driver/driver}
here=$(cd "$(dirname "$0")" && pwd)
for t in sniffles cuteSV svim; do bench_need "$t" "$t not installed (scripts/install-deps.sh)"; done
work=$(mktemp -d "${TMPDIR:-/tmp}/longread-sv-accuracy.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '%s' '{"model_id": "keep", "train_data": "", "valid_data": "", "other_options": {"call_mode": "0", "group_mode": "0"}}' \
  >"$work/keep.json"
"$driver" -r "$data/ref.fa" --algo LongReadSV --train_param "$work/keep.json" "$work/keep.model" >/dev/null 2>&1
IFS=, read -r -a model_list <<<"$models"
keep() { # FILE NAME: a copy for later scoring
  [ -n "${ACCURACY_KEEP:-}" ] || return 0
  mkdir -p "$ACCURACY_KEEP"
  case $1 in *.gz) cp "$1" "$ACCURACY_KEEP/$2.vcf.gz" ;; *) cp "$1" "$ACCURACY_KEEP/$2.vcf" ;; esac
}
for set in $sets; do
  bam=$data/$set.bam
  truth=$data/truth.vcf.gz
  [ "${set#*.}" = het ] && truth=$data/truth.het.vcf.gz
  echo "== $set"
  ours=()
  for m in "${model_list[@]}"; do
    [ "$m" = keep ] && m=$work/keep.model
    name=ours
    [ "${#model_list[@]}" -gt 1 ] && name=ours-$(basename "$m" .model)
    "$driver" -t "$threads" -r "$data/ref.fa" -i "$bam" --algo LongReadSV --model "$m" "$work/$name.vcf.gz" \
      >"$work/ours.log" 2>&1 || { cat "$work/ours.log" >&2; bench_die "LongReadSV failed"; }
    ours+=("$name=$work/$name.vcf.gz")
    keep "$work/$name.vcf.gz" "$set.$name"
  done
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
  keep "$work/sniffles.vcf" "$set.sniffles"; keep "$work/cute.vcf" "$set.cuteSV"; keep "$work/svim/variants.vcf" "$set.svim"
  /usr/bin/python3 "$here/longread-sv-score.py" "$truth" "${ours[@]}" sniffles="$work/sniffles.vcf" \
    cuteSV="$work/cute.vcf" svim="$work/svim/variants.vcf" --min-qual svim=10 --errors 20
done
