#!/usr/bin/env bash
# Builds a breakend data set with a known truth from Debian packages only: a
# slice of human chromosome 20 (GRCh37, from the vt-examples package) gets
# N planted 400-base insertions, half of random bases and half copied from
# far away in the slice (1 Mb on, or between two junctions in a shorter
# slice); 2x150
# pairs are simulated from the altered genome without further mutations
# (dwgsim, seeded) and mapped back to the unaltered slice (bwa mem). Every
# insertion gives two junction sides, written as truth.
#
# Usage: make-bnd-data.sh OUTDIR [BASES=10000000] [COVERAGE=30] [INSERTS=10] [THREADS=nproc] [START=60001]
# Output in OUTDIR: ref.fa (+.fai, bwa index; the unaltered slice), alt.fa
# (the altered genome), sample.bam (+.bai), junctions.tsv with one line per
# junction side:
#   contig  pos  side  kind  flank
# where pos is the 1-based position of the aligned base next to the
# junction, side "trail" (inserted sequence after pos: ALT "N...." form) or
# "lead" (inserted sequence before pos: ".....N" form), kind "random" or
# "copy", and flank the 20 inserted bases next to the junction as they read
# on the reference strand. Re-running with the same arguments reuses what exists.
set -euo pipefail
out=${1:?usage: make-bnd-data.sh OUTDIR [BASES] [COVERAGE] [INSERTS] [THREADS] [START]}
bases=${2:-10000000}; cov=${3:-30}; inserts=${4:-10}; threads=${5:-$(nproc)}; start=${6:-60001}
export DEBIAN_FRONTEND=noninteractive
need=""
for t in samtools:samtools bwa:bwa dwgsim:dwgsim bgzip:tabix python3:python3; do
  command -v "${t%%:*}" >/dev/null || need="$need ${t##*:}"
done
if [ -n "$need" ]; then apt-get update -qq && apt-get install -y -qq --no-install-recommends $need >/dev/null; fi
mkdir -p "$out"; cd "$out"
if [ ! -s ref.fa ]; then
  tmp=$(mktemp -d); chmod 777 "$tmp"
  (cd "$tmp" && apt-get download -qq vt-examples && dpkg -x vt-examples_*.deb x)
  src=$tmp/x/usr/share/doc/vt/examples/ref
  zcat "$src/20.fa.gz.gzi.gz" > "$src/20.fa.gz.gzi"
  samtools faidx "$src/20.fa.gz" "20:$start-$((start + bases - 1))" | sed '1s/.*/>20/' > ref.fa
  rm -rf "$tmp"
fi
[ -s ref.fa.fai ] || samtools faidx ref.fa
[ -s ref.fa.bwt ] || bwa index ref.fa 2>/dev/null
if [ ! -s alt.fa ]; then
  python3 - "$inserts" <<'PY'
import random, sys
n = int(sys.argv[1])
rng = random.Random(53)
seq = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">")).upper()
L = len(seq)
far = min(1000000, L // 2 + L // (4 * n))
ins = []
for i in range(n):
    # insert after 1-based position p; the jitter keeps the copies' sources
    # (1 Mb on) off the other junctions
    p = int(L * (i + 0.5) / n) + rng.randint(-L // (8 * n), L // (8 * n))
    if i % 2 == 0:
        s = "".join(rng.choice("ACGT") for _ in range(400))
        kind = "random"
    else:
        src = (p + far) % (L - 400)
        s = seq[src:src + 400]
        kind = "copy"
    if "N" in s or "N" in seq[p - 200:p + 200]:
        continue
    ins.append((p, s, kind))
alt = []
last = 0
for p, s, _ in ins:
    alt.append(seq[last:p]); alt.append(s); last = p
alt.append(seq[last:])
a = "".join(alt)
with open("alt.fa", "w") as f:
    f.write(">20\n")
    for k in range(0, len(a), 60):
        f.write(a[k:k + 60] + "\n")
with open("junctions.tsv", "w") as f:
    for p, s, kind in ins:
        f.write("20\t%d\ttrail\t%s\t%s\n" % (p, kind, s[:20]))
        f.write("20\t%d\tlead\t%s\t%s\n" % (p + 1, kind, s[-20:]))
PY
fi
len=$(awk '!/^>/{n += length($0)} END {print n}' alt.fa)
pairs=$(( len * cov / 300 ))
if [ ! -s r1.fq.gz ]; then
  dwgsim -z 11 -N "$pairs" -1 150 -2 150 -d 400 -s 50 -e 0.001-0.01 -E 0.001-0.01 -r 0 -R 0 -y 0 alt.fa sim >/dev/null 2>&1
  mv sim.bwa.read1.fastq.gz r1.fq.gz; mv sim.bwa.read2.fastq.gz r2.fq.gz
  rm -f sim.*
fi
if [ ! -s sample.bam ]; then
  bwa mem -t "$threads" -R '@RG\tID:rg1\tSM:sample1\tPL:ILLUMINA\tLB:lib1' ref.fa r1.fq.gz r2.fq.gz 2>/dev/null \
    | samtools sort -@ "$threads" -m 1G -o sample.bam -
  samtools index sample.bam
fi
echo "$out: ref.fa $(cut -f2 ref.fa.fai | head -1) bases, $(wc -l < junctions.tsv) junction sides, sample.bam $(samtools view -c sample.bam) records"
