#!/usr/bin/env bash
# Genotype models: training and application against python3-xgboost.
#
#   bench/dnamodel.sh DATADIR [THREADS=8] [NUM_TREES=1000] [EARLY=100]
#
# DATADIR is made by bench/make-dnamodel-data.sh (sets A and B). Prints:
# - training on A (truth mode): our whole run, the same run writing the rows
#   only (out_mat 1), so our boosting time is their difference; the peer
#   trains xgboost with the mapped parameters on the same kept rows and
#   threads, its loading timed apart; the ratio (goal <= 1.1); peak memory;
#   whether -t 1 and -t THREADS give the same bundle payload;
# - applying to B: sharded (with reference) and streamed (without), against
#   bcftools query + python3-xgboost predict + bcftools annotate (goal < 1.0),
#   and bcftools view -Oz as the I/O floor;
# - quality on B: AUC of 1 - ML_PROB against QUAL's, F1 without MLrejected
#   against the unfiltered F1 and QUAL >= 20's, test log-loss of our SNP model
#   against sklearn's HistGradientBoostingClassifier on the same rows.
set -euo pipefail
# The tree library's OpenMP threads spin while they wait; on a loaded machine
# that makes 8 threads hundreds of times slower than 1. Both sides wait
# passively.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
BENCH_NAME=dnamodel
. "$(dirname "$0")/common.sh"
data=${1:?usage: dnamodel.sh DATADIR [THREADS] [NUM_TREES] [EARLY]}
threads=${2:-8} trees=${3:-1000} early=${4:-100}
data=$(cd "$data" && pwd)
driver=${DRIVER:-$BENCH_REPO/build/src/driver/driver}
peer=$BENCH_REPO/bench/dnamodel_peer.py
for t in bcftools tabix /usr/bin/time; do bench_need "$t"; done
[ -x "$driver" ] || bench_die "driver not built: $driver"
ref=$data/A/ref.fa
work=$data/bench
mkdir -p "$work"
cd "$work"

echo '{"model_ID":"","algo_name":"Morvelan","algo_param":{}}' > param.json
"$driver" --algo DNAModelTrain --param param.json stencil.bundle 2>/dev/null
cat > hp.json <<JSON
{"num_trees": $trees, "early_stopping_round": $early, "learning_rate": 0.05, "num_leaves": 21}
JSON
train() { # THREADS OUT [EXTRA]
  "$driver" -t "$1" -r "$ref" --algo DNAModelTrain --vcf "$data/A/label.vcf.gz" --truth "$data/A/truth2.vcf.gz" \
    --model stencil.bundle --hyper_param hp.json ${3:-} "$2"
}
t0=$(bench_now); train "$threads" rows.bundle "--out_mat 1" 2>/dev/null; t_rows=$(bench_since "$t0")
t0=$(bench_now)
/usr/bin/time -f "%M" -o train.mem "$driver" -t "$threads" -r "$ref" --algo DNAModelTrain \
  --vcf "$data/A/label.vcf.gz" --truth "$data/A/truth2.vcf.gz" --model stencil.bundle --hyper_param hp.json \
  model.bundle 2>/dev/null
t_all=$(bench_since "$t0")
ours=$(echo "$t_all - $t_rows" | bc -l)
train 1 model1.bundle 2>/dev/null
/usr/bin/python3 "$peer" bundle model.bundle ours
/usr/bin/python3 "$peer" bundle model1.bundle ours1
same=no; cmp -s ours.SNP.json ours1.SNP.json && cmp -s ours.INDEL.json ours1.INDEL.json && same=yes
/usr/bin/python3 "$peer" train rows.bundle "$threads" hp.json peer.json > peer.times
peer_load=$(awk '$1 == "load" {print $2}' peer.times)
peer_train=$(awk '$1 == "train" {print $2}' peer.times)
printf 'train: SNP rows %s, INDEL rows %s\n' "$(wc -l < rows.bundle.SNP.train)" "$(wc -l < rows.bundle.INDEL.train)"
printf 'train: ours %.2fs whole (%.2fs rows only, boosting %.2fs, peak %s KB); peer xgboost %.2fs + load %.2fs\n' \
  "$t_all" "$t_rows" "$ours" "$(cat train.mem)" "$peer_train" "$peer_load"
printf 'train: ratio ours / peer (SNP and INDEL models) %.2f (goal <= 1.1)\n' "$(bench_div "$ours" "$peer_train" 4)"
echo "train: -t 1 and -t $threads bundle payloads equal: $same"

in=$data/B/calls.vcf.gz
rm_out() { rm -f apply.vcf.gz apply.vcf.gz.tbi streamed.vcf.gz peer.vcf.gz floor.vcf.gz; }
BENCH_BEFORE_RUN=rm_out
bench_best 3 "$driver" -t "$threads" -r "$ref" --algo DNAModelApply -m model.bundle -v "$in" apply.vcf.gz
t_shard=$BEST_RAW
bench_best 3 "$driver" -t "$threads" --algo DNAModelApply -m model.bundle -v "$in" streamed.vcf.gz
t_stream=$BEST_RAW
peer_apply() {
  bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/MQRankSum\t%INFO/FS\t%INFO/MQ\t%INFO/SOR\t%INFO/DP\t%INFO/QD\t%INFO/NBQ[\t%GQ]\n' "$in" > q.tsv
  /usr/bin/python3 "$peer" predict ours.SNP.json q.tsv 71 p.tsv
  bgzip -f p.tsv && tabix -f -s1 -b2 -e2 p.tsv.gz
  echo '##INFO=<ID=ML_PROB,Number=1,Type=Float,Description="p">' > h.txt
  bcftools annotate -a p.tsv.gz -h h.txt -c CHROM,POS,REF,ALT,INFO/ML_PROB -Oz -o peer.vcf.gz "$in"
}
bench_best 3 peer_apply
t_peer=$BEST_RAW
bench_best 3 bcftools view -Oz -o floor.vcf.gz "$in"
t_floor=$BEST_RAW
printf 'apply: %s records; sharded %.2fs, streamed %.2fs; peer %.2fs; bcftools view -Oz %.2fs\n' \
  "$(zcat "$in" | grep -vc '^#')" "$t_shard" "$t_stream" "$t_peer" "$t_floor"
printf 'apply: ratio sharded/peer %.2f, streamed/peer %.2f (goal < 1.0)\n' \
  "$(bench_div "$t_shard" "$t_peer" 4)" "$(bench_div "$t_stream" "$t_peer" 4)"

"$driver" -t "$threads" -r "$ref" --algo DNAModelApply -m model.bundle -v "$data/B/label.vcf.gz" q.vcf.gz 2>/dev/null
truth=$(grep -vc '^#' "$data/B/truth.norm.vcf")
/usr/bin/python3 "$peer" quality q.vcf.gz "$truth" | sed 's/^/quality: /'
"$driver" -t "$threads" -r "$ref" --algo DNAModelTrain --vcf "$data/B/label.vcf.gz" --truth "$data/B/truth2.vcf.gz" \
  --model stencil.bundle --hyper_param hp.json --out_mat 1 rowsB.bundle 2>/dev/null
cat rowsB.bundle.SNP.train rowsB.bundle.SNP.valid > testB.rows
cat rows.bundle.SNP.train rows.bundle.SNP.valid > trainA.rows
/usr/bin/python3 "$peer" logloss ours.SNP.json trainA.rows testB.rows | sed 's/^/quality: /'
