#!/usr/bin/env bash
# Where the Haplotyper loses the truth indels it misses: for every indel of
# the data's truth VCF that `bench/genotyper.sh score` counts as a false
# negative, the first stage that loses it, and a table of counts by stage:
#
#   no-region   no active region overlaps it;
#   no-hap      a region, but no candidate haplotype carries it;
#   no-reads    a haplotype carries it, but no read is assigned to one;
#   not-called  reads are assigned to it, but the site is genotyped
#               reference or not emitted (QUAL, call confidence).
#
# The regions come from the callers' own debug switch (dbgloc="*": one
# "@REGION PADDED" line per assembly task on standard error); the
# haplotypes and the read assignments from the haplotype BAM
# (--bam_output). The columns `reads` and `cigar` count the input reads
# whose CIGAR shows an indel within 5 bases, and those showing this one.
#
#   bench/indel-map.sh DATA_DIR [WORK_DIR]
#
# With CALLER=genotyper the Genotyper's misses are mapped instead, by the
# stages of its indel discovery: `support<5` (fewer than five reads show
# this indel, same anchor and same bases), `below-quarter` (under a quarter
# of the reads covering the anchor show it), `not-called` (a candidate the
# genotyping did not emit).
#
# With EXPLAIN=1 the Haplotyper runs three more times, each time with one of
# its rules relaxed, and the map gains a column per run, 1 when that run
# calls the variant: `lowconf` (--call_conf 0 --emit_conf 0: the variant's
# QUAL is below the call confidence), `keepreads` (--phmm_param
# filterPoorlyModeledRead=0: reads rejected as poorly modelled lost it) and
# `prune1` (--prune_factor 1: pruning at the default factor lost it, in the
# graph or through a narrower trimmed region); the table then counts them
# per stage as well.
#
# Environment: BUILD (build directory holding src/driver/driver), THREADS
# (default 3), EXTRA (more Haplotyper options), TYPE (snps to map the missed
# SNPs instead; the read columns are then 0), EXPLAIN (see above).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=indel-map

data=${1:?usage: $0 DATA_DIR [WORK_DIR]}
work=${2:-$data/indel-map}
threads="${THREADS:-3}"
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
ours="$build/src/driver/driver"
[ -x "$ours" ] || bench_die "driver not built (set BUILD)"
bench_need bcftools
bench_need samtools
bench_need python3
mkdir -p "$work"

# The Genotyper: candidates come from the reads' CIGARs alone, so its map
# is read from the BAM: reads (mapping quality >= 10, the Genotyper's
# default gate) whose CIGAR shows this very indel at its anchor, against
# the reads covering the anchor.
if [ "${CALLER:-haplotyper}" = genotyper ]; then
  # shellcheck disable=SC2086  # EXTRA is a list of words
  "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$threads" --algo Genotyper --var_type both \
    ${EXTRA:-} "$work/calls.vcf.gz" 2>/dev/null
  "$(dirname "$0")/genotyper.sh" misses "$work/calls.vcf.gz" "$data/sample.truth.vcf" "$data/ref.fa" \
    "$work/fn.vcf.gz"
  bcftools view -H -v indels "$work/fn.vcf.gz" | cut -f1,2,4,5 >"$work/fn.txt"
  python3 - "$work" "$data/sample.bam" <<'EOF2'
import collections, re, subprocess, sys
work, bam = sys.argv[1], sys.argv[2]
counts = collections.Counter()
with open(work + '/map.txt', 'w') as o:
    o.write('chrom\tpos\tref\talt\tstage\tsupport\tcoverage\n')
    for line in open(work + '/fn.txt'):
        c, p, r, a = line.split()
        p, ln = int(p), len(a) - len(r)
        out = subprocess.run(['samtools', 'view', '-q', '10', bam, '%s:%d-%d' % (c, p, p + 1)],
                             capture_output=True, text=True).stdout
        support = cover = 0
        for rec in out.splitlines():
            f = rec.split('\t')
            pos, q, hit = int(f[3]), 0, False
            for n, op in re.findall(r'(\d+)([MIDNSHP=X])', f[5]):
                n = int(n)
                if op == 'I' and n == ln and pos - 1 == p and f[9][q:q + n] == a[1:]: hit = True
                if op == 'D' and n == -ln and pos - 1 == p: hit = True
                if op in 'MIS=X': q += n
                if op in 'MD=XN': pos += n
            support += hit
            cover += 1
        if support < 5: stage = 'support<5'
        elif cover * 0.25 > support: stage = 'below-quarter'
        else: stage = 'not-called'
        counts[stage] += 1
        o.write('%s\t%d\t%s\t%s\t%s\t%d\t%d\n' % (c, p, r, a, stage, support, cover))
print('stage          missed')
for s in ('support<5', 'below-quarter', 'not-called'):
    print('%-14s %6d' % (s, counts[s]))
print('%-14s %6d' % ('total', sum(counts.values())))
EOF2
  echo "per variant: $work/map.txt"
  exit 0
fi

# shellcheck disable=SC2086  # EXTRA is a list of words
dbgloc='*' "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$threads" --algo Haplotyper \
  --bam_output "$work/hap.bam" ${EXTRA:-} "$work/calls.vcf.gz" 2>"$work/debug.log"
"$(dirname "$0")/genotyper.sh" misses "$work/calls.vcf.gz" "$data/sample.truth.vcf" "$data/ref.fa" \
  "$work/fn.vcf.gz"
bcftools view -H -v "${TYPE:-indels}" "$work/fn.vcf.gz" | cut -f1,2,4,5 >"$work/fn.txt"
grep '^@' "$work/debug.log" >"$work/regions.txt" || true
: >"$work/explain.txt"
if [ "${EXPLAIN:-0}" = 1 ]; then
  for rule in lowconf keepreads prune1; do
    case $rule in
      lowconf) relax="--call_conf 0 --emit_conf 0" ;;
      keepreads) relax="--phmm_param filterPoorlyModeledRead=0" ;;
      prune1) relax="--prune_factor 1" ;;
    esac
    # shellcheck disable=SC2086  # EXTRA and relax are lists of words
    "$ours" -r "$data/ref.fa" -i "$data/sample.bam" -t "$threads" --algo Haplotyper ${EXTRA:-} $relax \
      "$work/$rule.vcf.gz" 2>/dev/null
    "$(dirname "$0")/genotyper.sh" misses "$work/$rule.vcf.gz" "$data/sample.truth.vcf" "$data/ref.fa" \
      "$work/$rule.fn.vcf.gz"
    bcftools view -H -v "${TYPE:-indels}" "$work/$rule.fn.vcf.gz" | cut -f1,2,4,5 |
      sed "s/^/$rule\t/" >>"$work/explain.txt"
  done
fi
samtools view "$work/hap.bam" >"$work/hap.sam"

# The haplotypes' SNPs and indels as VCF records (ID: the haplotype's ZH tag),
# normalised as the truth is.
python3 - "$work/hap.sam" "$data/ref.fa" >"$work/hapev.vcf" <<'EOF'
import re, sys
sam, fa = sys.argv[1], sys.argv[2]
seqs, name = {}, None
for line in open(fa):
    if line.startswith('>'):
        name = line[1:].split()[0]; seqs[name] = []
    else:
        seqs[name].append(line.strip())
seqs = {k: ''.join(v) for k, v in seqs.items()}
print('##fileformat=VCFv4.2')
for k, v in seqs.items(): print('##contig=<ID=%s,length=%d>' % (k, len(v)))
print('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO')
for line in open(sam):
    f = line.split('\t')
    if f[0] != 'HAPLOTYPE': continue
    zh = [t[5:] for t in f[11:] if t.startswith('ZH:Z:')][0].strip()
    chrom, pos, bases, ref = f[2], int(f[3]) - 1, f[9], seqs[f[2]]
    r, q = pos, 0
    for n, op in re.findall(r'(\d+)([MIDNSHP=X])', f[5]):
        n = int(n)
        if op in 'M=X':
            for i in range(n):
                if bases[q + i] != ref[r + i] and ref[r + i] != 'N':
                    print('%s\t%d\t%s\t%s\t%s\t.\t.\t.' % (chrom, r + i + 1, zh, ref[r + i], bases[q + i]))
            r += n; q += n
        elif op == 'I':
            print('%s\t%d\t%s\t%s\t%s\t.\t.\t.' % (chrom, r, zh, ref[r - 1], ref[r - 1] + bases[q:q + n])); q += n
        elif op == 'D':
            print('%s\t%d\t%s\t%s\t%s\t.\t.\t.' % (chrom, r, zh, ref[r - 1:r + n], ref[r - 1])); r += n
        elif op == 'S': q += n
EOF
bcftools sort "$work/hapev.vcf" 2>/dev/null | bcftools norm -f "$data/ref.fa" -Ov 2>/dev/null |
  grep -v '^#' | cut -f1-5 >"$work/hapev.txt" || true

python3 - "$work" "$data/sample.bam" <<'EOF'
import collections, re, subprocess, sys
work, bam = sys.argv[1], sys.argv[2]
regions = []
for line in open(work + '/regions.txt'):
    m = re.match(r'@(\S+):(\d+)-(\d+) ', line)
    if m: regions.append((m.group(1), int(m.group(2)), int(m.group(3))))
regions.sort()
haps = collections.defaultdict(set)  # (chrom, pos, ref, alt) -> ZH tags
for line in open(work + '/hapev.txt'):
    c, p, zh, r, a = line.rstrip('\n').split('\t')
    haps[(c, int(p), r, a)].add(zh)
assigned = collections.Counter()
for line in open(work + '/hap.sam'):
    f = line.rstrip('\n').split('\t')
    if f[0] == 'HAPLOTYPE': continue
    for t in f[11:]:
        if t.startswith('ZH:Z:'): assigned[t[5:].strip()] += 1
import bisect
starts = [r[1] for r in regions]
def in_region(c, a, b):
    i = bisect.bisect_right(starts, b)
    for j in range(max(0, i - 50), i):
        rc, rs, re_ = regions[j]
        if rc == c and rs <= b and a <= re_: return True
    return False
def read_evidence(c, p, ref, alt):
    out = subprocess.run(['samtools', 'view', bam, '%s:%d-%d' % (c, p, p + len(ref))],
                         capture_output=True, text=True).stdout
    near = exact = 0
    ln = len(alt) - len(ref)
    for line in out.splitlines():
        f = line.split('\t')
        r = int(f[3]); hit = hit2 = False
        for n, op in re.findall(r'(\d+)([MIDNSHP=X])', f[5]):
            n = int(n)
            if op in 'M=XN': r += n
            elif op in 'ID':
                if abs(r - 1 - p) <= 5: hit = True
                if (op == 'I' and n == ln) or (op == 'D' and n == -ln): hit2 = hit2 or abs(r - 1 - p) <= 5
                if op == 'D': r += n
        near += hit; exact += hit2
    return near, exact
rules = ('lowconf', 'keepreads', 'prune1')
still_missed = collections.defaultdict(set)  # rule -> variants its run misses too
for line in open(work + '/explain.txt'):
    rule, c, p, r, a = line.rstrip('\n').split('\t')
    still_missed[rule].add((c, int(p), r, a))
explain = [r for r in rules if r in still_missed]
recovered = collections.Counter()
counts = collections.Counter()
with open(work + '/map.txt', 'w') as o:
    o.write('chrom\tpos\tref\talt\tstage\treads\tcigar' + ''.join('\t' + r for r in explain) + '\n')
    for line in open(work + '/fn.txt'):
        c, p, r, a = line.rstrip('\n').split('\t')
        p = int(p)
        key = (c, p, r, a)
        if not in_region(c, p, p + len(r)):
            stage = 'no-region'
        elif key not in haps:
            stage = 'no-hap'
        elif sum(assigned[z] for z in haps[key]) == 0:
            stage = 'no-reads'
        else:
            stage = 'not-called'
        near, exact = read_evidence(c, p, r, a)
        counts[stage] += 1
        cols = ''
        for rule in explain:
            got = key not in still_missed[rule]
            recovered[(stage, rule)] += got
            cols += '\t%d' % got
        o.write('%s\t%d\t%s\t%s\t%s\t%d\t%d%s\n' % (c, p, r, a, stage, near, exact, cols))
total = sum(counts.values())
print('stage        missed' + ''.join(' %9s' % r for r in explain))
for s in ('no-region', 'no-hap', 'no-reads', 'not-called'):
    print('%-12s %6d' % (s, counts[s]) + ''.join(' %9d' % recovered[(s, r)] for r in explain))
print('%-12s %6d' % ('total', total) + ''.join(' %9d' % sum(recovered[(s, r)] for s in counts) for r in explain))
EOF
echo "per variant: $work/map.txt"
