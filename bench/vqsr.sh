#!/usr/bin/env bash
# Variant recalibration at N threads (default 8) on the data of
# bench/make-vqsr-data.sh:
#   1. VarCal on the synthetic set (6 annotations, 8 Gaussians, 150
#      iterations): the "vqsr::trainGoodModel" timer beside scikit-learn's
#      BayesianGaussianMixture (same K, full covariance, same iterations) fit
#      to the same normalised training matrix with N BLAS threads; the ratio
#      (below 1.0: we are faster). The "vqsr::recalibrate" timer (all of
#      finish) at 1 thread and at N, and the peak memory.
#   2. ApplyVarCal on the synthetic set beside `bcftools annotate` (VQSLOD and
#      culprit from a tab file keyed by position) piped to `bcftools filter
#      -s`, both with N threads; the ratio.
#   3. On the real calls, SNPs and indels: the share of the held-out truth
#      sites the calls hold that stay PASS at sensitivities 90 and 99, and
#      the scores (bench/genotyper.sh score) of the PASS records beside the
#      unfiltered calls.
#
#   bench/vqsr.sh DATA [threads=8] [parts="train apply real"]
#
# Environment: BUILD (build directory holding src/driver/driver).
set -euo pipefail
. "$(dirname "$0")/common.sh"
BENCH_NAME=vqsr
data=${1:?usage: vqsr.sh DATA [threads]}
threads=${2:-8}
parts=" ${3:-train apply real} "
want() { [[ $parts == *" $1 "* ]]; }
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-release" "$BENCH_REPO/build")}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver; set BUILD"
bench_need bcftools
bench_need /usr/bin/time
bench_workdir vqsr
w=$BENCH_WORK
s=$data/synth
r=$data/real

timer() { awk -v n="$1:" '$1 == n { print $(NF-1) }' "$2" | tail -1; }
peak() { awk '/Maximum resident/ { printf "%.0f MB", $NF / 1024 }' "$1"; }

annotations=""
while read -r a; do annotations="$annotations --annotation $a"; done <"$s/annotations.txt"
varcal() { # THREADS OUT [extra...]
  local t=$1 o=$2
  shift 2
  /usr/bin/time -v "$driver" -t "$t" -r "$s/ref.fa" --algo VarCal --vcf "$s/calls.vcf.gz" \
    --resource "$s/train.vcf.gz" --resource_param train,training=true,truth=true,prior=15 \
    --resource "$s/truth.vcf.gz" --resource_param truth,known=true,prior=2 $annotations \
    --max_gaussians 8 --min_iter 150 --max_iter 150 --tranches_file "$o.tranches" "$@" "$o.vcf.gz" 2>"$o.log"
}

if want train || want apply; then
echo "== VarCal, $(zcat "$s/calls.vcf.gz" | grep -vc '^#') synthetic records, load $(bench_load)"
varcal "$threads" "$w/n"
fi
if want train; then
varcal 1 "$w/one"
good=$(timer vqsr::trainGoodModel "$w/n.log")
fin_n=$(timer vqsr::recalibrate "$w/n.log")
fin_1=$(timer vqsr::recalibrate "$w/one.log")
# The peer: the same training sites, normalised by their own means and
# standard deviations, missing values drawn as 0.1 x N(0, 1).
cat >"$w/peer.py" <<'PY'
import sys, time, gzip
import numpy as np
from sklearn.mixture import BayesianGaussianMixture
names = open(sys.argv[2]).read().split()
train = set()
with gzip.open(sys.argv[3], "rt") as f:
    for l in f:
        if not l.startswith("#"):
            c = l.split("\t"); train.add((c[0], c[1]))
rows = []
with gzip.open(sys.argv[1], "rt") as f:
    for l in f:
        if l.startswith("#"): continue
        c = l.split("\t")
        if (c[0], c[1]) not in train: continue
        kv = dict(p.split("=") for p in c[7].strip().split(";") if "=" in p)
        rows.append([float(kv[n]) if n in kv else np.nan for n in names])
X = np.array(rows)
m = np.nanmean(X, axis=0); sd = np.nanstd(X, axis=0)
X = (X - m) / sd
rng = np.random.default_rng(1)
X[np.isnan(X)] = 0.1 * rng.standard_normal(np.isnan(X).sum())
t0 = time.time()
BayesianGaussianMixture(n_components=8, covariance_type="full", max_iter=150, tol=0, init_params="kmeans",
                        weight_concentration_prior=0.001, random_state=1).fit(X)
print("%.3f %d" % (time.time() - t0, len(X)))
PY
read -r peer_t peer_n < <(OMP_NUM_THREADS=$threads OPENBLAS_NUM_THREADS=$threads /usr/bin/python3 "$w/peer.py" \
  "$s/calls.vcf.gz" "$s/annotations.txt" "$s/train.vcf.gz" 2>/dev/null)
printf "trainGoodModel %ss  sklearn %ss on %s sites  ratio %s (goal < 1.0)\n" "$good" "$peer_t" "$peer_n" \
  "$(bench_div "$good" "$peer_t" 2)"
printf "finish (vqsr::recalibrate) 1 thread %ss  %s threads %ss  speed-up %s (goal >= 5)\n" "$fin_1" "$threads" \
  "$fin_n" "$(bench_div "$fin_1" "$fin_n" 2)"
echo "peak memory: $(peak "$w/n.log") at $threads threads, $(peak "$w/one.log") at 1"
fi

if want apply; then

echo "== ApplyVarCal"
t0=$(bench_now)
"$driver" -t "$threads" -r "$s/ref.fa" --algo ApplyVarCal --vcf "$s/calls.vcf.gz" --recal "$w/n.vcf.gz" \
  --tranches_file "$w/n.tranches" --sensitivity 99 "$w/applied.vcf.gz" 2>/dev/null
ours=$(bench_since "$t0")
cut99=$(awk -F, '$1 == "99.00" { print $6 }' "$w/n.tranches")
bcftools query -f '%CHROM\t%POS\t%VQSLOD\t%culprit\n' "$w/n.vcf.gz" | bgzip >"$w/ann.tab.gz"
tabix -f -s1 -b2 -e2 "$w/ann.tab.gz"
printf '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="v">\n##INFO=<ID=culprit,Number=1,Type=String,Description="c">\n' >"$w/ann.hdr"
t0=$(bench_now)
bcftools annotate --threads "$threads" -a "$w/ann.tab.gz" -h "$w/ann.hdr" -c CHROM,POS,VQSLOD,culprit \
  "$s/calls.vcf.gz" -Ou | bcftools filter --threads "$threads" -s LOW -e "INFO/VQSLOD<$cut99" -Oz \
  -o "$w/peer.vcf.gz" 2>/dev/null
tabix -f -p vcf "$w/peer.vcf.gz"
theirs=$(bench_since "$t0")
printf "ApplyVarCal %.3fs  bcftools annotate|filter %.3fs  ratio %s (goal < 1.0)\n" "$ours" "$theirs" \
  "$(bench_div "$ours" "$theirs" 2)"

fi

if want real; then
echo "== real calls"
[ -s "$r/calls.vcf.gz" ] || bench_die "no $r/calls.vcf.gz; run bench/make-vqsr-data.sh"
for type in SNP INDEL; do
  # Simulated indels are all called at MQ 60: a constant annotation cannot train.
  ann="--annotation QD --annotation FS --annotation SOR --annotation ReadPosRankSum"
  [ "$type" = SNP ] && ann="$ann --annotation MQ --annotation MQRankSum"
  # shellcheck disable=SC2086
  "$driver" -t "$threads" -r "$r/ref.fa" --algo VarCal --vcf "$r/calls.vcf.gz" --var_type "$type" \
    --resource "$r/train.vcf.gz" --resource_param train,training=true,truth=true,prior=15 \
    --resource "$r/known.vcf.gz" --resource_param known,known=true,prior=2 $ann --max_gaussians 4 \
    --tranche 90 --tranche 99 --tranche 100 --tranches_file "$w/$type.tranches" "$w/$type.recal.vcf.gz" \
    2>"$w/$type.log" || { echo "$type: VarCal failed: $(grep -v '^ *$' "$w/$type.log" | tail -1)"; continue; }
  sel=snps; [ "$type" = INDEL ] && sel=indels
  for sens in 90 99; do
    "$driver" -t "$threads" -r "$r/ref.fa" --algo ApplyVarCal --vcf "$r/calls.vcf.gz" --var_type "$type" \
      --recal "$w/$type.recal.vcf.gz" --tranches_file "$w/$type.tranches" --sensitivity "$sens" \
      "$w/$type.$sens.vcf.gz" 2>/dev/null
    held=$(bcftools isec -n=2 -w1 -c none "$w/$type.$sens.vcf.gz" "$r/heldout.vcf.gz" 2>/dev/null |
      bcftools view -H -v "$sel" | awk '{ n++; if ($7 == "PASS") p++ } END { printf "%d %d", p, n }')
    read -r p n <<<"$held"
    printf "%s sensitivity %s: held-out truth PASS %s of %s = %s%%\n" "$type" "$sens" "$p" "$n" \
      "$(bench_div "100 * $p" "$n" 1)"
    bcftools view -f PASS -v "$sel" "$w/$type.$sens.vcf.gz" -Oz -o "$w/$type.$sens.pass.vcf.gz"
    "$(dirname "$0")/genotyper.sh" score "$w/$type.$sens.pass.vcf.gz" "$r/sample.truth.vcf" "$r/ref.fa" |
      awk -v s="$sel" 'NR == 1 || $1 == s'
  done
  echo "$type unfiltered:"
  "$(dirname "$0")/genotyper.sh" score "$r/calls.vcf.gz" "$r/sample.truth.vcf" "$r/ref.fa" | awk -v s="$sel" 'NR == 1 || $1 == s'
done
fi
