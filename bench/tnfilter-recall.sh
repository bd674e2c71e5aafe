#!/usr/bin/env bash
# The somatic pipeline end to end on a set of bench/make-somatic-data.sh, and
# what TNfilter does to the calls' recall and precision:
#
#   bench/tnfilter-recall.sh DATA [THREADS]
#
# In DATA (ref.fa, tumor.bam, normal.bam, pop.vcf.gz, somatic.truth.vcf.gz,
# germline.truth.vcf.gz) it runs VOradudivera2 in tumor/normal (tn) and
# tumor-only (to) mode, ContaminationModel and OrientationBias for their
# tables, then TNfilter on both call sets; outputs go to DATA/pipeline (steps
# whose output exists are skipped). Per mode it prints the PASS precision
# and the recall at VAF >= 0.2 (SNVs and indels together) before and after
# filtering, the change of recall against the limit of 0.02 and the number of
# losses that limit allows, the germline truth sites left PASS, and every
# truth site at VAF >= 0.2 that the caller found and TNfilter failed, with
# its filters and the tumor's AD, F1R2 and F2R1.
#
# A 1 Mb set holds about 50 truth sites at VAF >= 0.2, so the limit allows a
# single loss; `bench/make-somatic-data.sh DIR 4` makes about 200.
#
# Environment: BUILD (build directory holding src/driver/driver).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 DATA [THREADS]" >&2; exit 1; }
data=$(cd "$1" && pwd) threads=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
driver=${BUILD:-$here/../build}/src/driver/driver
for t in bcftools tabix; do command -v $t >/dev/null || { echo "$t not installed" >&2; exit 1; }; done
out=$data/pipeline
mkdir -p "$out"
cd "$data"
d() { "$driver" -t "$threads" -r ref.fa "$@" >>"$out/log.txt" 2>&1; }

[ -s "$out/tn.vcf.gz" ] || d -i tumor.bam -i normal.bam --algo VOradudivera2 --tumor_sample TUMOR \
  --normal_sample NORMAL --germline_vcf pop.vcf.gz "$out/tn.vcf.gz"
[ -s "$out/to.vcf.gz" ] || d -i tumor.bam --algo VOradudivera2 --tumor_sample TUMOR \
  --germline_vcf pop.vcf.gz "$out/to.vcf.gz"
[ -s "$out/cont.tsv" ] || d -i tumor.bam -i normal.bam --algo ContaminationModel --tumor_sample TUMOR \
  --normal_sample NORMAL --vcf pop.vcf.gz --tumor_segments "$out/segs.tsv" "$out/cont.tsv"
[ -s "$out/priors.tsv" ] || d -i tumor.bam --algo OrientationBias --tumor_sample TUMOR "$out/priors.tsv"
tables=(--contamination "$out/cont.tsv" --tumor_segments "$out/segs.tsv" --orientation_priors "$out/priors.tsv")
[ -s "$out/tn.f.vcf.gz" ] || d --algo TNfilter -v "$out/tn.vcf.gz" --tumor_sample TUMOR \
  --normal_sample NORMAL "${tables[@]}" "$out/tn.f.vcf.gz"
[ -s "$out/to.f.vcf.gz" ] || d --algo TNfilter -v "$out/to.vcf.gz" --tumor_sample TUMOR "${tables[@]}" \
  "$out/to.f.vcf.gz"

# "precision found truth" of the PASS calls: snps and indels together.
score() {
  bash "$here/score-somatic.sh" "$1" somatic.truth.vcf.gz ref.fa | awk '
    ($1 == "snps" || $1 == "indels") && $2 == ">=0" && NF >= 8 { tp += $3; fp += $4 }
    ($1 == "snps" || $1 == "indels") && $2 == ">=0.2" { found += $3; truth += $5 }
    END { printf "%.4f %d %d\n", tp + fp ? tp / (tp + fp) : 1, found, truth }'
}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tnfilter-recall.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bcftools view -i 'INFO/VAF>=0.2' somatic.truth.vcf.gz | bcftools norm -f ref.fa -Oz -o "$tmp/truth20.vcf.gz" \
  2>/dev/null
tabix -f -p vcf "$tmp/truth20.vcf.gz"
for mode in tn to; do
  read -r p0 f0 n < <(score "$out/$mode.vcf.gz")
  read -r p1 f1 _ < <(score "$out/$mode.f.vcf.gz")
  g0=$(bcftools view -H -f PASS,. -T germline.truth.vcf.gz "$out/$mode.vcf.gz" | wc -l)
  g1=$(bcftools view -H -f PASS,. -T germline.truth.vcf.gz "$out/$mode.f.vcf.gz" | wc -l)
  awk -v m="$mode" -v p0="$p0" -v p1="$p1" -v f0="$f0" -v f1="$f1" -v n="$n" -v g0="$g0" -v g1="$g1" 'BEGIN {
    r0 = f0 / n; r1 = f1 / n
    printf "%s: PASS precision %.3f -> %.3f; recall VAF>=0.2 %d/%d -> %d/%d (%.3f -> %.3f, change %+.3f, %s); ",
      m, p0, p1, f0, n, f1, n, r0, r1, r1 - r0, r0 - r1 <= 0.02 + 1e-9 ? "within 0.02" : "LIMIT MISSED"
    printf "losses allowed by 0.02: %d; germline truth sites PASS %d -> %d\n", int(0.02 * n + 1e-9), g0, g1 }'
  # Truth sites the caller found (same position and alleles) that TNfilter failed.
  bcftools norm -m -any -f ref.fa "$out/$mode.f.vcf.gz" 2>/dev/null | bcftools view -e 'FILTER="PASS"' -Oz \
    -o "$tmp/failed.vcf.gz"
  tabix -f -p vcf "$tmp/failed.vcf.gz"
  bcftools isec -n=2 -w1 -c none "$tmp/failed.vcf.gz" "$tmp/truth20.vcf.gz" 2>/dev/null |
    bcftools query -s TUMOR -f '  lost %CHROM:%POS %REF>%ALT\t%FILTER\tTUMOR AD=[%AD] F1R2=[%F1R2] F2R1=[%F2R1]\n'
done
