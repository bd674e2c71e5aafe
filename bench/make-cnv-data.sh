#!/usr/bin/env bash
# Capture-panel data with known copy numbers, for CNV and TNcnv:
#
#   bench/make-cnv-data.sh OUTDIR [WGS_DATA=/tmp/benchdata]
#
# Reference: that of the bench data set in WGS_DATA (made by
# make-bench-data.sh when missing: a 10 Mb slice of chromosome 20); with
# CNV_REF=path set, that FASTA instead (any number of contigs; the CI set
# cuts the example reference into three). Every step is seeded (CNV_SEED,
# default 74): a rerun gives the same files; steps whose output exists are
# skipped.
#
# Settings (environment): CNV_TARGETS (default 1000) targets of 150-400
# bases, evenly spread with jitter, at least CNV_MIN_GAP (default 600) bases
# apart; CNV_DEPTH (default 20) reads' depth per
# haplotype of a sample of factor 1; CNV_POOL (default 130) depth per
# haplotype of the simulated pool the samples are drawn from; CNV_EVENTS, a
# file of events (columns: sample, first target index, number of targets,
# copies on haplotype 1, copies on haplotype 2), else seeded events: the case
# gains and loses 5-60 targets, the tumor has a loss of heterozygosity, a
# one-haplotype gain and a loss. THREADS (default 4) for bwa and samtools.
#
# How: haplotype 1 is the reference, haplotype 2 carries a heterozygous SNP
# every 300-700 bases. dwgsim simulates 2x150 pairs from each haplotype's
# targets +-500 bases at CNV_POOL, bwa mem aligns them once (pool.bam); a
# seeded sampler then keeps each pair for a sample with probability
#   CNV_DEPTH / CNV_POOL x capture(target) x factor(sample) x copies(haplotype)
# where the capture factors (lognormal, sd 0.3) are shared by every sample,
# the copies are those at the fragment's origin and the pair's target is the
# one whose window it was simulated from.
#
# Outputs in OUTDIR:
# - ref.fa (+ .fai, bwa index), targets.bed (name T0, T1, ... in reference
#   order), snps.vcf.gz (haplotype 2's SNPs, phased 0|1);
# - normal01.bam ... normal10.bam, heldout.bam (a normal left out of the
#   panel), case.bam, tumor.bam and pairnormal.bam (the tumor's normal), each
#   with its own read group and SM (the file's name), coordinate-sorted and
#   indexed;
# - truth.tsv: one line per event (sample, contig, start, end (0-based, half
#   open, from the gap before its first target to the gap after its last),
#   first target, number of targets, copies per haplotype, total copies);
# - targets.truth.tsv: every target's total copies in case and tumor;
# - factors.tsv: each sample's factor; capture.tsv: each target's factor;
#   sampler.log: pairs kept and how many wanted a probability above 1.
set -euo pipefail
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=make-cnv-data
[ $# -ge 1 ] || bench_die "usage: $0 OUTDIR [WGS_DATA]"
out=$1
wgs=$(abs "${2:-/tmp/benchdata}")
seed=${CNV_SEED:-74}
threads=${THREADS:-4}
py=/usr/bin/python3
for t in samtools bwa dwgsim bgzip tabix; do bench_need $t "$t not installed (scripts/install-deps.sh)"; done
$py -c 'import pysam' 2>/dev/null || bench_die "python3-pysam not installed (scripts/install-deps.sh)"
refsrc=${CNV_REF:-}
[ -z "$refsrc" ] || refsrc=$(abs "$refsrc")
events=${CNV_EVENTS:-}
[ -z "$events" ] || events=$(abs "$events")
mkdir -p "$out"
cd "$out"

if [ ! -s ref.fa ]; then
  if [ -z "$refsrc" ]; then
    bench_data "$wgs"
    refsrc=$wgs/ref.fa
  fi
  cp "$refsrc" ref.fa
fi
[ -s ref.fa.fai ] || samtools faidx ref.fa
[ -s ref.fa.bwt ] || bwa index ref.fa 2>/dev/null

# Targets, SNPs, events, factors and the haplotypes' target windows.
if [ ! -s windows.h2.fa ]; then
  $py - "$seed" "${CNV_TARGETS:-1000}" "$events" "${CNV_MIN_GAP:-600}" <<'PY'
import math, random, sys
rng = random.Random(int(sys.argv[1]))
n_targets = int(sys.argv[2])
events_file = sys.argv[3]
min_gap = int(sys.argv[4])
contigs, seqs = [], {}
for line in open('ref.fa'):
    if line.startswith('>'):
        name = line[1:].split()[0]
        contigs.append(name)
        seqs[name] = []
    else:
        seqs[name].append(line.strip().upper())
seqs = {c: ''.join(s) for c, s in seqs.items()}
total = sum(len(s) for s in seqs.values())

# Targets: evenly spaced over the reference with jitter, none touching an N
# and none within 1,000 bases of a contig end.
targets = []
for c in contigs:
    s = seqs[c]
    k = max(1, round(n_targets * len(s) / total))
    step = (len(s) - 2000) / k
    for i in range(k):
        lo = int(1000 + i * step)
        length = rng.randint(150, 400)
        # At least min_gap bases to the next target (600 by default: padded
        # by 250 on each side, targets stay apart and each is a row of its own).
        room = int(step) - length - min_gap
        start = lo + (rng.randint(0, room) if room > 0 else 0)
        end = start + length
        if end + 1000 > len(s) or 'N' in s[start - 500:end + 500]:
            continue
        targets.append((c, start, end))
with open('targets.bed', 'w') as f:
    for i, (c, s, e) in enumerate(targets):
        f.write('%s\t%d\t%d\tT%d\n' % (c, s, e, i))
capture = [math.exp(rng.gauss(0, 0.3)) for _ in targets]
with open('capture.tsv', 'w') as f:
    for i, v in enumerate(capture):
        f.write('T%d\t%.6f\n' % (i, v))

# Haplotype 2: a heterozygous SNP every 300-700 bases.
snps = {c: [] for c in contigs}
with open('snps.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n')
    for c in contigs:
        f.write('##contig=<ID=%s,length=%d>\n' % (c, len(seqs[c])))
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tSAMPLE\n')
    for c in contigs:
        s = seqs[c]
        p = rng.randint(100, 400)
        while p < len(s) - 100:
            if s[p] in 'ACGT':
                alt = rng.choice([b for b in 'ACGT' if b != s[p]])
                snps[c].append((p, alt))
                f.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t0|1\n' % (c, p + 1, s[p], alt))
            p += rng.randint(300, 700)
hap2 = {}
for c in contigs:
    s = list(seqs[c])
    for p, alt in snps[c]:
        s[p] = alt
    hap2[c] = ''.join(s)

# Events by target index: from a file, or seeded.
samples = ['normal%02d' % i for i in range(1, 11)] + ['heldout', 'case', 'tumor', 'pairnormal']
events = []
if events_file:
    for line in open(events_file):
        if line.startswith('#') or not line.strip():
            continue
        f = line.split()
        events.append((f[0], int(f[1]), int(f[2]), int(f[3]), int(f[4])))
else:
    # The case: gains (3 or 4 copies) and losses (1 copy) of 5-60 targets,
    # at least 20 targets apart, inside one contig.
    kinds = [(2, 1), (1, 0), (2, 2), (0, 1)]
    t = 20
    k = 0
    while True:
        size = rng.choice([5, 8, 12, 20, 35, 60])
        if t + size + 20 > len(targets):
            break
        if targets[t][0] == targets[t + size - 1][0]:
            events.append(('case', t, size) + kinds[k % len(kinds)])
            k += 1
        t += size + rng.randint(20, 60)
    # The tumor: loss of heterozygosity, a one-haplotype gain and a loss of
    # 25-40 targets each, spread over the reference.
    n = len(targets)
    for j, cn in enumerate([(2, 0), (2, 1), (1, 0)]):
        first = int(n * (0.15 + 0.3 * j))
        size = rng.randint(25, 40)
        if targets[first][0] != targets[first + size - 1][0]:
            size = sum(1 for x in targets[first:first + size] if x[0] == targets[first][0])
        events.append(('tumor', first, size) + cn)
by_sample = {s: [] for s in samples}
with open('truth.tsv', 'w') as f:
    f.write('#sample\tcontig\tstart\tend\tfirst_target\ttargets\tcopies1\tcopies2\tcopies\n')
    for (s, first, size, c1, c2) in events:
        c = targets[first][0]
        last = first + size - 1
        if targets[last][0] != c:
            sys.exit('event of %s at target %d crosses a contig end' % (s, first))
        lo = (targets[first - 1][2] + targets[first][1]) // 2 if first > 0 and targets[first - 1][0] == c else 0
        hi = ((targets[last][2] + targets[last + 1][1]) // 2
              if last + 1 < len(targets) and targets[last + 1][0] == c else len(seqs[c]))
        by_sample[s].append((c, lo, hi, c1, c2))
        f.write('%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n' % (s, c, lo, hi, first, size, c1, c2, c1 + c2))
with open('targets.truth.tsv', 'w') as f:
    f.write('#target\tcontig\tstart\tend\tcase\ttumor\n')
    for i, (c, s, e) in enumerate(targets):
        row = []
        for smp in ('case', 'tumor'):
            cn = 2
            for (ec, lo, hi, c1, c2) in by_sample[smp]:
                if ec == c and lo <= s < hi:
                    cn = c1 + c2
            row.append(cn)
        f.write('T%d\t%s\t%d\t%d\t%d\t%d\n' % (i, c, s, e, row[0], row[1]))

# Sample factors: lognormal, sd 0.2.
with open('factors.tsv', 'w') as f:
    for s in samples:
        f.write('%s\t%.6f\n' % (s, math.exp(rng.gauss(0, 0.2))))

# Windows: each target +-500 bases, per haplotype.
for h, hs in ((1, seqs), (2, hap2)):
    with open('windows.h%d.fa' % h, 'w') as f:
        for i, (c, s, e) in enumerate(targets):
            w = hs[c][s - 500:e + 500]
            f.write('>h%dw%d\n' % (h, i))
            for j in range(0, len(w), 60):
                f.write(w[j:j + 60] + '\n')
PY
  bgzip -f snps.vcf
  tabix -f -p vcf snps.vcf.gz
fi

# The pool: both haplotypes' windows at CNV_POOL, aligned once.
if [ ! -s pool.bam ]; then
  pool=${CNV_POOL:-130}
  for h in 1 2; do
    len=$(grep -v '^>' windows.h$h.fa | tr -d '\n' | wc -c)
    pairs=$((len * pool / 300))
    dwgsim -z $((seed * 10 + h)) -N "$pairs" -1 150 -2 150 -d 400 -s 50 -e 0.001-0.01 -E 0.001-0.01 -r 0 -R 0 \
      -y 0 windows.h$h.fa sim.h$h >/dev/null 2>&1
  done
  bwa mem -t "$threads" ref.fa <(zcat sim.h1.bwa.read1.fastq.gz sim.h2.bwa.read1.fastq.gz) \
    <(zcat sim.h1.bwa.read2.fastq.gz sim.h2.bwa.read2.fastq.gz) 2>/dev/null | samtools view -b -o pool.tmp.bam -
  mv pool.tmp.bam pool.bam
  rm -f sim.h1.* sim.h2.*
fi

# The samples, drawn from the pool in its (name-grouped) order.
if [ ! -s pairnormal.bam.bai ]; then
  $py - "$seed" "${CNV_DEPTH:-20}" "${CNV_POOL:-130}" <<'PY'
import bisect, random, sys
import pysam
pysam.set_verbosity(0)
rng = random.Random(int(sys.argv[1]) * 7 + 1)
share = float(sys.argv[2]) / float(sys.argv[3])
targets = [l.split('\t')[:3] for l in open('targets.bed')]
targets = [(c, int(s), int(e)) for c, s, e in targets]
capture = [float(l.split()[1]) for l in open('capture.tsv')]
factors = [(l.split()[0], float(l.split()[1])) for l in open('factors.tsv')]
events = {}
for l in open('truth.tsv'):
    if l.startswith('#'):
        continue
    f = l.split('\t')
    events.setdefault(f[0], []).append((f[1], int(f[2]), int(f[3]), int(f[6]), int(f[7])))

def copies(sample, contig, pos, h):
    for (c, lo, hi, c1, c2) in events.get(sample, []):
        if c == contig and lo <= pos < hi:
            return c1 if h == 1 else c2
    return 1

pool = pysam.AlignmentFile('pool.bam', 'rb')
header = pool.header.to_dict()
header.pop('PG', None)
outs = []
for s, _ in factors:
    h = dict(header)
    h['RG'] = [{'ID': 'rg_' + s, 'SM': s, 'PL': 'ILLUMINA', 'LB': 'lib_' + s}]
    outs.append(pysam.AlignmentFile(s + '.unsorted.bam', 'wb', header=h))
kept = [0] * len(factors)
over = [0] * len(factors)
pairs = 0

def flush(group):
    global pairs
    # Names: h<H>w<target>_<pos1>_<pos2>_..., positions 1-based in the window.
    name = group[0].query_name
    head, p1, p2 = name.split('_')[:3]
    h = int(head[1])
    t = int(head[head.index('w') + 1:])
    c, s, e = targets[t]
    origin = s - 500 + min(int(p1), int(p2)) - 1 + 200
    pairs += 1
    for k, (smp, fac) in enumerate(factors):
        p = share * capture[t] * fac * copies(smp, c, origin, h)
        if p > 1:
            over[k] += 1
        if rng.random() < p:
            kept[k] += 1
            for r in group:
                r.set_tag('RG', 'rg_' + smp)
                outs[k].write(r)

group = []
for r in pool.fetch(until_eof=True):
    if group and r.query_name != group[0].query_name:
        flush(group)
        group = []
    group.append(r)
if group:
    flush(group)
for o in outs:
    o.close()
with open('sampler.log', 'w') as f:
    f.write('pool pairs\t%d\n' % pairs)
    for (s, fac), k, o in zip(factors, kept, over):
        f.write('%s\tfactor %.4f\tpairs %d\tprobability above 1: %d\n' % (s, fac, k, o))
PY
  while read -r s _; do
    samtools sort -@ "$threads" -o "$s.bam" "$s.unsorted.bam" 2>/dev/null
    samtools index "$s.bam"
    rm -f "$s.unsorted.bam"
  done <factors.tsv
fi
echo "$out: $(wc -l <targets.bed) targets, $(grep -vc '^#' truth.tsv) events, $(sed -n 's/pool pairs\t//p' sampler.log) pool pairs"
