#!/usr/bin/env bash
# Primer trimming of amplicon reads: soft-clipping the primers off every read
# pair of an amplicon panel. Builds a deterministic data set (a random
# reference of five contigs, 500 amplicons of 250 to 400 bases with primers of
# 18 to 25 bases, about one million read pairs of 150 bases whose fragment is
# an amplicon, one in ten starting or ending 1 to 4 bases inside it), then
# times
#   ours:  driver -t N --read_filter TrimPrimerReadTransform,...,clip=soft
#          --algo ReadWriter            (output sorted and indexed)
#   peer:  samtools ampliconclip --soft-clip --both-ends -@ N-1
#          (N threads in all; its output is no longer sorted)
#   peer:  the same followed by samtools sort -@ N --write-index
# at 1 thread and at all threads, all at the same compression level, and
# prints the wall times, the ratios ours/peer (below 1: we are faster) and
# the goals beside them.
#
# Usage: bench/primertrim.sh [BUILD_DIR=build]
# Settings: PAIRS (default 1000000), LEVEL (compression, default 6).
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=primertrim

build=$(bench_in_repo "${1:-build}")
driver=$build/src/driver/driver
pairs=${PAIRS:-1000000}
level=${LEVEL:-6}

[ -x "$driver" ] || bench_die "$driver is not built (make build BUILD_DIR=...)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_need samtools
bench_need /usr/bin/python3

bench_workdir primertrim
work=$BENCH_WORK
mkdir -p "$work/tmp"
all=$(nproc)

# The data set: ref.fa, amp.txt (contig, PCR start, PCR end, name, score,
# strand, insert start, insert end; 0-based), primers.bed and reads.bam.
t0=$(bench_now)
/usr/bin/python3 - "$work" "$pairs" <<'PY' | samtools sort -@ "$(( all < 4 ? all : 4 ))" -m 512M -o "$work/reads.bam" - 2>/dev/null
import random, sys
work, pairs = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261217)
contigs, per_contig, spacing, rlen = 5, 100, 1000, 150
clen = spacing * (per_contig + 2)

refs = []
with open(work + "/ref.fa", "w") as f:
    for c in range(contigs):
        seq = "".join(rng.choice("ACGT") for _ in range(clen))
        refs.append(seq)
        f.write(">chr%d\n" % (c + 1))
        for i in range(0, clen, 60):
            f.write(seq[i:i + 60] + "\n")

# contig index, name, PCR start, PCR end; amplicons never overlap
amps = []
with open(work + "/amp.txt", "w") as t, open(work + "/primers.bed", "w") as b:
    t.write("# amplicon table\n")
    for c in range(contigs):
        for j in range(per_contig):
            s = spacing * (j + 1) + rng.randint(0, 200)
            e = s + rng.randint(250, 400)
            lp, rp = rng.randint(18, 25), rng.randint(18, 25)
            name = "amp%d" % len(amps)
            amps.append((c, name, s, e))
            t.write("chr%d\t%d\t%d\t%s\t0\t+\t%d\t%d\n" % (c + 1, s, e, name, s + lp, e - rp))
            b.write("chr%d\t%d\t%d\t%s_L\t0\t+\n" % (c + 1, s, s + lp, name))
            b.write("chr%d\t%d\t%d\t%s_R\t0\t-\n" % (c + 1, e - rp, e, name))

quals = ["".join(chr(33 + rng.randint(25, 40)) for _ in range(rlen)) for _ in range(512)]
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n")
for c in range(contigs):
    out.write("@SQ\tSN:chr%d\tLN:%d\n" % (c + 1, clen))
out.write("@RG\tID:grp\tSM:s\tPL:ILLUMINA\n")
tags = "\tNM:i:0\tMD:Z:%d\tRG:Z:grp\n" % rlen
buf = []
for k in range(pairs):
    c, name, s, e = amps[k % len(amps)]
    ref = refs[c]
    fs, fe = s, e
    r = rng.random()
    if r < 0.05:
        fs += rng.randint(1, 4)
    elif r < 0.10:
        fe -= rng.randint(1, 4)
    rs = fe - rlen
    isize = fe - fs
    # read 1 forward in half the pairs, reverse in the other half
    f1, f2 = (99, 147) if k & 1 else (163, 83)
    rn = "r%d" % k
    chrom = "chr%d" % (c + 1)
    buf.append("%s\t%d\t%s\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s%s" %
               (rn, f1, chrom, fs + 1, rlen, rs + 1, isize, ref[fs:fs + rlen],
                quals[k & 511], tags))
    buf.append("%s\t%d\t%s\t%d\t60\t%dM\t=\t%d\t%d\t%s\t%s%s" %
               (rn, f2, chrom, rs + 1, rlen, fs + 1, -isize, ref[rs:fe],
                quals[(k * 7 + 3) & 511], tags))
    if len(buf) >= 20000:
        out.write("".join(buf))
        buf = []
out.write("".join(buf))
PY
samtools faidx "$work/ref.fa"
samtools index -@ "$all" "$work/reads.bam"
records=$(samtools view -c -@ "$all" "$work/reads.bam")
[ "$records" = $((2 * pairs)) ] || bench_die "made $records records, not $((2 * pairs))"
echo "primertrim: data set $records records over $(($(wc -l <"$work/amp.txt") - 1)) amplicons," \
  "$(bench_size "$work/reads.bam"), made in $(printf '%.1f' "$(bench_since "$t0")") s"
echo "primertrim: load average $(bench_load) on $all cores; compression level $level"

# Reads with a soft clip, as a rough check that both sides trimmed alike.
clipped() {
  samtools view -@ 2 "$1" | awk '$6 ~ /S/ { n++ } END { print n + 0 }'
}

# Records whose name, flag, position and CIGAR differ between two BAMs.
differing() {
  local a=$work/a.txt b=$work/b.txt
  samtools view -@ 2 "$1" | cut -f1-2,4,6 | LC_ALL=C sort -S 256M -T "$work/tmp" >"$a"
  samtools view -@ 2 "$2" | cut -f1-2,4,6 | LC_ALL=C sort -S 256M -T "$work/tmp" >"$b"
  LC_ALL=C comm -3 "$a" "$b" | grep -c . || true
  rm -f "$a" "$b"
}

printf '%-8s %9s %9s %9s %10s %10s %14s %8s %8s\n' \
  threads ours_s clip_s sort_s clip+sort ours/clip ours/clip+sort ours_MB clip_MB
goal1="" goalN=""
for n in $(printf '%s\n' 1 "$all" | awk '!seen[$0]++'); do
  rm -f "$work"/*.out.bam "$work"/*.out.bam.bai "$work"/*.out.bai
  read -r ours_s ours_kb < <(bench_measure "$driver" -t "$n" -r "$work/ref.fa" -i "$work/reads.bam" \
    --temp_dir "$work/tmp" --read_filter "TrimPrimerReadTransform,amplicon_table=$work/amp.txt,clip=soft" \
    --algo ReadWriter --bam_compression "$level" "$work/ours.out.bam")
  read -r clip_s clip_kb < <(bench_measure samtools ampliconclip --soft-clip --both-ends -b "$work/primers.bed" \
    -@ $((n - 1)) -O "bam,level=$level" -f "$work/clip.stats" -o "$work/clip.out.bam" "$work/reads.bam")
  read -r sort_s _ < <(bench_measure samtools sort -@ "$n" -l "$level" -T "$work/tmp/sort" --write-index \
    -o "$work/sort.out.bam##idx##$work/sort.out.bam.bai" "$work/clip.out.bam")
  bench_count_is "$work/clip.out.bam" "$records" "ampliconclip wrote"
  ours_n=$(samtools view -c -@ "$all" "$work/ours.out.bam")
  [ "$ours_n" = "$records" ] || echo "primertrim: ours wrote $ours_n of $records records"
  if [ "$n" = 1 ]; then
    echo "primertrim: soft-clipped reads: ours $(clipped "$work/ours.out.bam"), ampliconclip $(clipped "$work/clip.out.bam");" \
      "lines differing in name, flag, position or CIGAR: $(differing "$work/ours.out.bam" "$work/clip.out.bam")" >&2
  fi
  row=$(awk -v n="$n" -v o="$ours_s" -v c="$clip_s" -v s="$sort_s" -v ok="$ours_kb" -v ck="$clip_kb" \
    'BEGIN { cs = c + s; printf "%-8s %9.2f %9.2f %9.2f %10.2f %10.2f %14.2f %8.0f %8.0f\n",
             n, o, c, s, cs, (c > 0 ? o / c : 0), (cs > 0 ? o / cs : 0), ok / 1024, ck / 1024 }')
  echo "$row"
  if [ "$n" = 1 ]; then
    goal1=$(awk -v o="$ours_s" -v c="$clip_s" 'BEGIN { printf "%.2f (%s)", o / c, (o <= c ? "met" : "missed") }')
  fi
  if [ "$n" = "$all" ]; then
    goalN=$(awk -v o="$ours_s" -v c="$clip_s" -v s="$sort_s" \
      'BEGIN { printf "%.2f (%s)", o / (c + s), (o < 0.5 * (c + s) ? "met" : "missed") }')
  fi
done
echo "primertrim: goal at 1 thread: ours/clip <= 1.00; got $goal1"
echo "primertrim: goal at $all threads: ours/(clip+sort) < 0.50; got $goalN"
echo "primertrim: load average after the runs $(bench_load)"
