#!/usr/bin/env bash
# TNcnv (allele-specific copy number of a tumor against its normal) on a
# seeded tumor/normal pair with planted segments (tests/data/cnv/
# make_tncnv_data.py, SCALE copies of its layout per contig):
#   - the CNV panel of normals and the tumor called against it (inputs);
#   - TNcnv at 1 and THREADS threads: wall time and peak memory;
#   - the read pass (a run minus its finish stages, by their timers) beside
#     `bcftools mpileup -a AD -R t.bed` on both BAMs, THREADS region jobs
#     (goal: our time over bcftools' below 1.0), and the site lists compared;
#   - finish by stage (SNP segmentation, maximum-likelihood fits, MCMC,
#     merging), goal: at most the read pass at THREADS threads;
#   - the segments beside the planted truth.
#
# Usage: bench/tncnv.sh [DATA_DIR=/tmp/tncnv-data] [BUILD_DIR=build] [THREADS=8] [SCALE=8]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=tncnv

data=${1:-/tmp/tncnv-data}
build=$(bench_in_repo "${2:-build}")
threads=${3:-8}
scale=${4:-8}
driver=$build/src/driver/driver
bench_need samtools
bench_need bcftools
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
if [ ! -s "$data/tumor.bam" ]; then
  /usr/bin/python3 "$BENCH_REPO/tests/data/cnv/make_tncnv_data.py" "$data" --scale "$scale" --seed 9
fi
bench_workdir tncnv
work=$BENCH_WORK
cd "$data"

# measure LOG COMMAND...: "seconds peak-KB" of one run; its stderr in LOG.
measure() {
  local log=$1
  shift
  /usr/bin/time -v -o "$work/time.log" "$@" >/dev/null 2>"$log" || { tail "$log" >&2; bench_die "failed: $*"; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d\n", s, rss }' "$work/time.log"
}

echo "bench: $(wc -l < t.bed) targets, $(wc -l < hets.tsv) planted het SNPs, load $(bench_load)"
"$driver" -t "$threads" -r ref.fa $(printf -- '-i %s ' pon*.bam) --algo CNV --target t.bed --create_pon "$work/pon.h5" \
  2>/dev/null
"$driver" -t "$threads" -r ref.fa -i tumor.bam --algo CNV --pon "$work/pon.h5" "$work/tumor.seg" 2>/dev/null
tn="--algo TNcnv --tumor_sample T --normal_sample N --tan_normal $work/tumor.seg.tn.tsv --cnv $work/tumor.seg"
# shellcheck disable=SC2086  # the option words stay words
read -r t1 kb1 < <(measure "$work/t1.log" "$driver" -t 1 -r ref.fa -i tumor.bam -i normal.bam --interval t.bed $tn "$work/o1")
# shellcheck disable=SC2086
read -r tn_s tn_kb < <(measure "$work/tn.log" "$driver" -t "$threads" -r ref.fa -i tumor.bam -i normal.bam --interval t.bed $tn "$work/o")
# shellcheck disable=SC2086
read -r fin_s fin_kb < <(measure "$work/fin.log" "$driver" -t "$threads" -r ref.fa --interval t.bed $tn \
  --tumor_het "$work/o_tumor.het" "$work/f")
cmp -s "$work/o1.seg" "$work/o.seg" || bench_die "-t 1 and -t $threads differ"
cmp -s "$work/f.seg" "$work/o.seg" || bench_die "the site-file rerun differs"

split -n "l/$threads" t.bed "$work/part."
mpileup() {
  local p
  for p in "$work"/part.??; do
    bcftools mpileup -f ref.fa -B -x -q30 -Q20 -d 100000 --ns UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY -a AD \
      -R "$p" tumor.bam normal.bam -Ou 2>/dev/null | bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t[%AD\t]\n' > "$p.out" &
  done
  wait
}
export -f mpileup
export work
read -r bc_s bc_kb < <(measure "$work/bc.log" bash -c mpileup)
# finish_real LOG: the seconds the finish stages took in that run.
finish_real() {
  awk '/^(snp_segmentation|segment_union|model_ml_fit|model_mcmc|similar_segment_merging):/ {
    for (i = 1; i < NF; i++) if ($(i + 1) == "real") s += $i } END { printf "%.2f\n", s }' "$1"
}
read_pass=$(echo "$tn_s - $(finish_real "$work/tn.log")" | bc -l)
read1=$(echo "$t1 - $(finish_real "$work/t1.log")" | bc -l)
printf 'TNcnv -t 1: %.2f s, %d KB; -t %d: %.2f s, %d KB\n' "$t1" "$kb1" "$threads" "$tn_s" "$tn_kb"
printf 'read pass (run minus its finish stages): -t 1 %.2f s, -t %d %.2f s; bcftools mpileup (%d jobs) %.2f s, %d KB\n' \
  "$read1" "$threads" "$read_pass" "$threads" "$bc_s" "$bc_kb"
printf 'ratio at -t %d: %.2f; at -t 1: %.2f (goal below 1.0)\n' "$threads" "$(bench_div "$read_pass" "$bc_s")" \
  "$(bench_div "$read1" "$bc_s")"
printf 'finish (site-file rerun): %.2f s, %d KB; by stage:\n' "$fin_s" "$fin_kb"
grep -E '^(snp_segmentation|segment_union|model_ml_fit|model_mcmc|similar_segment_merging):' "$work/fin.log" | sed 's/^/  /'

# The normal's het sites from bcftools' allele depths, by the same balance
# rule (N bases and the fifth-base counts are not in AD: differences there
# are expected and listed).
cat "$work"/part.??.out > "$work/bc.txt"
/usr/bin/python3 - "$work/bc.txt" "$work/o_normal.het" <<'PY'
import sys
from scipy.special import betainc
ours = {}
for line in open(sys.argv[2]):
    f = line.split()
    if f[0] != "CONTIG":
        ours[(f[0], int(f[1]))] = (int(f[2]), int(f[3]))
peer = {}
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    ad = [int(x) for x in f[5].split(",")]
    depth = sum(ad)
    if depth < 15 or max(ad) in (0, depth):
        continue
    k = depth - max(ad)
    if 2 * betainc(depth - k, k + 1, 0.5) > 0.05:
        peer[(f[0], int(f[1]))] = (ad[0], depth - ad[0])
both = set(ours) & set(peer)
same = sum(1 for k in both if ours[k] == peer[k])
print("normal het sites: ours %d, bcftools AD %d, both %d, equal counts %d" % (len(ours), len(peer), len(both), same))
for k in sorted(set(ours) ^ set(peer))[:10]:
    print("  only in %s: %s:%d %s" % ("ours" if k in ours else "bcftools", k[0], k[1], ours.get(k, peer.get(k))))
PY

echo "segments (contig start end targets sites log2-mode MAF-mode) beside the truth:"
cut -f2-7,19 "$work/o.seg" | tail -n +2 | sed 's/^/  /' | head -40
tail -n +2 truth.tsv | cut -f1,4-9 | sed 's/^/  truth /' | head -40

# The same pair through cnvkit (Debian's `cnvkit`), its segment BAF from the
# het calls of bcftools, for comparison by eye.
if command -v cnvkit >/dev/null; then
  cnvkit batch tumor.bam --normal pon*.bam --targets t.bed --fasta ref.fa -m amplicon --output-dir "$work/ck" \
    -p "$threads" >/dev/null 2>&1
  bcftools mpileup -f ref.fa -B -q30 -Q20 -a AD,DP -R t.bed tumor.bam normal.bam -Ou 2>/dev/null |
    bcftools call -mv -Oz -o "$work/calls.vcf.gz" 2>/dev/null
  bcftools index "$work/calls.vcf.gz"
  cnvkit call "$work/ck/tumor.cns" --vcf "$work/calls.vcf.gz" -i T -n N -o "$work/ck/tumor.baf.cns" >/dev/null 2>&1
  echo "cnvkit segments (contig start end log2 baf cn1 cn2):"
  tail -n +2 "$work/ck/tumor.baf.cns" | cut -f1-3,5,6,10,11 | sed 's/^/  /' | head -40
fi
