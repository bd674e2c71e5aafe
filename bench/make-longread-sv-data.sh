#!/usr/bin/env bash
# Builds long-read structural-variant data sets with a known truth from Debian packages only.
#
# Usage: make-longread-sv-data.sh OUTDIR [MB=10] [COV=30] [SEED=11] [SETS="ccs.hom ccs.het clr.hom clr.het"]
#                                 [KIND=indel]
#
# - Reference: MB megabases of human chromosome 20 from base 60,001 (the slice of
#   ../shared/data/make-bench-data.sh, taken here without its short reads; MB may be a fraction
#   such as 0.3, 63 is the whole chromosome), its contig renamed chr20 (the training export sends
#   rows of a contig named 20 to its test table only).
# - KIND indel: insertions and deletions of 50 bp to 10 kb (log-uniform sizes, about 40 per
#   megabase, at least 20 kb apart) and a few 12 to 40 kb deletions, drawn from SEED. The
#   events are planted here rather than by SURVIVOR simSV, whose truth is symbolic: the truth is
#   written in sequence form (truth.vcf.gz, GT 1/1, clean under bcftools norm --check-ref e)
#   with a BED of confident regions (truth.bed: the whole contig).
# - KIND large: large events for the speed of calling. The slice is cut into two contigs, 20a
#   (three fifths) and 20b, and SURVIVOR simSV plants deletions, insertions, tandem duplications,
#   inversions and translocations of 100 bp to 50 kb (sizes uniform; per megabase 8 indels, one
#   duplication, one inversion and 0.4 translocations), its clock frozen at a date drawn from
#   SEED so that the placement is reproducible. Truth: the simulator's symbolic records, sites
#   only (truth.vcf.gz; truth.het.vcf.gz the same sites), truth.bed the whole contigs.
# - Reads: pbsim with its CCS and CLR models (15 kb mean for indel, 11 kb for large, fixed
#   seed), aligned by minimap2 (map-hifi / map-pb) with a read group: ccs.hom.bam and
#   clr.hom.bam from the planted genome; ccs.het.bam and clr.het.bam with half the depth from the
#   planted genome and half from the reference (truth GT 0/1 in truth.het.vcf.gz).
#
# Everything follows from fixed seeds; re-running with the same arguments reuses what exists.
set -euo pipefail
out=${1:?usage: make-longread-sv-data.sh OUTDIR [MB] [COV] [SEED] [SETS] [KIND]}
mb=${2:-10}; cov=${3:-30}; seed=${4:-11}; sets=${5:-ccs.hom ccs.het clr.hom clr.het}; kind=${6:-indel}
. "$(dirname "$0")/common.sh"
case $kind in
  indel) tools=""; read_mean=15000 ;;
  large) tools="SURVIVOR faketime"; read_mean=11000 ;;
  *) echo "make-longread-sv-data: KIND is indel or large, not $kind" >&2; exit 1 ;;
esac
for t in pbsim minimap2 samtools bcftools bgzip tabix python3 $tools; do
  command -v "$t" >/dev/null || { echo "make-longread-sv-data: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
threads=$(nproc); [ "$threads" -gt 8 ] && threads=8
mkdir -p "$out"; out=$(cd "$out" && pwd); cd "$out"
if [ ! -s ref.fa ]; then
  bases=$(python3 -c "print(int($mb * 1000000))")
  bench_chr20_slice ref.fa 60001 $((60000 + bases))
  if [ "$kind" = large ]; then
    # Translocations need a second contig.
    mv ref.fa slice.fa
    samtools faidx slice.fa
    cut=$((bases * 3 / 5))
    { echo ">20a"; samtools faidx slice.fa "20:1-$cut" | tail -n +2
      echo ">20b"; samtools faidx slice.fa "20:$((cut + 1))-$bases" | tail -n +2; } >ref.fa
    rm -f slice.fa slice.fa.fai
  else
    sed -i '1s/.*/>chr20/' ref.fa
  fi
  samtools faidx ref.fa
fi
if [ "$kind" = large ] && [ ! -s truth.vcf.gz ]; then
  per() { python3 -c "print(max(1, int(round($1 * $mb))))"; }
  cat >sv.param <<P
PARAMETER FILE: DO JUST MODIFY THE VALUES AND KEEP THE SPACES!
DUPLICATION_minimum_length: 100
DUPLICATION_maximum_length: 50000
DUPLICATION_number: $(per 1)
INDEL_minimum_length: 100
INDEL_maximum_length: 50000
INDEL_number: $(per 8)
TRANSLOCATION_minimum_length: 100
TRANSLOCATION_maximum_length: 50000
TRANSLOCATION_number: $(per 0.4)
INVERSION_minimum_length: 100
INVERSION_maximum_length: 50000
INVERSION_number: $(per 1)
INV_del_minimum_length: 600
INV_del_maximum_length: 800
INV_del_number: 0
INV_dup_minimum_length: 600
INV_dup_maximum_length: 800
INV_dup_number: 0
P
  # The simulator seeds itself from the clock: a clock frozen at a date of the seed's makes its
  # placement reproducible.
  faketime -f "@$(date -u -d "@$((1704067200 + seed * 86400))" '+%Y-%m-%d %H:%M:%S')" \
    SURVIVOR simSV ref.fa sv.param 0 0 planted >/dev/null 2>&1
  mv planted.fasta sample.fa
  # Sites only, in reference order, with the reference's contig lengths (the simulator's header
  # gives the planted genome's) and the reference base at POS.
  python3 - <<'PY'
order = [l.split("\t")[:2] for l in open("ref.fa.fai")]
seq, name = {}, None
for line in open("ref.fa"):
    if line.startswith(">"):
        name = line[1:].split()[0]; seq[name] = []
    else:
        seq[name].append(line.strip())
seq = {k: "".join(v) for k, v in seq.items()}
rank = {c: i for i, (c, _) in enumerate(order)}
recs = []
for line in open("planted.vcf"):
    if line.startswith("#"): continue
    f = line.rstrip("\n").split("\t")
    info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
    keep = ";".join("%s=%s" % (k, info[k]) for k in ("SVTYPE", "END", "SVLEN", "CHR2") if k in info)
    p = int(f[1])
    recs.append((rank[f[0]], p, f[0], f[2], seq[f[0]][p - 1].upper(), f[4], keep))
with open("truth.vcf", "w") as out:
    out.write("##fileformat=VCFv4.2\n")
    for c, n in order: out.write("##contig=<ID=%s,length=%s>\n" % (c, n))
    for t in ("DEL", "DUP", "INV", "INS", "TRA"): out.write('##ALT=<ID=%s,Description="%s">\n' % (t, t))
    out.write('##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type">\n')
    out.write('##INFO=<ID=END,Number=1,Type=Integer,Description="End">\n')
    out.write('##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length">\n')
    out.write('##INFO=<ID=CHR2,Number=1,Type=String,Description="Contig of END">\n')
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for r in sorted(recs):
        out.write("%s\t%d\t%s\t%s\t%s\t.\tPASS\t%s\n" % (r[2], r[1], r[3], r[4], r[5], r[6]))
PY
  cp truth.vcf truth.het.vcf
  awk -v OFS='\t' '{ print $1, 0, $2 }' ref.fa.fai >truth.bed
  rm -f planted.vcf planted.bed planted.insertions.fa
  for v in truth truth.het; do bgzip -f $v.vcf; tabix -f -p vcf $v.vcf.gz; done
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
  pbsim --prefix "sim_$prefix" --data-type "$model" --depth "$depth" --length-mean "$read_mean" --length-sd 5000 \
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
