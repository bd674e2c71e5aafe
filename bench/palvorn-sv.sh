#!/usr/bin/env bash
# Palvorn's structural-variant share (run at the end of bench/palvorn.sh), on the SV bench set with
# planted somatic SNVs and indels (bench/make-sv-data.sh DATA MB 30 0.5 "" small):
# - both detectors against --disable_detector sv, as alternating pairs: median wall and CPU
#   (user+sys) times, the added SV time (the difference), peak memory of both;
# - delly as bench/sv.sh runs it (call -g ref.fa T.bam N.bam at 2 threads, then filter -f somatic),
#   alternating with ours: median wall time; goal: our added SV time below delly's wall time;
# - the SV stage and output merge alone (--sv_solver on the files of a --keep_tmp_output run): time
#   and peak memory;
# - SV scores per type (bench/score-sv.py --per-type, PASS) of ours (the SV records of the merged
#   VCF) and delly's; goal: our F1 at most 0.1 below delly's on each type our default enables;
# - the planted small variants found (PASS, same position and alleles) with and without the SV
#   detector, and how many the SV masking dropped.
#
#   bench/palvorn-sv.sh [threads=8] [runs=3]
#
# Environment: BUILD (build directory holding src/driver/driver), SV_DATA (default
# /work/data-sv-small), SV_MB (default 5).
# shellcheck source=SCRIPTDIR/common.sh
set -euo pipefail
. "$(dirname "$0")/common.sh"
BENCH_NAME=palvorn-sv
threads="${1:-8}"
runs="${2:-3}"
data="${SV_DATA:-/work/data-sv-small}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need delly
bench_need /usr/bin/time "the time program is not installed"
bash "$(dirname "$0")/make-sv-data.sh" "$data" "${SV_MB:-5}" 30 0.5 "" small >&2
[ -s "$data/somatic-small.vcf" ] || bench_die "$data was made without small variants; remove its tn.bam"
bench_workdir palvorn-sv
inputs=(-r "$data/ref.fa" -i "$data/tn.bam" -t "$threads")
pal=(--algo Palvorn --tumor_sample TUMOR --normal_sample NORMAL)
# timed LABEL COMMAND...: one run; appends "wall cpu peak-MB" to $BENCH_WORK/LABEL.
timed() {
  local label=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$BENCH_WORK/t" "$@" >/dev/null 2>"$BENCH_WORK/$label.err" ||
    { tail -5 "$BENCH_WORK/$label.err" >&2; bench_die "failed: $*"; }
  awk '{ printf "%s %.2f %d\n", $1, $2 + $3, $4 / 1024 }' "$BENCH_WORK/t" >>"$BENCH_WORK/$label"
}
median() { # FILE COLUMN
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
cat >"$BENCH_WORK/delly.sh" <<EOS
OMP_NUM_THREADS=2 delly call -g "$data/ref.fa" -o "$BENCH_WORK/delly.bcf" "$data/T.bam" "$data/N.bam" &&
  delly filter -f somatic -s "$data/samples.tsv" -o "$BENCH_WORK/delly.somatic.bcf" "$BENCH_WORK/delly.bcf"
EOS
echo "load before: $(bench_load)"
for ((i = 0; i < runs; i++)); do
  timed both "$ours" "${inputs[@]}" "${pal[@]}" "$BENCH_WORK/both.vcf.gz"
  timed nosv "$ours" "${inputs[@]}" "${pal[@]}" --disable_detector sv "$BENCH_WORK/nosv.vcf.gz"
  timed delly bash "$BENCH_WORK/delly.sh"
done
echo "load after: $(bench_load)"
bw=$(median "$BENCH_WORK/both" 1) bc=$(median "$BENCH_WORK/both" 2)
nw=$(median "$BENCH_WORK/nosv" 1) nc=$(median "$BENCH_WORK/nosv" 2)
dw=$(median "$BENCH_WORK/delly" 1) dc=$(median "$BENCH_WORK/delly" 2)
printf "both detectors: wall %ss cpu %ss peak %s MB\n" "$bw" "$bc" "$(median "$BENCH_WORK/both" 3)"
printf "SV detector off: wall %ss cpu %ss peak %s MB\n" "$nw" "$nc" "$(median "$BENCH_WORK/nosv" 3)"
printf "delly call (2 threads) + filter: wall %ss cpu %ss peak %s MB\n" "$dw" "$dc" "$(median "$BENCH_WORK/delly" 3)"
aw=$(echo "$bw - $nw" | bc -l) ac=$(echo "$bc - $nc" | bc -l)
printf "added SV time: wall %.2fs (%.0f%% of the run), cpu %.2fs; over delly's wall: %.3f (goal < 1), cpu over delly's cpu: %.3f\n" \
  "$aw" "$(echo "100 * $aw / $bw" | bc -l)" "$ac" "$(bench_div "$aw" "$dw")" "$(bench_div "$ac" "$dc")"
echo "== the SV stage and output merge alone (--sv_solver on the files of a --keep_tmp_output run)"
mkdir -p "$BENCH_WORK/keep"
"$ours" "${inputs[@]}" "${pal[@]}" --keep_tmp_output "$BENCH_WORK/keep/k.vcf.gz" >/dev/null 2>&1
pre=$(ls "$BENCH_WORK"/keep/k.vcf.gz_pre_*.vcf.gz) d=$(ls "$BENCH_WORK"/keep/k.vcf.gz_sv.data.data_*.vcf.gz)
m=$(ls "$BENCH_WORK"/keep/k.vcf.gz_sv.data.mat_*.vcf.gz)
timed solver "$ours" "${inputs[@]}" "${pal[@]}" --sv_solver --pre_output "$pre" --sv_data_tmp_output "$d" \
  --sv_mate_tmp_output "$m" "$BENCH_WORK/solved.vcf.gz"
read -r sw sc sm <"$BENCH_WORK/solver"
printf "SV stage + merge: wall %ss cpu %ss peak %s MB; same records as the one run: %s\n" "$sw" "$sc" "$sm" \
  "$(cmp -s <(bcftools view -H "$BENCH_WORK/solved.vcf.gz") <(bcftools view -H "$BENCH_WORK/both.vcf.gz") && echo yes || echo NO)"
echo "== SV scores per type (PASS calls; bench/score-sv.py --per-type)"
bcftools view -i 'INFO/SVTYPE!=""' -Oz -o "$BENCH_WORK/ours.sv.vcf.gz" "$BENCH_WORK/both.vcf.gz"
for who in ours delly; do
  f=$BENCH_WORK/ours.sv.vcf.gz
  [ "$who" = delly ] && f=$BENCH_WORK/delly.somatic.bcf
  /usr/bin/python3 "$BENCH_REPO/bench/score-sv.py" "$f" "$data/somatic.vcf" --per-type 2>/dev/null |
    awk -v w="$who" '/^PASS calls|^type|^pairs without/ { print w ": " $0 }' | tee "$BENCH_WORK/$who.score"
done
echo "F1 gap per type (delly - ours; goal <= 0.1 on TRA and INS, the types the default enables):"
join <(awk '$2 == "type" { print $3, $NF }' "$BENCH_WORK/delly.score" | sort) \
  <(awk '$2 == "type" { print $3, $NF }' "$BENCH_WORK/ours.score" | sort) |
  awk '{ printf "  %s delly %.3f ours %.3f gap %.3f\n", $1, $2, $3, $2 - $3 }'
echo "== --syn_mode (deletions, inversions and duplications from the clip junctions; small calls within"
echo "   1000 bases of an SV masked): per-type F1 beside delly's (goal: gap <= 0.1 on DEL, INV, DUP)"
"$ours" "${inputs[@]}" "${pal[@]}" --syn_mode "$BENCH_WORK/syn.vcf.gz" >/dev/null 2>&1
bcftools view -i 'INFO/SVTYPE!=""' -Oz -o "$BENCH_WORK/syn.sv.vcf.gz" "$BENCH_WORK/syn.vcf.gz"
/usr/bin/python3 "$BENCH_REPO/bench/score-sv.py" "$BENCH_WORK/syn.sv.vcf.gz" "$data/somatic.vcf" --per-type 2>/dev/null |
  awk '/^type/ { print "syn " $0 }' >"$BENCH_WORK/syn.score"
join <(awk '$2 == "type" { print $3, $NF }' "$BENCH_WORK/delly.score" | sort) \
  <(awk '{ print $3, $NF }' "$BENCH_WORK/syn.score" | sort) |
  awk '$1 == "DEL" || $1 == "INV" || $1 == "DUP" { printf "  %s delly %.3f ours (syn) %.3f gap %.3f\n", $1, $2, $3, $2 - $3 }'
"$ours" "${inputs[@]}" "${pal[@]}" --syn_mode --sv_mask_ext 0 "$BENCH_WORK/syn0.vcf.gz" >/dev/null 2>&1
printf "  small calls masked next to an SV: %s\n" \
  "$(( $(bcftools view -H "$BENCH_WORK/syn0.vcf.gz" | wc -l) - $(bcftools view -H "$BENCH_WORK/syn.vcf.gz" | wc -l) ))"
echo "== planted small variants found (PASS, same position and alleles)"
truth=$(grep -vc '^#' "$data/somatic-small.vcf")
for f in both nosv; do
  n=$(bcftools view -H -f PASS "$BENCH_WORK/$f.vcf.gz" | grep -v 'SVTYPE=' | awk '{ print $1, $2, $4, $5 }' |
    grep -F -x -c -f <(grep -v '^#' "$data/somatic-small.vcf" | awk '{ print $1, $2, $4, $5 }') || true)
  printf "  %s: %s of %s\n" "$f" "$n" "$truth"
done
printf "  small records dropped by the SV masking: %s (default mask extension 0: none expected)\n" \
  "$(( $(bcftools view -H "$BENCH_WORK/nosv.vcf.gz" | wc -l) - $(bcftools view -H "$BENCH_WORK/both.vcf.gz" | grep -vc 'SVTYPE=') ))"
