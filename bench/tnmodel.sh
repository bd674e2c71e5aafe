#!/usr/bin/env bash
# Somatic random-forest models on the data of bench/make-tnmodel-data.sh:
# TNModelTrain on the first half of the slice, TNModelApply on the second,
# against scikit-learn's RandomForestClassifier on the same rows
# (bench/tnmodel_peer.py). Prints wall times, our peak memory, the AUCs on
# the held-out half and PASS precision/recall/F1 beside a QUAL >= 20 cut.
#
#   bench/tnmodel.sh DATADIR [THREADS=8] [DRIVER]
#
# Training is timed whole (the VCF pass is small beside the forests);
# scoring is TNModelApply against bcftools query + predict_proba +
# bcftools annotate.
#
# Needs calls of both classes for both model types in the training half: on
# the 2 Mb, 10x slice every INDEL call of the Haplotyper is true, and the
# training stops with "the INDEL rows hold one class only" (by design).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 DATADIR [THREADS] [DRIVER]" >&2; exit 1; }
d=$(cd "$1" && pwd) threads=${2:-8}
repo=$(cd "$(dirname "$0")/.." && pwd)
driver=${3:-$repo/build/src/driver/driver}
features=${FEATURES:-"QUAL,DP,QD,MQ,FS,SOR,MQRankSum,ReadPosRankSum,BaseQRankSum,AD<0>[1]/DP,GQ<0>"}
read -r contig split < "$d/half.txt"
w=$d/tnbench
mkdir -p "$w"
for s in calls truth; do
  bcftools view -r "$contig:1-$split" -Oz -o "$w/train_$s.vcf.gz" "$d/$s.vcf.gz"
  tabix -f "$w/train_$s.vcf.gz"
done
bcftools view -r "$contig:$((split + 1))-" -Oz -o "$w/held_calls.vcf.gz" "$d/calls.vcf.gz"
tabix -f "$w/held_calls.vcf.gz"
cat > "$w/params.json" <<JSON
{"TruthVCF": "$w/train_truth.vcf.gz", "InputVCF": "$w/train_calls.vcf.gz",
 "Model_Params_File": "$w/model.bundle", "Tuning_Info": "$w/tuning.txt", "Features": "$features",
 "Preset_Params": {"max_depth": 15, "max_num_of_tree_in_the_forest": 100, "min_sample_count": 5}}
JSON
/usr/bin/time -f "train wall %e s, peak %M KB" "$driver" -t "$threads" -r "$d/ref.fa" \
  --algo TNModelTrain -p "$w/params.json" 2>&1 >/dev/null | grep -v '^progress'
/usr/bin/time -f "apply wall %e s, peak %M KB" "$driver" -t "$threads" -r "$d/ref.fa" \
  --algo TNModelApply -m "$w/model.bundle" -v "$d/calls.vcf.gz" "$w/scored.vcf.gz" 2>&1 >/dev/null
/usr/bin/time -f "peer annotate wall %e s" bash -c "bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t0.5\n' \
  '$d/calls.vcf.gz' | bgzip > '$w/ann.tsv.gz' && tabix -f -s1 -b2 -e2 '$w/ann.tsv.gz' && \
  bcftools annotate -a '$w/ann.tsv.gz' -c CHROM,POS,REF,ALT,INFO/ML_PROB \
  -H '##INFO=<ID=ML_PROB,Number=1,Type=Float,Description=\"p\">' -Oz -o '$w/peer.vcf.gz' '$d/calls.vcf.gz'"
/usr/bin/python3 "$repo/bench/tnmodel_peer.py" "$d/calls.vcf.gz" "$d/truth.vcf.gz" "$contig" "$split" "$features" \
  "$w/scored.vcf.gz"
