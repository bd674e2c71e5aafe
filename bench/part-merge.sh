#!/usr/bin/env bash
# The merge of gVCF parts, which checks every BGZF block it copies as it
# copies it: 25 --shard parts of a Haplotyper gVCF of the bench set
# (make-bench-data.sh, 10 Mb at 30x by default), merged by
#   ours:  driver -t N --algo Haplotyper --merge out.g.vcf.gz part1 ... part25
#   peer:  the same command with PEER_DRIVER (such as the previous release's
#          driver, which copies the blocks unchecked)
# at -t 4 and -t 1. The runs of each pair alternate A B B A for ROUNDS
# rounds (default 5); printed: the median wall of each, their ratio
# ours/peer (goal at -t 4: 1.5 at most), and whether both merges wrote the
# same records. Run it on a quiet machine: the load averages are printed
# before and after.
#
#   PEER_DRIVER=/path/to/driver bench/part-merge.sh DATA [rounds=5]
#
# DATA holds ref.fa and sample.bam (made when missing); the parts are made
# once, by our driver, in DATA/part-merge. Environment: BUILD (build
# directory holding src/driver/driver), PEER_DRIVER (required), PARTS
# (default 25).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME="part-merge"
data=${1:?usage: PEER_DRIVER=... part-merge.sh DATA [rounds]}
rounds=${2:-5}
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-release" "$BENCH_REPO/build")}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver; set BUILD"
peer=${PEER_DRIVER:?set PEER_DRIVER to the driver to compare with}
[ -x "$peer" ] || bench_die "no $peer"
nparts=${PARTS:-25}
bench_need bc
bench_data "$data"
bench_workdir part-merge
w=$BENCH_WORK
ref=$data/ref.fa
contig=$(head -1 "$ref.fai" | cut -f1)
length=$(head -1 "$ref.fai" | cut -f2)

# The parts, one --shard run each.
parts_dir=$data/part-merge
mkdir -p "$parts_dir"
parts=()
for ((k = 1; k <= nparts; k++)); do
  part=$parts_dir/part$k.g.vcf.gz
  parts+=("$part")
  [ -s "$part.tbi" ] && continue
  from=$(((k - 1) * length / nparts + 1))
  to=$((k * length / nparts))
  "$driver" -t 4 -r "$ref" -i "$data/sample.bam" --shard "$contig:$from-$to" --algo Haplotyper \
    --emit_mode gvcf "$part" >/dev/null 2>&1 || bench_die "the Haplotyper run of part $k failed"
done
echo "bench: $nparts parts, $(du -ch "${parts[@]}" | tail -1 | cut -f1) of blocks," \
  "$(zcat "${parts[@]}" | wc -c | awk '{ printf "%.0f MB", $1 / 1e6 }') of text"
echo "bench: load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# one DRIVER OUT THREADS: the wall seconds of one merge.
one() {
  local t0
  rm -f "$2" "$2.tbi"
  t0=$(bench_now)
  "$1" -t "$3" --algo Haplotyper --merge "$2" "${parts[@]}" >/dev/null 2>&1 || bench_die "failed: $1 -t $3"
  bench_since "$t0"
}
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
printf '%-8s %10s %10s %10s\n' threads ours_s peer_s ours/peer
for t in 4 1; do
  : >"$w/ours.t" && : >"$w/peer.t"
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
      one "$driver" "$w/ours.g.vcf.gz" "$t" >>"$w/ours.t"
      one "$peer" "$w/peer.g.vcf.gz" "$t" >>"$w/peer.t"
    else
      one "$peer" "$w/peer.g.vcf.gz" "$t" >>"$w/peer.t"
      one "$driver" "$w/ours.g.vcf.gz" "$t" >>"$w/ours.t"
    fi
  done
  o=$(median <"$w/ours.t")
  p=$(median <"$w/peer.t")
  printf '%-8s %10.3f %10.3f %10.2f\n' "$t" "$o" "$p" "$(bench_div "$o" "$p")"
done
if cmp -s <(zcat "$w/ours.g.vcf.gz" | grep -v '^#') <(zcat "$w/peer.g.vcf.gz" | grep -v '^#'); then
  echo "bench: both merges wrote the same records"
else
  bench_die "the merges wrote different records"
fi
echo "bench: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench: goal: ours/peer at -t 4 at most 1.5"
