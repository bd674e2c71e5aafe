#!/usr/bin/env bash
# Runs the bench sets' pipelines with two drivers and compares every file they
# write, so that a change meant to leave the outputs alone can be shown to.
#
#   scripts/compare-outputs.sh BEFORE_DRIVER AFTER_DRIVER WORKDIR
#
# Data: small seeded sets are made once under WORKDIR/data by the bench makers
# (reused on a rerun): germline (make-bench-data.sh, 1 Mb at 20x), somatic
# (tests/data/somatic/make-somatic-ci.sh, 250 kb), structural variants
# (bench/make-sv-data.sh, 1 Mb with small variants), long-read SVs
# (bench/make-longread-sv-data.sh, 0.5 Mb, CCS heterozygous), copy number
# (tests/data/cnv/make-cnv-ci.sh), UMI (bench/make-umi-data.sh on a 1 Mb
# reference, simplex and duplex) and phasing (bench/make-phasing-data.sh on
# the germline set).
#
# Pipelines, each with both drivers at -t 1 and at -t 8 (the bench scripts'
# command lines on the small sets):
#   germline  LocusCollector, Dedup, QualCal, Haplotyper (variant and gvcf),
#             GVCFtyper, Genotyper, Realigner, the read metrics in one pass
#             (panel metrics on targets every 20 kb), the artifact metrics,
#             CollectVCMetrics and a CRAM copy by ReadWriter
#   somatic   VOradudivera2 tumor/normal (with its haplotype BAM) and
#             tumor-only, ContaminationModel, OrientationBias, TNfilter on
#             both call sets; TNsnv, Palvorn, VOradudivera;
#             ContaminationAssessment on a mixed normal
#   sv        VUdi evidence pass, Palvorn with its SV detector, SVSolver on
#             Palvorn's calls
#   lrsv      LongReadSV stages 0, 1 and 2, training a model that keeps
#             every candidate, the whole run with it and the haplotype BAM
#   cnv       CNV coverage, panel of normals and calls, TNcnv
#   umi       LocusCollector and Dedup, plain and consensus (simplex and
#             duplex)
#   phasing   VariantPhaser on short and long reads, PhasedReadFilter
#
# Outputs land in WORKDIR/run/SIDE-tN/PIPELINE (SIDE before or after), with
# status.txt, each run's exit status, beside them. Compared: before with
# after at -t 1 and at -t N, and after -t 1 with after -t N; every file
# either side holds but log.txt (the runs' standard error), as
#   *.vcf.gz                     bgzip -dc
#   *.bam, *.cram                samtools view -h, the @PG CL field masked
#   *.h5                         h5dump
#   *.tbi, *.csi, *.bai, *.crai  the answers the index gives: for each
#                                contig of the indexed file its whole span
#                                and its four quarters, the number of
#                                records found and a checksum of them
#                                (BAM and CRAM also samtools idxstats), not
#                                the bytes; a BAI beside a CRAM, which no
#                                reader takes, entry by entry with its file
#                                offsets counted from the first
#   other text, gzipped or not   as it is
#   anything else                byte for byte (as hex)
# where in every text the run directory and the driver paths are masked, and
# so are the ##fileDate and ##source lines, the Date and CommandLine fields
# of other ## lines (and the whole value of a ##...CommandLine= line that
# holds no fields), and what follows a date or command word in # lines. A file on one side only counts as differing. Per
# pipeline and pair of runs it prints the files compared, identical and
# differing, each differing file with the line and column where it first
# differs and both sides' text there; the last line sums them up.
#
# Environment: THREADS (default 8), the larger thread count;
# PIPELINES (default all of the above) to run only some.
# Exit status 0 when every file compared is identical, 1 otherwise.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/compare-common.sh"
read_drivers "$@"
for t in samtools bgzip tabix bcftools python3; do
  command -v "$t" >/dev/null || { echo "$t is not installed" >&2; exit 2; }
done
# CRAM references come from the files given, never from a download.
export REF_PATH=/nonexistent/%s REF_CACHE=/nonexistent/%s
threads=${THREADS:-8}
pipelines=${PIPELINES:-germline somatic sv lrsv cnv umi phasing}
mkdir -p "$work"
work=$(cd "$work" && pwd)
data=$work/data
mkdir -p "$data"
bench_maker=/work/shared/data/make-bench-data.sh
[ -x "$bench_maker" ] || bench_maker=$repo/../shared/data/make-bench-data.sh

# made NAME COMMAND...: runs a data maker once; its log is data/NAME.log.
made() {
  local name=$1
  shift
  [ -e "$data/$name.done" ] && return 0
  echo "making the $name data" >&2
  if "$@" >"$data/$name.log" 2>&1; then
    touch "$data/$name.done"
  else
    echo "the $name data could not be made (see $data/$name.log)" >&2
    return 1
  fi
}

make_data() {
  local p=$1
  case $p in
    germline) made germline bash "$bench_maker" "$data/germline" 1 20 "$threads" ;;
    somatic) made somatic env THREADS="$threads" bash "$repo/tests/data/somatic/make-somatic-ci.sh" "$data/somatic" 250 ;;
    sv) made sv env THREADS="$threads" bash "$repo/bench/make-sv-data.sh" "$data/sv" 1 20 0.5 "" small ;;
    lrsv) made lrsv env THREADS="$threads" bash "$repo/bench/make-longread-sv-data.sh" "$data/lrsv" 0.5 15 11 ccs.het ;;
    cnv) made cnv env THREADS="$threads" bash "$repo/tests/data/cnv/make-cnv-ci.sh" "$data/cnv" ;;
    umi)
      made umi env BASE_MB=1 THREADS="$threads" BENCH_DATA_MAKER="$bench_maker" \
        bash "$repo/bench/make-umi-data.sh" "$data/umi" 8 2000 &&
        made umi-duplex env BASE_MB=1 THREADS="$threads" BENCH_DATA_MAKER="$bench_maker" \
          bash "$repo/bench/make-umi-data.sh" "$data/umi-duplex" 8 2000 1
      ;;
    phasing)
      make_data germline || return 1
      made phasing bash "$repo/bench/make-phasing-data.sh" "$data/germline" "$data/phasing" 10 0.5
      ;;
  esac
}

for p in $pipelines; do make_data "$p" || exit 1; done
# Inputs the pipelines need that no maker writes: the germline truth sorted
# and indexed as known sites.
g=$data/germline
if [ ! -s "$g/truth.vcf.gz.tbi" ]; then
  bcftools sort -Oz -o "$g/truth.vcf.gz" "$g/sample.truth.vcf" 2>/dev/null && tabix -f -p vcf "$g/truth.vcf.gz"
fi
# Targets every 20 kb and their baits 60 bases wider, for the panel metrics.
if [ ! -s "$g/baits.bed" ]; then
  awk '{ for (p = 10000; p + 200 < $2; p += 20000) print $1 "\t" p "\t" p + 200 }' "$g/ref.fa.fai" >"$g/targets.bed"
  awk '{ print $1 "\t" $2 - 60 "\t" $3 + 60 }' "$g/targets.bed" >"$g/baits.bed"
fi
[ "${COMPARE_DATA_ONLY:-}" = 1 ] && exit 0

# d LABEL ARGS...: one driver run ($drv at $t threads) in the current
# directory; its standard error goes to log.txt, its status to status.txt
# (compared with the outputs: a run that fails on one side only shows).
d() {
  local label=$1 rc
  shift
  echo "== $label: $*" >>log.txt
  "$drv" -t "$t" "$@" >>log.txt 2>&1
  rc=$?
  echo "$label $rc" >>status.txt
  return 0
}

run_germline() {
  local D=$data/germline
  d locus -r "$D/ref.fa" -i "$D/sample.bam" --algo LocusCollector score.txt.gz
  d dedup -r "$D/ref.fa" -i "$D/sample.bam" --algo Dedup --score_info score.txt.gz --metrics dedup.metrics.txt dedup.bam
  d qualcal -r "$D/ref.fa" -i dedup.bam --algo QualCal -k "$D/truth.vcf.gz" qualcal.table
  d haplotyper -r "$D/ref.fa" -i dedup.bam -q qualcal.table --algo Haplotyper -d "$D/truth.vcf.gz" hap.vcf.gz
  d gvcf -r "$D/ref.fa" -i dedup.bam --algo Haplotyper --emit_mode gvcf hap.g.vcf.gz
  d gvcftyper -r "$D/ref.fa" --algo GVCFtyper -v hap.g.vcf.gz joint.vcf.gz
  d genotyper -r "$D/ref.fa" -i dedup.bam --algo Genotyper geno.vcf.gz
  d realigner -r "$D/ref.fa" -i dedup.bam --algo Realigner -k "$D/truth.vcf.gz" realigned.bam
  d metrics -r "$D/ref.fa" -i dedup.bam --algo AlignmentStat as.txt --algo InsertSizeMetricAlgo is.txt \
    --algo MeanQualityByCycle mq.txt --algo QualDistribution qd.txt --algo BaseDistributionByCycle bd.txt \
    --algo QualityYield qy.txt --algo GCBias --summary gc.summary.txt gc.txt --algo WgsMetricsAlgo wgs.txt \
    --algo CoverageMetrics coverage --algo HsMetricAlgo --targets_list "$D/targets.bed" --baits_list "$D/baits.bed" hs.txt
  d artifacts -r "$D/ref.fa" -i dedup.bam --algo SequenceArtifactMetricsAlgo artifacts
  d cram -r "$D/ref.fa" -i dedup.bam --algo ReadWriter dedup.cram
  d vcmetrics -r "$D/ref.fa" --algo CollectVCMetrics -v hap.vcf.gz -d "$D/truth.vcf.gz" vcmetrics
}

run_somatic() {
  local D=$data/somatic
  local tn=(-r "$D/ref.fa" -i "$D/tumor.bam" -i "$D/normal.bam")
  local names=(--tumor_sample TUMOR --normal_sample NORMAL)
  d vo2-tn "${tn[@]}" --algo VOradudivera2 "${names[@]}" --germline_vcf "$D/pop.vcf.gz" --bam_output vo2.hap.bam tn.vcf.gz
  d vo2-to -r "$D/ref.fa" -i "$D/tumor.bam" --algo VOradudivera2 --tumor_sample TUMOR --germline_vcf "$D/pop.vcf.gz" \
    to.vcf.gz
  d contamination "${tn[@]}" --algo ContaminationModel "${names[@]}" --vcf "$D/pop.vcf.gz" --tumor_segments segs.tsv \
    cont.tsv
  d orientation -r "$D/ref.fa" -i "$D/tumor.bam" --algo OrientationBias --tumor_sample TUMOR priors.tsv
  local tables=(--contamination cont.tsv --tumor_segments segs.tsv --orientation_priors priors.tsv)
  d tnfilter-tn -r "$D/ref.fa" --algo TNfilter -v tn.vcf.gz "${names[@]}" "${tables[@]}" tn.f.vcf.gz
  d tnfilter-to -r "$D/ref.fa" --algo TNfilter -v to.vcf.gz --tumor_sample TUMOR "${tables[@]}" to.f.vcf.gz
  d tnsnv "${tn[@]}" --algo TNsnv "${names[@]}" --dbsnp "$D/dbsnp.vcf.gz" tnsnv.vcf.gz
  d palvorn "${tn[@]}" --algo Palvorn "${names[@]}" --disable_detector sv --dbsnp "$D/dbsnp.vcf.gz" palvorn.vcf.gz
  d voradudivera "${tn[@]}" --algo VOradudivera "${names[@]}" vo.vcf.gz
  d assessment -r "$D/ref.fa" -i "$D/normal.mix2.bam" --algo ContaminationAssessment --pop_vcf "$D/pop.vcf.gz" \
    --genotype_vcf "$D/A.genotypes.vcf.gz" assessment.txt
}

run_sv() {
  local D=$data/sv
  local names=(--tumor_sample TUMOR --normal_sample NORMAL)
  d vudi -r "$D/ref.fa" -i "$D/tn.bam" --algo VUdi "${names[@]}" ev
  d palvorn -r "$D/ref.fa" -i "$D/tn.bam" --algo Palvorn "${names[@]}" palvorn.vcf.gz
  d svsolver -r "$D/ref.fa" --algo SVSolver -v palvorn.vcf.gz solved.vcf.gz
}

run_lrsv() {
  local D=$data/lrsv bam=$data/lrsv/ccs.het.bam
  d stage0 -r "$D/ref.fa" -i "$bam" --algo LongReadSV --stage 0 --signature sig.txt o.vcf
  d stage1 -r "$D/ref.fa" --algo LongReadSV --stage 1 --signature sig.txt --candidate cand.txt o.vcf
  printf '%s' '{"model_id": "keep", "train_data": "", "valid_data": "", "other_options": {"call_mode": "0", "group_mode": "0"}}' \
    >keep.json
  d train -r "$D/ref.fa" --algo LongReadSV --train_param keep.json keep.model
  d stage2 -r "$D/ref.fa" -i "$bam" --algo LongReadSV --stage 2 --candidate cand.txt --model keep.model s2.vcf.gz
  d all -r "$D/ref.fa" -i "$bam" --algo LongReadSV --model keep.model --bam_output hap.bam all.vcf.gz
}

run_cnv() {
  local D=$data/cnv normals=() i
  for i in "$D"/normal[0-9]*.bam; do normals+=(-i "$i"); done
  d coverage -r "$D/ref.fa" -i "$D/case.bam" --algo CNV --target "$D/targets.bed" --create_coverage cov.tsv
  d pon -r "$D/ref.fa" "${normals[@]}" --algo CNV --target "$D/targets.bed" --create_pon pon.h5
  for i in case tumor heldout; do
    d "call-$i" -r "$D/ref.fa" -i "$D/$i.bam" --algo CNV --pon pon.h5 "$i.seg"
  done
  d tncnv -r "$D/ref.fa" -i "$D/tumor.bam" -i "$D/pairnormal.bam" --interval "$D/targets.bed" --algo TNcnv \
    --tumor_sample tumor --normal_sample pairnormal --tan_normal tumor.seg.tn.tsv --cnv tumor.seg tncnv
}

run_umi() {
  local D=$data/umi
  d plain-locus -i "$D/umi.bam" --algo LocusCollector --umi_tag RX plain.score.gz
  d plain-dedup -i "$D/umi.bam" --algo Dedup --score_info plain.score.gz plain.bam
  # Consensus: LocusCollector trains the error models, Dedup writes the
  # consensus records; simplex and duplex families.
  for D in "$data/umi" "$data/umi-duplex"; do
    local k=${D##*/}
    d "$k-cons-locus" -i "$D/umi.bam" --algo LocusCollector --consensus --umi_tag RX "$k.cons.score.gz"
    d "$k-cons-dedup" -r "$D/ref.fa" -i "$D/umi.bam" --algo Dedup --score_info "$k.cons.score.gz" "$k.cons.bam"
  done
}

run_phasing() {
  local D=$data/phasing ref=$data/germline/ref.fa
  d long -r "$ref" -i "$D/long.bam" --algo VariantPhaser -v "$D/input.vcf.gz" long.vcf.gz --out_bed long.bed
  d short -r "$ref" -i "$D/short.bam" --algo VariantPhaser -v "$D/input.vcf.gz" short.vcf.gz --out_bed short.bed
  d filter -r "$ref" -i "$D/long.bam" --read_filter "PhasedReadFilter,phased_vcf=long.vcf.gz,phase_select=tag" \
    --algo ReadWriter phased.bam
}

# The runs: each side's -t 1 runs beside each other and beside the -t N runs
# of both sides, one after the other.
run_side() { # SIDE THREADS
  local p dir
  drv=${!1} t=$2
  for p in $pipelines; do
    dir=$work/run/$1-t$2/$p
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && "run_$p")
  done
}
start=$(date +%s)
rm -rf "$work/run"
run_side before 1 &
run_side after 1 &
{ run_side before "$threads"; run_side after "$threads"; } &
wait
echo "runs: $(($(date +%s) - start)) s"

# norm FILE SIDEDIR: the comparable form of an output file on standard
# output. SIDEDIR is the run directory the file belongs to, masked where a
# file names it. Index files are answered by norm_index.
norm_text() {
  sed -E -e "s|$1|RUNDIR|g" -e "s|$before|DRIVER|g; s|$after|DRIVER|g" \
    -e 's/^##(fileDate|source)=.*/##\1=MASKED/' \
    -e '/^##/ s/(Date|CommandLine)="[^"]*"/\1="MASKED"/g' \
    -e 's/^(##[A-Za-z_]*[Cc]ommand[Ll]ine[A-Za-z_.]*=)[^<].*/\1MASKED/' \
    -e '/^#[^#]/ s/(([Dd]ate|[Cc]ommand[Ll]ine|[Cc]ommand|[Ss]tarted( on)?)[:= ])[^\t]*/\1MASKED/g'
}
norm() {
  local f=$1 dir=$2
  case $f in
    *.vcf.gz) bgzip -dc "$f" 2>&1 | norm_text "$dir" ;;
    *.bam | *.cram)
      samtools view -h --no-PG ${ref:+-T "$ref"} "$f" 2>&1 | sed -E '/^@PG/ s/\tCL:[^\t]*/\tCL:MASKED/' | norm_text "$dir"
      ;;
    *.h5) h5dump "$f" 2>&1 | norm_text "$dir" ;;
    *)
      if [ "$(head -c 2 "$f" | od -An -tx1 | tr -d ' \n')" = 1f8b ]; then
        if gzip -dc "$f" 2>/dev/null | head -c 65536 | grep -qI .; then
          gzip -dc "$f" | norm_text "$dir"
        else
          gzip -dc "$f" | od -An -tx1 -v -w32
        fi
      elif [ ! -s "$f" ] || grep -qI . "$f"; then
        norm_text "$dir" <"$f"
      else
        od -An -tx1 -v -w32 "$f"
      fi
      ;;
  esac
}

# norm_index INDEX: the answers the index gives to queries over the file it
# indexes: for each contig its whole span and four quarters of it, the
# number of records found and a checksum of them.
norm_index() {
  local idx=$1 f span c len q a b
  f=${idx%.*}
  case $f in
    *.bam | *.cram)
      samtools idxstats "$f" 2>&1
      samtools view -H "$f" | awk -F'\t' '$1 == "@SQ" { for (i = 2; i <= NF; i++) { if ($i ~ /^SN:/) n = substr($i, 4); if ($i ~ /^LN:/) l = substr($i, 4) } print n "\t" l }'
      ;;
    *)
      tabix -l "$f" 2>&1 | while read -r c; do
        len=$(bcftools view -h "$f" 2>/dev/null | sed -n "s/^##contig=<ID=$c,length=\([0-9]*\).*/\1/p" | head -1)
        echo "$c	${len:-536870911}"
      done
      ;;
  esac | while IFS=$'\t' read -r c len rest; do
    [ -n "$len" ] && [ "$len" -gt 0 ] 2>/dev/null || continue
    for q in 0 1 2 3 4; do
      if [ "$q" = 0 ]; then a=1 b=$len; else a=$(((q - 1) * len / 4 + 1)) b=$((q * len / 4)); fi
      case $f in
        *.bam | *.cram) span=$(samtools view ${ref:+-T "$ref"} "$f" "$c:$a-$b" 2>&1 | md5sum | cut -c1-12)
          echo "$c:$a-$b $(samtools view -c ${ref:+-T "$ref"} "$f" "$c:$a-$b" 2>&1) $span" ;;
        *) span=$(tabix "$f" "$c:$a-$b" 2>&1 | md5sum | cut -c1-12)
          echo "$c:$a-$b $(tabix "$f" "$c:$a-$b" 2>&1 | wc -l) $span" ;;
      esac
    done
  done
}

# bai_entries BAI: a BAI's entries one a line (bins with their chunks, the
# linear index, the pseudo-bin's counts), each file offset less the smallest, so that a header of
# another length (a command line of another length in it) moves none. No
# reader queries a BAI beside a CRAM, so its entries are compared instead.
bai_entries() {
  python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
if d[:4] != b"BAI\1":
    sys.exit("not a BAI")
p, rows, offs = 8, [], []
def u(fmt):
    global p
    v = struct.unpack_from(fmt, d, p)
    p += struct.calcsize(fmt)
    return v
for r in range(struct.unpack_from("<i", d, 4)[0]):
    for _ in range(u("<i")[0]):
        b, n = u("<Ii")
        chunks = [u("<QQ") for _ in range(n)]
        if b == 37450 and n == 2:  # the pseudo-bin: its second chunk holds counts
            rows.append(("counts", r, b, [chunks[1]]))
            chunks = chunks[:1]
        rows.append(("bin", r, b, chunks))
        offs += [x for c in chunks for x in c]
    n = u("<i")[0]
    lin = list(u("<%dQ" % n))
    rows.append(("linear", r, n, [(x,) for x in lin]))
    offs += lin
base = min([o >> 16 for o in offs if o] or [0])
for kind, r, b, vals in rows:
    if kind == "counts":
        print(kind, r, b, *vals[0])
        continue
    print(kind, r, b, " ".join(",".join("%d:%d" % ((x >> 16) - base if x else -1, x & 0xFFFF) for x in v) for v in vals))
print("tail", d[p:].hex())
PY
}

# compare_dirs LABEL DIR_A DIR_B: compares every file either holds
# (log.txt aside); prints the counts and each difference.
# The counts go to $counts, one "COMPARED DIFFERING" line per call; scratch
# copies to $scratch.a and $scratch.b.
compare_dirs() {
  local label=$1 a=$2 b=$3 f n=0 same=0 diffs=0 report=()
  while read -r f; do
    n=$((n + 1))
    if [ ! -e "$a/$f" ] || [ ! -e "$b/$f" ]; then
      diffs=$((diffs + 1))
      report+=("    $f: only in $(if [ -e "$a/$f" ]; then echo "${a#"$work"/}"; else echo "${b#"$work"/}"; fi)")
      continue
    fi
    case $f in
      *.cram.bai)
        bai_entries "$a/$f" >"$scratch.a"
        bai_entries "$b/$f" >"$scratch.b"
        ;;
      *.tbi | *.csi | *.bai | *.crai)
        norm_index "$a/$f" >"$scratch.a"
        norm_index "$b/$f" >"$scratch.b"
        ;;
      *)
        norm "$a/$f" "$a" >"$scratch.a"
        norm "$b/$f" "$b" >"$scratch.b"
        ;;
    esac
    if cmp -s "$scratch.a" "$scratch.b"; then
      same=$((same + 1))
    else
      diffs=$((diffs + 1))
      report+=("    $f: $(first_diff "$scratch.a" "$scratch.b")")
    fi
  done < <({ (cd "$a" && find . -type f); (cd "$b" && find . -type f); } | sed 's|^\./||' | grep -vx 'log.txt' | sort -u)
  printf '  %-28s compared %4d  identical %4d  differing %4d\n' "$label" "$n" "$same" "$diffs"
  [ "$diffs" = 0 ] || printf '%s\n' "${report[@]}"
  echo "$n $diffs" >>"$counts"
}

# Each pipeline's comparisons run beside the others'; their reports are
# printed in pipeline order.
for p in $pipelines; do
  (
    case $p in
      phasing) ref=$data/germline/ref.fa ;;
      *) ref=$data/$p/ref.fa ;;
    esac
    scratch=$work/cmp.$p counts=$work/cmp.$p.counts
    : >"$counts"
    {
      echo "$p:"
      compare_dirs "before/after at -t 1" "$work/run/before-t1/$p" "$work/run/after-t1/$p"
      compare_dirs "before/after at -t $threads" "$work/run/before-t$threads/$p" "$work/run/after-t$threads/$p"
      compare_dirs "after -t 1/-t $threads" "$work/run/after-t1/$p" "$work/run/after-t$threads/$p"
    } >"$work/cmp.$p.report"
    rm -f "$scratch.a" "$scratch.b"
  ) &
done
wait
compared=0 differing=0
for p in $pipelines; do
  cat "$work/cmp.$p.report"
  while read -r n diffs; do
    compared=$((compared + n)) differing=$((differing + diffs))
  done <"$work/cmp.$p.counts"
  rm -f "$work/cmp.$p.report" "$work/cmp.$p.counts"
done
echo "total: $compared files compared, $((compared - differing)) identical, $differing differing"
[ "$differing" = 0 ]
