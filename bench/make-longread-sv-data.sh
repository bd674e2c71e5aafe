#!/usr/bin/env bash
# Builds long-read structural-variant data sets with a known truth from Debian packages only.
#
# Usage: make-longread-sv-data.sh OUTDIR [MB=10] [COV=30] [SEED=11] [SETS="ccs.hom ccs.het clr.hom clr.het"]
#
# - Reference: MB megabases of human chromosome 20 from base 60,001 (the slice of
#   ../shared/data/make-bench-data.sh, taken here without its short reads; MB may be a fraction
#   such as 0.3, 63 is the whole chromosome), its contig renamed chr20 (the training export sends
#   rows of a contig named 20 to its test table only).
# - Planted genome: insertions and deletions of 50 bp to 10 kb (log-uniform sizes, about 40 per
#   megabase, at least 20 kb apart) and a few 12 to 40 kb deletions, drawn from SEED. The
#   events are planted here rather than by SURVIVOR simSV, whose truth is symbolic: the truth is
#   written in sequence form (truth.vcf.gz, GT 1/1, clean under bcftools norm --check-ref e)
#   with a BED of confident regions (truth.bed: the whole contig).
# - Reads: pbsim with its CCS and CLR models (15 kb mean, fixed seed), aligned by minimap2
#   (map-hifi / map-pb) with a read group: ccs.hom.bam and clr.hom.bam from the planted genome;
#   ccs.het.bam and clr.het.bam with half the depth from the planted genome and half from the
#   reference (truth GT 0/1 in truth.het.vcf.gz).
#
# Everything follows from fixed seeds; re-running with the same arguments reuses what exists.
set -euo pipefail
out=${1:?usage: make-longread-sv-data.sh OUTDIR [MB] [COV] [SEED] [SETS]}
mb=${2:-10}; cov=${3:-30}; seed=${4:-11}; sets=${5:-ccs.hom ccs.het clr.hom clr.het}
. "$(dirname "$0")/common.sh"
for t in pbsim minimap2 samtools bcftools bgzip tabix python3; do
  command -v "$t" >/dev/null || { echo "make-longread-sv-data: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
threads=$(nproc); [ "$threads" -gt 8 ] && threads=8
mkdir -p "$out"; out=$(cd "$out" && pwd); cd "$out"
if [ ! -s ref.fa ]; then
  bases=$(python3 -c "print(int($mb * 1000000))")
  bench_chr20_slice ref.fa 60001 $((60000 + bases))
  sed -i '1s/.*/>chr20/' ref.fa
  samtools faidx ref.fa
fi
if [ ! -s truth.vcf.gz ]; then
  python3 - "$seed" <<'PY'
import math, random, sys
rng = random.Random(int(sys.argv[1]))
seq = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">"))
n = len(seq)
events, pos = [], 15000
big = max(2, n // 3000000)
while pos < n - 50000:
    if big and rng.random() < 0.05:
        kind, size = "DEL", rng.randint(12000, 40000); big -= 1
    else:
        kind = rng.choice(("INS", "DEL"))
        size = int(math.exp(rng.uniform(math.log(50), math.log(10000))))
    if pos + size + 20000 >= n: break
    # Avoid runs of N in the reference.
    if "N" not in seq[pos - 1:pos + size + 1].upper():
        events.append((pos, kind, size))
    pos += (size if kind == "DEL" else 0) + rng.randint(20000, 30000)
alt, last, recs = [], 0, []
for p, kind, size in events:
    alt.append(seq[last:p])
    if kind == "DEL":
        recs.append((p, seq[p - 1:p + size], seq[p - 1], "DEL", -size)); last = p + size
    else:
        ins = "".join(rng.choice("ACGT") for _ in range(size))
        alt.append(ins); recs.append((p, seq[p - 1], seq[p - 1] + ins, "INS", size)); last = p
alt.append(seq[last:])
def fasta(path, name, s):
    with open(path, "w") as f:
        f.write(">%s\n" % name)
        for i in range(0, len(s), 60): f.write(s[i:i + 60] + "\n")
fasta("sample.fa", "chr20", "".join(alt))
for gt, path in (("1/1", "truth.vcf"), ("0/1", "truth.het.vcf")):
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=chr20,length=%d>\n" % n)
        f.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n')
        f.write('##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for i, (p, r, a, kind, svlen) in enumerate(recs):
            f.write("chr20\t%d\tsv%d\t%s\t%s\t.\tPASS\tSVTYPE=%s;SVLEN=%d\tGT\t%s\n" % (p, i, r, a, kind, svlen, gt))
with open("truth.bed", "w") as f:
    f.write("chr20\t0\t%d\n" % n)
PY
  for v in truth truth.het; do
    bgzip -f $v.vcf; tabix -f -p vcf $v.vcf.gz
    bcftools norm --check-ref e -f ref.fa $v.vcf.gz -Ou -o /dev/null
  done
fi
# Reads of one model at a depth from one genome, named apart by a prefix.
simulate() { # model depth genome prefix
  local model=$1 depth=$2 genome=$3 prefix=$4 q max
  [ "$model" = CCS ] && q=/usr/share/pbsim/models/model_qc_ccs || q=/usr/share/pbsim/models/model_qc_clr
  pbsim --prefix "sim_$prefix" --data-type "$model" --depth "$depth" --length-mean 15000 --length-sd 5000 \
    --length-min 2000 --length-max 40000 --model_qc "$q" --seed "$seed" "$genome" >/dev/null 2>&1
  cat sim_"$prefix"_*.fastq | sed "1~4s/^@/@${prefix}_/"
  rm -f sim_"$prefix"_*
}
for model in CCS CLR; do
  lower=$(echo "$model" | tr A-Z a-z)
  [ "$model" = CCS ] && preset=map-hifi || preset=map-pb
  half=$(python3 -c "print($cov / 2)")
  if [ ! -s "$lower.hom.bam" ] && [[ " $sets " == *" $lower.hom "* ]]; then
    simulate "$model" "$cov" sample.fa s > reads.fq
    minimap2 -t "$threads" -ax "$preset" -R "@RG\tID:$lower\tSM:sample" ref.fa reads.fq 2>/dev/null |
      samtools sort -@ "$threads" -o "$lower.hom.bam" - 2>/dev/null
    samtools index "$lower.hom.bam"
  fi
  if [ ! -s "$lower.het.bam" ] && [[ " $sets " == *" $lower.het "* ]]; then
    { simulate "$model" "$half" sample.fa a; simulate "$model" "$half" ref.fa r; } > reads.fq
    minimap2 -t "$threads" -ax "$preset" -R "@RG\tID:$lower\tSM:sample" ref.fa reads.fq 2>/dev/null |
      samtools sort -@ "$threads" -o "$lower.het.bam" - 2>/dev/null
    samtools index "$lower.het.bam"
  fi
  rm -f reads.fq
done
echo "make-longread-sv-data: $out ($(zcat truth.vcf.gz | grep -vc '^#') planted SVs)"
