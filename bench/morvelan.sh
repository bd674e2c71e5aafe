#!/usr/bin/env bash
# Morvelan on the bench data beside the Haplotyper (our closest stage) and
# freebayes (N parallel region jobs joined with `bcftools concat`, as in
# bench/haplotyper.sh), with the same BAM at N threads. Prints the best wall
# time of a few runs, our time divided by each peer's (below 1.0 means we
# are faster), peak memory (largest process / total), and the call sets
# scored against the data's truth (bench/genotyper.sh score): Haplotyper,
# Morvelan, Morvelan with --assemble_mode 1 (which tells the assembler from
# the rest) and freebayes. Then `--var_type all` against the default.
#
# With a genotype model (MODEL=bundle made from Morvelan calls; without one
# a model is trained here on the bench data's own calls, which only times
# the machinery), `--model M --apply` against Morvelan alone and against
# Morvelan followed by a streamed DNAModelApply, and the applied calls
# scored without MLrejected records.
#
#   bench/morvelan.sh [threads=8] [runs=1]
#   bench/morvelan.sh bnd [threads=8]
#
# The bnd mode runs `--var_type all` on the breakend data of
# bench/make-bnd-data.sh (BND_DATA, default /tmp/bnddata): junction sides
# found within 10 bp with the right orientation and 20 matching clipped
# bases, breakend records away from every junction, and the sites
# `tiddit --sv` finds on the same BAM.
#
# Environment: BUILD (build directory holding src/driver/driver), DATA
# (default /tmp/benchdata), BND_DATA, MODEL.
set -euo pipefail
# shellcheck shell=bash source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=morvelan

mode=bench
if [ "${1:-}" = bnd ]; then
  mode=bnd
  shift
fi
threads="${1:-8}"
runs="${2:-1}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need bcftools
bench_need tabix
bench_need /usr/bin/time "the time program is not installed"
bench_workdir morvelan

# rss ARGS...: peak resident MB of one driver run with ARGS.
rss() {
  /usr/bin/time -f %M -o "$BENCH_WORK/rss.txt" "$ours" "$@" >/dev/null 2>&1 || true
  awk '$1 ~ /^[0-9]+$/ { printf "%.0f", $1 / 1024 }' "$BENCH_WORK/rss.txt"
}

if [ "$mode" = bnd ]; then
  data="${BND_DATA:-/tmp/bnddata}"
  [ -s "$data/sample.bam" ] || bash "$(dirname "$0")/make-bnd-data.sh" "$data"
  out=$BENCH_WORK/bnd.vcf.gz
  t0=$(bench_now)
  "$ours" -t "$threads" -r "$data/ref.fa" -i "$data/sample.bam" --algo Morvelan --var_type all "$out" 2>/dev/null
  echo "Morvelan --var_type all: $(bench_since "$t0" | cut -c1-6) s, $(bcftools view -H "$out" | wc -l) records"
  bcftools query -f '%POS\t%ALT\t%INFO/BNDHAP\n' "$out" >"$BENCH_WORK/bnd.tsv"
  python3 - "$data/junctions.tsv" "$BENCH_WORK/bnd.tsv" "$data/alt.fa" <<'PY'
import bisect, sys
junctions = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
alt = "".join(l.strip() for l in open(sys.argv[3]) if not l.startswith(">"))
starts = sorted(int(j[1]) for j in junctions if j[2] == "trail")  # inserts after these positions
def idx(q):  # 0-based index in the altered genome of 1-based reference position q
    return q - 1 + 400 * bisect.bisect_left(starts, q)
calls = []
for line in open(sys.argv[2]):
    pos, alts, haps = line.rstrip("\n").split("\t")
    hl = haps.split(",") if haps != "." else []
    for k, a in enumerate(alts.split(",")):
        if a.startswith(".") or a.endswith("."):
            calls.append((int(pos), a, hl[k] if k < len(hl) else ""))
def matches(p, a, hap, pos):
    # 20 clipped bases next to the anchor and 20 aligned BNDHAP bases next
    # to the junction, both against the altered genome; a junction the
    # aligner moved by a few bases moves its anchor along the genome.
    aligned = hap.split("|")[0]
    at = idx(pos) + (p - pos)
    if a.endswith("."):
        clip, i = a[1:-1], at + 1
        return (len(clip) >= 20 and clip[:20] == alt[i:i + 20] and len(aligned) >= 20 and
                aligned[-20:] == alt[i - 20:i])
    clip, i = a[1:-1], at
    return (len(clip) >= 20 and clip[-20:] == alt[i - 20:i] and len(aligned) >= 20 and
            aligned[:20] == alt[i:i + 20])
found = 0
near = set()
for _, pos, side, kind, flank in junctions:
    pos = int(pos)
    hit = None
    for n, (p, a, hap) in enumerate(calls):
        if abs(p - pos) > 10:
            continue
        near.add(n)
        if (a.endswith(".") if side == "trail" else a.startswith(".")) and matches(p, a, hap, pos):
            hit = p
    found += hit is not None
    print("%-6s %9d %-6s %s" % (side, pos, kind, "found at %d" % hit if hit is not None else "MISSED"))
print("junction sides found: %d of %d (goal: at least 16 of 20 for ten inserts)" % (found, len(junctions)))
jpos = [int(j[1]) for j in junctions]
away = [c for n, c in enumerate(calls) if n not in near]
print("breakend ALTs more than 10 bp from every junction: %d, of them more than 1 kb away: %d" %
      (len(away), sum(1 for c in away if min(abs(c[0] - q) for q in jpos) > 1000)))
PY
  if command -v tiddit >/dev/null; then
    (cd "$BENCH_WORK" && tiddit --sv --skip_assembly --bam "$data/sample.bam" --ref "$data/ref.fa" -o tiddit >/dev/null 2>&1) || true
    if [ -s "$BENCH_WORK/tiddit.vcf" ]; then
      echo "tiddit --sv: $(grep -vc '^#' "$BENCH_WORK/tiddit.vcf") records;" \
        "within 500 bp of a junction: $(awk 'NR == FNR { j[NR] = $2; n = NR; next } !/^#/ {
            for (i = 1; i <= n; i++) if ($2 - j[i] < 500 && j[i] - $2 < 500) { c++; break } } END { print c + 0 }' \
          "$data/junctions.tsv" "$BENCH_WORK/tiddit.vcf")"
    else
      echo "tiddit --sv: no output"
    fi
  else
    echo "tiddit not installed (scripts/install-deps.sh)"
  fi
  exit 0
fi

data="${DATA:-/tmp/benchdata}"
bench_need freebayes "freebayes is not installed (scripts/install-deps.sh)"
bench_data "$data"
contig=$(cut -f1 "$data/ref.fa.fai" | head -n1)
length=$(cut -f2 "$data/ref.fa.fai" | head -n1)
truth=$data/sample.truth.vcf
clean() { rm -f "$BENCH_WORK"/run*.vcf.gz* "$BENCH_WORK"/app*.vcf.gz*; }
BENCH_BEFORE_RUN=clean
args() { echo -t "$threads" -r "$data/ref.fa" -i "$data/sample.bam" --algo; }
caller() { "$ours" $(args) "$@"; }
freebayes_jobs() {
  local i a b step parts=""
  step=$(((length + threads - 1) / threads))
  for ((i = 0; i < threads; i++)); do
    a=$((i * step))
    b=$(((i + 1) * step))
    [ "$b" -gt "$length" ] && b=$length
    freebayes -f "$data/ref.fa" -r "$contig:$a-$b" "$data/sample.bam" | bgzip >"$BENCH_WORK/fb$i.vcf.gz" &
    parts="$parts $BENCH_WORK/fb$i.vcf.gz"
  done
  wait
  # shellcheck disable=SC2086
  bcftools concat -Oz -o "$BENCH_WORK/freebayes.vcf.gz" $parts
}

echo "bam: $data/sample.bam ($(bench_size "$data/sample.bam")), threads: $threads, runs: $runs, load: $(bench_load)"
printf "%-34s %9s %9s %9s\n" run "wall(s)" "ratio" "mem(MB)"
bench_best "$runs" caller Haplotyper "$BENCH_WORK/run_h.vcf.gz"
hap=$BEST_T
printf "%-34s %9s %9s %9s\n" "Haplotyper" "$hap" "-" "$(rss $(args) Haplotyper "$BENCH_WORK/run_h.vcf.gz")"
bench_best "$runs" freebayes_jobs
fb=$BEST_T
bench_best "$runs" caller Morvelan "$BENCH_WORK/run_m.vcf.gz"
mv=$BEST_T
printf "%-34s %9s %9s %9s\n" "freebayes x$threads" "$fb" "-" "-"
printf "%-34s %9s %9.2f %9s\n" "Morvelan / Haplotyper" "$mv" "$(bench_div "$mv" "$hap")" \
  "$(rss $(args) Morvelan "$BENCH_WORK/run_m.vcf.gz")"
printf "%-34s %9s %9.2f\n" "Morvelan / freebayes" "$mv" "$(bench_div "$mv" "$fb")"
bench_best "$runs" caller Morvelan --var_type all "$BENCH_WORK/run_a.vcf.gz"
printf "%-34s %9s %9.2f %9s\n" "Morvelan --var_type all / default" "$BEST_T" "$(bench_div "$BEST_T" "$mv")" \
  "$(rss $(args) Morvelan --var_type all "$BENCH_WORK/run_a.vcf.gz")"

# The model: given, or trained here on the bench data's own calls.
model=${MODEL:-}
if [ -z "$model" ] && [ -r "$truth" ]; then
  m=$BENCH_WORK/model
  mkdir -p "$m"
  echo '{"model_ID":"bench","algo_name":"Morvelan","algo_param":[]}' >"$m/p.json"
  echo '{"num_trees": 30, "early_stopping_round": 8, "learning_rate": 0.2, "num_leaves": 15}' >"$m/hp.json"
  "$ours" --algo DNAModelTrain --param "$m/p.json" "$m/stencil.bundle" >/dev/null 2>&1
  caller Morvelan --model "$m/stencil.bundle" "$m/calls.vcf.gz" 2>/dev/null
  zcat "$m/calls.vcf.gz" >"$m/calls.vcf"
  python3 "$BENCH_REPO/tests/data/vmodel/label-calls.py" "$m/calls.vcf" "$truth" "$m/lab.vcf" "$m/t2.vcf"
  for f in lab t2; do bgzip -f "$m/$f.vcf" && tabix -f "$m/$f.vcf.gz"; done
  "$ours" -t "$threads" -r "$data/ref.fa" --algo DNAModelTrain --model "$m/stencil.bundle" \
    --hyper_param "$m/hp.json" --vcf "$m/lab.vcf.gz" --truth "$m/t2.vcf.gz" "$m/m.bundle" >/dev/null 2>&1
  model=$m/m.bundle
fi
if [ -n "$model" ] && [ -r "$model" ]; then
  apply_run() { caller Morvelan --model "$model" --apply "$BENCH_WORK/app.vcf.gz" "$BENCH_WORK/run_p.vcf.gz"; }
  then_apply() {
    caller Morvelan --model "$model" "$BENCH_WORK/run_q.vcf.gz" &&
      "$ours" -t "$threads" --algo DNAModelApply -m "$model" -v "$BENCH_WORK/run_q.vcf.gz" "$BENCH_WORK/app2.vcf.gz"
  }
  bench_best "$runs" apply_run
  ap=$BEST_T
  bench_best "$runs" then_apply
  seq=$BEST_T
  printf "%-34s %9s %9.2f %9s\n" "--apply / Morvelan alone" "$ap" "$(bench_div "$ap" "$mv")" "$(clean; rss $(args) Morvelan --model "$model" --apply "$BENCH_WORK/app.vcf.gz" "$BENCH_WORK/run_p.vcf.gz")"
  printf "%-34s %9s %9.2f\n" "--apply / Morvelan then apply" "$ap" "$(bench_div "$ap" "$seq")"
fi

if [ -r "$truth" ]; then
  clean
  caller Haplotyper "$BENCH_WORK/hap.vcf.gz" 2>/dev/null
  caller Morvelan "$BENCH_WORK/mv.vcf.gz" 2>/dev/null
  caller Morvelan --assemble_mode 1 "$BENCH_WORK/mv1.vcf.gz" 2>/dev/null
  for who in hap mv mv1 freebayes; do
    echo "$who against $truth:"
    "$(dirname "$0")/genotyper.sh" score "$BENCH_WORK/$who.vcf.gz" "$truth" "$data/ref.fa"
  done
  if [ -n "$model" ] && [ -r "$model" ]; then
    apply_run 2>/dev/null
    bcftools view -e 'FILTER~"MLrejected"' "$BENCH_WORK/app.vcf.gz" -Oz -o "$BENCH_WORK/kept.vcf.gz"
    echo "--apply without MLrejected against $truth:"
    "$(dirname "$0")/genotyper.sh" score "$BENCH_WORK/kept.vcf.gz" "$truth" "$data/ref.fa"
  fi
fi
