#!/usr/bin/env bash
# Scores somatic calls against the truth of bench/make-somatic-data.sh:
#
#   bench/score-somatic.sh CALLS.vcf[.gz] SOMATIC_TRUTH.vcf.gz REF.fa
#
# Only PASS calls (FILTER PASS or ".") count. For SNPs and indels apart it
# prints `bench/genotyper.sh score` over the whole truth (TP, FP, FN,
# precision, recall, F1), then per planted VAF (0.05, 0.1, 0.2, 0.4) and
# over VAF >= 0.1 and >= 0.2 the truth records found and missed, the recall,
# and the F1 taken with the type's precision: a false call has no VAF, so
# precision is not split by bin.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CALLS TRUTH REF" >&2; exit 1; }
calls=$1 truth=$2 ref=$3
here=$(cd "$(dirname "$0")" && pwd)
for t in bcftools tabix; do command -v $t >/dev/null || { echo "$t not installed" >&2; exit 1; }; done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/score-somatic.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bcftools view -f PASS,. "$calls" -Oz -o "$tmp/pass.vcf.gz"
tabix -f -p vcf "$tmp/pass.vcf.gz"

echo "== all planted variants (PASS calls)"
"$here/genotyper.sh" score "$tmp/pass.vcf.gz" "$truth" "$ref" | tee "$tmp/all.txt"

printf "\n%-6s %-8s %7s %7s %7s %9s %7s\n" type vaf TP FN truth recall F1
for type in snps indels; do
  prec=$(awk -v t="$type" '$1 == t && $2 == ">=0" { print $6 }' "$tmp/all.txt")
  for bin in 0.05 0.1 0.2 0.4 ">=0.1" ">=0.2"; do
    case $bin in
      ">="*) expr="INFO/VAF>=${bin#>=}" ;;
      *) expr="INFO/VAF>$bin-0.001 && INFO/VAF<$bin+0.001" ;;
    esac
    bcftools view -i "$expr" "$truth" -Oz -o "$tmp/bin.vcf.gz"
    tabix -f -p vcf "$tmp/bin.vcf.gz"
    line=$("$here/genotyper.sh" score "$tmp/pass.vcf.gz" "$tmp/bin.vcf.gz" "$ref" |
      awk -v t="$type" '$1 == t && $2 == ">=0"')
    echo "$line" | awk -v t="$type" -v b="$bin" -v p="$prec" '{
      tp = $3; fn = $5; n = tp + fn; r = n ? tp / n : 0; f = p + r ? 2 * p * r / (p + r) : 0
      printf "%-6s %-8s %7d %7d %7d %9.4f %7.4f\n", t, b, tp, fn, n, r, f }'
  done
done
