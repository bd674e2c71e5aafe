#!/usr/bin/env bash
# Builds a tumor/normal structural-variant data set from Debian packages only.
#
# Usage: make-sv-data.sh OUTDIR [MB=10] [COV=30] [PURITY=0.5] [ERR] [SMALL]
#
# - Reference: the chr20 slice of ../shared/data/make-bench-data.sh (MB megabases), cut into two
#   contigs, "20" and "20_alt" (a name with an underscore).
# - Germline genome: SURVIVOR simSV on ref.fa (deletions, duplications, insertions, inversions; no
#   translocations, so that its coordinates convert exactly). Tumor genome: a second simSV round
#   on the germline genome with every type, translocations included.
# - Reads: dwgsim -r 0 (no mutations of its own) with fixed seeds and make-bench-data.sh's base
#   errors (none with ERR=0); the tumor at COV from the tumor genome for PURITY of the pairs and
#   from the germline genome otherwise; the normal at COV from the germline genome.
# - bwa mem with read groups T (SM TUMOR) and N (SM NORMAL), merged into tn.bam (+.bai).
# - A third contig "20_cp" (200 kb of seeded random sequence) holds three 3 kb stretches copied
#   from contig 20 (reads there map with MAPQ 0 in both places); the simulator leaves it alone, and
#   the tumor genome carries three somatic events with one breakpoint inside a copy: deletions at
#   51500-53500 and 98200-101200, a duplication at 152000-154000.
# - Truth on ref.fa coordinates: germline.vcf and somatic.vcf (the second round's positions are
#   converted back through the germline events; somatic events within 1 kb of a germline event
#   are left out of the truth and of scoring). samples.tsv names the samples for delly filter.
#
# - With SMALL set to "small": somatic SNVs and 1-6 base indels as well, about one per 20 kb, more
#   than 2 kb from every germline and somatic SV, planted in a copy of the tumor genome where their
#   reference context occurs once (make-sv-data-small.py), so VAF = PURITY. Truth: somatic-small.vcf
#   (reference coordinates).
#
# Everything follows from fixed seeds; re-running with the same arguments reuses what exists.
set -euo pipefail
out=${1:?usage: make-sv-data.sh OUTDIR [MB] [COV] [PURITY] [ERR] [SMALL]}
mb=${2:-10}; cov=${3:-30}; purity=${4:-0.5}; err=${5:-}; small=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
maker=${BENCH_DATA_MAKER:-$here/../../shared/data/make-bench-data.sh}
[ -x "$maker" ] || maker=/work/shared/data/make-bench-data.sh
for t in SURVIVOR faketime dwgsim bwa samtools python3; do
  command -v "$t" >/dev/null || { echo "make-sv-data: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$out"; out=$(cd "$out" && pwd); cd "$out"
if [ ! -s ref.fa ]; then
  bash "$maker" "$out/base" "$mb" 1 >/dev/null
  len=$(cut -f2 base/ref.fa.fai | head -1)
  cut=$(( len * 3 / 5 ))
  { echo ">20"; samtools faidx base/ref.fa "20:1-$cut" | tail -n +2
    echo ">20_alt"; samtools faidx base/ref.fa "20:$((cut + 1))-$len" | tail -n +2; } > sim_ref.fa
  samtools faidx sim_ref.fa
  python3 - <<'PY'
# The third contig: seeded random sequence with three 3 kb copies of contig 20.
import random
rng = random.Random(20)
seq = {}
name = None
for line in open("sim_ref.fa"):
    if line.startswith(">"):
        name = line[1:].strip(); seq[name] = []
    else:
        seq[name].append(line.strip())
src = "".join(seq["20"])
cp = [rng.choice("ACGT") for _ in range(200000)]
for at, frm in ((50000, len(src) // 5), (100000, len(src) // 3), (150000, len(src) // 2)):
    cp[at:at + 3000] = src[frm:frm + 3000]
with open("cp.fa", "w") as f:
    f.write(">20_cp\n")
    s = "".join(cp)
    for i in range(0, len(s), 60):
        f.write(s[i:i + 60] + "\n")
PY
  cat sim_ref.fa cp.fa > ref.fa
  samtools faidx ref.fa
  bwa index ref.fa 2>/dev/null
fi
scale=$(( mb > 0 ? mb : 1 ))
if [ ! -s germline.vcf ]; then
  cat > germ.param <<P
PARAMETER FILE: DO JUST MODIFY THE VALUES AND KEEP THE SPACES!
DUPLICATION_minimum_length: 150
DUPLICATION_maximum_length: 10000
DUPLICATION_number: $((2 * scale))
INDEL_minimum_length: 150
INDEL_maximum_length: 10000
INDEL_number: $((4 * scale))
TRANSLOCATION_minimum_length: 1000
TRANSLOCATION_maximum_length: 3000
TRANSLOCATION_number: 0
INVERSION_minimum_length: 600
INVERSION_maximum_length: 5000
INVERSION_number: $((1 * scale))
INV_del_minimum_length: 600
INV_del_maximum_length: 800
INV_del_number: 0
INV_dup_minimum_length: 600
INV_dup_maximum_length: 800
INV_dup_number: 0
P
  cp germ.param som.param
  sed -i -e "s/^DUPLICATION_number: .*/DUPLICATION_number: $((4 * scale))/" \
         -e "s/^INDEL_number: .*/INDEL_number: $((8 * scale))/" \
         -e "s/^TRANSLOCATION_number: .*/TRANSLOCATION_number: $((1 * scale))/" \
         -e "s/^INVERSION_number: .*/INVERSION_number: $((2 * scale))/" som.param
  # The simulator seeds itself from the clock: a frozen clock makes its placement reproducible.
  faketime -f '@2024-01-01 00:00:00' SURVIVOR simSV sim_ref.fa germ.param 0 0 germ >/dev/null 2>&1
  faketime -f '@2024-01-02 00:00:00' SURVIVOR simSV germ.fasta som.param 0 0 som >/dev/null 2>&1
  rm -f tn.bam
  python3 - <<'PY'
# Converts the somatic events from germline-genome to reference coordinates.
import re
def events(path):
    out = []
    for line in open(path):
        if line.startswith("#"): continue
        f = line.rstrip("\n").split("\t")
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        out.append((f, info))
    return out
germ = events("germ.vcf")
# Per contig, (germline-genome position after which the shift applies, shift to reference): a
# deletion adds its length back, a duplication (copy after its end) or an insertion removes it.
raw = {}
for f, info in germ:
    c, p, t = f[0], int(f[1]), info.get("SVTYPE")
    end = int(info.get("END", p))
    if t == "DEL": raw.setdefault(c, []).append((p, end - p))
    elif t == "DUP": raw.setdefault(c, []).append((end, -(end - p)))
    elif t == "INS": raw.setdefault(c, []).append((p, -abs(int(info.get("SVLEN", end - p)))))
shifts = {}
for c, evs in raw.items():
    cum = 0
    for p, s in sorted(evs):
        shifts.setdefault(c, []).append((p - cum, s))
        cum += s
def to_ref(c, x):
    return x + sum(s for pg, s in shifts.get(c, []) if x > pg)
def near_germ(c, x):
    return any(f[0] == c and abs(int(f[1]) - x) < 1000 or f[0] == c and abs(int(i.get("END", f[1])) - x) < 1000
               for f, i in germ)
# Sites only: the simulator's column line names FORMAT without samples.
head = [l if not l.startswith("#CHROM") else "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        for l in open("germ.vcf") if l.startswith("#")]
with open("germline.vcf", "w") as g:
    g.writelines(head)
    for f, info in germ: g.write("\t".join(f[:8]) + "\n")
with open("somatic.vcf", "w") as s:
    s.writelines(head)
    for f, info in events("som.vcf"):
        c, p = f[0], int(f[1])
        c2 = info.get("CHR2", c)
        e = int(info.get("END", p))
        rp, re_ = to_ref(c, p), to_ref(c2, e)
        if near_germ(c, rp) or near_germ(c2, re_): continue
        f[1] = str(rp)
        f[7] = re.sub(r"END=\d+", "END=%d" % re_, f[7])
        s.write("\t".join(f[:8]) + "\n")
PY
  python3 - <<'PY'
# The copied-stretch events: the germline genome keeps 20_cp as it is, the tumor genome gets them.
cp = "".join(l.strip() for l in open("cp.fa") if not l.startswith(">"))
events = [(51500, 53500, "DEL"), (98200, 101200, "DEL"), (152000, 154000, "DUP")]
t = cp
for a, b, kind in sorted(events, reverse=True):
    t = t[:a] + t[b:] if kind == "DEL" else t[:b] + t[a:b] + t[b:]
for path, s in (("germ.fasta", cp), ("som.fasta", t)):
    with open(path, "a") as f:
        f.write(">20_cp\n")
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
for path in ("germline.vcf", "somatic.vcf"):
    lines = open(path).readlines()
    last = max(i for i, l in enumerate(lines) if l.startswith("##contig") or l.startswith("##fileformat"))
    lines.insert(last + 1, "##contig=<ID=20_cp,length=%d>\n" % len(cp))
    open(path, "w").writelines(lines)
with open("somatic.vcf", "a") as f:
    for a, b, kind in events:
        f.write("20_cp\t%d\tcp_%s_%d\t%s\t<%s>\t.\tPASS\tSVTYPE=%s;END=%d;SVLEN=%d\n" %
                (a + 1, kind, a, cp[a], kind, kind, b, b - a))
PY
fi
if [ -n "$err" ] && [ "$err" = 0 ]; then errs="-e 0 -E 0"; else errs="-e 0.001-0.01 -E 0.001-0.01"; fi
sim() { # genome pairs seed prefix
  # shellcheck disable=SC2086
  dwgsim -z "$3" -N "$2" -1 150 -2 150 -d 400 -s 50 $errs -r 0 -R 0 -y 0 "$1" "$4" >/dev/null 2>&1
}
if [ ! -s tn.bam ]; then
  len=$(awk '{s += $2} END {print s}' ref.fa.fai)
  pairs=$(( len * cov / 300 ))
  tpairs=$(python3 -c "print(int($pairs * $purity))")
  tgenome=som.fasta
  if [ "$small" = small ]; then
    /usr/bin/python3 "$here/make-sv-data-small.py" ref.fa germline.vcf somatic.vcf som.fasta som.small.fasta \
      somatic-small.vcf
    tgenome=som.small.fasta
  fi
  sim "$tgenome" "$tpairs" 21 tsom
  sim germ.fasta $(( pairs - tpairs )) 22 tgerm
  sim germ.fasta "$pairs" 23 norm
  cat tsom.bwa.read1.fastq.gz tgerm.bwa.read1.fastq.gz > t1.fq.gz
  cat tsom.bwa.read2.fastq.gz tgerm.bwa.read2.fastq.gz > t2.fq.gz
  threads=$(nproc)
  bwa mem -t "$threads" -R '@RG\tID:T\tSM:TUMOR' ref.fa t1.fq.gz t2.fq.gz 2>/dev/null | samtools sort -@ 4 -o T.bam -
  bwa mem -t "$threads" -R '@RG\tID:N\tSM:NORMAL' ref.fa norm.bwa.read1.fastq.gz norm.bwa.read2.fastq.gz 2>/dev/null \
    | samtools sort -@ 4 -o N.bam -
  samtools index T.bam; samtools index N.bam
  samtools merge -f tn.bam T.bam N.bam && samtools index tn.bam
  rm -f ./*.fastq.gz ./*.fq.gz tsom.* tgerm.* norm.*
fi
printf 'TUMOR\ttumor\nNORMAL\tcontrol\n' > samples.tsv
[ "$small" = small ] && [ ! -s somatic-small.vcf ] &&
  echo "make-sv-data: $out/tn.bam was made without SMALL; remove it to plant small variants" >&2
echo "make-sv-data: $out: ref.fa, tn.bam (T.bam, N.bam), somatic.vcf ($(grep -vc '^#' somatic.vcf) SVs)," \
     "germline.vcf ($(grep -vc '^#' germline.vcf) SVs)"
