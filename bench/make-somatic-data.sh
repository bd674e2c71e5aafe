#!/usr/bin/env bash
# Tumor/normal data with a known truth, for somatic callers and contamination
# estimates:
#
#   bench/make-somatic-data.sh OUTDIR [MB] [TUMOR_COV] [NORMAL_COV]
#
# Reference: MB megabases (default 1) of the bench reference (chromosome 20
# of vt-examples, as make-bench-data.sh); with SOMATIC_REF=path set, that
# FASTA (one contig) instead (the CI set uses a small seeded one).
# Every step is seeded (SOMATIC_SEED, default 61), so a rerun gives the same
# files; steps whose output exists are skipped. SOMATIC_SNP_SPACING (default
# 150-450) is the range of distances between population sites.
#
# Outputs in OUTDIR:
# - ref.fa (+ .fai, bwa index);
# - pop.vcf.gz: a synthetic population's SNPs, INFO CEU={A=..,C=..} (allele
#   frequencies by base) and AF (the ALT frequency);
# - dbsnp.vcf.gz: every population site (SNPs and a few 1-5 base indels) with
#   an rs identifier; germline.truth.vcf.gz: person A's variant sites,
#   phased; A.genotypes.vcf.gz: A's genotypes at every population SNP;
# - pon.vcf.gz: a panel of normals (person B's heterozygous SNPs and a few
#   positions unrelated to either person);
# - somatic.truth.vcf.gz: SNVs and 1-10 base indels of the tumor, about one per
#   10 kb, INFO VAF (0.05, 0.1, 0.2 or 0.4) and TYPE (SNV or INDEL);
# - normal.bam (SM NORMAL, NORMAL_COV, default 30x) and tumor.bam (SM TUMOR,
#   TUMOR_COV, default 60x): person A's two haplotypes (bcftools consensus
#   -H), the tumor mixing clones that carry the somatic variants nested by
#   VAF, 2x150 dwgsim reads without random mutations or random reads;
# - normal.mixP.bam and tumor.mixP.bam for P = 1, 2, 5: the same with P
#   percent of the read pairs from person B;
# - contamination.truth.txt: the share of B's read pairs in each BAM.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [MB] [TUMOR_COV] [NORMAL_COV]" >&2; exit 1; }
out=$1 mb=${2:-1} tcov=${3:-60} ncov=${4:-30}
seed=${SOMATIC_SEED:-61}
threads=${THREADS:-4}
for t in samtools bcftools bgzip tabix bwa dwgsim python3; do
  command -v $t >/dev/null || { echo "$t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$out"
refsrc=${SOMATIC_REF:-}
[ -z "$refsrc" ] || refsrc=$(cd "$(dirname "$refsrc")" && pwd)/$(basename "$refsrc")
cd "$out"

if [ ! -s ref.fa ]; then
  if [ -n "$refsrc" ]; then
    cp "$refsrc" ref.fa
  else
    tmp=$(mktemp -d)
    chmod 777 "$tmp"
    (cd "$tmp" && apt-get download -qq vt-examples && dpkg -x vt-examples_*.deb x)
    src=$tmp/x/usr/share/doc/vt/examples/ref
    zcat "$src/20.fa.gz.gzi.gz" >"$src/20.fa.gz.gzi"
    # Past the leading run of N: from 20:1,000,001.
    samtools faidx "$src/20.fa.gz" "20:1000001-$((1000000 + mb * 1000000))" | sed '1s/.*/>20/' >ref.fa
    rm -rf "$tmp"
  fi
fi
[ -s ref.fa.fai ] || samtools faidx ref.fa
[ -s ref.fa.bwt ] || bwa index ref.fa 2>/dev/null

# The population, the two persons and the tumor's variants.
if [ ! -s somatic.truth.vcf.gz ]; then
  /usr/bin/python3 - "$seed" "${SOMATIC_SNP_SPACING:-150-450}" <<'PY'
import random, sys
rng = random.Random(int(sys.argv[1]))
gap_lo, gap_hi = map(int, sys.argv[2].split('-'))
name, seq = None, []
for line in open('ref.fa'):
    if line.startswith('>'):
        if name: break
        name = line[1:].split()[0]
    else:
        seq.append(line.strip().upper())
ref = ''.join(seq)
n = len(ref)
bases = 'ACGT'
contig = '##contig=<ID=%s,length=%d>\n' % (name, n)

def header(extra, samples=()):
    h = '##fileformat=VCFv4.2\n' + contig + extra
    h += '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO' + ('\tFORMAT\t' + '\t'.join(samples) if samples else '') + '\n'
    return h

# Population sites: one per 150-450 bases (SOMATIC_SNP_SPACING), one in
# twenty an indel; the ALT is the minor allele, as in most population files.
sites = []
pos = 200
while pos < n - 200:
    pos += rng.randint(gap_lo, gap_hi)
    if pos >= n - 200: break
    r = ref[pos]
    if r not in bases: continue
    p = round(rng.uniform(0.05, 0.5), 3)
    if rng.random() < 0.05:
        L = rng.randint(1, 5)
        if rng.random() < 0.5:
            site = (pos, ref[pos:pos + L + 1], r, p, 'INDEL')
        else:
            site = (pos, r, r + ''.join(rng.choice(bases) for _ in range(L)), p, 'INDEL')
    else:
        site = (pos, r, rng.choice([b for b in bases if b != r]), p, 'SNV')
    sites.append(site)

def draw(p):
    return (1 if rng.random() < p else 0, 1 if rng.random() < p else 0)
A = [draw(s[3]) for s in sites]
B = [draw(s[3]) for s in sites]

with open('pop.vcf', 'w') as f:
    f.write(header('##INFO=<ID=AF,Number=A,Type=Float,Description="Population ALT frequency">\n'
                   '##INFO=<ID=CEU,Number=1,Type=String,Description="Population frequency of each base">\n'))
    for (p, r, a, af, kind) in sites:
        if kind != 'SNV': continue
        f.write('%s\t%d\t.\t%s\t%s\t.\t.\tCEU={%s=%.3f,%s=%.3f};AF=%.3f\n' % (name, p + 1, r, a, r, 1 - af, a, af, af))
with open('dbsnp.vcf', 'w') as f:
    f.write(header(''))
    for i, (p, r, a, af, kind) in enumerate(sites):
        f.write('%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n' % (name, p + 1, 1000 + i, r, a))
with open('A.genotypes.vcf', 'w') as f:
    f.write(header('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n', ['A']))
    for (p, r, a, af, kind), g in zip(sites, A):
        if kind == 'SNV':
            f.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%d/%d\n' % (name, p + 1, r, a, min(g), max(g)))

def phased(path, sample, rows):
    with open(path, 'w') as f:
        f.write(header('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n', [sample]))
        for (p, r, a, g) in rows:
            f.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%d|%d\n' % (name, p + 1, r, a, g[0], g[1]))
phased('germline.truth.vcf', 'A', [(s[0], s[1], s[2], g) for s, g in zip(sites, A) if sum(g)])
phased('B.vcf', 'B', [(s[0], s[1], s[2], g) for s, g in zip(sites, B) if sum(g)])
with open('pon.vcf', 'w') as f:
    f.write(header(''))
    rows = [(s[0], s[1], s[2]) for s, g in zip(sites, B) if s[4] == 'SNV' and sum(g) == 1]
    for _ in range(max(2, n // 20000)):
        p = rng.randint(100, n - 100)
        if ref[p] in bases and all(abs(p - s[0]) > 20 for s in sites):
            rows.append((p, ref[p], rng.choice([b for b in bases if b != ref[p]])))
    for (p, r, a) in sorted(rows):
        f.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\n' % (name, p + 1, r, a))

# Somatic variants: about one per 10 kb, at least 60 bases from any site.
vafs = [0.05, 0.1, 0.2, 0.4]
somatic = []
taken = [s[0] for s in sites]
count = max(8, n // 10000)
tries = 0
while len(somatic) < count and tries < 100000:
    tries += 1
    p = rng.randint(300, n - 300)
    if ref[p] not in bases or 'N' in ref[p - 20:p + 20]: continue
    if any(abs(p - t) < 60 for t in taken): continue
    vaf = vafs[len(somatic) % 4]
    if rng.random() < 0.3:
        L = rng.randint(1, 10)
        if rng.random() < 0.5:
            somatic.append((p, ref[p:p + L + 1], ref[p], vaf, 'INDEL'))
        else:
            somatic.append((p, ref[p], ref[p] + ''.join(rng.choice(bases) for _ in range(L)), vaf, 'INDEL'))
    else:
        somatic.append((p, ref[p], rng.choice([b for b in bases if b != ref[p]]), vaf, 'SNV'))
    taken.append(p)
somatic.sort()
with open('somatic.truth.vcf', 'w') as f:
    f.write(header('##INFO=<ID=VAF,Number=1,Type=Float,Description="Planted variant allele fraction">\n'
                   '##INFO=<ID=TYPE,Number=1,Type=String,Description="SNV or INDEL">\n'))
    for (p, r, a, vaf, kind) in somatic:
        f.write('%s\t%d\t.\t%s\t%s\t.\t.\tVAF=%g;TYPE=%s\n' % (name, p + 1, r, a, vaf, kind))

# Tumor clones: clone k is A's first haplotype with every somatic variant of
# VAF at least vafs[k]; weights make each variant's share of reads its VAF.
for k, v in enumerate(vafs):
    rows = [(s[0], s[1], s[2], (1, 0)) for s, g in zip(sites, A) if g[0]]
    rows += [(s[0], s[1], s[2], (1, 0)) for s in somatic if s[3] >= v]
    phased('clone%d.vcf' % k, 'A', sorted(rows))
PY
  for f in pop dbsnp A.genotypes germline.truth B pon clone0 clone1 clone2 clone3 somatic.truth; do
    bgzip -f $f.vcf
    tabix -f -p vcf $f.vcf.gz
  done
fi

# Haplotype FASTAs.
hap() { # name vcf sample H
  [ -s "$1.fa" ] || bcftools consensus -s "$3" -H "$4" -f ref.fa "$2" 2>/dev/null >"$1.fa"
}
hap A1 germline.truth.vcf.gz A 1
hap A2 germline.truth.vcf.gz A 2
hap B1 B.vcf.gz B 1
hap B2 B.vcf.gz B 2
for k in 0 1 2 3; do hap clone$k clone$k.vcf.gz A 1; done

len=$(cut -f2 ref.fa.fai | head -1)
# reads NAME FASTA COVERAGE SEED: 2x150 pairs, names prefixed to stay unique.
reads() {
  [ -s "$1.r1.fq.gz" ] && return 0
  local pairs
  pairs=$(/usr/bin/python3 -c "print(max(1, round($len * $3 / 300)))")
  dwgsim -z "$4" -N "$pairs" -1 150 -2 150 -d 400 -s 50 -e 0.001-0.01 -E 0.001-0.01 -r 0 -R 0 -y 0 \
    "$2" "sim.$1" >/dev/null 2>&1
  for e in 1 2; do
    zcat "sim.$1.bwa.read$e.fastq.gz" | sed "1~4s/^@/@$1_/" | gzip -1 >"$1.r$e.fq.gz"
  done
  rm -f sim."$1".*
}
# Normal: each haplotype at half the depth. Tumor: A2 at half, A1 at 0.1,
# clones 0..3 at 0.05, 0.05, 0.1, 0.2 of the depth.
n=$((seed * 100))
reads nA1 A1.fa "$ncov*0.5" $((n + 1))
reads nA2 A2.fa "$ncov*0.5" $((n + 2))
reads tA1 A1.fa "$tcov*0.1" $((n + 3))
reads tA2 A2.fa "$tcov*0.5" $((n + 4))
w=(0.05 0.05 0.1 0.2)
for k in 0 1 2 3; do reads tC$k clone$k.fa "$tcov*${w[$k]}" $((n + 10 + k)); done
# Person B at 5% of each depth; lower shares are subsamples of these.
reads nB1 B1.fa "$ncov*0.025" $((n + 21))
reads nB2 B2.fa "$ncov*0.025" $((n + 22))
reads tB1 B1.fa "$tcov*0.025" $((n + 23))
reads tB2 B2.fa "$tcov*0.025" $((n + 24))

align() { # OUT.bam SM PARTS...
  local bam=$1 sm=$2
  shift 2
  [ -s "$bam" ] && return 0
  local r1="" r2=""
  for p in "$@"; do r1="$r1 $p.r1.fq.gz"; r2="$r2 $p.r2.fq.gz"; done
  bwa mem -t "$threads" -R "@RG\tID:$sm\tSM:$sm\tPL:ILLUMINA\tLB:lib$sm" ref.fa <(zcat $r1) <(zcat $r2) 2>/dev/null |
    samtools sort -@ "$threads" -o "$bam" - 2>/dev/null
  samtools index "$bam"
}
align normal.bam NORMAL nA1 nA2
align tumor.bam TUMOR tA1 tA2 tC0 tC1 tC2 tC3
align normal.B.bam NORMAL nB1 nB2
align tumor.B.bam TUMOR tB1 tB2

# Mixes: a share P of B's pairs in place of A's (pairs subsampled together).
: >contamination.truth.txt.tmp
for s in normal tumor; do
  printf '%s.bam\t0\n' $s >>contamination.truth.txt.tmp
  for p in 1 2 5; do
    mix=$s.mix$p.bam
    if [ ! -s "$mix" ]; then
      keepA=$(/usr/bin/python3 -c "print('%.4f' % (1 - $p / 100))")
      keepB=$(/usr/bin/python3 -c "print('%.4f' % ($p / 5))")
      samtools view -b -s "$((seed + p))${keepA#0}" -o mixA.tmp.bam $s.bam
      if [ "$p" = 5 ]; then cp $s.B.bam mixB.tmp.bam; else samtools view -b -s "$((seed + p))${keepB#0}" -o mixB.tmp.bam $s.B.bam; fi
      samtools merge -f -o "$mix" mixA.tmp.bam mixB.tmp.bam
      samtools index "$mix"
      rm -f mixA.tmp.bam mixB.tmp.bam
    fi
    a=$(samtools view -c -f 64 "$mix")
    b=$(samtools view -f 64 "$mix" | grep -c "^[nt]B[12]_" || true)
    printf '%s\t%s\n' "$mix" "$(/usr/bin/python3 -c "print('%.4f' % ($b * 100 / $a))")" >>contamination.truth.txt.tmp
  done
done
mv contamination.truth.txt.tmp contamination.truth.txt
echo "$out: ref.fa $len bases; tumor.bam $(samtools view -c tumor.bam) and normal.bam $(samtools view -c normal.bam) records;" \
  "$(bcftools view -H somatic.truth.vcf.gz | wc -l) somatic, $(bcftools view -H germline.truth.vcf.gz | wc -l) germline variants"
